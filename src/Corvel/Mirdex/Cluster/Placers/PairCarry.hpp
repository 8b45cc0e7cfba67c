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
// Either box may be packed (PackedTermBounds), read where it lies as its unpacked doubles.
template <class PBox, class BBox>
CarriedFloor carriedLow(const PairScorer& now, const ScoreTotals& before, const PBox& p, const BBox& b, double floor,
                        double above);

// The spread slots of carriedLow's proof side by side, padded to whole lanes of four: per slot the
// totals at both steps, the node count, the metric's weight, the boxes' rows and the bound's
// variances. What a lane computes reads only its own slot.
constexpr size_t carriedLanes = (PairScorer::spreadMetrics + 3) / 4 * 4;
// What a try reads of its boxes: their rows and the bound's variances.
struct CarriedBoxIn {
  alignas(32) double pLo[carriedLanes], pHi[carriedLanes], bLo[carriedLanes], bHi[carriedLanes], bCtd[carriedLanes],
      bSq[carriedLanes], pSq[carriedLanes], pairVar[carriedLanes], primedVar[carriedLanes];
};
struct CarriedSlotsIn : CarriedBoxIn {
  alignas(32) double sNow[carriedLanes], sBefore[carriedLanes], vNow[carriedLanes], vBefore[carriedLanes], n[carriedLanes],
      w[carriedLanes];
};
// Per slot of a moved metric: whether the proof holds there, the least root s0, the shift g(s0),
// the rounding of a root, the steepness |g'(s0)| where the shift falls, and the most a value can be.
struct CarriedSlotsOut {
  alignas(32) double s0[carriedLanes], g0[carriedLanes], offNow[carriedLanes], steep[carriedLanes], top[carriedLanes];
  alignas(32) int64_t ok[carriedLanes], falling[carriedLanes];
};

// carriedLow's part of every spread slot, where the values of P are at most zTop / weight, with
// the lanes pairScorerWideLanes() tells (the same doubles either way).
void carriedSlots(const CarriedSlotsIn& in, double zTop, CarriedSlotsOut& out);

// What carriedLow reads of the totals alone, the same for every try of one step against floors
// taken at one past step: taken once and shared by those tries. The spread slots whose totals
// moved (the only ones whose lanes are read) stand side by side, so a step that leaves some alone
// computes fewer lanes.
struct CarryTotals {
  // The node counts the same and the totals before finite: else no try of the pair carries.
  bool usable = false;
  size_t moved = 0;                                 // lanes in use
  std::array<uint8_t, carriedLanes> slotOf{};       // the spread slot of each lane
  std::array<uint8_t, cvMetricCount> laneOf{};      // of a moved spread metric
  std::array<bool, cvMetricCount> spreadMoved{};
  // Per lane: carriedSlots' inputs of the totals, and what it derives of them alone.
  alignas(32) double sNow[carriedLanes], sBefore[carriedLanes], vNow[carriedLanes], vBefore[carriedLanes],
      n[carriedLanes], w[carriedLanes], nn[carriedLanes], dq[carriedLanes], dv[carriedLanes], both[carriedLanes],
      absDv[carriedLanes], twoAbsDq[carriedLanes], vAbs[carriedLanes], vRound[carriedLanes], sAbs[carriedLanes];
  // Per sum metric: the total before, the sum's shift, its least, and the first terms of its
  // rounding's span.
  struct SumShift {
    double before = 0.0, shift = 0.0, shiftLow = 0.0, spanTotals = 0.0, twoAbsShift = 0.0;
    static SumShift of(double sNow, double sBefore);
  };
  std::array<SumShift, cvMetricCount> sum{};
  double mapShift = 0.0;
  // What the bound `above` gives, for the last one tried: per lane the most a value can be and the
  // variance's bound, per sum metric the most a value can be.
  double zTop = 0.0;
  bool zTaken = false;
  alignas(32) double top[carriedLanes], varTop[carriedLanes];
  std::array<double, cvMetricCount> sumTop{};
  // Takes the part of `now` against `before` in place, as `of` gives it.
  void take(const PairScorer& now, const ScoreTotals& before);
  void takeLane(size_t j, double sNowJ, double sBeforeJ, double vNowJ, double vBeforeJ, double nJ, double wJ);
  static CarryTotals of(const PairScorer& now, const ScoreTotals& before) {
    CarryTotals t;
    t.take(now, before);
    return t;
  }
};

// carriedLow(now, before, p, b, floor, above) where `totals` is CarryTotals::of(now, before): the
// same doubles.
template <class PBox, class BBox>
CarriedFloor carriedLow(const PairScorer& now, CarryTotals& totals, const PBox& p, const BBox& b, double floor,
                        double above);

}  // namespace corvel::mirdex::placers
