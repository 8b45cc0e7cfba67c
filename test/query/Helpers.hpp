// Helpers the query tests share.
#pragma once

#include <cstdint>
#include <string>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Query/Language.hpp"
#include "../support/ReadShown.hpp"

namespace querytest {

using corvel::readtest::parse;

inline corvel::FilterValue num(int64_t n) { return corvel::NumericValue(corvel::BigInt(n)); }

// The message of the programming error f throws, or "nothing thrown".
template <class F>
std::string thrown(F&& f) {
  try {
    f();
  } catch (const corvel::ProgrammingError& e) {
    return e.what();
  }
  return "nothing thrown";
}

}  // namespace querytest
