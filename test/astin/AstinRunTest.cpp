// The allocator plug-in run end to end: one JSON answer per request kind on standard output,
// everything else on standard error, argument errors, the request on standard input, listings and
// saved states, a cluster loaded from a state file, and the dedicated-cluster allocator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/Program.hpp"

namespace {

const std::string kSrc = std::string(MIRDEX_TEST_DATA) + "/../../";
const std::string kData = std::string(MIRDEX_TEST_DATA) + "/astin/";

std::string request(const std::string& kind) { return kSrc + "examples/ialloc/" + kind + ".json"; }

struct Case {
  const char* name;
  std::vector<std::string> args;
  const char* golden;  // test/data/astin/<golden>.out and .err
  int status;
};

void expectGolden(const Case& c, const mirdex_test::Outcome& r) {
  EXPECT_EQ(r.out, mirdex_test::readFile(kData + c.golden + ".out"));
  EXPECT_EQ(r.err, mirdex_test::readFile(kData + c.golden + ".err"));
  EXPECT_EQ(r.status, c.status);
}

TEST(AstinRun, OneAnswerPerRequestKind) {
  const std::vector<Case> cases = {
      {"allocate", {request("allocate")}, "allocate", 0},
      {"allocate-secondary", {request("allocate-secondary")}, "allocate-secondary", 0},
      {"relocate", {request("relocate")}, "relocate", 0},
      {"node-evacuate", {request("node-evacuate")}, "node-evacuate", 0},
      {"change-group", {request("change-group")}, "change-group", 0},
      {"multi-allocate", {request("multi-allocate")}, "multi-allocate", 0},
      {"dedicated cluster", {request("dedicated-allocate")}, "dedicated-allocate", 0},
      // The same cluster with a spare node in the first group, so that these requests succeed.
      {"relocate to a spare node", {kData + "relocate-spare.json"}, "relocate-spare", 0},
      {"node-evacuate to a spare node", {kData + "node-evacuate-spare.json"}, "node-evacuate-spare", 0},
      {"multi-allocate, one placed and one not", {kData + "multi-allocate-spare.json"}, "multi-allocate-spare", 0},
      // The evacuated secondary is no candidate: app1 finds no pair, though node5 still has room.
      {"node-evacuate all with a node too small", {kData + "node-evacuate-all.json"}, "node-evacuate-all", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectGolden(c, mirdex_test::runRole("astin", c.args, kSrc));
  }
}

TEST(AstinRun, OptionsAndErrors) {
  const std::string example = kSrc + "examples/small-drbd.state";
  const std::vector<Case> cases = {
      {"no argument", {}, "no-argument", 1},
      {"two arguments", {request("allocate"), request("relocate")}, "two-arguments", 1},
      {"malformed request", {kData + "malformed.json"}, "malformed", 1},
      {"verbose: the request and the dedicated notice", {"-v", request("dedicated-allocate")}, "dedicated-verbose", 0},
      {"verbose twice: the cluster data after the request", {"-v", "-v", request("dedicated-allocate")},
       "dedicated-verbose2", 0},
      {"monitoring asked for but ignored", {"--mond", "--ignore-dynu", request("allocate")}, "allocate", 0},
      {"node listings before and after", {request("allocate"), "-p"}, "allocate-listing", 0},
      {"restricted to nodes", {"--restrict-allocation-to=node2.example.com,node4.example.com", request("allocate")},
       "allocate-restricted", 0},
      {"cluster from a state file", {"-t", example, request("relocate")}, "relocate-state-file", 0},
      {"a node named twice", {kData + "relocate-repeated-node.json"}, "relocate-repeated-node", 1},
      {"request indices that name other objects in the state file", {"-t", example, request("change-group")},
       "change-group-state-file", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectGolden(c, mirdex_test::runRole("astin", c.args, kSrc));
  }
}

TEST(AstinRun, RequestOnStandardInput) {
  const auto r = mirdex_test::runRole("astin", {"-"}, kSrc, request("allocate"));
  expectGolden({"standard input", {}, "allocate", 0}, r);
}

TEST(AstinRun, SavedStatesBeforeAndAfter) {
  mirdex_test::TempDir dir;
  const auto r = mirdex_test::runRole("astin", {"-S", "state", request("allocate")}, dir.path());
  expectGolden({"saved states", {}, "allocate-save", 0}, r);
  EXPECT_EQ(mirdex_test::readFile(dir / "state.pre-ialloc"), mirdex_test::readFile(kData + "allocate.pre-ialloc"));
  EXPECT_EQ(mirdex_test::readFile(dir / "state.post-ialloc"), mirdex_test::readFile(kData + "allocate.post-ialloc"));
}

TEST(AstinRun, AllocationIntoANamedGroupKeepsTheWholeCluster) {
  mirdex_test::TempDir dir;
  const auto r = mirdex_test::runRole("astin", {"-S", "state", "-p", kData + "allocate-group.json"}, dir.path());
  expectGolden({"named group", {}, "allocate-group", 0}, r);
  EXPECT_EQ(mirdex_test::readFile(dir / "state.post-ialloc"), mirdex_test::readFile(kData + "allocate-group.post-ialloc"));
}

// Placements into a named group whose instance list has gaps, so that a placement's index is an
// existing instance's: the N+1 test judges the node listing that record with the placed instance
// in its stead. Good placements (a multi-allocate of two, and one allocate) placed; placements
// that leave the group unable to survive the loss of a node, refused.
TEST(AstinRun, GroupPlacementsReplacingARecordJudgedByTheirNodes) {
  const std::vector<Case> cases = {
      {"multi-allocate, both placed", {kData + "group-refuses.json"}, "group-refuses", 0},
      {"allocate placed", {kData + "group-refuses-one.json"}, "group-refuses-one", 0},
      {"allocate refused", {kData + "group-accepts.json"}, "group-accepts", 0},
      {"multi-allocate of many, some refused", {kData + "group-accepts-many.json"}, "group-accepts-many", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectGolden(c, mirdex_test::runRole("astin", c.args, kSrc));
  }
}

}  // namespace
