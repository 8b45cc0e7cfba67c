// A JSON value from a text the test knows to be valid.
#pragma once

#include <string>

#include "Corvel/JSON/Value.hpp"

namespace mirdex_test {

inline corvel::JSValue json(const std::string& text) { return corvel::parseJSON(text).value(); }

}  // namespace mirdex_test
