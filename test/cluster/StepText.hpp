// A step's move as a line of text with its score's bits, for runs of steps compared line by line.
#pragma once

#include <optional>
#include <string>

#include "../support/Bits.hpp"
#include "Corvel/Mirdex/Cluster.hpp"

namespace mirdex_test {

inline std::string stepText(const std::optional<corvel::mirdex::Table>& t) {
  if (!t) return "no move";
  const corvel::mirdex::PlacementStep& p = t->tablePlacements.front();
  return corvel::formatPrintf("instance %d to %d:%d by ", p.psInstance, p.psPrimary, p.psSecondary) +
         corvel::show(p.psMove) + ", score bits " + corvel::show(bits(t->tableScore));
}

}  // namespace mirdex_test
