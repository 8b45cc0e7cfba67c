#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "Corvel/Mirdex/Cluster.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/Step/Internal.hpp"
#include "../support/Bits.hpp"
#include "Fixtures.hpp"

using namespace corvel::mirdex;
using corvel::show;

namespace {

std::string movesText(const std::vector<IMove>& ms) {
  std::string out;
  for (const auto& m : ms) out += show(m) + ";";
  return out;
}

// Four nodes with all instances on node 0, so balancing has work to do.
Table lopsided() {
  auto [nl, il] = fx::place({fx::node(0), fx::node(1), fx::node(2), fx::node(3)},
                            {fx::drbd(0, 0, 1, 8192), fx::drbd(1, 0, 2, 4096), fx::drbd(2, 0, 1, 2048),
                             fx::drbd(3, 1, 0, 1024), fx::shared(4, 0, 4096)});
  return Table{nl, il, compCV(nl), {}};
}

}  // namespace

TEST(StepTest, PossibleMoves) {
  using MT = MirrorType;
  struct Case {
    MT mt;
    bool failover, inst, disk, restricted, priOffline;
    std::string want;
  } cases[] = {
      {MT::MirrorNone, true, true, true, false, false, ""},
      {MT::MirrorExternal, true, true, false, true, false, "FailoverToAny 5;"},
      {MT::MirrorExternal, true, false, true, false, false, ""},
      {MT::MirrorInternal, true, true, false, false, false, ""},
      {MT::MirrorInternal, true, false, true, false, false, "ReplaceSecondary 5;"},
      {MT::MirrorInternal, true, true, true, true, false, "ReplaceSecondary 5;"},
      {MT::MirrorInternal, false, true, true, true, false, "ReplaceSecondary 5;"},
      {MT::MirrorInternal, false, true, true, false, false, "ReplaceSecondary 5;ReplaceAndFailover 5;"},
      {MT::MirrorInternal, false, true, true, true, true, "ReplaceSecondary 5;ReplaceAndFailover 5;"},
      {MT::MirrorInternal, true, true, true, false, false,
       "ReplaceSecondary 5;ReplaceAndFailover 5;ReplacePrimary 5;FailoverAndReplace 5;"},
      {MT::MirrorInternal, true, true, true, false, true,
       "ReplaceSecondary 5;ReplaceAndFailover 5;ReplacePrimary 5;FailoverAndReplace 5;"},
      {MT::MirrorInternal, true, true, true, true, true, "ReplaceSecondary 5;ReplaceAndFailover 5;FailoverAndReplace 5;"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(movesText(possibleMoves(c.mt, c.failover, c.inst, c.disk, c.restricted, c.priOffline, 5)), c.want)
        << show(c.mt) << c.failover << c.inst << c.disk << c.restricted << c.priOffline;
}

TEST(StepTest, MinimumGain) {
  Table t = lopsided();
  t.tableScore = std::numeric_limits<double>::infinity();
  auto best = tryBalance(defaultOptions, t, 2);
  ASSERT_TRUE(best.has_value());
  const double fin = best->tableScore;
  struct Case {
    double ini, limit, gain;
    bool accepted;
  } cases[] = {
      {fin + 0.001, fin, 0.01, true},           // above the limit: any strict gain
      {fin + 0.001, fin + 0.001, 0.01, false},  // at the limit counts as low; gain too small
      {fin + 0.02, 1e9, 0.01, true},            // low score, gain large enough
      {fin + 0.005, 1e9, 0.01, false},          // low score, gain too small
      {fin + 0.25, 1e9, (fin + 0.25) - fin, true},  // low score, gain exactly the minimum
      {fin, 0.0, 0.0, false},                   // an equal score never wins
      {std::nan(""), 0.0, 0.0, false},
  };
  for (const auto& c : cases) {
    AlgorithmOptions o = defaultOptions;
    o.algMinGainLimit = c.limit;
    o.algMinGain = c.gain;
    t.tableScore = c.ini;
    auto r = tryBalance(o, t, 2);
    EXPECT_EQ(r.has_value(), c.accepted) << c.ini - fin;
    if (r) {
      EXPECT_EQ(r->tablePlacements.size(), 1u);
      EXPECT_EQ(r->tablePlacements[0].psScore, r->tableScore);
      EXPECT_EQ(r->tableScore, compCV(r->tableNodes));
    }
  }
}

TEST(StepTest, SelectionAndCandidates) {
  Table t = lopsided();
  AlgorithmOptions evac = defaultOptions;
  evac.algEvacMode = true;
  EXPECT_FALSE(tryBalance(evac, t).has_value());

  // Plain instances never move; without movable auto-balanced instances there is no step.
  auto [nl, il] = fx::place({fx::node(0), fx::node(1)}, {fx::drbd(0, 0, 1)});
  Instance plain = il.at(0);
  plain.diskTemplate = corvel::DiskTemplate::DTPlain;
  plain.movable = false;
  EXPECT_FALSE(tryBalance(defaultOptions, Table{nl, il.insert(0, plain), 10.0, {}}).has_value());
  Instance noAuto = il.at(0);
  noAuto.autoBalance = false;
  EXPECT_FALSE(tryBalance(defaultOptions, Table{nl, il.insert(0, noAuto), 10.0, {}}).has_value());

  // A DRBD instance with an offline secondary gets no Failover; only disk moves without
  // instance moves offer ReplaceSecondary alone.
  Table off = lopsided();
  Node s = off.tableNodes.at(1);
  s.offline = true;
  off.tableNodes = off.tableNodes.insert(1, s);
  off.tableScore = compCV(off.tableNodes);
  std::vector<int64_t> online{0, 2, 3};
  Table r = bestMoveForInstance(defaultOptions, off, online, off.tableInstances.at(0));
  if (!r.tablePlacements.empty()) {
    EXPECT_NE(show(r.tablePlacements[0].psMove), "Failover");
  }
  AlgorithmOptions onlyFailover = defaultOptions;
  onlyFailover.algDiskMoves = false;
  Table f = bestMoveForInstance(onlyFailover, lopsided(), {0, 1, 2, 3}, lopsided().tableInstances.at(0));
  ASSERT_EQ(f.tablePlacements.size(), 1u);
  EXPECT_EQ(show(f.tablePlacements[0].psMove), "Failover");
}

TEST(StepTest, DoNextBalance) {
  Table t = lopsided();
  t.tableScore = 1.0;
  EXPECT_TRUE(doNextBalance(t, -1, 0.5));
  EXPECT_FALSE(doNextBalance(t, -1, 1.0));
  t.tablePlacements.resize(3);
  EXPECT_FALSE(doNextBalance(t, 3, 0.0));
  EXPECT_TRUE(doNextBalance(t, 4, 0.0));
  t.tableScore = std::nan("");
  EXPECT_FALSE(doNextBalance(t, -1, 0.0));
}

TEST(StepTest, BalancesSmallClusterToGoldenPlan) {
  Table t = lopsided();
  Table start = t;
  std::string plan;
  int64_t pos = 0;
  while (doNextBalance(t, 10, 0.0)) {
    auto next = tryBalance(defaultOptions, t);
    if (!next) break;
    t = std::move(*next);
    plan += printSolutionLine(t.tableNodes, start.tableInstances, 5, 5, t.tablePlacements.front(), ++pos).first + "\n";
    start.tableInstances = t.tableInstances;
  }
  EXPECT_EQ(plan,
            "    1. inst1 node0:node2 => node3:node2   4.85473278 a=f r:node3 f\n"
            "    2. inst0 node0:node1 => node2:node1   2.30382460 a=f r:node2 f\n"
            "    3. inst2 node0:node1 => node1:node3   1.89834896 a=f r:node3\n"
            "    4. inst0 node2:node1 => node2:node0   1.89002545 a=r:node0\n");
}

// Every block's floor is carried as carryScore carries it alone, bit for bit, and the lowest comes
// back: at any count of blocks (the tail past the last four too), with floors of no candidate
// (+inf), negative ones, zeros of either sign and values that are no number.
TEST(StepTest, CarriedBlocksAreEachCarriedAloneAndTheLowestReturned) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double pool[] = {inf, 3.25, -1.5, 0.0, -0.0, 1e-300, -inf, 7.0e6, std::nan(""), 2.5, -2.75, inf, 0.125};
  struct Case {
    double lift, allowance;
  } cases[] = {{0.0, 0.0}, {-0.75, 1e-9}, {1.5, 0.25}, {-3.0, 2.0}};
  const bool wide = estimateWideLanes();
  for (const auto& [c, lanes] : std::vector<std::pair<Case, bool>>{
           {cases[0], false}, {cases[1], false}, {cases[2], true}, {cases[3], true}, {cases[1], true}}) {
    SCOPED_TRACE(lanes ? "lanes of four where there are" : "lanes of two");
    setEstimateWideLanes(lanes);
    CVScorer::Floor carried;
    carried.lift = c.lift;
    carried.allowance = c.allowance;
    for (size_t n = 0; n <= 13; ++n) {
      for (size_t shift = 0; shift < 4; ++shift) {
        step::BlockFloors blocks;
        for (size_t k = 0; k < n; ++k) blocks.push_back(pool[(k + shift * 5) % std::size(pool)]);
        step::BlockFloors want = blocks;
        double lowest = inf;
        for (double& x : want) {
          x = CVScorer::carryScore(carried, x);
          if (!std::isnan(x)) lowest = std::min(lowest, x);
        }
        const double got = step::carryBlocks(carried, blocks);
        for (size_t k = 0; k < n; ++k)
          EXPECT_TRUE(mirdex_test::sameValue(want[k], blocks[k])) << "block " << k << " of " << n;
        // Zeros of either sign are equally low.
        EXPECT_EQ(lowest, got) << n << " blocks, shift " << shift;
      }
    }
  }
  setEstimateWideLanes(wide);
}

// Carries gathered over many visits leave every floor at or below where carrying it at each visit
// would: the floors held from the start, and those a visit between lowered (held as gatheredHeld
// gives them), and never more than a hair below. The chains mix lifts of both signs, floors whose
// proportional allowance is most of the carry, and floors of no number or +inf.
TEST(StepTest, GatheredCarriesStayAtOrBelowCarriesTakenOneByOne) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    double start;   // the floor held from the start
    double lowered;  // the floor a visit sets halfway (+inf: none)
    std::vector<std::pair<double, double>> carries;  // lift and allowance, repeated `times`
    size_t times;
  } cases[] = {
      {"falling", 2.5, 2.25, {{-1e-4, 1e-9}, {-3e-5, 2e-10}}, 150},
      {"rising", 2.5, 2.75, {{2e-4, 1e-9}, {5e-5, 0.0}}, 150},
      {"either way", 0.75, 0.5, {{1e-3, 1e-8}, {-1.25e-3, 3e-9}, {2.5e-4, 0.0}}, 90},
      {"a large floor carried by its allowance alone", 7.0e6, 6.5e6, {{0.0, 0.0}}, 400},
      {"a negative floor", -3.0, -3.5, {{-2e-6, 4e-12}, {1e-6, 0.0}}, 200},
      {"allowances outweigh the lifts", 1.0, 0.5, {{1e-9, 1e-5}, {-1e-9, 3e-6}}, 120},
      {"no candidate", inf, inf, {{-0.5, 0.25}}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    step::GatheredCarry g;
    g.lowest = c.start;
    double held = c.start, literal = c.start;  // the held floor, and the same carried at each visit
    double size = 0.0;
    const size_t count = c.times * c.carries.size();
    for (size_t k = 0; k < count; ++k) {
      CVScorer::Floor carried;
      std::tie(carried.lift, carried.allowance) = c.carries[k % c.carries.size()];
      ASSERT_TRUE(step::gatherCarry(carried, g));
      literal = CVScorer::carryScore(carried, literal);
      size += std::fabs(carried.lift) + carried.allowance;
      if (k == count / 2) {
        literal = std::min(literal, c.lowered);
        held = std::min(held, step::gatheredHeld(g, c.lowered));
        // Held now, it carries to what it was.
        EXPECT_LE(step::gatheredScore(g, step::gatheredHeld(g, c.lowered)), c.lowered);
      }
      const double got = step::gatheredScore(g, held);
      ASSERT_LE(got, literal) << "after " << k + 1 << " carries";
      // Within rounding of the literal carry: a bound that drops a lift or doubles an allowance
      // is sound but lies far below it.
      if (literal == inf)
        EXPECT_EQ(got, inf);
      else
        EXPECT_GE(got, literal - 1e-9 * (std::fabs(literal) + size + 1.0)) << "after " << k + 1 << " carries";
    }
    EXPECT_EQ(g.carries, count);
  }
}

// A lift or allowance of no finite number is not gathered (its blocks carry at once), and applying
// what was gathered carries every block so and gathers afresh from the lowest carried.
TEST(StepTest, GatheredCarriesApplyToEveryBlock) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  step::GatheredCarry g;
  CVScorer::Floor carried;
  carried.lift = std::nan("");
  EXPECT_FALSE(step::gatherCarry(carried, g));
  carried.lift = -inf;
  EXPECT_FALSE(step::gatherCarry(carried, g));
  carried.lift = 0.0;
  carried.allowance = inf;
  EXPECT_FALSE(step::gatherCarry(carried, g));
  EXPECT_EQ(g.carries, 0u);
  // Nothing gathered: held values are this cluster's.
  EXPECT_EQ(step::gatheredScore(g, 1.25), 1.25);
  EXPECT_EQ(step::gatheredHeld(g, 1.25), 1.25);
  carried.lift = -0.125;
  carried.allowance = 1e-9;
  ASSERT_TRUE(step::gatherCarry(carried, g));
  ASSERT_TRUE(step::gatherCarry(carried, g));
  g.lowest = 0.5;
  step::BlockFloors blocks{inf, 2.0, 0.5, inf, -1.0};
  step::BlockFloors want = blocks;
  for (double& b : want) b = step::gatheredScore(g, b);
  EXPECT_LT(want[1], 1.75);
  EXPECT_EQ(want[3], inf);
  step::applyGathered(g, blocks);
  for (size_t b = 0; b < blocks.size(); ++b) EXPECT_EQ(blocks[b], want[b]) << "block " << b;
  EXPECT_EQ(g.carries, 0u);
  EXPECT_EQ(g.lift, 0.0);
  EXPECT_EQ(g.allowance, 0.0);
  EXPECT_EQ(g.size, 0.0);
  EXPECT_EQ(g.lowest, want[2]);
}

// A carried block opened by its floor is searched only in the kinds whose floor over every block
// does not lie above the best: one equal to it, or no number, may still hold a winner on order. The
// failover is always searched, a kind not measured there is never added, and the floor the block
// keeps for those passed over is the lowest of theirs.
TEST(StepTest, OpenedBlocksPassOverOnlyTheKindsWhoseFloorsLieAboveTheBest) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double best = 2.75340389, above = std::nextafter(best, inf), below = std::nextafter(best, -inf);
  auto bits = [](std::initializer_list<IMoveKind> ks) {
    uint8_t b = 0;
    for (IMoveKind k : ks) b = static_cast<uint8_t>(b | step::kindBit(k));
    return b;
  };
  using K = IMoveKind;
  const uint8_t all = everyMoveKind;
  // Floors by kind: Failover, FailoverToAny, ReplacePrimary, ReplaceSecondary, ReplaceAndFailover,
  // FailoverAndReplace.
  struct Case {
    const char* what;
    step::KindFloors floors;
    uint8_t measured;
    double passedBefore;
    uint8_t kept;
    double passed;
  } cases[] = {
      {"ties and lower floors kept, the lowest passed over kept", {0.5, inf, best, below, above, best + 1.0}, all, inf,
       bits({K::Failover, K::ReplacePrimary, K::ReplaceSecondary}), above},
      {"a kind not measured is neither searched nor counted", {inf, inf, inf, best, 2.8, 3.0},
       bits({K::ReplaceSecondary, K::FailoverAndReplace}), inf, bits({K::ReplaceSecondary}), 3.0},
      {"the failover is searched whatever its floor", {inf, inf, inf, inf, inf, inf}, bits({K::Failover}), inf,
       bits({K::Failover}), inf},
      {"a floor that is no number is searched", {inf, 3.0, std::nan(""), 1.0, inf, inf}, all, inf,
       bits({K::Failover, K::ReplacePrimary, K::ReplaceSecondary}), 3.0},
      {"the caller's floor is only lowered", {inf, inf, 3.5, 3.0, inf, inf},
       bits({K::ReplacePrimary, K::ReplaceSecondary}), 2.9, 0, 2.9},
  };
  for (const auto& c : cases) {
    double passed = c.passedBefore;
    EXPECT_EQ(unsigned{step::kindsNearBest(c.floors, c.measured, best, passed)}, unsigned{c.kept}) << c.what;
    EXPECT_EQ(passed, c.passed) << c.what;
  }
}

// An entry leaves its blocks unstored only where each holds +inf in the same floored kinds and none
// is measured, and stored again they are as they were: a finite floor, kinds that differ from one
// block to the next or a measured block keep them stored. A fresh entry takes no stale blocks from
// the buffers of one packed before.
TEST(StepTest, BlocksArePackedOnlyWhereTheyAllHoldNoFloorAlike) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr size_t n = 6;
  struct Case {
    const char* what;
    size_t finiteAt;  // n: none
    size_t otherKindsAt;
    uint32_t unfloored;
    bool packs;
  } cases[] = {
      {"all alike", n, n, 0, true},
      {"a floor in the first block", 0, n, 0, false},
      {"a floor in the last block", n - 1, n, 0, false},
      {"other kinds in the first block", n, 0, 0, false},
      {"other kinds in the last block", n, n - 1, 0, false},
      {"a measured block", n, n, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    step::StepMemo::Entry e;
    e.spanKinds = 0x16;
    e.blocks.assign(n, inf);
    e.spanFloored.assign(n, e.spanKinds);
    if (c.finiteAt < n) e.blocks[c.finiteAt] = 2.5;
    if (c.otherKindsAt < n) e.spanFloored[c.otherKindsAt] = 0x06;
    e.unfloored = c.unfloored;
    const step::BlockFloors blocks = e.blocks;
    const std::vector<uint8_t> kinds = e.spanFloored;
    e.pack();
    EXPECT_EQ(c.packs, e.blocks.empty() && e.spanFloored.empty());
    EXPECT_TRUE(e.holdsBlocks(n));
    EXPECT_FALSE(e.holdsBlocks(n - 1));
    EXPECT_FALSE(e.holdsBlocks(n + 1));
    for (size_t b = 0; b < n; ++b) {
      EXPECT_EQ(blocks[b], e.blockAt(b)) << "block " << b;
      EXPECT_EQ(kinds[b], e.flooredAt(b)) << "block " << b;
      EXPECT_EQ(kinds[b] == e.spanKinds, e.allFloored(b)) << "block " << b;
    }
    // Taken while the buffers of the entry packed are spare.
    step::StepMemo::Entry fresh;
    fresh.unpack();
    EXPECT_TRUE(fresh.blocks.empty() && fresh.spanFloored.empty());
    EXPECT_FALSE(fresh.holdsBlocks(n));
    e.unpack();
    EXPECT_EQ(blocks, e.blocks);
    EXPECT_EQ(kinds, e.spanFloored);
    EXPECT_EQ(0u, e.packedBlocks);
  }
}

namespace step_order_test {

// Forty nodes, the even ones loaded by large instances and the odd ones by small, each size its
// own: two kinds of nodes, alternating by index, and no two nodes alike.
Table twoKinds() {
  std::vector<Node> nodes;
  std::vector<Instance> insts;
  for (int64_t i = 0; i < 40; ++i) {
    nodes.push_back(fx::node(i));
    const int64_t mem = i % 2 == 0 ? 24576 + 512 * ((i * 13) % 17) : 256 * (1 + (i * 7) % 11);
    insts.push_back(fx::shared(i, i, mem));
  }
  auto [nl, il] = fx::place(nodes, insts);
  return Table{nl, il, compCV(nl), {}};
}

}  // namespace step_order_test

// Blocks taken by the nodes' values are sets of like nodes: each online node lies in one block,
// the one `of` names; no block mixes the two kinds of nodes that alternate by index; and each
// block's spans hold every value of its nodes, and no more.
TEST(StepTest, BlocksOfTheValueOrderHoldLikeNodesWithinTheirSpans) {
  const Table t = step_order_test::twoKinds();
  const auto [online, offline] = step::onlineOffline(t.tableNodes);
  ASSERT_TRUE(offline.empty());
  const std::vector<uint32_t> order = step::blockOrderOf(t.tableNodes);
  std::vector<uint32_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  for (size_t p = 0; p < sorted.size(); ++p) ASSERT_EQ(sorted[p], p);
  step::TargetBlocks targets(online, t.tableInstances.size(), &order);
  targets.span(t.tableNodes);
  ASSERT_NE(targets.members(), nullptr);
  const std::vector<uint32_t>& members = *targets.members();
  const std::vector<size_t>& starts = targets.starts();
  ASSERT_EQ(targets.count(), 20u);
  std::vector<int> seen(online.size());
  for (size_t b = 0; b < targets.count(); ++b) {
    SCOPED_TRACE("block " + show(b));
    ASSERT_TRUE(targets.spanned(b));
    std::array<double, cvMetricCount> lo, hi, row;
    lo.fill(std::numeric_limits<double>::infinity());
    hi.fill(-std::numeric_limits<double>::infinity());
    std::set<int64_t> kinds;
    for (size_t at = starts[b]; at < starts[b + 1]; ++at) {
      const int64_t idx = online[members[at]];
      ++seen[members[at]];
      EXPECT_EQ(targets.of(idx), b) << "node " << idx;
      kinds.insert(idx % 2);
      nodeMetricValues(t.tableNodes.at(idx), row);
      for (size_t m = 0; m < cvMetricCount; ++m) {
        lo[m] = std::min(lo[m], row[m]);
        hi[m] = std::max(hi[m], row[m]);
      }
    }
    EXPECT_EQ(kinds.size(), 1u);
    for (size_t m = 0; m < cvMetricCount; ++m) {
      EXPECT_EQ(targets.lo(b)[m], lo[m]) << "metric " << m;
      EXPECT_EQ(targets.hi(b)[m], hi[m]) << "metric " << m;
    }
  }
  for (size_t p = 0; p < seen.size(); ++p) EXPECT_EQ(seen[p], 1) << "position " << p;
}

// A target's block is looked up by its index: each online node's is the block that holds it, and an
// index between online nodes (an offline node's) or below the first goes with the next online one.
TEST(StepTest, BlockOfAnIndexIsThatOfTheNextOnlineNode) {
  struct Case {
    const char* what;
    std::vector<int64_t> online;
  };
  const Case cases[] = {
      {"every index online", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {"gaps of one and more", {0, 2, 3, 7, 8, 12, 13, 14, 20, 21, 22, 25, 26, 27, 30, 31, 33, 40, 41, 44}},
      {"the first online above 0", {3, 4, 6, 9, 10, 11, 15, 16, 17, 18, 19, 23, 24, 28, 29, 32, 35, 36, 38, 39}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t n = c.online.size();
    std::vector<uint32_t> order(n);
    for (size_t p = 0; p < n; ++p) order[p] = static_cast<uint32_t>((7 * p + 3) % n);
    const step::TargetBlocks targets(c.online, 100, &order);
    ASSERT_GT(targets.count(), 1u);
    std::vector<size_t> blockAt(n);
    for (size_t b = 0; b < targets.count(); ++b)
      for (size_t at = targets.starts()[b]; at < targets.starts()[b + 1]; ++at) blockAt[(*targets.members())[at]] = b;
    for (int64_t i = 0; i <= c.online.back(); ++i) {
      const auto next = std::lower_bound(c.online.begin(), c.online.end(), i) - c.online.begin();
      EXPECT_EQ(targets.of(i), blockAt[static_cast<size_t>(next)]) << "index " << i;
    }
    EXPECT_EQ(targets.of(-1), 0u);
  }
}

// The spans kept from the step before follow the nodes changed since: a block that loses its spans
// (a node whose load pools may fall) or takes them again, and the blocks of the nodes a move changed,
// hold what every node gives afresh, bit for bit, and the others keep theirs.
TEST(StepTest, SpansKeptFromTheStepBeforeFollowTheChangedNodes) {
  const Table start = step_order_test::twoKinds();
  const auto [online, offline] = step::onlineOffline(start.tableNodes);
  const std::vector<uint32_t> order = step::blockOrderOf(start.tableNodes);
  const size_t instances = start.tableInstances.size();
  auto poolsAtZero = [](Container<Node> nodes, int64_t idx, bool atZero) {
    Node n = nodes.at(idx);
    n.utilPool.cpuWeight = atZero ? 0.0 : 1.0;
    return nodes.insert(idx, n);
  };
  // A large instance moved from node 0 to node 5, a small one's.
  auto moved = applyMoveEx(false, start.tableNodes, start.tableInstances.at(0), FailoverToAny(5));
  ASSERT_FALSE(moved.isBad());
  const Container<Node> moves = std::get<0>(moved.value());
  std::vector<int64_t> byMove;
  start.tableNodes.forEach([&](int64_t idx, const Node& n) {
    if (&moves.at(idx) != &n) byMove.push_back(idx);
  });
  ASSERT_EQ(byMove, (std::vector<int64_t>{0, 5}));
  ASSERT_FALSE(byMove.empty());
  ASSERT_EQ(start.tableNodes.at(3).utilPool.cpuWeight, 1.0);
  struct Case {
    const char* what;
    Container<Node> nodes;
    std::vector<int64_t> changed;
    bool unspanned3, unspanned8;
  };
  const Container<Node> lost3 = poolsAtZero(start.tableNodes, 3, true);
  const Container<Node> lost8 = poolsAtZero(poolsAtZero(lost3, 3, false), 8, true);
  const Case steps[] = {
      {"a node loses its block's spans", lost3, {3}, true, false},
      {"it takes them again as another loses them", lost8, {3, 8}, false, true},
      {"a move changes its nodes", poolsAtZero(moves, 8, true), byMove, false, true},
      {"nothing changed", poolsAtZero(moves, 8, true), {}, false, true},
  };
  step::TargetBlocks::KeptSpans kept;
  step::TargetBlocks first(online, instances, &order);
  first.span(start.tableNodes, nullptr, kept, nullptr);
  for (const Case& c : steps) {
    SCOPED_TRACE(c.what);
    step::TargetBlocks carried(online, instances, &order), fresh(online, instances, &order);
    carried.span(c.nodes, nullptr, kept, &c.changed);
    fresh.span(c.nodes);
    EXPECT_EQ(fresh.spanned(fresh.of(3)), !c.unspanned3);
    EXPECT_EQ(fresh.spanned(fresh.of(8)), !c.unspanned8);
    for (size_t b = 0; b < fresh.count(); ++b) {
      ASSERT_EQ(carried.spanned(b), fresh.spanned(b)) << "block " << b;
      if (!fresh.spanned(b)) continue;
      for (size_t m = 0; m < cvMetricCount; ++m) {
        ASSERT_EQ(mirdex_test::bits(carried.lo(b)[m]), mirdex_test::bits(fresh.lo(b)[m])) << "block " << b;
        ASSERT_EQ(mirdex_test::bits(carried.hi(b)[m]), mirdex_test::bits(fresh.hi(b)[m])) << "block " << b;
      }
    }
  }
}

// Identical empty nodes make many candidates of one score: searched by blocks in any order of
// their members, the instance takes the move the search of every candidate in trial order takes,
// the first of them.
TEST(StepTest, BlocksInAnyOrderLeaveTiesToTheTrialOrder) {
  std::vector<Node> nodes;
  for (int64_t i = 0; i < 12; ++i) nodes.push_back(fx::node(i));
  std::vector<Instance> insts;
  for (int64_t k = 0; k < 4; ++k) insts.push_back(fx::drbd(k, 0, 1, 2048));
  auto [nl, il] = fx::place(nodes, insts);
  const Table t{nl, il, compCV(nl), {}};
  const auto [online, offline] = step::onlineOffline(t.tableNodes);
  const CVScorer scorer(t.tableNodes);
  const Instance& inst = t.tableInstances.at(0);
  std::atomic<double> plainBest(t.tableScore);
  const step::InstanceBest plain = step::searchInstance(defaultOptions, t, scorer, online, inst, plainBest);
  ASSERT_TRUE(plain.found);
  // The fixture shows the fault only with another candidate of the same score to a later target.
  int ties = 0;
  for (int64_t target = 2; target < 12; ++target) {
    IMove m = plain.move;
    m.node = target;
    ties += mirdex_test::bits(step::candidateScore(defaultOptions, t, scorer, online, inst, m)) ==
            mirdex_test::bits(plain.score);
  }
  ASSERT_GE(ties, 2);
  std::vector<uint32_t> reversed(online.size()), rotated(online.size());
  for (size_t p = 0; p < online.size(); ++p) {
    reversed[p] = static_cast<uint32_t>(online.size() - 1 - p);
    rotated[p] = static_cast<uint32_t>((p + 5) % online.size());
  }
  for (const std::vector<uint32_t>* order : {&reversed, &rotated}) {
    const step::TargetBlocks targets(online, t.tableInstances.size(), order);
    std::vector<size_t> every(targets.count()), none;
    for (size_t b = 0; b < every.size(); ++b) every[b] = b;
    std::atomic<double> best(t.tableScore);
    const step::InstanceBest got =
        step::searchInstance(defaultOptions, t, scorer, online, inst, best, {}, targets.select(every, none, true, nullptr));
    ASSERT_TRUE(got.found);
    EXPECT_EQ(show(got.move), show(plain.move));
    EXPECT_EQ(mirdex_test::bits(got.score), mirdex_test::bits(plain.score));
  }
}

// The visits' order: the led lowest by (key, index) first and sorted, the others after them as
// they came in, taken literally by a whole sort of a copy and a walk of the rest.
TEST(StepTest, LeadingVisitsAreTheLowestSortedAndTheRestKeepTheirOrder) {
  constexpr double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<double> keys;
    size_t led;
  };
  // Long runs of visits behind few leaders, which pass through a pool of the lowest so far.
  auto keys = [](size_t n, auto key) {
    std::vector<double> out;
    for (size_t i = 0; i < n; ++i) out.push_back(key(i));
    return out;
  };
  const std::vector<double> special = {inf, nan, -inf, 2, -inf, 1};
  const std::vector<Case> cases = {
      {"few leaders, keys tied in fives", keys(40, [](size_t i) { return static_cast<double>(i * 13 % 5); }), 2},
      {"few leaders, falling keys: each visit enters the pool", keys(64, [](size_t i) { return 64.0 - i; }), 3},
      {"few leaders, rising keys", keys(64, [](size_t i) { return static_cast<double>(i); }), 3},
      {"few leaders among infinities and NaNs", keys(48, [&](size_t i) { return special[i % 6]; }), 2},
      {"distinct keys", {5, 1, 4, 2, 3, 0.5}, 3},
      {"ties straddle the cut: the lower indices lead", {2, 1, 2, 0, 2, 2, 1}, 3},
      {"the cut falls between tied keys of indices out of order", {3, 3, 1, 3, 3}, 2},
      {"infinities and a NaN that counts as +inf", {inf, -inf, nan, 1, inf, -inf, 0}, 4},
      {"none leads", {2, 1, 0}, 0},
      {"all lead", {2, 1, 0, 1}, 4},
      {"more asked for than there are", {2, 1, 0}, 9},
      {"all but one", {4, 0, 3, 1, 2}, 4},
  };
  auto rank = [](const step::Visit& v) { return std::isnan(v.lowest) ? inf : v.lowest; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Indices not in the order of the positions, so that the rest's order is the input's, not theirs.
    std::vector<step::Visit> visits;
    const size_t n = c.keys.size();
    for (size_t i = 0; i < n; ++i) visits.push_back({c.keys[i], (i * (n - 1) + 3) % n});
    std::vector<step::Visit> sorted = visits;
    std::sort(sorted.begin(), sorted.end(), [&](const step::Visit& a, const step::Visit& b) {
      return rank(a) < rank(b) || (rank(a) == rank(b) && a.at < b.at);
    });
    const size_t led = std::min(c.led, visits.size());
    std::vector<size_t> want;
    std::set<size_t> leading;
    for (size_t k = 0; k < led; ++k) {
      want.push_back(sorted[k].at);
      leading.insert(sorted[k].at);
    }
    for (const step::Visit& v : visits)
      if (!leading.count(v.at)) want.push_back(v.at);
    step::leadFirst(visits, c.led);
    std::vector<size_t> got;
    for (const step::Visit& v : visits) got.push_back(v.at);
    EXPECT_EQ(got, want);
  }
}
