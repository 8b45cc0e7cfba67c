// A bound of a set of pairs' scores carried from one step to a later one, where the pairs' own
// changes stayed the same and only the cluster's totals moved.
#pragma once

#include <array>
#include <cstdint>

#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"

namespace corvel::mirdex::placers {

// What a pair score reads of the cluster besides the pair's two changes: per metric the node
// count, the sum and the variance, and the per-key totals' sum and number of keys.
struct ScoreTotals {
  std::array<double, cvMetricCount> n{}, s{}, v{};
  int64_t mapTotal = 0, mapKeys = 0;
  static ScoreTotals of(const PairScorer& scorer);
};

// The pairs of a primary within `p` and a secondary within `b`, every one of which scored at least
// `floor` with the totals `before`: in `low`, how low one of them that `now` (a tame scorer) scores
// at most `above` can score. Where `low` is above `above`, no such pair exists: every pair of the
// set scores above `above` now, and above `floor` too, which is then `above` or higher. -infinity
// where nothing can be told.
//
// The caller vouches that the pairs' changes (their rows, offline flags and per-key counts), the
// node counts and the per-key totals' keys are those of `before`: a pair's score then moves from
// `before` to `now` only through the totals, and the shift of each spread metric's variance is
// linear in the pair's changes. The proof takes the sums and variances as exact inputs and bounds
// every rounding of the scores at both steps and of its own sums.
struct CarriedFloor {
  double low, floor;
};
CarriedFloor carriedLow(const PairScorer& now, const ScoreTotals& before, const PairScorer::TermBounds& p,
                        const PairScorer::TermBounds& b, double floor, double above);

}  // namespace corvel::mirdex::placers
