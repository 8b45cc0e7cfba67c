#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <functional>
#include <vector>

#include "Fixtures.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"

using namespace corvel::mirdex;

namespace allowance_test {

// The bounds below are worked out in long double, from the textbook bounds of floating-point
// arithmetic in doubles: every operation errs by at most u of its result, and n such factors
// compound to at most gamma(n).
using LD = long double;
constexpr LD u = 0x1p-53L;
LD gamma(LD k) { return k * u / (1.0L - k * u); }

// The largest amount by which compCV can misjudge the change of a candidate's score between two
// bases, worked out from the statistics alone: the lowest exact score (as computed in doubles) on
// the base `now` that a candidate of `f` can have, given that its exact score on the base `then`
// (computed the same way) was `s`. Each statistic, and the score's weighted sum, is widened by
// the largest rounding error its computation can make.
struct Reach {
  LD lift = 0.0L;   // the lowest change of the weighted statistics before rounding of the score
  LD score = 0.0L;  // the rounding of both scores' weighted sums
  LD lowest(double s) const { return static_cast<LD>(s) + lift - score; }
};

// `kept` marks the columns both bases hold bit for bit: the candidates' statistics there are the
// same computation on the same values, so they do not move at all.
Reach reach(const CVScorer::Floor& f, const CVScorer::BaseStats& then, const CVScorer::BaseStats& now,
            const std::array<double, cvMetricCount>& count, const std::array<bool, cvMetricCount>& kept = {}) {
  Reach r;
  LD magThen = 0.0L, magNow = 0.0L;
  int termsThen = 0, termsNow = 0;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = detailedCVInfoExt[m];
    const LD w = e.weight;
    LD lo, hiThen, hiNow;  // the statistic's lowest change, and the largest |statistic| then and now
    if (e.kind == StatisticKind::Map) {
      // Whole numbers, exact in doubles.
      lo = static_cast<LD>(now.map) - then.map;
      hiThen = std::fabs(static_cast<LD>(then.map));
      hiNow = std::fabs(static_cast<LD>(now.map));
    } else if (count[m] == 0.0) {
      continue;
    } else {
      const LD n = count[m];
      const LD mx = std::max({f.maxAbs[m], then.maxAbs[m], now.maxAbs[m]});
      // A sum of n values from 0.0: n - 1 roundings, each within u of a partial sum.
      const LD sumErr = gamma(n - 1.0L) * n * mx;
      const LD dsum = static_cast<LD>(now.sum[m]) - then.sum[m];
      if (e.kind == StatisticKind::Sum) {
        // The candidate's sum moves by the bases' real difference; four computed sums stand
        // around it: both bases' and the candidate's on each.
        lo = kept[m] ? 0.0L : dsum - 4.0L * sumErr;
        hiThen = hiNow = n * mx * (1.0L + gamma(n - 1.0L));
      } else {
        // The computed mean is off by at most dmu; the computed variance is within gamma(n + 3) of
        // the mean square of the deviations from that mean, which exceeds the variance by dmu^2.
        const LD dmu = sumErr / n + u * (mx + sumErr / n);
        const LD g = gamma(n + 3.0L);
        const LD baseVarErr = g * (mx * mx + dmu * dmu) + dmu * dmu;
        // The candidate's variance moves by the bases' change of variance less
        // 2 * (change of the mean) * (its change of the sum) / n.
        const LD kLo = (static_cast<LD>(now.var[m]) - then.var[m]) - 2.0L * baseVarErr -
                       2.0L * ((std::fabs(dsum) + 2.0L * sumErr) / n) * f.dsum[m] / n;
        const LD vLo = f.varLo[m], vHi = std::max<LD>(vLo, f.varHi[m]);
        // Computed roots: at least (1 - g)(1 - u) of the real one now, at most (1 + g)(1 + u) of
        // the real one plus dmu then.
        const LD down = (1.0L - g) * (1.0L - u), up = (1.0L + g) * (1.0L + u);
        auto change = [&](LD v) {
          return std::sqrt(std::max(0.0L, v + kLo)) * down - (std::sqrt(v) + dmu) * up;
        };
        // Over the candidates' variances: falling up to the variance that kLo wipes out, then
        // rising and at most falling again towards the top.
        lo = kept[m] ? 0.0L : std::min({change(vLo), change(vHi), change(std::clamp(-kLo, vLo, vHi))});
        hiThen = hiNow = (mx + dmu) * up;
      }
    }
    r.lift += w * lo;
    magThen += w * hiThen;
    magNow += w * hiNow;
    termsThen += hiThen > 0.0L;
    termsNow += hiNow > 0.0L;
  }
  // The score adds the weighted statistics from 0.0 (the weights are powers of two, so the
  // products are exact): a rounding per nonzero statistic after the first, within u of a
  // partial sum.
  r.score = gamma(std::max(0, termsThen - 1)) * magThen + gamma(std::max(0, termsNow - 1)) * magNow;
  return r;
}

// A case sets a node's values in the cluster where the floor is taken (step 0) and in the later
// one (step 1); nodes 0 and 1, which the candidates change, keep theirs. `candidate` gives the new
// state of node 0 or 1 in candidate k.
struct AllowanceCase {
  const char* name;
  size_t nodes, offline;
  std::function<void(Node&, size_t i, int step)> values;
  std::function<void(Node&, size_t i, size_t k)> candidate;
};

// Node i's values where the candidates lift every partial sum of 8191 values of 2^20 past a power
// of two, where the spacing of doubles doubles: from there on each small value rounds the other
// way in the candidates' sums than in the base's, the opposite way on each cluster (step).
void astridePowerOfTwo(Node& n, size_t i, int step) {
  constexpr double big = 0x1p20;
  const double below = 8191.0 * big, gap = std::nextafter(below, INFINITY) - below;
  if (i < 2)
    n.pRem = 0.0;
  else if (i < 2 + 8191)
    n.pRem = big;
  else
    n.pRem = step == 0 ? 1.5 * gap - gap / 1024.0 : 0.5 * gap + gap / 1024.0;
}

}  // namespace allowance_test

using namespace allowance_test;

// A floor taken on one cluster, as tight as a floor can be (its score is its candidates' lowest
// exact score), carried to a cluster that differs in the nodes the candidates leave alone: the
// carried score stays at or below the lowest exact score that rounding lets any of its candidates
// reach there, worked out from the textbook error bounds. The cases make one source of rounding
// dominate: sums of many large values, sums whose roundings part at a power of two, a spread that
// vanishes or appears between the clusters, and a score whose statistics cancel.
// Only the sums' rounding grows with n^2 while every other allowance grows with n, so the two sum
// cases are the ones that fail when the carry leaves out its allowance for the sums (the second
// with a candidate's exact score below the carried floor). The spreads' allowances each exceed
// the errors of all the spread computations of their metric many times over, and the score's
// allowances each cover the others' sources, so none of them alone can be made necessary by an
// honest case; these cases check they stay above the errors they stand for.
TEST(AllowanceTest, CarriedFloorCoversLargestRoundingOfEachSource) {
  constexpr double big = 0x1p20;
  const AllowanceCase cases[] = {
      {"long sums", 2048, 0,
       [](Node& n, size_t i, int step) {
         n.pRem = (i % 2 ? big : -big) * (1.0 + static_cast<double>((i + static_cast<size_t>(step)) % 5) * 0x1p-3);
       },
       [](Node& n, size_t i, size_t k) { n.pRem = (i + k) % 2 ? -big : big; }},
      {"sums astride a power of two", 2 + 8191 + 8192, 0,
       astridePowerOfTwo,
       [](Node& n, size_t i, size_t) { n.pRem = i == 0 ? big : 0.0; }},
      {"spread vanishes", 4, 0,
       [](Node& n, size_t i, int step) {
         const double at[4] = {0.0, 2.0 * big, big + 0x1p-8, big - 0x1p-8};
         n.pMem = step == 1 && i >= 2 ? big : at[i];
       },
       [](Node& n, size_t, size_t) { n.pMem = big; }},
      {"spread appears", 4, 0,
       [](Node& n, size_t i, int step) {
         const double at[4] = {0.0, 2.0 * big, big, big};
         n.pMem = at[i] + (step == 1 && i >= 2 ? (i == 2 ? 0x1p-8 : -0x1p-8) : 0.0);
       },
       [](Node& n, size_t, size_t) { n.pMem = big; }},
      {"cancelling score", 64, 8,
       [](Node& n, size_t i, int step) {
         n.pRem = -big * (1.0 + static_cast<double>((i * 3 + static_cast<size_t>(step)) % 7) * 0x1p-10);
         n.locationScore = static_cast<int64_t>(big / 4.0);
       },
       [](Node& n, size_t, size_t k) { n.pRem = -big * (1.0 + static_cast<double>(k) * 0x1p-9); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cluster = [&](int step) {
      std::vector<std::pair<int64_t, Node>> nv;
      for (size_t i = 0; i < c.nodes; ++i) {
        Node n = fx::quietNode(static_cast<int64_t>(i));
        n.offline = i >= c.nodes - c.offline;
        c.values(n, i, i < 2 ? 0 : step);
        nv.emplace_back(static_cast<int64_t>(i), n);
      }
      return Container<Node>::fromList(nv);
    };
    const Container<Node> base = cluster(0), later = cluster(1);
    std::vector<std::vector<Node>> moved;
    for (size_t k = 0; k < 2; ++k) {
      Node n0 = base.at(0), n1 = base.at(1);
      c.candidate(n0, 0, k);
      c.candidate(n1, 1, k);
      moved.push_back({n0, n1});
    }
    std::vector<std::vector<CVScorer::Scored>> cands;
    for (const auto& mv : moved)
      cands.push_back({CVScorer::scored(0, mv[0]), CVScorer::scored(1, mv[1])});
    cands.push_back({CVScorer::scored(0, moved[0][0])});
    const CVScorer before(base), after(later);
    const CVScorer::BaseStats then = before.baseStats();
    std::vector<double> own;
    const CVScorer::Floor all = fx::tightFloor(before, cands, own);
    ASSERT_TRUE(all.usable);
    const CVScorer::Floor carried = after.carry(all, then);
    const Reach r = reach(all, then, after.baseStats(), after.baseStatistics().n);
    EXPECT_LE(static_cast<LD>(carried.score), r.lowest(all.score));
    for (size_t k = 0; k < cands.size(); ++k) {
      EXPECT_LE(static_cast<LD>(CVScorer::carryScore(carried, own[k])), r.lowest(own[k])) << k;
      EXPECT_LE(carried.score, after.exact(cands[k].data(), cands[k].size())) << k;
    }
  }
}

// A floor carried by the scorer it was taken on across a step that changes one node's free
// memory: the columns the step leaves bit for bit as they were keep their statistics exactly,
// but the score still adds them up anew around the changed one, and they are large and cancel
// (reserved memory far below zero, location scores far above), so the rounding of both scores'
// weighted sums follows their magnitudes, far beyond the score's own and the changed column's.
// The carried score stays at or below
// the lowest score that rounding lets a candidate reach: the allowance in proportion to the
// magnitudes must count the kept columns too.
TEST(AllowanceTest, CarriedFloorCoversScoreRoundingOfKeptColumns) {
  constexpr double big = 0x1p20;
  constexpr size_t count = 64, offline = 8;
  auto make = [&](size_t i) {
    Node n = fx::quietNode(static_cast<int64_t>(i));
    n.offline = i >= count - offline;
    n.pRem = -big * (1.0 + static_cast<double>((i * 3) % 7) * 0x1p-10);
    n.locationScore = static_cast<int64_t>(big / 4.0);
    n.pMem = 0.25 + static_cast<double>(i % 5) * 0.125;
    return n;
  };
  std::vector<std::pair<int64_t, Node>> nv;
  for (size_t i = 0; i < count; ++i) nv.emplace_back(static_cast<int64_t>(i), make(i));
  const Container<Node> base = Container<Node>::fromList(nv);
  std::vector<std::vector<Node>> moved;
  for (size_t k = 0; k < 2; ++k) {
    Node n0 = base.at(0), n1 = base.at(1);
    n0.pRem = -big * (1.0 + static_cast<double>(k) * 0x1p-9);
    n1.pMem = 0.75 - static_cast<double>(k) * 0.125;
    moved.push_back({n0, n1});
  }
  std::vector<std::vector<CVScorer::Scored>> cands;
  for (const auto& mv : moved) cands.push_back({CVScorer::scored(0, mv[0]), CVScorer::scored(1, mv[1])});
  cands.push_back({CVScorer::scored(0, moved[1][0])});
  for (double pMem : {0.3, 0.0, 1.0}) {
    SCOPED_TRACE(pMem);
    // The scorer the floor is taken on, rebased: the kept columns keep their versions.
    CVScorer after(base);
    const CVScorer::BaseStats then = after.baseStats();
    std::vector<double> own;
    const CVScorer::Floor all = fx::tightFloor(after, cands, own);
    ASSERT_TRUE(all.usable);
    Node changed = base.at(5);
    changed.pMem = pMem;
    const Container<Node> later = base.insert(5, changed);
    after.rebase(later);
    std::array<bool, cvMetricCount> kept{};
    size_t keptLarge = 0;
    for (size_t m = 0; m < cvMetricCount; ++m) {
      kept[m] = true;
      for (size_t i = 0; i < count; ++i) {
        std::array<double, cvMetricCount> a, b;
        nodeMetricValues(base.at(static_cast<int64_t>(i)), a);
        nodeMetricValues(later.at(static_cast<int64_t>(i)), b);
        if (std::bit_cast<uint64_t>(a[m]) != std::bit_cast<uint64_t>(b[m])) kept[m] = false;
      }
      if (kept[m] && detailedCVInfoExt[m].kind != StatisticKind::Map && after.baseStats().maxAbs[m] >= big / 4.0)
        ++keptLarge;
    }
    ASSERT_GE(keptLarge, 2u);  // the case holds what it is about
    const CVScorer::Floor carried = after.carry(all, then);
    const Reach r = reach(all, then, after.baseStats(), after.baseStatistics().n, kept);
    EXPECT_LE(static_cast<LD>(carried.score), r.lowest(all.score));
    for (size_t k = 0; k < cands.size(); ++k) {
      EXPECT_LE(static_cast<LD>(CVScorer::carryScore(carried, own[k])), r.lowest(own[k])) << k;
      EXPECT_LE(carried.score, after.exact(cands[k].data(), cands[k].size())) << k;
    }
  }
}

// A case of a floor over candidates that put node 0, which the later cluster changes too, into a
// state and give node 1 a new value: the node's values on each cluster, the state's, and node 1's
// in the candidates. `follows` marks the cases whose state changes with the node, so that the
// textbook bounds above hold for the candidates as for any others.
struct OwnCase {
  const char* name;
  size_t nodes;
  bool follows;
  std::function<void(Node&, size_t i, int step)> values;
  std::function<void(Node&, int step)> state;
  std::function<void(Node&)> target;
};

// The same floor carried with node 0 as its own node: the carried score stays at or below every
// candidate's exact score on the later cluster, and at or below the lowest exact score that
// rounding lets them reach there where the state follows the node. The cases: the sums astride a
// power of two from above, whose rounding only the allowance for the sums covers; and a state
// whose change parts from the node's while node 1 moves the candidates' sum far from the base's,
// so that the candidates' spread moves by 2 * (the parting) * (the distance) / n^2 beyond what the
// node's own change gives. The carried distance between the candidates' sums and the base's
// covers the parting taken exactly, where computing it in doubles rounds it down.
TEST(AllowanceTest, FloorCarriedWithOwnNodeCoversItsChanges) {
  constexpr double big = 0x1p20;
  const OwnCase cases[] = {
      {"sums astride a power of two", 2 + 8191 + 8192, true,
       astridePowerOfTwo,
       [](Node& n, int) { n.pRem = big; }, [](Node&) {}},
      {"state parts from the node", 4, false,
       [](Node& n, size_t i, int step) {
         const double at[4] = {0.0, 0.0, 1.0, 1.0};
         n.pMem = at[i] + (i == 2 && step == 1 ? 0.125 : 0.0);
       },
       [](Node& n, int step) { n.pMem = step == 0 ? 0.0 : 1.0; }, [](Node& n) { n.pMem = 4.0; }},
      // The node's change of -2^-54 is lost beside the state's change of 3.
      {"parting rounds", 4, false,
       [](Node& n, size_t i, int step) { n.pMem = i == 0 ? (step == 0 ? 0x1p-54 : 0.0) : 1.0; },
       [](Node& n, int step) { n.pMem = step == 0 ? 0.0 : 3.0; }, [](Node& n) { n.pMem = 2.0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto nodeAt = [&](size_t i, int step) {
      Node n = fx::quietNode(static_cast<int64_t>(i));
      c.values(n, i, i == 1 ? 0 : step);
      return n;
    };
    auto cluster = [&](int step) {
      std::vector<std::pair<int64_t, Node>> nv;
      for (size_t i = 0; i < c.nodes; ++i) nv.emplace_back(static_cast<int64_t>(i), nodeAt(i, step));
      return Container<Node>::fromList(nv);
    };
    auto stateAt = [&](int step) {
      Node n = nodeAt(0, step);
      c.state(n, step);
      return n;
    };
    Node target = nodeAt(1, 0);
    c.target(target);
    auto candidates = [&](int step) {
      const Node s = stateAt(step);
      return std::vector<std::vector<CVScorer::Scored>>{
          {CVScorer::scored(0, s), CVScorer::scored(1, target)}, {CVScorer::scored(0, s)}};
    };
    const Container<Node> base = cluster(0), later = cluster(1);
    const CVScorer before(base), after(later);
    const CVScorer::BaseStats then = before.baseStats();
    std::vector<double> own;
    const CVScorer::Floor all = fx::tightFloor(before, candidates(0), own);
    ASSERT_TRUE(all.usable);
    CVScorer::OwnChange change;
    change.idx = 0;
    nodeMetricValues(nodeAt(0, 0), change.was);
    nodeMetricValues(nodeAt(0, 1), change.is);
    change.statesWas.emplace_back();
    change.statesIs.emplace_back();
    nodeMetricValues(stateAt(0), change.statesWas.back());
    nodeMetricValues(stateAt(1), change.statesIs.back());
    const CVScorer::Floor carried = after.carryOwn(all, then, change);
    ASSERT_TRUE(carried.usable);
    // A candidate's sum may lie as far from the base's as before plus the parting of the state's
    // change from the node's, taken exactly.
    for (size_t m = 0; m < cvMetricCount; ++m) {
      if (detailedCVInfoExt[m].kind == StatisticKind::Map || !detailedCVInfoExt[m].online) continue;
      const LD parting = (static_cast<LD>(change.statesIs[0][m]) - change.statesWas[0][m]) -
                         (static_cast<LD>(change.is[m]) - change.was[m]);
      EXPECT_GE(static_cast<LD>(carried.dsum[m]), all.dsum[m] + std::fabs(parting)) << m;
    }
    const auto cands = candidates(1);
    const Reach r = reach(all, then, after.baseStats(), after.baseStatistics().n);
    if (c.follows) {
      EXPECT_LE(static_cast<LD>(carried.score), r.lowest(all.score));
    }
    for (size_t k = 0; k < cands.size(); ++k) {
      const double exact = after.exact(cands[k].data(), cands[k].size());
      if (c.follows) {
        EXPECT_LE(static_cast<LD>(CVScorer::carryScore(carried, own[k])), r.lowest(own[k])) << k;
      }
      EXPECT_LE(carried.score, exact) << k;
      EXPECT_LE(CVScorer::carryScore(carried, own[k]), exact) << k;
    }
  }
}
