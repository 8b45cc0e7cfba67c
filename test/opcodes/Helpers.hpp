// Helpers the opcode tests share.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "Corvel/JSON/Value.hpp"
#include "Corvel/OpCodes.hpp"
#include "../support/JsonRoundTrip.hpp"

namespace corvel::optest {

inline constexpr std::size_t kKinds = std::variant_size_v<OpCodeVariant>;

// The unchecked value() makes a non-empty argument a precondition, so use this for fixed literals
// and not for input under test.
inline NonEmptyString nes(const char* s) { return mkNonEmpty(s).value(); }

using jsontest::parse;

}  // namespace corvel::optest
