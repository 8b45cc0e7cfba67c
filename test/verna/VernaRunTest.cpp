// The checker run end to end: every row of its flow table (human or machine-readable output,
// simulation on or off, a healthy cluster or one with problems), what each check counts, and the
// verdict as exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/Program.hpp"

namespace {

struct Case {
  const char* name;
  std::vector<std::string> args;
  const char* golden;  // test/data/verna/<golden>.out and .err
  int status;
};

TEST(VernaRun, GoldenOutputs) {
  ::setenv("TZ", "UTC0", 1);
  const std::string src = std::string(MIRDEX_TEST_DATA) + "/../../";
  const std::string healthy = src + "examples/small-drbd.state";
  const std::string checks = std::string(MIRDEX_TEST_DATA) + "/verna/checks.state";
  const std::string empty = std::string(MIRDEX_TEST_DATA) + "/verna/empty.state";
  const std::vector<Case> cases = {
      // The six rows of the flow table.
      {"healthy cluster", {"-t", healthy}, "healthy", 0},
      {"problems, simulated rebalance", {"-t", checks}, "problems", 1},
      {"problems, no simulation", {"-t", checks, "--no-simulation"}, "problems-nosim", 0},
      {"healthy cluster, machine-readable", {"-t", healthy, "--machine-readable"}, "healthy-mr", 0},
      {"problems, machine-readable", {"-t", checks, "--machine-readable"}, "problems-mr", 1},
      {"problems, machine-readable, no simulation",
       {"-t", checks, "--machine-readable", "--no-simulation"},
       "problems-mr-nosim",
       0},
      // Verbosity, capacity checks, round limit and arguments.
      {"quiet run still gives the verdict as status", {"-t", checks, "-q"}, "problems-quiet", 1},
      {"no capacity checks", {"-t", checks, "--no-capacity-checks", "--machine-readable"}, "no-capacity", 1},
      {"no move allowed", {"-t", checks, "-l", "0", "--machine-readable"}, "no-moves", 1},
      {"an offline node marked on the command line", {"-t", healthy, "-O", "node4"}, "offline-option", 1},
      {"no node in any group", {"-t", empty, "--machine-readable"}, "empty-mr", 0},
      {"positional argument", {"-t", healthy, "extra"}, "positional", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = mirdex_test::runRole("verna", c.args, src);
    const std::string base = std::string(MIRDEX_TEST_DATA) + "/verna/" + c.golden;
    EXPECT_EQ(r.out, mirdex_test::readFile(base + ".out"));
    EXPECT_EQ(r.err, mirdex_test::readFile(base + ".err"));
    EXPECT_EQ(r.status, c.status);
  }
}

}  // namespace
