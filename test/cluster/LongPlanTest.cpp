// Whole balancing plans of hundreds of moves: the step that carries its floors, blocks and leads
// from move to move against steps that carry nothing (each held to the plain search elsewhere),
// and on a small cluster against the plain search itself. Late in such a plan the gains shrink to
// near ties and the carried floors have loosened over many moves: what a move leaves valid must
// still be valid hundreds of moves on.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../bench/ClusterGen.hpp"
#include "../support/Bits.hpp"
#include "../support/PerturbedEstimates.hpp"
#include "Corvel/Mirdex/Cluster.hpp"
#include "Corvel/Mirdex/Cluster/Step/Internal.hpp"
#include "RandomCluster.hpp"

namespace long_plan {

using namespace corvel::mirdex;
using corvel::formatPrintf;
using corvel::show;
using random_cluster::InstanceSpec;
using random_cluster::NodeSpec;
using random_cluster::NodeState;
using random_cluster::Template;

struct Layout {
  int nodes = 36;
  int instances = 120;
  int groups = 1;
  bool locations = false;
  int offlineEvery = 0;  // every k-th node offline, and the one after it drained (0: none)
  int shapes = 1;        // node shapes and instance sizes drawn from: few, for ties
  int sizes = 1;
  int tags = 0;  // exclusion tags drawn from (0: none)
  uint64_t seed = 1;
  int unmirrored = 2;  // of every ten instances, about how many are shared or plain, not mirrored
};

// Instances crowded on the first few nodes of each group, so that a complete plan spreads them
// over the rest move by move; mirrored mostly, some shared and plain, a few held back.
random_cluster::ClusterSpec crowded(const Layout& l) {
  std::mt19937_64 rng(l.seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  random_cluster::ClusterSpec c;
  c.groups = l.groups;
  c.locations = l.locations;
  for (int i = 0; i < l.nodes; ++i) {
    NodeSpec n;
    n.shape = pick(l.shapes);
    n.rack = i % 4;
    if (l.offlineEvery > 0 && i % l.offlineEvery == l.offlineEvery - 1) n.state = NodeState::Offline;
    if (l.offlineEvery > 0 && i % l.offlineEvery == 0 && i > 0) n.state = NodeState::Drained;
    c.nodes.push_back(n);
  }
  const int perGroup = l.nodes / l.groups;
  for (int k = 0; k < l.instances; ++k) {
    InstanceSpec is;
    is.size = pick(l.sizes);
    is.primary = (k % l.groups) * perGroup + pick(3);
    is.secondary = pick(perGroup);
    const int kind = pick(10);
    is.tmpl = kind >= l.unmirrored ? Template::Drbd : kind % 2 == 0 ? Template::Rbd : Template::Plain;
    is.tag = l.tags > 0 && pick(3) == 0 ? pick(l.tags) : -1;
    is.autoBalance = pick(16) != 0;
    is.wantsRack = l.locations && pick(8) == 0;
    c.instances.push_back(is);
  }
  return c;
}

std::string moveText(const Table& t) { return random_cluster::moveText(t.tablePlacements.back()); }

struct Move {
  std::string text, nodes;
  uint64_t score;
};

using Step = std::optional<Table> (*)(const AlgorithmOptions&, const Table&);

// A step with nothing carried over: on a thread of its own, whose memo starts empty.
std::optional<Table> freshStep(const AlgorithmOptions& opts, const Table& t) {
  std::optional<Table> out;
  std::thread([&] { out = tryBalance(opts, t, 1); }).join();
  return out;
}

std::vector<Move> plan(const Table& start, const AlgorithmOptions& opts, Step step, int limit) {
  std::vector<Move> out;
  Table t = start;
  for (int s = 0; s < limit; ++s) {
    std::optional<Table> next = step(opts, t);
    if (!next) break;
    out.push_back({moveText(*next), show(next->tableNodes), mirdex_test::bits(next->tableScore)});
    t = std::move(*next);
  }
  return out;
}

// The plan to follow, made with the estimates as they are. Under a perturbation the carried plans
// must still take this very plan, and the steps that carry nothing, whose estimates would each pay
// for an exact score there, are held to the plain search under perturbations elsewhere.
std::vector<Move> wantedPlan(const Table& start, const AlgorithmOptions& opts, Step step, int limit) {
#if MIRDEX_PERTURB_ESTIMATES
  const mirdex_test::PerturbedEstimates asTheyAre({corvel::mirdex::perturb::Mode::Off});
#endif
  return plan(start, opts, step, limit);
}

// The run on a thread of its own, so that its memo starts empty and lives for the whole plan.
std::vector<Move> carriedPlan(const Table& start, const AlgorithmOptions& opts, unsigned threads, int limit) {
  std::vector<Move> out;
  std::thread([&] {
    Table t = start;
    for (int s = 0; s < limit; ++s) {
      std::optional<Table> next = tryBalance(opts, t, threads);
      if (!next) break;
      out.push_back({moveText(*next), show(next->tableNodes), mirdex_test::bits(next->tableScore)});
      t = std::move(*next);
    }
  }).join();
  return out;
}

void expectSame(const std::vector<Move>& want, const std::vector<Move>& got, const std::string& what) {
  ASSERT_EQ(want.size(), got.size()) << what;
  for (size_t s = 0; s < want.size(); ++s) {
    ASSERT_EQ(want[s].text, got[s].text) << what << ", move " << s + 1;
    ASSERT_EQ(want[s].score, got[s].score) << what << ", move " << s + 1;
    // By their text forms, which unlike == hold a value that is not a number equal to itself.
    ASSERT_TRUE(want[s].nodes == got[s].nodes) << what << ", move " << s + 1 << ": the same move leaves other nodes";
  }
}

struct PlanCase {
  const char* what;
  Layout layout;
  AlgorithmOptions opts;
  bool literal;  // against the plain search itself too
  int minMoves;  // the plan must be long for the case to test anything
};

// The carried step's plans from the case's layout on 1 and 3 threads take the fresh step's plan
// (or the plain search's), which must be long for the layout to test anything. With `shuffle`,
// the carried steps visit their instances in orders drawn from it; with `leads`, they are run once
// with each count of leading visits (see step::setLeadVisits).
void expectCarriedPlansFollow(const PlanCase& c, uint64_t shuffle = 0, std::initializer_list<size_t> leads = {}) {
  SCOPED_TRACE(c.what);
  const std::optional<Table> start = random_cluster::loadTable(random_cluster::stateText(crowded(c.layout)));
  ASSERT_TRUE(start.has_value());
  constexpr int limit = 600;
  const std::vector<Move> want = wantedPlan(*start, c.opts, c.literal ? gen::literalTryBalance : freshStep, limit);
  EXPECT_GE(static_cast<int>(want.size()), c.minMoves) << "the fixture should take a long plan";
  struct Shuffled {
    uint64_t was;
    ~Shuffled() { step::setShuffledVisits(was); }
  } shuffled{step::setShuffledVisits(shuffle)};
  auto follow = [&](const std::string& what) {
    for (unsigned threads : {1u, 3u})
      expectSame(want, carriedPlan(*start, c.opts, threads, limit),
                 formatPrintf("%d threads", static_cast<int64_t>(threads)) + what);
  };
  if (leads.size() == 0) return follow("");
  for (size_t lead : leads) {
    struct Leading {
      size_t was;
      ~Leading() { step::setLeadVisits(was); }
    } leading{step::setLeadVisits(lead)};
    follow(formatPrintf(", %d leading visits", static_cast<int64_t>(lead)));
  }
}

// The layouts where a step's result could hang on which candidate comes first: ties throughout,
// two groups with offline and drained nodes and exclusion tags, restricted migration, where
// failovers tie; with `mixed`, mixed shapes and sizes as well.
std::vector<PlanCase> tiedLayouts(bool mixed) {
  AlgorithmOptions everyGain = defaultOptions;
  everyGain.algMinGainLimit = -1.0;
  AlgorithmOptions restricted = everyGain;
  restricted.algRestrictedMigration = true;
  std::vector<PlanCase> cases = {
      {"one shape, one size: ties throughout", {56, 300, 1, false, 0, 1, 1, 0, 3}, everyGain, false, 150},
      {"two groups, offline and drained nodes, exclusion tags", {40, 130, 2, false, 9, 2, 2, 3, 7}, everyGain,
       false, 80},
      {"restricted migration: failovers tie", {36, 110, 1, false, 12, 1, 2, 0, 13}, restricted, false, 40},
  };
  if (mixed)
    cases.insert(cases.begin() + 1,
                 {"mixed shapes and sizes", {48, 240, 1, false, 0, 3, 4, 0, 5}, defaultOptions, false, 150});
  return cases;
}

}  // namespace long_plan

TEST(BalanceExactnessTest, LongPlansFollowStepsThatCarryNothing) {
  using namespace long_plan;
  AlgorithmOptions restricted = defaultOptions;
  restricted.algRestrictedMigration = true;
  AlgorithmOptions everyGain = defaultOptions;  // the plan goes on through gains of rounding size
  everyGain.algMinGainLimit = -1.0;
  AlgorithmOptions evac = defaultOptions;
  evac.algEvacMode = true;
  AlgorithmOptions noDisk = defaultOptions;
  noDisk.algDiskMoves = false;
  const PlanCase cases[] = {
      {"one shape, one size: ties throughout", {56, 300, 1, false, 0, 1, 1, 0, 3}, everyGain, false, 150},
      {"mixed shapes and sizes", {48, 240, 1, false, 0, 3, 4, 0, 5}, defaultOptions, false, 150},
      {"two groups, offline and drained nodes, exclusion tags", {40, 130, 2, false, 9, 2, 2, 3, 7}, everyGain,
       false, 80},
      {"locations and exclusion tags", {32, 100, 1, true, 0, 1, 2, 2, 11}, defaultOptions, false, 60},
      {"restricted migration", {36, 110, 1, false, 12, 1, 2, 0, 13}, restricted, false, 40},
      {"no disk moves", {36, 110, 1, false, 0, 2, 2, 0, 17}, noDisk, false, 40},
      {"evacuation of drained nodes", {36, 120, 1, false, 5, 1, 2, 2, 19}, evac, false, 10},
      {"small cluster, against the plain search", {18, 54, 1, false, 0, 1, 2, 2, 23}, everyGain, true, 40},
      // Most instances have no failover: their floors hold no candidate while their spans floor
      // every block, until a block is measured.
      {"shared and plain mostly", {40, 160, 1, false, 0, 2, 3, 0, 29, 8}, everyGain, false, 60},
  };
  for (const PlanCase& c : cases) expectCarriedPlansFollow(c);
}

// The same plans with every instance whose walk goes down the span tree measuring its blocks floored
// by their spans there and then, as instances on large clusters do after a while: late in a long
// plan most of them do, and their floors are carried as measured from then on.
TEST(BalanceExactnessTest, LongPlansMeasuringAtEveryDescentFollowStepsThatCarryNothing) {
  using namespace long_plan;
  struct Measuring {
    bool was = step::setMeasureEveryDescent(true);
    ~Measuring() { step::setMeasureEveryDescent(was); }
  } measuring;
  for (const PlanCase& c : tiedLayouts(true)) expectCarriedPlansFollow(c);
}

// The same plans with each step visiting its instances in an order drawn at random, not by their
// floors: the order decides only how soon the best score falls. Where ties run throughout, a step
// whose result hung on it (a block or a candidate passed over at a floor equal to the best, a tie
// settled by which instance came first) would leave the plan.
TEST(BalanceExactnessTest, LongPlansVisitingInAnyOrderFollowStepsThatCarryNothing) {
  using namespace long_plan;
  for (const PlanCase& c : tiedLayouts(false)) expectCarriedPlansFollow(c, 0x9e3779b97f4a7c15u);
}

// The same plans with few visits or none leading a step, one at a time, and the others shared out
// in runs of neighbours, so that the steps of these small clusters cross the boundaries between
// the leading visits and the runs, and between runs, on every thread (and a run cut short at the
// end). A visit lost or taken twice at a boundary leaves the plan where that instance wins.
TEST(BalanceExactnessTest, LongPlansSharingVisitsInRunsFollowStepsThatCarryNothing) {
  using namespace long_plan;
  for (const PlanCase& c : tiedLayouts(false)) expectCarriedPlansFollow(c, 0, {0, 7});
}

// Along a long plan, the blocks' spans kept from the step before, with only the blocks of the nodes
// its move changed taken afresh, hold bit for bit the spans every node gives afresh, over hundreds
// of steps, so that a block left stale by one step stays wrong at every later one: on groups with
// offline and drained nodes, and on mixed shapes and sizes.
TEST(BalanceExactnessTest, LongPlansKeepTheSpansEveryNodeGives) {
  using namespace long_plan;
  const PlanCase cases[] = {
      tiedLayouts(false)[1],
      tiedLayouts(true)[1],
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<Table> start = random_cluster::loadTable(random_cluster::stateText(crowded(c.layout)));
    ASSERT_TRUE(start.has_value());
    const auto [online, offline] = step::onlineOffline(start->tableNodes);
    const std::vector<uint32_t> order = step::blockOrderOf(start->tableNodes);
    const size_t instances = start->tableInstances.size();
    auto nodesOf = [](const Table& t) {
      std::vector<const Node*> nodes;
      t.tableNodes.forEach([&](int64_t, const Node& n) { nodes.push_back(&n); });
      return nodes;
    };
    step::TargetBlocks::KeptSpans kept;
    step::TargetBlocks first(online, instances, &order);
    first.span(start->tableNodes, nullptr, kept, nullptr);
    Table t = *start;
    int steps = 0;
    for (; steps < 400; ++steps) {
      std::optional<Table> next = tryBalance(c.opts, t, 1);
      if (!next) break;
      std::vector<int64_t> changed;
      const std::vector<const Node*> was = nodesOf(t), now = nodesOf(*next);
      size_t k = 0;
      next->tableNodes.forEach([&](int64_t idx, const Node&) {
        if (was[k] != now[k]) changed.push_back(idx);
        ++k;
      });
      const std::vector<const Node*> byIdx = next->tableNodes.byIndex();
      step::TargetBlocks carried(online, instances, &order), fresh(online, instances, &order);
      carried.span(next->tableNodes, byIdx.empty() ? nullptr : &byIdx, kept, &changed);
      fresh.span(next->tableNodes);
      for (size_t b = 0; b < fresh.count(); ++b) {
        ASSERT_EQ(carried.spanned(b), fresh.spanned(b)) << "step " << steps << ", block " << b;
        for (size_t m = 0; m < cvMetricCount; ++m) {
          ASSERT_EQ(mirdex_test::bits(carried.lo(b)[m]), mirdex_test::bits(fresh.lo(b)[m])) << "step " << steps;
          ASSERT_EQ(mirdex_test::bits(carried.hi(b)[m]), mirdex_test::bits(fresh.hi(b)[m])) << "step " << steps;
        }
      }
      const auto& top = carried.levels().back();
      ASSERT_EQ(top.spanned, fresh.levels().back().spanned);
      for (size_t m = 0; m < cvMetricCount; ++m)
        ASSERT_EQ(mirdex_test::bits(top.lo[0][m]), mirdex_test::bits(fresh.levels().back().lo[0][m]));
      t = std::move(*next);
    }
    EXPECT_GE(steps, c.minMoves) << "the fixture should take a long plan";
  }
}
