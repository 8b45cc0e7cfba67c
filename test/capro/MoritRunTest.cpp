// The information printer run end to end on small state files: both streams and the exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/Program.hpp"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  const char* golden;  // test/data/morit/<golden>.out and .err
  int status;
};

TEST(MoritRun, GoldenOutputs) {
  const std::string src = std::string(MIRDEX_TEST_DATA) + "/../../";
  const std::string data = "test/data/morit/";
  const std::vector<Case> cases = {
      {"two groups, offline and unknown nodes", {"-t", "examples/mixed.state"}, "mixed", 0},
      {"split instance, bad nodes, a group without nodes, verbose",
       {"-t", data + "split.state", "-v", "-v"},
       "split-verbose",
       0},
      {"quiet with an offline node and both listings",
       {"-t", data + "split.state", "-q", "-O", "n1", "-p", "--print-instances"},
       "split-quiet-listings",
       0},
      {"no instances, verbose", {"-t", data + "empty.state", "-v"}, "empty-verbose", 0},
      {"no instances", {"-t", data + "empty.state"}, "empty", 0},
      {"singular words", {"-t", data + "single.state", "-v"}, "single", 0},
      {"unknown offline node", {"-t", data + "split.state", "-O", "nosuch"}, "unknown-offline", 1},
      {"positional argument", {"-t", data + "split.state", "extra"}, "positional", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = mirdex_test::runRole("morit", c.args, src);
    const std::string base = std::string(MIRDEX_TEST_DATA) + "/morit/" + c.golden;
    EXPECT_EQ(r.out, slurp(base + ".out"));
    EXPECT_EQ(r.err, slurp(base + ".err"));
    EXPECT_EQ(r.status, c.status);
  }
}

}  // namespace
