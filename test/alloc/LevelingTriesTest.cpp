// The searches that place one instance on the target of the lowest exact score (the local stage
// of the N+1 check, an evacuation's relocation) score exactly only the tries whose lower bound lies
// within reach of the lowest upper bound. A try that levels a load column carries a wide error,
// so a target scoring a hair above it stays within its reach wherever the estimates fall.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "AllocFixtures.hpp"
#include "LevelingCluster.hpp"
#include "LiteralN1.hpp"
#include "../support/PerturbedEstimates.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/Evacuate.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace leveling_tries {

namespace lv = leveling;

// Runs `check` with the estimates as they come, then (in a build that can move them) with them
// at either end of their errors and at random points between.
template <class Check>
void underEveryEstimate(Check&& check) {
  {
    SCOPED_TRACE("as estimated");
    check();
  }
#if MIRDEX_PERTURB_ESTIMATES
  for (const mirdex_test::Perturbation& p : mirdex_test::perturbations(8)) {
    SCOPED_TRACE(p.text());
    const mirdex_test::PerturbedEstimates scope(p);
    check();
  }
#endif
}

// Node 0 holds two local instances: `a`, with a load, placed first, then the smaller `b` with a
// large disk. Node 1 takes either, not both; node 2 takes only `a`. So node 0 evacuates exactly
// where `a` goes to node 2. Placing `a` on node 1 levels the cpu loads of all three nodes; node 1's
// memory load `memLoad` sets how far the two scores lie apart. With `tagged`, `a` has exclusion
// tags, which the stage follows on whole nodes instead of drafts.
Cluster localCluster(double memLoad, bool tagged) {
  std::vector<Node> ns{lv::withFree(0, 64512, {lv::level - lv::cpu, 0.0, 0.0, 0.0}),
                       lv::withFree(1, 6144, {lv::level - lv::cpu, memLoad, 0.0, 0.0}),
                       lv::withFree(2, 6144, {lv::level, 0.0, 0.0, 0.0}, 16384)};
  Instance a = afx::inst(0, DiskTemplate::DTPlain, 0, -1, 4096);
  a.setUtil(DynUtil{lv::cpu, 4.0, 0.0, 0.0});
  if (tagged) a.setExclTags({"e"});
  return fx::place(ns, {a, afx::inst(1, DiskTemplate::DTPlain, 0, -1, 3072, 20480)});
}

// The whole cluster's score after `a`'s placement on `target`.
double placedOn(const Cluster& c, int64_t target) {
  auto n = addPriEx(true, c.first.at(target), c.second.at(0));
  EXPECT_TRUE(n.isOk());
  return compCV(c.first.insert(target, n.value()));
}

}  // namespace leveling_tries

// The local stage places `a` where the plain search per instance does, and the N+1 answers follow,
// with the estimates as they come, at either end of their errors or between: whether node 1, the
// wide one, scores a hair below node 2 (node 1's lower bound, not its estimate, lies within reach)
// or a hair above it (node 2 lies within reach of node 1's upper bound, not of its estimate). The
// checker is asked about a tiny instance more on node 0, which goes last and anywhere.
TEST(LevelingTriesTest, LocalStageScoresEveryTryWithinTheErrorOfALevelingTarget) {
  namespace lt = leveling_tries;
  struct Row {
    double memLoad;
    double gap;  // after the candidate, the score with `a` on node 2 less that with `a` on node 1
  };
  const Row rows[] = {
      {0x1.5f55a9bbe43a6p+1, 0.01},
      {0x1.611bcd10dbc81p+1, 0.001},
      {0x1.6180bd19f67d3p+1, -0.001},
      {0x1.63470b1f9666fp+1, -0.01},
  };
  const std::vector<int64_t> targets{1, 2};
  for (const bool tagged : {false, true})
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << "gap " << row.gap << (tagged ? ", tagged" : ""));
      const Cluster c = lt::localCluster(row.memLoad, tagged);
      Instance added = afx::inst(2, DiskTemplate::DTPlain, -1, -1, 128, 1024);
      added.name = "added";
      const auto cand = allocateOnSingle(afx::noCapacity(), c.first, added, 0);
      ASSERT_TRUE(cand.isOk());
      const Cluster changed = after(c, cand.value());
      EXPECT_NEAR(lt::placedOn(changed, 2) - lt::placedOn(changed, 1), row.gap, 1e-9);
      const bool evacuates = row.gap < 0;
      const auto& is = changed.second;
      const std::vector<Instance> all{is.at(0), is.at(1), is.at(2)}, first{is.at(0)};
      const std::optional<Container<Node>> placed = literalLocalStage(changed.first, is, first, targets);
      ASSERT_TRUE(placed);
      ASSERT_EQ(placed->at(2).pList.size(), evacuates ? 1u : 0u);
      const std::optional<Container<Node>> stage = literalLocalStage(changed.first, is, all, targets);
      ASSERT_EQ(stage.has_value(), evacuates);
      ASSERT_EQ(literalRedundant(defaultOptions, changed), evacuates);
      lt::underEveryEstimate([&] {
        Container<Node> nodes;
        EXPECT_TRUE(evacuateLocals(changed.first, is, first, targets, &nodes));
        EXPECT_TRUE(nodes == *placed);
        EXPECT_EQ(evacuateLocals(changed.first, is, all, targets, &nodes), evacuates);
        if (evacuates) {
          EXPECT_TRUE(nodes == *stage);
        }
        // Asked for the outcome alone, the stage tells it from the winner of `a`.
        EXPECT_EQ(evacuateLocals(changed.first, is, all, targets), evacuates);
        RedundancyTracker tracker(defaultOptions);
        EXPECT_EQ(tracker.redundant(changed.first, is), evacuates);
        EXPECT_EQ(GlobalN1Checker(defaultOptions, c.first, c.second).accepts(cand.value()), evacuates);
      });
    }
}

// An evacuation's relocation of node 0's small shared instance goes where the plain move to any
// target does, with the estimates as they come, at either end of their errors or between, whether
// node 1, the leveling target, scores a hair below node 2 or a hair above it.
TEST(LevelingTriesTest, RelocationScoresEveryTryWithinTheErrorOfALevelingTarget) {
  namespace lt = leveling_tries;
  struct Row {
    double memLoad;
    double gap;  // node 2's score less node 1's
  };
  const Row rows[] = {
      {0x1.b16305379f0f1p+1, 0.01},
      {0x1.b5100443560e6p+1, 0.001},
      {0x1.b5e2eba8bc346p+1, -0.001},
      {0x1.b9a040599d571p+1, -0.01},
  };
  const std::vector<int64_t> targets{1, 2};
  const AlgorithmOptions opts = evacuationOptions();
  for (const bool tagged : {false, true})
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << "gap " << row.gap << (tagged ? ", tagged" : ""));
      // Exclusion tags take the search off the targets' kinds, onto their whole nodes.
      const Cluster c = leveling::sharedCluster(row.memLoad, tagged);
      EXPECT_NEAR(leveling::scoreOn(c, 2) - leveling::scoreOn(c, 1), row.gap, 1e-9);
      const Instance& small = c.second.at(0);
      const LiteralRelocation want = literalRelocate(c, small, 0, targets);
      ASSERT_EQ(want.node, row.gap > 0 ? 1 : 2);
      lt::underEveryEstimate([&] {
        EvacRelocator relocator(opts, 0, targets);
        Cluster mine = c;
        ASSERT_TRUE(relocator.relocate(mine.first, mine.second, small));
        EXPECT_EQ(mine.second.at(0).pNode, want.node);
        EXPECT_TRUE(mine.first == want.after.first);
        EXPECT_TRUE(mine.second == want.after.second);
      });
    }
}
