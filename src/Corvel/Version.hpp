// The version text every program shows after its name.
#pragma once

#include <string>

namespace corvel {

// "(corvel) version v" followed by the release, fixed at build time.
const std::string& version();

}  // namespace corvel
