// The balancer run end to end on small state files: what an operator sees on both streams and the
// exit status.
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
  const char* golden;  // test/data/levro/<golden>.out and .err
  int status;
};

TEST(LevroRun, GoldenOutputs) {
  ::setenv("TZ", "UTC0", 1);
  const std::string src = std::string(MIRDEX_TEST_DATA) + "/../../";
  const std::string example = src + "examples/small-drbd.state";
  const std::string balanced = std::string(MIRDEX_TEST_DATA) + "/levro/balanced.state";
  const std::vector<Case> cases = {
      {"plan with command listing", {"-t", example, "-C"}, "plan", 0},
      {"plan, verbose", {"-t", example, "-v", "-v", "-v", "-v"}, "plan-verbose", 0},
      {"plan, quiet, one round", {"-t", example, "-q", "-l", "1"}, "plan-quiet", 0},
      {"first job set only", {"-t", example, "--first-job-group", "-C"}, "first-group", 0},
      {"balanced placement finds no move", {"-t", balanced}, "balanced", 0},
      {"evacuation of an offline node that holds only secondaries",
       {"-t", std::string(MIRDEX_TEST_DATA) + "/levro/node4-offline.state", "--evac-mode"}, "evac-secondaries", 0},
      {"minimum score above the possible gain", {"-t", example, "-e", "7"}, "well-balanced", 0},
      {"minimum score lifts the target score", {"-t", example, "-e", "5"}, "min-score-target", 0},
      {"unknown node group", {"-t", example, "-G", "nosuch"}, "unknown-group", 1},
      {"positional argument", {"-t", example, "extra"}, "positional", 1},
      {"executing jobs", {"-t", example, "-X"}, "exec", 1},
      // Tied candidates whose estimates lie within their errors of each other: a block of targets
      // is searched unless even its lowest possible score lies above the best (from move 10).
      {"plan among near ties", {"-t", std::string(MIRDEX_TEST_DATA) + "/balance/ties-block-floor.state", "-C"},
       "ties-block-floor", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = mirdex_test::runRole("levro", c.args, src);
    const std::string base = std::string(MIRDEX_TEST_DATA) + "/levro/" + c.golden;
    EXPECT_EQ(r.out, mirdex_test::readFile(base + ".out"));
    EXPECT_EQ(r.err, mirdex_test::readFile(base + ".err"));
    EXPECT_EQ(r.status, c.status);
  }
}

}  // namespace
