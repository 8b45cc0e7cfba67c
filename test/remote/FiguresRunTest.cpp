// The roles that read a live cluster end with the loader's refusal when a figure of the cluster
// is beyond the range that keeps the sums over the cluster exact.
#include <gtest/gtest.h>

#include "../support/CannedCluster.hpp"
#include "../support/Program.hpp"

namespace corvel::mirdex::figures_run_test {
namespace {

// The figure is the largest signed 64-bit integer. The text starts at the node, because the part
// before it differs: each role puts its own failure wording and the source in front.
const std::string kFreeMemory =
    "node 'n1': free memory 9223372036854775807 is outside the accepted range -68719476736 to 68719476736";

TEST(FiguresRun, QuerySocketRoles) {
  mirdex_test::TempDir dir;
  mirdex_test::LuxiTestServer server(dir / "query.sock");
  const std::string huge = "9223372036854775807";
  // Only n1 carries the huge figure and n2 is ordinary, so a single bad node has to be enough to
  // refuse the whole cluster.
  const std::string nodes = mirdex_test::cannedAnswer(
      {mirdex_test::cannedNodeRow("n1", huge, "300000"), mirdex_test::cannedNodeRow("n2", "20000", "300000")});
  const std::string instances = mirdex_test::cannedAnswer(
      {mirdex_test::cannedInstanceRow("i1", "1024", "512", "n1", R"(["n2"])", "[]", "drbd", "[512]")});
  mirdex_test::serveCannedCluster(server, nodes, instances);
  const std::string socket = "--luxi=" + (dir / "query.sock");
  const std::string loadFailure = "Error: failed to load data, aborting: query socket: " + kFreeMemory + "\n";
  struct Case {
    std::string role;
    int status;
    std::string out, err;
  };
  // The first three roles stop with status 1, nothing on standard output and the message on the
  // error stream. The scanner treats the failure as that of one cluster: header and error block go
  // to standard output, the error stream stays empty and the status is 2.
  const Case cases[] = {
      {"medix", 1, "", loadFailure},
      {"levro", 1, "", loadFailure},
      {"crampel", 1, "", loadFailure},
      {"dupel", 2,
       "Name  Nodes  Inst BNode BInst  t_mem  f_mem t_disk f_disk      Score\n\nError for LOCAL: failed to load data. "
       "Details:\nquery socket: " + kFreeMemory + "\n",
       ""},
  };
  for (const auto& c : cases) {
    auto r = mirdex_test::runRole(c.role, {socket}, dir.path());
    EXPECT_EQ(r.status, c.status) << c.role;
    EXPECT_EQ(r.out, c.out) << c.role;
    EXPECT_EQ(r.err, c.err) << c.role;
  }
}

TEST(FiguresRun, ScannerOverSavedRemoteReplies) {
  mirdex_test::TempDir dir;
  const std::string fixture = std::string(MIRDEX_TEST_DATA) + "/remote/rapi/";
  // The node reply is left out of this list because it is changed before it is written.
  for (const char* f : {"groups.json", "instances.json", "info.json"})
    mirdex_test::writeFile(dir / std::string("dump/") + f, mirdex_test::readFile(fixture + f));
  std::string nodes = mirdex_test::readFile(fixture + "nodes.json");
  // The 14 characters replaced are exactly the text searched for, and only its first occurrence
  // changes. If the saved reply no longer held that text, replace() would throw on npos, so the
  // test cannot go on with unchanged data.
  nodes.replace(nodes.find("\"mfree\": 20480"), 14, "\"mfree\": 9223372036854775807");
  mirdex_test::writeFile(dir / "dump/nodes.json", nodes);
  auto r = mirdex_test::runRole("dupel", {"--no-headers", "file://dump"}, dir.path());
  EXPECT_EQ(r.status, 2);
  // The same range applies to saved replies, but the source is now called the remote interface.
  // The leading empty line belongs to the error block and stays without headers.
  EXPECT_EQ(r.out,
            "\nError for file://dump: failed to load data. Details:\nremote interface: node 'node1.example.com': free "
            "memory 9223372036854775807 is outside the accepted range -68719476736 to 68719476736\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace corvel::mirdex::figures_run_test
