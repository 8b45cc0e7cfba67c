// The balancing loop's stopping rules, line numbering and move list on the small example cluster.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Corvel/Mirdex/CLI.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/ExtLoader.hpp"
#include "Corvel/Mirdex/Program/Levro.hpp"

namespace {

using namespace corvel::mirdex;
using program::levro::iterateDepth;
using program::levro::MoveEntry;

// Loads the example through the real loader and wraps it in a table: the nodes, the instances, the
// score compCV gives for the nodes, and an empty placement list. The clock is a fixed zero time,
// so the table does not depend on when the test runs.
Table exampleTable() {
  cli::Options o = cli::defaultOptions;
  o.optDataFile = std::string(MIRDEX_TEST_DATA) + "/../../examples/small-drbd.state";
  auto loaded = loadExternalDataResult(toLoadOptions(o), [] { return corvel::ClockTime{}; });
  EXPECT_TRUE(loaded.isOk());
  const ClusterData& cd = loaded.value().data;
  return Table{cd.cdNodes, cd.cdInstances, compCV(cd.cdNodes), {}};
}

TEST(IterateDepth, StopsAndNumbersLines) {
  const Table start = exampleTable();
  const AlgorithmOptions alg = fromCLIOptions(cli::defaultOptions);
  // Two moves lower the unlimited run to its end (see the golden plan); the first is db1's.
  auto [full, fullMoves] = iterateDepth(false, alg, start, -1, 5, 6, {}, 0.0);
  // These are fatal checks because front() and back() are called on both lists later, which is
  // undefined on an empty one.
  ASSERT_EQ(full.tablePlacements.size(), 2u);
  ASSERT_EQ(fullMoves.size(), 2u);
  // A table that already holds one placement separates two readings of the limit: with limit 1
  // nothing more may be done, although this call has made no move itself. With limit 3 the run
  // still ends at 2 placements, as only one move is left, and the returned list holds just that
  // new move.
  const Table oneDone = iterateDepth(false, alg, start, 1, 5, 6, {}, 0.0).first;
  const MoveEntry earlier{{99}, 42, fullMoves.back().pmMove, {"earlier"}};

  struct Case {
    const char* name;
    Table table;
    int64_t limit;
    double target;
    std::vector<MoveEntry> before;
    size_t placements;  // length of the returned placement list
    size_t moves;       // length of the returned move list
    std::string printed;
  };
  // The two target cases bracket the comparison: a score equal to the target stops at once, while
  // a target 1e-9 lower still lets a move through.
  const std::vector<Case> cases = {
      {"limit zero tries nothing", start, 0, 0.0, {}, 0, 0, ""},
      {"limit one", start, 1, 0.0, {}, 1, 1, "    1. db1"},
      {"limit counts the starting placements", oneDone, 1, 0.0, {}, 1, 0, ""},
      {"a starting placement numbers the next line 2", oneDone, 3, 0.0, {}, 2, 1, "    2. web2"},
      {"score equal to the target", start, -1, start.tableScore, {}, 0, 0, ""},
      {"target just below the score", start, 1, start.tableScore - 1e-9, {}, 1, 1, "    1. db1"},
      {"earlier moves stay behind the new ones", start, -1, 0.0, {earlier}, 2, 3, "    1. db1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    auto [table, moves] = iterateDepth(true, alg, c.table, c.limit, 4, 6, c.before, c.target);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(table.tablePlacements.size(), c.placements);
    ASSERT_EQ(moves.size(), c.moves);
    // An empty expectation needs its own branch, since an empty prefix would match whatever was
    // printed.
    if (c.printed.empty()) {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(out.substr(0, c.printed.size()), c.printed);
    }
    if (!c.before.empty()) {
      EXPECT_EQ(moves.back().pmCommands, std::vector<std::string>{"earlier"});
    }
  }
  // Newest first: the second move (web2) heads the list.
  EXPECT_EQ(fullMoves.front().pmInstance, full.tablePlacements.front().psInstance);
  EXPECT_EQ(fullMoves.back().pmInstance, full.tablePlacements.back().psInstance);
  EXPECT_NE(fullMoves.front().pmInstance, fullMoves.back().pmInstance);
}

}  // namespace
