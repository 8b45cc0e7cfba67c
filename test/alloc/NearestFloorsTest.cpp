// A kept search step folds the floors of its tries out of reach as they come, holding the nearest
// few apart: the held ones must be those a sort of all the tries puts first, and the floor of the
// others the one CVScorer::merged gives when folding them in that sorted order.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "Corvel/Mirdex/Cluster/N1/NearestFloors.hpp"

using namespace corvel::mirdex;
using n1::NearestFloors;

namespace {

// Few values, so that lower ends and floor fields tie often; infinities as empty floors hold them.
double drawn() {
  constexpr double inf = std::numeric_limits<double>::infinity();
  static const double values[] = {-inf, -1.0, 0.0, 0.5, 2.0, 7.0, inf};
  return values[*rc::gen::inRange<size_t>(0, std::size(values))];
}

CVScorer::Floor drawnFloor() {
  CVScorer::Floor f;
  f.score = drawn();
  f.usable = *rc::gen::inRange(0, 8) != 0;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    f.varLo[m] = drawn();
    f.varHi[m] = drawn();
    f.dsum[m] = drawn();
    f.maxAbs[m] = drawn();
  }
  return f;
}

void expectSameFloor(const CVScorer::Floor& a, const CVScorer::Floor& b) {
  RC_ASSERT(a.score == b.score);
  RC_ASSERT(a.usable == b.usable);
  for (size_t m = 0; m < cvMetricCount; ++m) {
    RC_ASSERT(a.varLo[m] == b.varLo[m]);
    RC_ASSERT(a.varHi[m] == b.varHi[m]);
    RC_ASSERT(a.dsum[m] == b.dsum[m]);
    RC_ASSERT(a.maxAbs[m] == b.maxAbs[m]);
  }
}

struct Taken {
  double lower;
  uint32_t j;
  CVScorer::Floor floor;
};

}  // namespace

// Each fold starts afresh on the same object, as a thread's kept steps reuse theirs.
RC_GTEST_PROP(NearestFloorsTest, HoldsTheNearestAndMergesEveryOtherFloorAsTheSortedFold, ()) {
  NearestFloors fold;
  for (int round = *rc::gen::inRange(1, 4); round > 0; --round) {
    const size_t held = *rc::gen::inRange<size_t>(1, 6);
    std::vector<Taken> taken;
    for (int n = *rc::gen::inRange(0, 40); n > 0; --n) {
      // Numbers rise as a step's tries come, with gaps where a try lies within reach.
      const uint32_t j = (taken.empty() ? 0 : taken.back().j + 1) + *rc::gen::inRange<uint32_t>(0, 3);
      taken.push_back({drawn(), j, drawnFloor()});
    }
    fold.start(held);
    for (const Taken& t : taken) {
      fold.next() = t.floor;
      fold.take(t.lower, t.j);
    }
    std::vector<Taken> sorted = taken;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Taken& a, const Taken& b) { return a.lower < b.lower || (!(b.lower < a.lower) && a.j < b.j); });
    const std::vector<NearestFloors::Near>& near = fold.nearest();
    RC_ASSERT(near.size() == std::min(held, taken.size()));
    for (size_t k = 0; k < near.size(); ++k) {
      RC_ASSERT(near[k].j == sorted[k].j);
      RC_ASSERT(near[k].lower == sorted[k].lower);
    }
    // The caller keeps apart a prefix of the held ones, maybe none of them or all.
    const size_t apart = *rc::gen::inRange<size_t>(0, near.size() + 1);
    CVScorer::Floor literal;
    for (size_t k = apart; k < sorted.size(); ++k) literal = CVScorer::merged(literal, sorted[k].floor);
    expectSameFloor(fold.mergeFrom(apart), literal);
  }
}
