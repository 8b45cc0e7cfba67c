// Whole byte strings to and from one zlib stream (level 3, 15-bit window).
#pragma once

#include <string>
#include <string_view>

#include "Corvel/BasicTypes.hpp"

namespace corvel {

std::string compressZlib(std::string_view bytes);

// A damaged, incomplete or over-long input fails with a message beginning "Zlib: "; nothing
// partial is returned.
Result<std::string> decompressZlib(std::string_view bytes);

}  // namespace corvel
