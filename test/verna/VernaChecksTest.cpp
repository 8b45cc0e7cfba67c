// The checker's sums and verdict rule.
#include <gtest/gtest.h>

#include "Corvel/Mirdex/Program/Verna.hpp"

using namespace corvel::mirdex;
using namespace corvel::mirdex::program::verna;

namespace {

TEST(VernaChecks, RebalanceWantedOnlyWhenSomethingCounted) {
  EXPECT_FALSE(rebalanceWanted({}));
  EXPECT_FALSE(rebalanceWanted({0, 0, 0, 0, 0}));
  // A single nonzero counter is enough, whatever its position; an empty list counts as nothing
  // found.
  EXPECT_TRUE(rebalanceWanted({0, 0, 0, 0, 1}));
  EXPECT_TRUE(rebalanceWanted({1, 0, 0, 0}));
}

TEST(VernaChecks, ClusterCountersAddGroupsCheckByCheck) {
  cli::Options opts = cli::defaultOptions;
  std::vector<GroupResult> results(2);
  // Sums go position by position across the groups, so the first is 1 + 2 = 3 and the last 0 + 4 =
  // 4.
  results[0].counters = {1, 0, 3, 2, 0};
  results[1].counters = {2, 1, 0, 0, 4};
  EXPECT_EQ(clusterCounters(opts, results), (std::vector<int64_t>{3, 1, 3, 2, 4}));
  // No group results still give one value per check.
  EXPECT_EQ(clusterCounters(opts, {}), (std::vector<int64_t>{0, 0, 0, 0, 0}));
  // Turning this option off drops one check, so the result shrinks from five values to four.
  opts.optCapacity = false;
  EXPECT_EQ(clusterCounters(opts, {}), (std::vector<int64_t>{0, 0, 0, 0}));
  EXPECT_EQ(checkTable(opts).size(), 4u);
}

}  // namespace
