// A set of texts as one line, for comparing a set's members and their order in one check.
#pragma once

#include <string>

#include "Corvel/ConstantUtils.hpp"

namespace mirdex_test {

// The members in the set's own order, joined by ",".
inline std::string joinedSet(const corvel::FrozenSet<std::string>& s) {
  std::string out;
  for (const std::string& x : s) out += (out.empty() ? "" : ",") + x;
  return out;
}

}  // namespace mirdex_test
