// Balancing runs on clusters where a slip in one of the fast step's shortcuts changes the plan
// some steps in: each plan, as the balancing role prints it, must stay as the plain search makes
// it, on one thread and on several, with the step's memo kept through the run.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Corvel/Utils.hpp"

#include "Corvel/Mirdex/Loader.hpp"
#include "Corvel/Mirdex/Program/Levro.hpp"
#include "RandomCluster.hpp"

namespace balancing_run_fixtures {

using namespace corvel::mirdex;

// The balancing role's loop and its move lines, on a thread of its own so that the run's memo
// starts empty.
std::string plan(const Table& start, const AlgorithmOptions& opts, int64_t maxLength, unsigned threads) {
  std::string out;
  std::thread runner([&] {
    const cli::Options defaults;
    const double target = optimalCVScore(start.tableNodes) + defaults.optMinScore;
    const int64_t nodeWidth = program::levro::aliasWidth(start.tableNodes);
    const int64_t instWidth = program::levro::aliasWidth(start.tableInstances);
    Table t = start;
    while (maxLength < 0 || static_cast<int64_t>(t.tablePlacements.size()) < maxLength) {
      if (!(t.tableScore > target)) break;
      std::optional<Table> next = tryBalance(opts, t, threads);
      if (!next) break;
      out += printSolutionLine(t.tableNodes, t.tableInstances, nodeWidth, instWidth, next->tablePlacements.front(),
                               static_cast<int64_t>(next->tablePlacements.size()))
                 .first +
             "\n";
      t = std::move(*next);
    }
  });
  runner.join();
  return out;
}

// The first line where two plans differ, or nothing.
std::optional<std::string> firstDifference(const std::string& got, const std::string& want) {
  const std::vector<std::string> a = corvel::sepSplit('\n', got), b = corvel::sepSplit('\n', want);
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    auto at = [&](const std::vector<std::string>& v) { return i < v.size() && !v[i].empty() ? v[i] : "(no move)"; };
    const std::string x = at(a), y = at(b);
    if (x != y) return "got  " + x + "\nwant " + y;
  }
  return std::nullopt;
}

TEST(BalancingRunFixtures, PlansStayAsThePlainSearchMakesThem) {
  AlgorithmOptions noDisk = defaultOptions;
  noDisk.algDiskMoves = false;
  AlgorithmOptions noInstance = defaultOptions;
  noInstance.algInstanceMoves = false;
  AlgorithmOptions restricted = defaultOptions;
  restricted.algRestrictedMigration = true;
  struct Case {
    const char* name;  // <name>.state, and its plan <name>.plan
    AlgorithmOptions opts;
    int64_t maxLength;
  };
  // Each run goes a few moves past the first that the slip changes.
  const Case cases[] = {
      // A candidate waiting for its exact score may lower the best that others prune by only to
      // an upper bound of it (from move 7).
      {"pending-best-among-ties", noDisk, -1},
      // An instance both of whose nodes changed since its floors were taken (from move 3).
      {"both-own-nodes-changed", defaultOptions, 8},
      // The nodes an instance was searched on, once its floors hold an own node's change (from
      // move 15).
      {"own-nodes-after-full-search", defaultOptions, 18},
      // The failover of an instance whose primary changed lies apart from its carried floors
      // (from move 5).
      {"failover-apart-20-nodes", noDisk, 80},
      // A floor carried over an own node's change keeps its column's statistic only when every
      // state there kept its values (from moves 50 and 21).
      {"carry-kept-24-nodes", defaultOptions, 56},
      {"carry-kept-48-nodes", noInstance, 26},
      // A block's floor is the lowest lower end of its candidates' estimates, not of the estimates
      // themselves: among tied candidates, the later one would win on a block passed over wrongly
      // (from move 10).
      {"ties-block-floor", defaultOptions, -1},
      // The candidates measured by steps that search none of an instance's blocks are carried
      // on to each later step, until the blocks take them in (from move 82).
      {"failover-apart-42-nodes", defaultOptions, -1},
      // A block without a floor (none of its candidates passed their checks) that its spans did
      // not pass over: a target of it that changed since is searched like any other (from move 32).
      {"refused-block-changed-target", defaultOptions, 34},
      // The failover of an instance all of whose blocks its spans pass over keeps a floor of its
      // own, which the instance's floor must cover to be carried at all (from move 27).
      {"failover-floor-apart", restricted, 30},
      // So must it where the instance was searched in full but for the blocks its spans passed
      // over: a tie of two failovers, the earlier instance's passed over (from move 11).
      {"failover-floor-after-full-search", restricted, 14},
      // Targets changed since an instance's floors were taken, in blocks its spans do not pass over
      // while they pass over others, are searched like any other (from move 10).
      {"changed-target-beside-span-floored", noInstance, 13},
  };
  const std::string dir = std::string(MIRDEX_TEST_DATA) + "/balance/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Table> start = random_cluster::loadTable(readWholeFile(dir + c.name + ".state"));
    ASSERT_TRUE(start.has_value());
    const std::string want = readWholeFile(dir + c.name + ".plan");
    for (unsigned threads : {1u, 4u})
      EXPECT_EQ(firstDifference(plan(*start, c.opts, c.maxLength, threads), want), std::nullopt) << threads << " threads";
  }
}

}  // namespace balancing_run_fixtures
