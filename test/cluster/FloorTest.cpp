#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "../support/Bits.hpp"
#include "Fixtures.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"

using namespace corvel::mirdex;

namespace floor_test {

// The values a case gives its nodes: node i of n, in the cluster of step `step` (0: where the
// floor is taken), for the column `col` (several columns get different values).
using FloorValues = std::function<double(size_t i, size_t n, int step, int col)>;

// One value per continuous column, so that every spread and the one continuous sum see it.
Node withValues(Node n, const FloorValues& f, size_t i, size_t count, int step) {
  n.pMem = f(i, count, step, 0);
  n.pDsk = f(i, count, step, 1);
  n.pRem = f(i, count, step, 2);
  n.pMemForth = f(i, count, step, 3);
  n.pDskForth = f(i, count, step, 4);
  return n;
}

// The cluster of step `step` of a case: `count` nodes, the last `offline` of them offline, each
// with the case's values of that step, but those `keepsBase` names with the values of step 0.
Container<Node> steppedCluster(const FloorValues& values, size_t count, size_t offline, int step,
                               const std::function<bool(size_t)>& keepsBase) {
  std::vector<std::pair<int64_t, Node>> nv;
  for (size_t i = 0; i < count; ++i) {
    Node n = fx::node(static_cast<int64_t>(i));
    n.offline = i >= count - offline;
    nv.emplace_back(static_cast<int64_t>(i), withValues(n, values, i, count, keepsBase(i) ? 0 : step));
  }
  return Container<Node>::fromList(nv);
}

// A scorer moved from cluster to cluster, keeping the nodes of the one it left alive: rebase()
// reads them.
struct FollowingScorer {
  explicit FollowingScorer(const Container<Node>& base) : scorer(base), now(base) {}
  void moveTo(Container<Node> next) {
    scorer.rebase(next);
    now = std::move(next);
  }
  CVScorer scorer;
  Container<Node> now;
};

// FloorValues of about 1 whose running sum rounds at every addition, all down (or all up): each value
// is 1 plus half an ulp of the sum before it, less (or more) an ulp of 1, so the sum's error
// grows with n^2.
std::vector<double> ladderTable(size_t n, bool down) {
  std::vector<double> out;
  double s = 0.0;
  for (size_t k = 0; k < n; ++k) {
    const double half = (std::nextafter(s, INFINITY) - s) / 2.0;
    double v = 1.0 + half + (down ? -1.0 : 1.0) * std::ldexp(1.0, -52);
    if (k == 0) v = 1.0;
    out.push_back(v);
    s = s + v;
  }
  return out;
}

// Whether carrying `f` in place gives `carried`, its carry as a copy, bit for bit in every field.
bool carriesInPlaceAs(const CVScorer& sc, CVScorer::Floor f, const CVScorer::BaseStats& then,
                      const CVScorer::OwnChange* own, const CVScorer::Floor& carried,
                      const CVScorer::CarryBase* base = nullptr) {
  sc.carryInPlace(f, then, own, base);
  const auto bits = [](double x) { return std::bit_cast<uint64_t>(x); };
  bool same = f.usable == carried.usable && bits(f.score) == bits(carried.score) &&
              bits(f.lift) == bits(carried.lift) && bits(f.allowance) == bits(carried.allowance);
  for (size_t m = 0; m < cvMetricCount; ++m)
    same = same && bits(f.varLo[m]) == bits(carried.varLo[m]) && bits(f.varHi[m]) == bits(carried.varHi[m]) &&
           bits(f.dsum[m]) == bits(carried.dsum[m]) && bits(f.maxAbs[m]) == bits(carried.maxAbs[m]);
  return same;
}

struct FloorCase {
  const char* name;
  size_t nodes, offline;
  FloorValues values;
};

}  // namespace floor_test

using namespace floor_test;

// A floor taken on one cluster over candidates that change nodes 0 and 1, with their exact
// scores as its score (the tightest a floor can be), carried to every cluster of a long run that
// changes every other node: carried as a whole and per candidate, it stays at or below each
// candidate's exact score there. The cases push the rounding of the statistics to its worst:
// sums whose every addition rounds the same way (and the other way after the step), values of
// far apart magnitudes, values at powers of two, and spreads far below their values' size.
TEST(FloorTest, CarriedFloorCoversWorstRounding) {
  static const std::vector<double> down = ladderTable(2048, true), up = ladderTable(2048, false);
  const FloorCase cases[] = {
      {"ladder", 2048, 0,
       [](size_t i, size_t, int step, int col) {
         const auto& t = (step + col) % 2 ? up : down;
         return t[i] * 1024.0;
       }},
      {"ladder offline", 2048, 64,
       [](size_t i, size_t, int step, int) { return (step % 2 ? up : down)[i]; }},
      {"magnitudes", 1024, 8,
       [](size_t i, size_t, int step, int col) {
         const int e = static_cast<int>((i * 7 + static_cast<size_t>(step * 3 + col)) % 5) * 20 - 40;
         return std::ldexp(1.0 + static_cast<double>((i + static_cast<size_t>(step)) % 3) * 0x1p-52, e);
       }},
      {"powers of two", 512, 4,
       [](size_t i, size_t, int step, int col) {
         const double p = std::ldexp(1.0, static_cast<int>(i % 60));
         return (i + static_cast<size_t>(step + col)) % 2 ? std::nextafter(p, 0.0) : p;
       }},
      {"tiny spread", 1500, 0,
       [](size_t i, size_t, int step, int col) {
         return 0x1p40 + static_cast<double>((i * 31 + static_cast<size_t>(step * 17 + col)) % 7) * 0x1p-12;
       }},
      {"random", 300, 20,
       [](size_t i, size_t, int step, int col) {
         std::mt19937_64 g(i * 1000 + static_cast<size_t>(step * 10 + col));
         return std::ldexp(std::uniform_real_distribution<double>(0.5, 1.0)(g), static_cast<int>(g() % 64) - 32);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The candidates' nodes keep their values on every step.
    auto cluster = [&](int step) {
      return steppedCluster(c.values, c.nodes, c.offline, step, [](size_t i) { return i < 2; });
    };
    const Container<Node> base = cluster(0);
    const Node n0 = base.at(0), n1 = base.at(1);
    const std::vector<Node> moved = {withValues(n0, c.values, c.nodes - 1, c.nodes, 1),
                                     withValues(n1, c.values, c.nodes / 2, c.nodes, 2),
                                     withValues(n0, c.values, 5, c.nodes, 3)};
    const std::vector<std::vector<CVScorer::Scored>> cands = {
        {CVScorer::scored(0, moved[0])},
        {CVScorer::scored(1, moved[1])},
        {CVScorer::scored(0, moved[2]), CVScorer::scored(1, moved[1])}};
    const CVScorer before(base);
    const CVScorer::BaseStats then = before.baseStats();
    std::vector<double> own;
    const CVScorer::Floor all = fx::tightFloor(before, cands, own);
    ASSERT_TRUE(all.usable);
    FollowingScorer following(base);
    const CVScorer& after = following.scorer;
    for (int step = 1; step <= 8; ++step) {
      SCOPED_TRACE(step);
      following.moveTo(cluster(step));
      const CVScorer::Floor carried = after.carry(all, then);
      EXPECT_TRUE(carriesInPlaceAs(after, all, then, nullptr, carried));
      for (size_t k = 0; k < cands.size(); ++k) {
        const double exact = after.exact(cands[k].data(), cands[k].size());
        EXPECT_LE(carried.score, exact) << k;
        EXPECT_LE(CVScorer::carryScore(carried, own[k]), exact) << k;
      }
    }
  }
}

namespace floor_test {

// carry() of a usable floor with a score, as its bound is written metric by metric: the literal
// form that any faster way of taking it must equal bit for bit.
CVScorer::Floor literalCarry(const CVScorer::Floor& f, const CVScorer::BaseStats& then, const CVScorer::BaseStats& now,
                             double nOn, double nOff) {
  constexpr double eps = std::numeric_limits<double>::epsilon();
  const auto varRounding = [](double n, double mx) { return 32.0 * (n + 8.0) * eps * mx * mx; };
  const auto stdDevRounding = [&](double n, double mx, double v) {
    const double d = varRounding(n, mx);
    return (v > 0.0 ? std::min(std::sqrt(d), d / std::sqrt(v)) : std::sqrt(d)) + 8.0 * eps * mx;
  };
  CVScorer::Floor out = f;
  const auto& info = detailedCVInfoExt;
  double adj = 0.0, size = std::fabs(f.score), scale = 0.0;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const double n = info[m].online ? nOn : nOff;
    const bool sum = info[m].kind == StatisticKind::Sum;
    double a = 0.0, mag = 0.0;
    if (info[m].kind == StatisticKind::Map) {
      a = now.map - then.map;
      mag = std::fabs(now.map) + std::fabs(then.map);
    } else if (n == 0.0) {
    } else if (then.version[m] != 0 && then.version[m] == now.version[m]) {
      out.maxAbs[m] = std::max(f.maxAbs[m], now.maxAbs[m]);
      mag = sum ? 2.0 * n * out.maxAbs[m] : 4.0 * out.maxAbs[m];
    } else {
      const double mx = std::max({f.maxAbs[m], then.maxAbs[m], now.maxAbs[m]});
      out.maxAbs[m] = mx;
      const double es = n * n * eps * mx, dsum = now.sum[m] - then.sum[m];
      if (sum) {
        a = dsum - 4.0 * es;
        mag = 2.0 * n * mx;
      } else {
        const double dmean = (std::fabs(dsum) + 2.0 * es) / n;
        const double spread = 2.0 * dmean * f.dsum[m] / n + 2.0 * varRounding(n, mx);
        const double dv = now.var[m] - then.var[m];
        const double kLo = dv - spread, kHi = dv + spread;
        const double lo = f.varLo[m], hi = std::max(lo, f.varHi[m]);
        double fall;
        if (kLo >= 0.0) {
          fall = std::sqrt(hi + kLo) - std::sqrt(hi);
        } else {
          const double v = std::clamp(-kLo, lo, hi);
          fall = std::sqrt(std::max(0.0, v + kLo)) - std::sqrt(v);
        }
        out.varLo[m] = std::max(0.0, lo + kLo);
        out.varHi[m] = std::max(out.varLo[m], hi + kHi);
        a = fall - stdDevRounding(n, mx, lo) - stdDevRounding(n, mx, out.varLo[m]);
        mag = 4.0 * mx;
      }
    }
    adj = adj + info[m].weight * a;
    size = size + info[m].weight * std::fabs(a);
    scale = scale + info[m].weight * mag;
  }
  out.lift = adj;
  out.allowance = 128.0 * eps * scale + 64.0 * eps * (size - std::fabs(f.score));
  out.score = CVScorer::carryScore(out, f.score);
  if (!std::isfinite(out.score)) {
    out.usable = false;
    out.score = -std::numeric_limits<double>::infinity();
  }
  return out;
}

// The stepped clusters of the carry tests, with values of widely spread magnitudes, and two real
// candidates on the first.
struct CarriedRun {
  static constexpr size_t count = 300, offline = 20;
  FloorValues values = [](size_t i, size_t, int step, int col) {
    std::mt19937_64 g(i * 1000 + static_cast<size_t>(step * 10 + col));
    return std::ldexp(std::uniform_real_distribution<double>(0.5, 1.0)(g), static_cast<int>(g() % 24) - 12);
  };
  Container<Node> cluster(int step) const {
    return steppedCluster(values, count, offline, step, [](size_t i) { return i < 2 || i % 7 == 0; });
  }
  Container<Node> base = cluster(0);
  std::vector<std::vector<CVScorer::Scored>> cands = {
      {CVScorer::scored(0, withValues(base.at(0), values, count - 1, count, 1))},
      {CVScorer::scored(1, withValues(base.at(1), values, count / 2, count, 2))}};
};

}  // namespace floor_test

// A floor carried to the clusters of a run equals its literal carry bit for bit in every field:
// the floor of real candidates, then the same with its variance bounds drawn so that the bases'
// change of a variance lies on either side of zero and of them, bounds come reversed, at zero,
// tiny (where the roots' quotients win over the rounding's root) and past the change's reach.
TEST(FloorTest, CarriedAsItsLiteralBound) {
  const CarriedRun run;
  const size_t count = run.count, offline = run.offline;
  const Container<Node>& base = run.base;
  const auto& cands = run.cands;
  auto cluster = [&](int step) { return run.cluster(step); };
  const CVScorer before(base);
  const CVScorer::BaseStats then = before.baseStats();
  std::vector<double> own;
  const CVScorer::Floor all = fx::tightFloor(before, cands, own);
  ASSERT_TRUE(all.usable);
  std::mt19937_64 rng(7);
  const double bounds[] = {0.0, 1e-300, 1e-20, 1e-3, 0.25, 1.0, 4.0, 1e3, std::numeric_limits<double>::infinity()};
  FollowingScorer following(base);
  const CVScorer& after = following.scorer;
  for (int step = 1; step <= 6; ++step) {
    SCOPED_TRACE(step);
    following.moveTo(cluster(step));
    const CVScorer::BaseStats stats = after.baseStats();
    for (int round = 0; round < 200; ++round) {
      CVScorer::Floor f = all;
      if (round > 0) {
        for (size_t m = 0; m < cvMetricCount; ++m) {
          f.varLo[m] = bounds[rng() % std::size(bounds)] * (rng() % 2 ? 1.0 : 1.5);
          f.varHi[m] = rng() % 4 == 0 ? f.varLo[m] : bounds[rng() % std::size(bounds)];
          f.dsum[m] = all.dsum[m] * static_cast<double>(rng() % 3);
        }
      }
      const CVScorer::Floor carried = after.carry(f, then);
      EXPECT_TRUE(carriesInPlaceAs(after, f, then, nullptr, literalCarry(f, then, stats, static_cast<double>(count - offline), static_cast<double>(offline))))
          << round;
      EXPECT_TRUE(carriesInPlaceAs(after, f, then, nullptr, carried)) << round;
    }
  }
}

// What a step's carries share, taken once from the base they come from, leaves each floor's carry
// as it is alone, bit for bit: floors whose largest magnitudes lie below, at, just above and far
// above the bases' in each metric, and a shared part taken from another base, which a floor
// carried from this one passes over.
TEST(FloorTest, CarriedWithTheSharedPartOfItsBaseAsAlone) {
  const CarriedRun run;
  const Container<Node>& base = run.base;
  const auto& cands = run.cands;
  auto cluster = [&](int step) { return run.cluster(step); };
  FollowingScorer following(base);
  std::vector<double> own;
  const CVScorer::Floor all = fx::tightFloor(following.scorer, cands, own);
  ASSERT_TRUE(all.usable);
  std::mt19937_64 rng(11);
  const double bounds[] = {0.0, 1e-20, 1e-3, 0.25, 1.0, 4.0, 1e3};
  CVScorer::BaseStats then = following.scorer.baseStats(), before = then;
  for (int step = 1; step <= 4; ++step) {
    SCOPED_TRACE(step);
    following.moveTo(cluster(step));
    const CVScorer& after = following.scorer;
    const CVScorer::CarryBase shared = after.carryBase(then), other = after.carryBase(before);
    for (int round = 0; round < 300; ++round) {
      CVScorer::Floor f = all;
      for (size_t m = 0; m < cvMetricCount; ++m) {
        f.varLo[m] = bounds[rng() % std::size(bounds)];
        f.varHi[m] = rng() % 4 == 0 ? f.varLo[m] : bounds[rng() % std::size(bounds)];
        f.dsum[m] = all.dsum[m] * static_cast<double>(rng() % 3);
        const double mx = shared.mx[m];
        const double maxAbs[] = {0.0, all.maxAbs[m], mx / 2.0, mx, std::nextafter(mx, INFINITY), 2.0 * mx};
        f.maxAbs[m] = maxAbs[rng() % std::size(maxAbs)];
      }
      const CVScorer::Floor alone = after.carry(f, then);
      EXPECT_TRUE(carriesInPlaceAs(after, f, then, nullptr, alone, &shared)) << round;
      EXPECT_TRUE(carriesInPlaceAs(after, f, then, nullptr, alone, &other)) << round;
    }
    before = then;
    then = after.baseStats();
  }
}

// Merging the floors of two sets of candidates gives the floor of both sets taken at once, field
// by field; an empty floor changes nothing, and a floor that left no bound leaves none.
TEST(FloorTest, MergedFloorIsTheFloorOfBothSets) {
  std::vector<std::pair<int64_t, Node>> nv;
  for (size_t i = 0; i < 40; ++i) {
    std::mt19937_64 g(i);
    Node n = fx::node(static_cast<int64_t>(i));
    n.offline = i >= 36;
    const FloorValues f = [&](size_t, size_t, int, int) { return std::uniform_real_distribution<double>(0.0, 1.0)(g); };
    nv.emplace_back(static_cast<int64_t>(i), withValues(n, f, i, 40, 0));
  }
  const Container<Node> base = Container<Node>::fromList(nv);
  const CVScorer scorer(base);
  std::mt19937_64 g(7);
  auto movedNode = [&](int64_t i) {
    const FloorValues f = [&](size_t, size_t, int, int) { return std::uniform_real_distribution<double>(0.0, 2.0)(g); };
    return CVScorer::scored(i, withValues(base.at(i), f, static_cast<size_t>(i), 40, 1));
  };
  auto same = [](const CVScorer::Floor& a, const CVScorer::Floor& b) {
    return a.score == b.score && a.usable == b.usable && a.varLo == b.varLo && a.varHi == b.varHi &&
           a.dsum == b.dsum && a.maxAbs == b.maxAbs;
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    CVScorer::Floor a, b, both;
    for (int k = 0; k < 6; ++k) {
      // Candidates of one or two changes, online and offline, into one set or the other.
      std::vector<CVScorer::Scored> cand = {movedNode(static_cast<int64_t>(g() % 40))};
      if (g() % 2) cand.push_back(movedNode(static_cast<int64_t>(g() % 40)));
      scorer.estimate(cand.data(), cand.size(), k % 3 == round % 3 ? a : b);
      scorer.estimate(cand.data(), cand.size(), both);
    }
    EXPECT_TRUE(same(CVScorer::merged(a, b), both));
    EXPECT_TRUE(same(CVScorer::merged(b, a), both));
    EXPECT_TRUE(same(CVScorer::merged(CVScorer::Floor(), both), both));
    b.usable = false;
    EXPECT_FALSE(CVScorer::merged(a, b).usable);
    EXPECT_FALSE(CVScorer::merged(b, a).usable);
  }
}

// A floor carried by the scorer it was taken on, across steps that replace one node of the base:
// the metrics whose column the step leaves bit for bit as it was are carried without loss (the
// column of equal values would otherwise cost the square root of its rounding bound), and those
// it changes, online or offline, still move the floor below every candidate's exact score.
TEST(FloorTest, CarriedAcrossRebaseOfOneNode) {
  constexpr size_t count = 64, offline = 4;
  auto make = [](size_t i) {
    Node n = fx::node(static_cast<int64_t>(i));
    n.offline = i >= count - offline;
    n.pMem = 0.25 + static_cast<double>(i % 5) * 0.125;
    n.pDsk = 0.5 + static_cast<double>(i % 3) * 0.0625;
    n.pRem = 0.5;  // equal everywhere: no spread at all
    n.pMemForth = n.pMem;
    n.pDskForth = n.pDsk;
    return n;
  };
  struct Step {
    const char* name;
    size_t node;
    std::function<void(Node&)> change;
    bool lossless;
  };
  const Step steps[] = {
      {"same values", 10, [](Node&) {}, true},
      // The outlier goes: the spread of free memory falls, and the score with it.
      {"spread falls", 20, [](Node& n) { n.pMem = n.pMemForth = 0.5; }, false},
      {"spread rises", 21, [](Node& n) { n.pDsk = n.pDskForth = 0.0; }, false},
      {"offline node", count - 1, [](Node& n) { n.pMem = n.pDsk = 0.0; }, false},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.name);
    std::vector<std::pair<int64_t, Node>> nv;
    for (size_t i = 0; i < count; ++i) nv.emplace_back(static_cast<int64_t>(i), make(i));
    nv[20].second.pMem = nv[20].second.pMemForth = 0.95;
    const Container<Node> base = Container<Node>::fromList(nv);
    Node c0 = base.at(0), c1 = base.at(1);
    c0.pMem = 0.75;
    c1.pDsk = 0.3;
    c1.pMem = 0.3;
    const std::vector<std::vector<CVScorer::Scored>> cands = {
        {CVScorer::scored(0, c0)}, {CVScorer::scored(1, c1)}, {CVScorer::scored(0, c0), CVScorer::scored(1, c1)}};
    CVScorer sc(base);
    const CVScorer::BaseStats then = sc.baseStats();
    CVScorer::Floor all;
    double lowest = INFINITY;
    for (const auto& cand : cands) {
      sc.estimate(cand.data(), cand.size(), all);
      lowest = std::min(lowest, sc.exact(cand.data(), cand.size()));
    }
    ASSERT_TRUE(all.usable);
    all.score = lowest;
    Node changed = base.at(static_cast<int64_t>(st.node));
    st.change(changed);
    const Container<Node> next = base.insert(static_cast<int64_t>(st.node), changed);
    sc.rebase(next);
    const CVScorer::Floor carried = sc.carry(all, then);
    for (size_t k = 0; k < cands.size(); ++k) EXPECT_LE(carried.score, sc.exact(cands[k].data(), cands[k].size())) << k;
    if (st.lossless) {
      EXPECT_GE(carried.score, lowest - 1e-12);
    }
  }
}

// A floor over candidates that each put the own node 0 into one of a few states and change node 1,
// carried across steps that change node 0 itself and every node from 2 on. The states follow the
// node's change in different ways: shifted with it, halved with it, or fixed. Carried from the
// step it was taken on, then again from the step it was carried to, it stays at or below each
// candidate's exact score; the cases push the statistics' rounding to its worst as above.
TEST(FloorTest, CarriedAcrossChangeOfOwnNode) {
  static const std::vector<double> down = ladderTable(2048, true), up = ladderTable(2048, false);
  const FloorCase cases[] = {
      {"random", 300, 20,
       [](size_t i, size_t, int step, int col) {
         std::mt19937_64 g(i * 1000 + static_cast<size_t>(step * 10 + col));
         return std::uniform_real_distribution<double>(0.0, 1.0)(g);
       }},
      {"ladder", 2048, 0,
       [](size_t i, size_t, int step, int col) { return ((step + col) % 2 ? up : down)[i] * 1024.0; }},
      {"tiny spread", 1500, 0,
       [](size_t i, size_t, int step, int col) {
         return 0x1p40 + static_cast<double>((i * 31 + static_cast<size_t>(step * 17 + col)) % 7) * 0x1p-12;
       }},
      {"one node moves", 64, 4,
       [](size_t i, size_t, int step, int col) {
         return i == 0 ? 0.25 + 0.5 * static_cast<double>(step % 2) : 0.5 + static_cast<double>((i + col) % 3) * 0.01;
       }},
  };
  size_t tighter = 0;  // states whose own lift lies above that of all of them
  using State = std::function<double(double)>;
  const State states[] = {
      [](double x) { return x - 0.125; },
      [](double x) { return x * 0.5; },
      [](double) { return 0.375; },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto nodeAt = [&](size_t i, int step) {
      Node n = fx::node(static_cast<int64_t>(i));
      n.offline = i >= c.nodes - c.offline;
      return withValues(n, c.values, i, c.nodes, i == 1 ? 0 : step);
    };
    auto cluster = [&](int step) {
      std::vector<std::pair<int64_t, Node>> nv;
      for (size_t i = 0; i < c.nodes; ++i) nv.emplace_back(static_cast<int64_t>(i), nodeAt(i, step));
      return Container<Node>::fromList(nv);
    };
    auto stateAt = [&](size_t k, int step) {
      Node n = nodeAt(0, step);
      const FloorValues f = [&](size_t, size_t, int, int col) {
        return states[k](c.values(0, c.nodes, step, col));
      };
      return withValues(n, f, 0, c.nodes, step);
    };
    const Node target = withValues(nodeAt(1, 0), c.values, c.nodes / 2, c.nodes, 5);
    auto candidates = [&](int step) {
      std::vector<std::array<CVScorer::Scored, 2>> out;
      for (size_t k = 0; k < std::size(states); ++k)
        out.push_back({CVScorer::scored(0, stateAt(k, step)), CVScorer::scored(1, target)});
      return out;
    };
    auto ownChange = [&](int from, int to) {
      CVScorer::OwnChange own;
      own.idx = 0;
      nodeMetricValues(nodeAt(0, from), own.was);
      nodeMetricValues(nodeAt(0, to), own.is);
      for (size_t k = 0; k < std::size(states); ++k) {
        own.statesWas.emplace_back();
        own.statesIs.emplace_back();
        nodeMetricValues(stateAt(k, from), own.statesWas.back());
        nodeMetricValues(stateAt(k, to), own.statesIs.back());
      }
      return own;
    };
    // The floor as a step takes it: every candidate's estimate, its score the lowest exact score.
    auto takeFloor = [&](const CVScorer& sc, int step, std::vector<double>& exact) {
      CVScorer::Floor f;
      exact.clear();
      for (const auto& cand : candidates(step)) {
        sc.estimate(cand.data(), cand.size(), f);
        exact.push_back(sc.exact(cand.data(), cand.size()));
      }
      f.score = *std::min_element(exact.begin(), exact.end());
      return f;
    };
    Container<Node> now = cluster(0);
    CVScorer sc(now);
    std::vector<double> first;
    const CVScorer::Floor floor0 = takeFloor(sc, 0, first);
    ASSERT_TRUE(floor0.usable);
    const CVScorer::BaseStats then0 = sc.baseStats();
    // The floor carried to step 1 and taken as that step's, as a step keeps a floor it passed over.
    CVScorer::Floor floor1;
    CVScorer::BaseStats then1;
    for (int step = 1; step <= 6; ++step) {
      SCOPED_TRACE(step);
      Container<Node> next = cluster(step);
      sc.rebase(next);
      now = std::move(next);
      const auto cands = candidates(step);
      const CVScorer::OwnChange change = ownChange(0, step);
      const CVScorer::Floor carried = sc.carryOwn(floor0, then0, change);
      ASSERT_TRUE(carried.usable);
      // In place, the floor's change of sums widens before the spreads read it.
      EXPECT_TRUE(carriesInPlaceAs(sc, floor0, then0, &change, carried));
      for (size_t k = 0; k < cands.size(); ++k) {
        const double exact = sc.exact(cands[k].data(), cands[k].size());
        EXPECT_LE(carried.score, exact) << k;
        EXPECT_LE(CVScorer::carryScore(carried, first[k]), exact) << k;
        // The candidates of one state alone: the terms of a change with that state alone, bit for
        // bit, which bound it from its own score and from the floor's.
        CVScorer::OwnChange alone = change;
        alone.statesWas = {change.statesWas[k]};
        alone.statesIs = {change.statesIs[k]};
        const CVScorer::Floor one = sc.carryOwn(floor0, then0, alone);
        const auto [lift, allowance] = sc.carryTermsOf(floor0, then0, change, k);
        EXPECT_EQ(std::bit_cast<uint64_t>(one.lift), std::bit_cast<uint64_t>(lift)) << k;
        EXPECT_EQ(std::bit_cast<uint64_t>(one.allowance), std::bit_cast<uint64_t>(allowance)) << k;
        EXPECT_LE(CVScorer::carryScore(lift, allowance, first[k]), exact) << k;
        EXPECT_LE(CVScorer::carryScore(lift, allowance, floor0.score), exact) << k;
        tighter += lift > carried.lift;
        if (step > 1) {
          EXPECT_LE(sc.carryOwn(floor1, then1, ownChange(1, step)).score, exact) << k;
        }
      }
      if (step == 1) {
        floor1 = carried;
        then1 = sc.baseStats();
      }
    }
  }
  EXPECT_GT(tighter, 0u);
}

// A floor over candidates that keep every sum of the base (their change of sums is 0), carried
// across a change of their own node 0, once with a few states there and once with one more state
// whose change of sum lies between the others' and whose correction of the variance lies within
// theirs: every bound the carry gives (score, lift, allowance, variances) stays bit for bit, and
// only the floor's change of sums, which later carries read, widens. The spreads' carry reads the
// change of sums as the floor was taken, not as this carry widens it; in place or copied alike.
TEST(FloorTest, OwnStateWithinTheOthersLeavesTheCarriedBoundsAsTheyAre) {
  constexpr size_t count = 24;
  auto cluster = [](int step) {
    std::vector<std::pair<int64_t, Node>> nv;
    for (size_t i = 0; i < count; ++i) {
      const FloorValues f = [](size_t k, size_t, int at, int col) {
        return 0.25 + 0.0625 * static_cast<double>((k * 7 + static_cast<size_t>(col * 3 + at * 5)) % 11);
      };
      nv.emplace_back(static_cast<int64_t>(i), withValues(fx::node(static_cast<int64_t>(i)), f, i, count, step));
    }
    return Container<Node>::fromList(nv);
  };
  Container<Node> now = cluster(0);
  CVScorer sc(now);
  const std::array<CVScorer::Scored, 2> cand{CVScorer::scored(0, now.at(0)), CVScorer::scored(1, now.at(1))};
  CVScorer::Floor f;
  sc.estimate(cand.data(), cand.size(), f);
  ASSERT_TRUE(f.usable);
  f.score = sc.exact(cand.data(), cand.size());
  f.dsum.fill(0.0);
  const CVScorer::BaseStats then = sc.baseStats();
  Container<Node> next = cluster(1);
  sc.rebase(next);
  now = std::move(next);
  const CVScorer::BaseStats is = sc.baseStats();
  // Per metric, a state of change d (over the node's own) corrects the variance by
  // (d / n) (2 (y - mean) + d (1 - 1 / n)), y the node's value: 0 at d = 0 and at d*, lowest at
  // d* / 2 (where y lies below the mean). States at 0 and d* / 2, and the one more at 0.9 d*:
  // within, and the largest change.
  CVScorer::OwnChange own;
  own.idx = 0;
  nodeMetricValues(cluster(0).at(0), own.was);
  nodeMetricValues(now.at(0), own.is);
  const double n = static_cast<double>(count);
  auto state = [&](double part) {
    std::array<double, cvMetricCount> was{}, nowIs{};
    for (size_t m = 0; m < cvMetricCount; ++m) {
      const double y = own.is[m], mean = is.sum[m] / n;
      const double dStar = 2.0 * (mean - y) / (1.0 - 1.0 / n);
      was[m] = own.was[m];
      // Above the mean the correction only rises with d: the one more state repeats the last.
      nowIs[m] = y + (dStar > 0.0 ? part * dStar : std::min(part, 0.5));
    }
    return std::make_pair(was, nowIs);
  };
  for (double part : {0.0, 0.5}) {
    const auto [u, w] = state(part);
    own.statesWas.push_back(u);
    own.statesIs.push_back(w);
  }
  own.reach.fill(1024.0);  // the largest magnitude stays whatever the states
  CVScorer::OwnChange more = own;
  const auto [u, w] = state(0.9);
  more.statesWas.push_back(u);
  more.statesIs.push_back(w);
  size_t spreads = 0;
  for (size_t m = 0; m < cvMetricCount; ++m) spreads += own.is[m] < is.sum[m] / n;
  ASSERT_GT(spreads, 2u);  // metrics where the states lie below the mean, as built above
  const CVScorer::Floor carried = sc.carryOwn(f, then, own), wider = sc.carryOwn(f, then, more);
  ASSERT_TRUE(carried.usable);
  const auto bits = [](double x) { return std::bit_cast<uint64_t>(x); };
  EXPECT_EQ(bits(carried.score), bits(wider.score));
  EXPECT_EQ(bits(carried.lift), bits(wider.lift));
  EXPECT_EQ(bits(carried.allowance), bits(wider.allowance));
  bool widened = false;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    SCOPED_TRACE(m);
    EXPECT_EQ(bits(carried.varLo[m]), bits(wider.varLo[m]));
    EXPECT_EQ(bits(carried.varHi[m]), bits(wider.varHi[m]));
    widened = widened || wider.dsum[m] > carried.dsum[m];
  }
  EXPECT_TRUE(widened);
  EXPECT_TRUE(carriesInPlaceAs(sc, f, then, &more, wider));
}

// A search's tries ruled out by the shared bound: the bound that ruled each out lies at most at
// its estimate's lower end, and addEnvelopes adds to a floor what estimating each of them with the
// floor adds, bit for bit, but the score: where the walk could rule them out, the score stays as
// it was. Targets it cannot take so (the source node itself, an offline node, one whose counts
// change, one whose statistics run out of range) add their whole estimate, score included. The
// cluster has a column of equal values (a variance of 0, whose lower end is held at 0) and
// targets that raise a largest magnitude past the base's as well as ones that keep it.
TEST(FloorTest, EnvelopesOfRuledTriesAreTheirEstimatesFloors) {
  constexpr size_t count = 60, offline = 4;
  std::mt19937_64 g(11);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); };
  auto valuesOf = [&](double hi) {
    return FloorValues([&, hi](size_t, size_t, int, int col) { return col == 4 ? 0.25 : uniform(0.0, hi); });
  };
  std::vector<std::pair<int64_t, Node>> nv;
  for (size_t i = 0; i < count; ++i) {
    Node n = fx::node(static_cast<int64_t>(i));
    n.offline = i >= count - offline;
    nv.emplace_back(static_cast<int64_t>(i), withValues(n, valuesOf(1.0), i, count, 0));
  }
  const Container<Node> base = Container<Node>::fromList(nv);
  const CVScorer scorer(base);
  std::vector<Node> keptNodes;  // the Scored point into them
  keptNodes.reserve(4096);
  auto movedNode = [&](int64_t i, double hi) -> CVScorer::Scored {
    keptNodes.push_back(withValues(base.at(i), valuesOf(hi), static_cast<size_t>(i), count, 1));
    return CVScorer::scored(i, keptNodes.back());
  };
  const bool wideWas = estimateWideLanes();
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const int64_t source = static_cast<int64_t>(g() % (count - offline));
    const CVScorer::Scored first = movedNode(source, 0.5);
    const CVScorer::Prefix pre = scorer.prefix(first);
    std::vector<CVScorer::Scored> targets;
    std::vector<size_t> whole;  // the targets estimated, score and all
    for (int64_t i = 0; i < static_cast<int64_t>(count); ++i) {
      if (i == source) continue;
      // Most targets move a little; some raise a largest magnitude, some keep their row's values.
      const double hi = g() % 5 == 0 ? 3.0 : 1.02;
      targets.push_back(g() % 7 == 0 ? CVScorer::scored(i, base.at(i)) : movedNode(i, hi));
      if (base.at(i).offline) whole.push_back(targets.size() - 1);
    }
    // The walk bounds only the targets above; one out of range would leave it none to rule out.
    const size_t walked = targets.size();
    whole.push_back(targets.size());
    targets.push_back(movedNode(source, 1.0));
    const int64_t other = (source + 1) % static_cast<int64_t>(count - offline);
    keptNodes.push_back(withValues(base.at(other), valuesOf(1.0), static_cast<size_t>(other), count, 1));
    auto counts = *keptNodes.back().instanceMap;
    counts[{"tag", "counted"}] += 1;
    keptNodes.back().instanceMap = counts;
    whole.push_back(targets.size());
    targets.push_back(CVScorer::scored(other, keptNodes.back()));
    // Far from overflow and past it: the estimate adds its score, and past it takes the bound away.
    for (double huge : {1e120, 1e200}) {
      keptNodes.push_back(withValues(base.at(other), valuesOf(huge), static_cast<size_t>(other), count, 2));
      whole.push_back(targets.size());
      targets.push_back(CVScorer::scored(other, keptNodes.back()));
    }
    std::vector<std::pair<double, double>> within(targets.size());
    std::vector<uint8_t> ruled(targets.size());
    std::vector<double> ruledLow(targets.size());
    scorer.estimateWithin(first, pre, targets.data(), walked, within.data(), ruled.data(), ruledLow.data());
    auto isWhole = [&](size_t k) { return std::find(whole.begin(), whole.end(), k) != whole.end(); };
    // The targets the envelopes take without an estimate alone (a fallback's floor could hide
    // theirs), and all of them, in a shuffled order.
    std::vector<uint32_t> all(targets.size()), stepped;
    for (uint32_t k = 0; k < all.size(); ++k) all[k] = k;
    std::shuffle(all.begin(), all.end(), g);
    for (uint32_t k : all)
      if (!isWhole(k)) stepped.push_back(k);
    size_t ruledCount = 0;
    for (size_t k = 0; k < walked; ++k)
      if (ruled[k]) {
        ++ruledCount;
        const std::array<CVScorer::Scored, 2> ch{first, targets[k]};
        const auto [e, err] = scorer.estimate(ch.data(), ch.size(), pre);
        EXPECT_LE(ruledLow[k], e - err) << k;
      }
    // Each target estimated whole beside the stepped ones alone, whose score no other one hides.
    std::vector<std::vector<uint32_t>> sets = {stepped, all};
    for (size_t k : whole) {
      sets.push_back(stepped);
      sets.back().insert(sets.back().begin() + static_cast<std::ptrdiff_t>(g() % stepped.size()),
                         static_cast<uint32_t>(k));
    }
    for (bool wide : {true, false})
      for (size_t set = 0; set < sets.size(); ++set) {
        const std::vector<uint32_t>* which = &sets[set];
        SCOPED_TRACE(testing::Message() << (wide ? "wide" : "pairs") << ", set " << set);
        setEstimateWideLanes(wide);
        CVScorer::Floor literal, wholeOnly, envelopes;
        for (uint32_t k : *which) {
          const std::array<CVScorer::Scored, 2> ch{first, targets[k]};
          scorer.estimate(ch.data(), ch.size(), literal, pre);
          if (isWhole(k)) scorer.estimate(ch.data(), ch.size(), wholeOnly, pre);
        }
        scorer.addEnvelopes(first, pre, targets.data(), which->data(), which->size(), envelopes);
        EXPECT_EQ(envelopes.score, wholeOnly.score);
        EXPECT_EQ(envelopes.usable, literal.usable);
        for (size_t m = 0; m < cvMetricCount; ++m) {
          SCOPED_TRACE(m);
          EXPECT_TRUE(mirdex_test::sameValue(envelopes.varLo[m], literal.varLo[m]));
          EXPECT_TRUE(mirdex_test::sameValue(envelopes.varHi[m], literal.varHi[m]));
          EXPECT_TRUE(mirdex_test::sameValue(envelopes.dsum[m], literal.dsum[m]));
          EXPECT_TRUE(mirdex_test::sameValue(envelopes.maxAbs[m], literal.maxAbs[m]));
        }
      }
    EXPECT_GT(ruledCount, 0u);
  }
  setEstimateWideLanes(wideWas);
}

// A holder of many floors keeps a floor whose envelope is empty as its head alone. The envelope
// counts as empty only with every bound of every metric as a fresh floor holds it: a floor with a
// candidate is not, nor one that differs from a fresh floor in any one bound.
TEST(FloorTest, EnvelopeIsEmptyOnlyWithEveryBoundAsAFreshFloorHolds) {
  const CarriedRun run;
  const CVScorer scorer(run.base);
  std::vector<double> own;
  EXPECT_TRUE(CVScorer::emptyEnvelope(CVScorer::Floor()));
  EXPECT_FALSE(CVScorer::emptyEnvelope(fx::tightFloor(scorer, run.cands, own)));
  CVScorer::FloorHead head;
  head.score = 2.5;
  head.lift = 0.5;
  EXPECT_TRUE(CVScorer::emptyEnvelope(CVScorer::withHead(head))) << "the head is no part of the envelope";
  struct Bound {
    const char* name;
    std::array<double, cvMetricCount> CVScorer::Floor::*field;
    double set;
  };
  const Bound bounds[] = {{"varLo", &CVScorer::Floor::varLo, 1.0},
                          {"varHi", &CVScorer::Floor::varHi, 0.0},
                          {"dsum", &CVScorer::Floor::dsum, -0.0},
                          {"maxAbs", &CVScorer::Floor::maxAbs, 1e-300}};
  for (const Bound& b : bounds)
    for (size_t m = 0; m < cvMetricCount; ++m) {
      CVScorer::Floor f;
      (f.*b.field)[m] = b.set;
      EXPECT_FALSE(CVScorer::emptyEnvelope(f)) << b.name << " of metric " << m;
    }
}

// A packed envelope gives back every bound a candidate sets, bit for bit, and leaves out only
// those no candidate sets: a floor holding any of those apart from a fresh floor's is not packed.
TEST(FloorTest, PackedEnvelopeHoldsEveryBoundACandidateSets) {
  const CarriedRun run;
  const CVScorer scorer(run.base);
  std::vector<double> own;
  const auto sameEnvelope = [](const CVScorer::Floor& a, const CVScorer::Floor& b) {
    CVScorer::Floor x = a, y = b;
    static_cast<CVScorer::FloorHead&>(x) = CVScorer::FloorHead{};
    static_cast<CVScorer::FloorHead&>(y) = CVScorer::FloorHead{};
    return CVScorer::sameFloor(x, y);
  };
  // A floor of real candidates, and one whose every metric's bounds differ from a fresh floor's
  // wherever a candidate may set them.
  CVScorer::Floor everyBound;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    if (detailedCVInfoExt[m].kind == StatisticKind::StdDev) {
      everyBound.varLo[m] = 0.5 + static_cast<double>(m);
      everyBound.varHi[m] = -0.0 - static_cast<double>(m);
    }
    if (m != cvMapMetric) {
      everyBound.dsum[m] = -0.0;
      everyBound.maxAbs[m] = 1e-300 * static_cast<double>(m + 1);
    }
  }
  for (const CVScorer::Floor& f : {fx::tightFloor(scorer, run.cands, own), everyBound, CVScorer::Floor()}) {
    CVScorer::PackedEnvelope packed;
    ASSERT_TRUE(CVScorer::packEnvelope(f, packed));
    CVScorer::Floor back;
    back.varLo.fill(7.0);  // unpacking writes every bound
    back.varHi.fill(7.0);
    back.dsum.fill(7.0);
    back.maxAbs.fill(7.0);
    CVScorer::unpackEnvelope(packed, back);
    EXPECT_TRUE(sameEnvelope(back, f));
  }
  struct LeftOut {
    const char* name;
    std::array<double, cvMetricCount> CVScorer::Floor::*field;
    bool mapOnly;  // left out of the per-key metric alone, or of every metric that is no spread
    double set;
  };
  const LeftOut leftOut[] = {{"varLo", &CVScorer::Floor::varLo, false, 1.0},
                             {"varHi", &CVScorer::Floor::varHi, false, 0.0},
                             {"dsum", &CVScorer::Floor::dsum, true, -0.0},
                             {"maxAbs", &CVScorer::Floor::maxAbs, true, 1e-300}};
  for (const LeftOut& b : leftOut)
    for (size_t m = 0; m < cvMetricCount; ++m) {
      const bool spread = detailedCVInfoExt[m].kind == StatisticKind::StdDev;
      if (b.mapOnly ? m != cvMapMetric : spread) continue;
      CVScorer::Floor f;
      (f.*b.field)[m] = b.set;
      CVScorer::PackedEnvelope packed;
      packed.bounds.fill(3.0);
      EXPECT_FALSE(CVScorer::packEnvelope(f, packed)) << b.name << " of metric " << m;
      EXPECT_TRUE(std::all_of(packed.bounds.begin(), packed.bounds.end(), [](double x) { return x == 3.0; }))
          << "left as it was";
    }
}

// A floor held as its head alone carries on its head as the whole floor with an empty envelope
// does, bit for bit, where that carry leaves the envelope unread: no candidate (a score of +inf),
// or a floor left unusable, or one whose own node is offline now. A finite score needs the
// envelope: the head is left as it was, for the caller to carry the whole floor.
TEST(FloorTest, HeadAloneCarriesAsTheFloorWithAnEmptyEnvelope) {
  const CarriedRun run;
  FollowingScorer following(run.base);
  const CVScorer::BaseStats then = following.scorer.baseStats();
  following.moveTo(run.cluster(1));
  const CVScorer& sc = following.scorer;
  constexpr double inf = std::numeric_limits<double>::infinity();
  CVScorer::OwnChange offlineOwn;
  offlineOwn.idx = static_cast<int64_t>(CarriedRun::count - 1);  // among the offline nodes
  struct Case {
    const char* name;
    double score;
    bool usable;
    const CVScorer::OwnChange* own;
    bool headAlone;  // the carry ends on the head
  };
  const Case cases[] = {
      {"no candidate", inf, true, nullptr, true},
      {"no candidate, own node offline", inf, true, &offlineOwn, true},
      {"left unusable", -inf, false, nullptr, true},
      {"a score, own node offline", 1.0, true, &offlineOwn, true},
      {"a score", 1.0, true, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVScorer::FloorHead head;
    head.score = c.score;
    head.usable = c.usable;
    head.lift = 0.25;  // a carry's terms from the step before, which this carry replaces
    head.allowance = 0.125;
    const CVScorer::Floor whole = CVScorer::withHead(head);
    CVScorer::FloorHead carried = head;
    ASSERT_EQ(sc.carryHeadInPlace(carried, c.own), c.headAlone);
    const CVScorer::FloorHead want = c.headAlone ? CVScorer::FloorHead(c.own ? sc.carryOwn(whole, then, *c.own)
                                                                             : sc.carry(whole, then))
                                                 : head;
    EXPECT_EQ(carried.usable, want.usable);
    EXPECT_EQ(mirdex_test::bits(carried.score), mirdex_test::bits(want.score));
    EXPECT_EQ(mirdex_test::bits(carried.lift), mirdex_test::bits(want.lift));
    EXPECT_EQ(mirdex_test::bits(carried.allowance), mirdex_test::bits(want.allowance));
    if (c.headAlone) {
      CVScorer::Floor inPlace = whole;
      sc.carryInPlace(inPlace, then, c.own);
      EXPECT_TRUE(CVScorer::emptyEnvelope(inPlace)) << "the carry wrote the envelope";
    }
  }
}
