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

// A kept step estimates first the tries it cannot bound, then hands those ruled out, each with the
// bound that ruled it out (at most its lower end, often equal, ties everywhere), to takeBounded,
// which estimates those that may be held and merges only the others' envelopes (their floors
// without a score). The held tries are those of the fold that estimates them all; with a held one
// merged, so is every bit of the floor; with none, the score lies at or below the literal one and
// the rest is the same.
RC_GTEST_PROP(NearestFloorsTest, TakingBoundedTriesKeepsTheFold, ()) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  NearestFloors literal, skipping;
  const size_t held = *rc::gen::inRange<size_t>(1, 6);
  struct Bounded {
    Taken t;
    double low;
    bool ruled;
  };
  std::vector<Bounded> tries;
  for (uint32_t j = 0, n = *rc::gen::inRange<uint32_t>(0, 40); j < n; ++j) {
    Taken t{drawn(), j, drawnFloor()};
    // An estimate's floor takes its lower end as score; one that is no number leaves no bound.
    t.floor.score = t.lower;
    if (t.lower == -inf) t.floor.usable = false;
    const double below = drawn();
    const double low = *rc::gen::inRange(0, 2) == 0 || !(below <= t.lower) ? t.lower : below;
    tries.push_back({t, low, t.lower != -inf && *rc::gen::inRange(0, 4) != 0});
  }
  literal.start(held);
  for (const Bounded& b : tries) {
    literal.next() = b.t.floor;
    literal.take(b.t.lower, b.t.j);
  }
  skipping.start(held);
  std::vector<std::pair<double, uint32_t>> bounded;
  for (const Bounded& b : tries) {
    if (b.ruled) {
      bounded.push_back({b.low, b.t.j});
      continue;
    }
    skipping.next() = b.t.floor;
    skipping.take(b.t.lower, b.t.j);
  }
  std::vector<uint32_t> rest;
  std::vector<uint32_t> estimated;
  bool envelopesTaken = false;
  skipping.takeBounded(
      bounded, rest,
      [&](uint32_t j) {
        estimated.push_back(j);
        skipping.next() = tries[j].t.floor;
        skipping.take(tries[j].t.lower, j);
      },
      [&](const std::vector<uint32_t>& skipped, CVScorer::Floor& into) {
        RC_ASSERT(!envelopesTaken);
        envelopesTaken = true;
        for (uint32_t j : skipped) {
          CVScorer::Floor envelope = tries[j].t.floor;
          envelope.score = inf;
          CVScorer::mergeInto(into, envelope);
        }
      });
  // Every try ruled out is estimated or skipped, once.
  std::vector<uint32_t> seen = estimated;
  seen.insert(seen.end(), rest.begin(), rest.end());
  std::sort(seen.begin(), seen.end());
  RC_ASSERT(std::adjacent_find(seen.begin(), seen.end()) == seen.end());
  RC_ASSERT(seen.size() == bounded.size());
  RC_ASSERT(envelopesTaken == !rest.empty());
  const std::vector<NearestFloors::Near>& want = literal.nearest();
  const std::vector<NearestFloors::Near>& got = skipping.nearest();
  RC_ASSERT(got.size() == want.size());
  for (size_t k = 0; k < got.size(); ++k) {
    RC_ASSERT(got[k].j == want[k].j);
    RC_ASSERT(got[k].lower == want[k].lower);
  }
  const size_t apart = *rc::gen::inRange<size_t>(0, got.size() + 1);
  CVScorer::Floor wantFloor = literal.mergeFrom(apart);
  const CVScorer::Floor gotFloor = skipping.mergeFrom(apart);
  if (apart == got.size() && !rest.empty()) {
    RC_ASSERT(gotFloor.score <= wantFloor.score);
    wantFloor.score = gotFloor.score;
  }
  expectSameFloor(gotFloor, wantFloor);
}
