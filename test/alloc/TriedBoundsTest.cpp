// The first shared move of an evacuation goes to the target whose exact score is the lowest, and
// the checker skips the exact scores of targets surely above that lowest one. A target whose move
// levels a load column exactly carries a wide error bound, so one whose score lies above it by far
// less than that bound still competes with it, either way round.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "AllocFixtures.hpp"
#include "LevelingCluster.hpp"
#include "LiteralN1.hpp"
#include "../support/PerturbedEstimates.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

// The checker asked about a small local instance placed on node 0 answers as the plain simulation,
// with the estimates at either end of their errors or between: whether node 1, the wide one,
// scores a hair below node 2 (its lower bound, not its estimate, lies within reach) or a hair
// above it (node 2 lies within reach of node 1's upper bound, not of its estimate).
namespace {

struct TriedBoundsRow {
  double memLoad;
  double gap;  // node 2's score less node 1's, after node 0's candidate
  bool evacuates;
};
const TriedBoundsRow triedBoundsRows[] = {
    {0x1.1028ceb06cc96p+1, 0.01, true},
    {0x1.11e93d3a4c7d3p+1, 0.001, true},
    {0x1.124d209608e75p+1, -0.001, false},
    {0x1.140fb4be77802p+1, -0.01, false},
};

}  // namespace

TEST(TriedBoundsTest, AFirstMoveWithinTheErrorOfALevelingTargetIsScoredExactly) {
  namespace tb = leveling;
  for (const TriedBoundsRow& row : triedBoundsRows) {
    SCOPED_TRACE(row.gap);
    const Cluster c = tb::sharedCluster(row.memLoad);
    Instance added = afx::inst(2, DiskTemplate::DTPlain, -1, -1, 128, 1024);
    added.name = "added";
    auto cand = allocateOnSingle(afx::noCapacity(), c.first, added, 0);
    ASSERT_TRUE(cand.isOk());
    const Cluster changed = after(c, cand.value());
    EXPECT_NEAR(tb::scoreOn(changed, 2) - tb::scoreOn(changed, 1), row.gap, 1e-9);
    ASSERT_EQ(literalRelocate(changed, changed.second.at(0), 0, {1, 2}).node, row.evacuates ? 1 : 2);
    ASSERT_EQ(literalRedundant(defaultOptions, changed), row.evacuates);
    EXPECT_EQ(GlobalN1Checker(defaultOptions, c.first, c.second).accepts(cand.value()), row.evacuates);
#if MIRDEX_PERTURB_ESTIMATES
    for (const mirdex_test::Perturbation& p : mirdex_test::perturbations(8)) {
      const mirdex_test::PerturbedEstimates scope(p);
      // Search steps kept from the asks before would settle this one without the tried bounds.
      forgetFailoverOutcomes();
      const GlobalN1Checker checker(defaultOptions, c.first, c.second);
      EXPECT_EQ(checker.accepts(cand.value()), row.evacuates) << p.text();
    }
#endif
  }
}

// The same first move asked again by fresh checkers, of the same cluster and of one where a node of
// another group took an instance: each reuses the search step the first ask kept, trying again the
// targets it found within reach. Those it keeps within reach of the lowest upper end of their
// estimates must still hold the winner, whichever end of its error each estimate lies at: the
// leveling node's wide error covers the narrow node's score, either way round.
TEST(TriedBoundsTest, AKeptFirstMoveKeepsEveryTargetWithinTheErrorOfTheLevelingOne) {
  namespace tb = leveling;
  for (const TriedBoundsRow& row : triedBoundsRows) {
    SCOPED_TRACE(row.gap);
    Cluster c = tb::sharedCluster(row.memLoad);
    Node apart = tb::withFree(3, 64512, {0.0, 0.0, 0.0, 0.0});
    apart.group = 1;
    c.first = c.first.insert(3, apart);
    Instance added = afx::inst(2, DiskTemplate::DTPlain, -1, -1, 128, 1024);
    added.name = "added";
    auto cand = allocateOnSingle(afx::noCapacity(), c.first, added, 0);
    ASSERT_TRUE(cand.isOk());
    const Cluster changed = after(c, cand.value());
    Instance there = afx::inst(3, DiskTemplate::DTPlain, -1, -1, 4096);
    there.name = "there";
    auto other = allocateOnSingle(afx::noCapacity(), changed.first, there, 3);
    ASSERT_TRUE(other.isOk());
    const Cluster elsewhere = after(changed, other.value());
    ASSERT_EQ(literalEvacuates(elsewhere, elsewhere.first.at(0)), row.evacuates);
    auto asks = [&](const std::string& setting) {
      forgetFailoverOutcomes();
      const Cluster* asked[] = {&changed, &changed, &elsewhere};
      for (size_t k = 0; k < std::size(asked); ++k)
        EXPECT_EQ(GlobalN1Checker(defaultOptions, asked[k]->first, asked[k]->second).evacuates(0), row.evacuates)
            << setting << ", ask " << k;
    };
#if MIRDEX_PERTURB_ESTIMATES
    for (const mirdex_test::Perturbation& p : mirdex_test::perturbations(8)) {
      const mirdex_test::PerturbedEstimates scope(p);
      asks(p.text());
    }
#else
    asks("as estimated");
#endif
  }
}
