#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../support/Bits.hpp"
#include "Fixtures.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"

using namespace corvel::mirdex;

namespace estimate_bound_test {

// A case sets node i's values on the base, and node 0's in the candidate.
struct EstimateCase {
  const char* name;
  size_t nodes;
  std::function<void(Node&, size_t i)> values;
  std::function<void(Node&)> candidate;
};

}  // namespace estimate_bound_test

using namespace estimate_bound_test;

// The estimate of a candidate that changes one node, with its error bound, encloses the candidate's
// exact score, in cases where the estimate's running statistics part from the ones computed anew
// by far more than the score's own rounding: a sum whose partial sums the candidate lifts past a
// power of two, where each small value then rounds the other way (only the sum's own allowance
// covers that), and a spread of large values far below their rounding, where the running update
// of the variance loses all its digits (only the spread's allowance covers that).
TEST(EstimateBoundTest, EstimateEnclosesExactScore) {
  constexpr double big = 0x1p50;
  const EstimateCase cases[] = {
      // Below 4096 * big the doubles lie 512 apart and 767 rounds to 512; from there on they lie
      // 1024 apart and it rounds to 1024: the sum anew gains 2^21 on the base's sum moved by big.
      {"location sums astride a power of two", 2 + 4095 + 4096,
       [](Node& n, size_t i) { n.locationScore = i < 2 ? 0 : i < 2 + 4095 ? static_cast<int64_t>(big) : 767; },
       [](Node& n) { n.locationScore = static_cast<int64_t>(big); }},
      // The running variance subtracts squares near 2^80, whose rounding dwarfs the spread's
      // variance of 2^-17: it comes out below zero and is held at 0.0.
      {"tiny spread of large values", 8,
       [](Node& n, size_t i) { n.pMem = 0x1p40 + static_cast<double>(i % 3) * 0x1p-8; },
       [](Node& n) { n.pMem = 0x1p40 + 0x1p-6; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<int64_t, Node>> nv;
    for (size_t i = 0; i < c.nodes; ++i) {
      Node n = fx::quietNode(static_cast<int64_t>(i));
      c.values(n, i);
      nv.emplace_back(static_cast<int64_t>(i), n);
    }
    const Container<Node> base = Container<Node>::fromList(nv);
    Node moved = base.at(0);
    c.candidate(moved);
    const CVScorer scorer(base);
    const CVScorer::Change ch{0, &moved};
    const auto [est, err] = scorer.estimate(&ch, 1);
    const double exact = scorer.exact(&ch, 1);
    EXPECT_LE(std::fabs(exact - est), err);
  }
}

namespace estimate_bound_test {

// A change of node `idx` from its base row: `set` edits its metric values.
struct RowEdit {
  int64_t idx;
  std::function<void(std::array<double, cvMetricCount>&)> set;
};

struct KeptCase {
  const char* name;
  std::vector<RowEdit> edits;  // in order; a node edited twice starts from its first edit
  bool tight;  // every balanced column is left as it is: the bound must not hold its root
};

}  // namespace estimate_bound_test

// A column that no change of a candidate moves scores as the base's, bit for bit; where the
// candidate leaves a balanced column (variance 0) as it is, the estimate's bound must not hold the
// root of that column's rounding, which lies far above the gains of a balanced cluster. The columns:
// free memory spread out, the CPU load balanced at 6 (node 39 offline). Every entry point must
// enclose the exact score whichever node moves the balanced column, how often and in which place.
TEST(EstimateBoundTest, ColumnsLeftAsTheyAreAddNoError) {
  constexpr size_t freeMem = 0, offlineAll = 4, cpuLoad = 7;
  std::vector<std::pair<int64_t, Node>> nv;
  for (int64_t i = 0; i < 40; ++i) {
    Node n = fx::quietNode(i);
    n.pMem = 0.2 + 0.003 * static_cast<double>(i);
    n.utilLoad.cpuWeight = 6.0 * n.utilPool.cpuWeight;
    n.offline = i == 39;
    nv.emplace_back(i, n);
  }
  const Container<Node> base = Container<Node>::fromList(nv);
  const CVScorer scorer(base);
  auto add = [](size_t m, double d) { return [=](std::array<double, cvMetricCount>& v) { v[m] += d; }; };
  auto put = [](size_t m, double x) { return [=](std::array<double, cvMetricCount>& v) { v[m] = x; }; };
  const KeptCase cases[] = {
      {"a spread moves, the balanced column stays", {{3, add(freeMem, 0.05)}, {5, add(freeMem, -0.01)}}, true},
      {"the balanced column moves", {{3, put(cpuLoad, 7.0)}}, false},
      {"the first change moves it, the second moves a spread", {{3, put(cpuLoad, 7.0)}, {5, add(freeMem, 0.05)}},
       false},
      {"the second change moves it", {{5, add(freeMem, 0.05)}, {3, put(cpuLoad, 7.0)}}, false},
      {"one node moves it, then only a spread", {{3, put(cpuLoad, 7.0)}, {3, add(freeMem, 0.05)}}, false},
      {"one node moves it and back", {{3, put(cpuLoad, 7.0)}, {3, put(cpuLoad, 6.0)}}, false},
      {"an offline node's load and count", {{39, put(cpuLoad, 9.0)}, {39, add(offlineAll, 1.0)}}, true},
      {"an online node's offline count", {{3, add(offlineAll, 2.0)}, {5, add(freeMem, 0.05)}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CVScorer::Scored> sc;
    for (const RowEdit& e : c.edits) {
      CVScorer::Scored s = CVScorer::scored(e.idx, base.at(e.idx));
      for (const auto& earlier : sc)
        if (earlier.idx == e.idx) s.vals = earlier.vals;
      e.set(s.vals);
      sc.push_back(s);
    }
    const double exact = scorer.exact(sc.data(), sc.size());
    const auto [est, err] = scorer.estimate(sc.data(), sc.size());
    EXPECT_LE(std::fabs(exact - est), err);
    CVScorer::Floor floor;
    const CVScorer::Prefix pre = scorer.prefix(sc[0]);
    for (const auto& [e, b] : {scorer.estimate(sc.data(), sc.size(), floor), scorer.estimate(sc.data(), sc.size(), pre),
                               scorer.estimate(sc.data(), sc.size(), floor, pre)}) {
      EXPECT_EQ(e, est);
      EXPECT_EQ(b, err);
    }
    EXPECT_LE(floor.score, exact);
    if (sc.size() == 2) {
      std::pair<double, double> each;
      scorer.estimateEach(sc[0], pre, &sc[1], 1, &each);
      EXPECT_EQ(each.first, est);
      EXPECT_EQ(each.second, err);
    }
    // The root of the balanced column's rounding alone is above 1e-6 here.
    if (c.tight) {
      EXPECT_LT(err, 1e-9);
    }
  }
}

namespace estimate_bound_test {

// Nodes with many equal values, every seventh offline.
Container<Node> tiedNodes(int64_t count) {
  std::vector<std::pair<int64_t, Node>> nv;
  for (int64_t i = 0; i < count; ++i) {
    Node n = fx::quietNode(i);
    n.pMem = 0.1 * static_cast<double>(i % 4);
    n.pDsk = 0.05 * static_cast<double>(i % 3);
    n.utilLoad.cpuWeight = static_cast<double>(i % 2) * n.utilPool.cpuWeight;
    n.offline = i % 7 == 6;
    nv.emplace_back(i, n);
  }
  return Container<Node>::fromList(nv);
}

}  // namespace estimate_bound_test

// Every entry point of the estimate gives, bit for bit, what the tries of one change against many
// targets give (their own fold of the same operations), and encloses the exact score, over random
// candidates of two changes among nodes with many equal values: changes that raise a column's
// largest magnitude or keep it, leave columns as they are, land on an offline node, change the
// per-key counts, or change one node twice.
TEST(EstimateBoundTest, EntryPointsAgreeBitForBit) {
  constexpr int64_t nodes = 24;
  const Container<Node> base = estimate_bound_test::tiedNodes(nodes);
  const CVScorer scorer(base);
  const std::map<std::pair<std::string, std::string>, int64_t> counts{{{"rack", "a"}, 1}};
  const double values[] = {0.0, 0.1, 0.3, 1.0, 5.0, -2.0};
  std::mt19937_64 rng(11);
  auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto change = [&](int64_t idx, const CVScorer::Scored* from) {
    CVScorer::Scored s = CVScorer::scored(idx, base.at(idx));
    if (from) s.vals = from->vals;
    for (size_t k = below(4); k > 0; --k) s.vals[below(cvMetricCount)] = values[below(std::size(values))];
    if (below(8) == 0) s.instanceMap = &counts;
    return s;
  };
  for (int round = 0; round < 4000 && !testing::Test::HasFailure(); ++round) {
    SCOPED_TRACE(round);
    const int64_t a = static_cast<int64_t>(below(nodes)), b = static_cast<int64_t>(below(nodes));
    std::array<CVScorer::Scored, 2> sc;
    sc[0] = change(a, nullptr);
    sc[1] = change(b, a == b ? &sc[0] : nullptr);
    const auto [est, err] = scorer.estimate(sc.data(), sc.size());
    EXPECT_LE(std::fabs(scorer.exact(sc.data(), sc.size()) - est), err);
    CVScorer::Floor floor;
    const CVScorer::Prefix pre = scorer.prefix(sc[0]);
    std::pair<double, double> each;
    scorer.estimateEach(sc[0], pre, &sc[1], 1, &each);
    for (const auto& [e, bound] : {scorer.estimate(sc.data(), sc.size(), floor), scorer.estimate(sc.data(), sc.size(), pre),
                                   scorer.estimate(sc.data(), sc.size(), floor, pre), each}) {
      EXPECT_EQ(e, est);
      EXPECT_EQ(bound, err);
    }
  }
}

namespace estimate_bound_test {

// The same bits, or both no number: which of two NaNs an operation passes on is the compiler's
// choice of operand order in either build, and the callers only compare estimates.
bool sameBits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}

// Every field of two floors, bit for bit.
void expectSameFloor(const CVScorer::Floor& a, const CVScorer::Floor& b) {
  EXPECT_TRUE(sameBits(a.score, b.score)) << a.score << " " << b.score;
  EXPECT_EQ(a.usable, b.usable);
  for (size_t m = 0; m < cvMetricCount; ++m) {
    SCOPED_TRACE(m);
    EXPECT_TRUE(sameBits(a.varLo[m], b.varLo[m])) << a.varLo[m] << " " << b.varLo[m];
    EXPECT_TRUE(sameBits(a.varHi[m], b.varHi[m])) << a.varHi[m] << " " << b.varHi[m];
    EXPECT_TRUE(sameBits(a.dsum[m], b.dsum[m])) << a.dsum[m] << " " << b.dsum[m];
    EXPECT_TRUE(sameBits(a.maxAbs[m], b.maxAbs[m])) << a.maxAbs[m] << " " << b.maxAbs[m];
  }
}

}  // namespace estimate_bound_test

// The estimates in lanes of four metrics give, bit for bit, what the plain lanes give, estimate,
// error and floor, over random candidates of one to three changes with and without a prefix, each
// floor gathering many of them: changes of online and offline nodes, of one node twice, to values
// that raise a column's largest magnitude or keep it, leave a column as it is, are no finite
// number, or come with other per-key counts.
TEST(EstimateBoundTest, WideLanesAgreeBitForBit) {
  const bool was = setEstimateWideLanes(true);
  if (!estimateWideLanes()) GTEST_SKIP() << "the processor has no lanes of four doubles";
  constexpr int64_t nodes = 20;
  const Container<Node> base = estimate_bound_test::tiedNodes(nodes);
  const CVScorer scorer(base);
  const std::map<std::pair<std::string, std::string>, int64_t> counts{{{"rack", "a"}, 1}};
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double values[] = {0.0, 0.1, 0.3, 1.0, 5.0, -2.0, 1e6, inf, std::nan("")};
  std::mt19937_64 rng(23);
  auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto change = [&](int64_t idx, const CVScorer::Scored* from) {
    CVScorer::Scored s = CVScorer::scored(idx, base.at(idx));
    if (from) s.vals = from->vals;
    // Mostly finite values: a non-finite one leaves no usable floor.
    const size_t kinds = below(10) == 0 ? std::size(values) : std::size(values) - 2;
    for (size_t k = below(20); k > 0; --k) s.vals[below(cvMetricCount)] = values[below(kinds)];
    if (below(16) == 0) s.instanceMap = &counts;
    return s;
  };
  for (int round = 0; round < 300 && !testing::Test::HasFailure(); ++round) {
    SCOPED_TRACE(round);
    CVScorer::Floor wide, plain;
    for (int k = 0; k < 12; ++k) {
      SCOPED_TRACE(k);
      std::array<CVScorer::Scored, 3> sc;
      const size_t count = 1 + below(3);
      for (size_t i = 0; i < count; ++i) {
        const int64_t idx = static_cast<int64_t>(below(nodes));
        const CVScorer::Scored* earlier = nullptr;
        for (size_t j = 0; j < i; ++j)
          if (sc[j].idx == idx) earlier = &sc[j];
        sc[i] = change(idx, earlier);
      }
      const CVScorer::Prefix pre = scorer.prefix(sc[0]);
      const bool withPrefix = below(2) == 0;
      auto estimate = [&](bool lanes, CVScorer::Floor& f) {
        setEstimateWideLanes(lanes);
        return withPrefix ? scorer.estimate(sc.data(), count, f, pre) : scorer.estimate(sc.data(), count, f);
      };
      const auto [we, wr] = estimate(true, wide);
      const auto [pe, pr] = estimate(false, plain);
      EXPECT_TRUE(sameBits(we, pe)) << we << " " << pe;
      EXPECT_TRUE(sameBits(wr, pr)) << wr << " " << pr;
      expectSameFloor(wide, plain);
    }
  }
  setEstimateWideLanes(was);
}

// A node without CPU weight and without CPU load makes its load 0/0, so that column's spread is no
// number, and so is the exact score of every candidate that leaves the node as it is. No entry point
// may then give a finite estimate with a finite bound, which its callers would take as enclosing the
// score: held against it, a NaN score loses every comparison, where a placement's score is one.
// Candidates that move the NaN column on other nodes, that only move another column, and that give
// the node itself a load.
TEST(EstimateBoundTest, NoFiniteBoundForAScoreThatIsNoNumber) {
  constexpr size_t freeMem = 0, cpuLoad = 7;
  std::vector<std::pair<int64_t, Node>> nv;
  for (int64_t i = 0; i < 8; ++i) {
    Node n = fx::quietNode(i);
    n.pMem = 0.1 * static_cast<double>(i % 3);
    if (i == 0) n.utilPool.cpuWeight = 0.0;
    nv.emplace_back(i, n);
  }
  const Container<Node> base = Container<Node>::fromList(nv);
  const CVScorer scorer(base);
  auto edited = [&](int64_t idx, size_t m, double x) {
    CVScorer::Scored s = CVScorer::scored(idx, base.at(idx));
    s.vals[m] = x;
    return s;
  };
  auto encloses = [](double exact, std::pair<double, double> e) {
    return !(std::isfinite(e.first) && std::isfinite(e.second)) || std::fabs(exact - e.first) <= e.second;
  };
  const std::vector<std::pair<const char*, CVScorer::Scored>> firsts = {
      {"another node's load", edited(3, cpuLoad, 1.0)},
      {"another column only", edited(3, freeMem, 0.25)},
      {"the node's own load", edited(0, cpuLoad, 1.0)},
  };
  for (const auto& [name, first] : firsts) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(encloses(scorer.exact(&first, 1), scorer.estimate(&first, 1)));
    CVScorer::Floor floor;
    EXPECT_TRUE(encloses(scorer.exact(&first, 1), scorer.estimate(&first, 1, floor)));
    // Then each other node takes a load, through every entry point of a second change.
    const CVScorer::Prefix pre = scorer.prefix(first);
    std::vector<CVScorer::Scored> targets;
    for (int64_t i = 1; i < 8; ++i)
      if (i != first.idx) targets.push_back(edited(i, cpuLoad, 0.5 + 0.1 * static_cast<double>(i)));
    std::vector<std::pair<double, double>> each(targets.size()), within(targets.size());
    std::vector<uint8_t> ruled(targets.size());
    scorer.estimateEach(first, pre, targets.data(), targets.size(), each.data());
    scorer.estimateWithin(first, pre, targets.data(), targets.size(), within.data(), ruled.data());
    for (size_t k = 0; k < targets.size(); ++k) {
      const std::array<CVScorer::Scored, 2> sc{first, targets[k]};
      const double exact = scorer.exact(sc.data(), sc.size());
      EXPECT_TRUE(encloses(exact, scorer.estimate(sc.data(), sc.size()))) << k;
      EXPECT_TRUE(encloses(exact, scorer.estimate(sc.data(), sc.size(), pre))) << k;
      EXPECT_TRUE(encloses(exact, each[k])) << k;
      EXPECT_TRUE(!ruled[k] && encloses(exact, within[k])) << k;
    }
  }
}

namespace estimate_bound_test {

// A cluster's nodes as `base` leaves them, then a first change and the targets' edits of their rows.
struct ExtremeCase {
  const char* name;
  std::function<void(Node&)> base;  // node 0's values
  std::vector<std::pair<size_t, double>> first, target;  // (metric, value) put on node 1, and on every target
};

}  // namespace estimate_bound_test

// Where a column is no number (a node without spindles or without network weight: 0/0) or a value
// overflows its square, no finite estimate may stand for a score that is no number, and the bounded
// walk over many targets must leave each target the estimate estimateEach gives it, bit for bit (or
// a NaN for a NaN), and rule out only finite ones past reach: spreads that every target moves, a
// spread beside a sum, pairs no target moves, and operands whose squares run out of range.
TEST(EstimateBoundTest, WalkOverTargetsAgreesWhereAColumnIsNoNumber) {
  constexpr size_t freeMem = 0, reservedMem = 3, vcpuRatio = 6, netLoad = 10, spindles = 12, spindlesForth = 16;
  constexpr double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  auto noSpindles = [](Node& n) { n.hiSpindles = 0.0; };
  auto noNet = [](Node& n) { n.utilPool.netWeight = 0.0; };
  auto asIs = [](Node&) {};
  const ExtremeCase cases[] = {
      {"spindles no number, the targets move both spindle columns", noSpindles, {{freeMem, 0.3}},
       {{spindles, 0.5}, {spindlesForth, 0.25}}},
      {"network load no number, the targets move it", noNet, {{freeMem, 0.3}}, {{netLoad, 0.5}}},
      {"spindles no number, the targets leave them", noSpindles, {{freeMem, 0.3}}, {{freeMem, 0.45}}},
      {"spindles no number, the first change moves them", noSpindles, {{spindlesForth, 0.5}}, {{reservedMem, 0.1}}},
      {"targets whose squares overflow", asIs, {{freeMem, 0.3}}, {{reservedMem, 1e200}, {freeMem, 1e200}}},
      {"infinite target values", asIs, {{freeMem, 0.3}}, {{netLoad, inf}, {vcpuRatio, inf}}},
      {"a first change whose square overflows", asIs, {{spindlesForth, 1e200}}, {{freeMem, 0.45}}},
      {"no-number target values", asIs, {{freeMem, 0.3}}, {{spindlesForth, nan}, {freeMem, nan}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<int64_t, Node>> nv;
    for (int64_t i = 0; i < 10; ++i) {
      Node n = fx::quietNode(i);
      n.pMem = 0.1 * static_cast<double>(i % 4);
      n.pRem = 0.05 * static_cast<double>(i % 3);
      if (i == 0) c.base(n);
      nv.emplace_back(i, n);
    }
    const Container<Node> base = Container<Node>::fromList(nv);
    const CVScorer scorer(base);
    CVScorer::Scored first = CVScorer::scored(1, base.at(1));
    for (const auto& [m, x] : c.first) first.vals[m] = x;
    const CVScorer::Prefix pre = scorer.prefix(first);
    std::vector<CVScorer::Scored> targets;
    for (int64_t i = 2; i < 10; ++i) {
      CVScorer::Scored t = CVScorer::scored(i, base.at(i));
      // Targets apart, so that some lie out of reach of others.
      for (const auto& [m, x] : c.target) t.vals[m] = x * (1.0 + 0.5 * static_cast<double>(i));
      targets.push_back(t);
    }
    std::vector<std::pair<double, double>> each(targets.size()), within(targets.size());
    std::vector<uint8_t> ruled(targets.size());
    scorer.estimateEach(first, pre, targets.data(), targets.size(), each.data());
    scorer.estimateWithin(first, pre, targets.data(), targets.size(), within.data(), ruled.data());
    double reach = inf;
    for (const auto& [e, err] : each) reach = std::min(reach, e + err);
    for (size_t k = 0; k < targets.size(); ++k) {
      // A finite estimate with a finite bound must enclose the exact score, which may be no number.
      const std::array<CVScorer::Scored, 2> sc{first, targets[k]};
      const double exact = scorer.exact(sc.data(), sc.size());
      const auto [e, err] = each[k];
      EXPECT_TRUE(!(std::isfinite(e) && std::isfinite(err)) || std::fabs(exact - e) <= err) << k;
      if (ruled[k]) {
        EXPECT_TRUE(std::isfinite(e) && std::isfinite(err)) << k;
        EXPECT_GT(e - err, reach) << k;
      } else {
        EXPECT_TRUE(mirdex_test::sameValue(within[k].first, each[k].first)) << k;
        EXPECT_TRUE(mirdex_test::sameValue(within[k].second, each[k].second)) << k;
      }
    }
  }
}
