// levro -X end to end: the program reads its cluster from the project's LUXI server on a socket
// file and submits its plan there, set by set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../support/CannedCluster.hpp"
#include "../support/LuxiServer.hpp"
#include "../support/Program.hpp"

using namespace corvel;

namespace {

// Four equal nodes; every instance has its primary on n1 and its secondary on n2.
std::string nodesAnswer() {
  std::vector<std::string> rows;
  for (int i = 1; i <= 4; ++i)
    rows.push_back(mirdex_test::cannedNodeRow("n" + std::to_string(i), i == 1 ? "15360" : "31744",
                                              i <= 2 ? "368640" : "409600"));
  return mirdex_test::cannedAnswer(rows);
}

std::string instancesAnswer() {
  std::vector<std::string> rows;
  for (int i = 1; i <= 4; ++i)
    rows.push_back(mirdex_test::cannedInstanceRow("i" + std::to_string(i), "10240", "4096", "n1", "[\"n2\"]", "[]",
                                                  "drbd", "[10240]"));
  return mirdex_test::cannedAnswer(rows);
}

// Serves the cluster above to the program's queries.
void serveCluster(mirdex_test::LuxiTestServer& server) {
  mirdex_test::serveCannedCluster(server, nodesAnswer(), instancesAnswer());
}

// Every submitted opcode with its reason timestamp replaced by T, as one JSON text per job set.
std::vector<std::string> submitted(const mirdex_test::LuxiTestServer& server, std::string& stamp) {
  std::vector<std::string> out;
  for (const auto& jobs : server.submissions()) {
    std::string text = encodeJSON(showJSON(jobs));
    const std::string key = "\"levro (corvel) version v3.1.2 called\",";
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
      at += key.size();
      const std::size_t end = text.find(']', at);
      const std::string t = text.substr(at, end - at);
      if (stamp.empty()) stamp = t;
      EXPECT_EQ(t, stamp) << "one timestamp for every opcode";
      text.replace(at, end - at, "T");
    }
    out.push_back(text);
  }
  return out;
}

}  // namespace

TEST(LevroExec, SubmitsThePlanSetBySet) {
  ::setenv("TZ", "UTC0", 1);
  mirdex_test::TempDir dir;
  mirdex_test::LuxiTestServer server(dir / "query.sock", 40);
  serveCluster(server);
  const auto r = mirdex_test::runRole("levro", {"--luxi=" + (dir / "query.sock"), "-X", "-C"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string stamp;
  const auto sets = submitted(server, stamp);
  ASSERT_FALSE(sets.empty()) << r.out;
  EXPECT_FALSE(stamp.empty());
  // Each set's ids are reported as they come back.
  std::string got;
  int64_t next = 40;
  for (const auto& jobs : server.submissions()) {
    std::string line = "Got job IDs ";
    for (std::size_t i = 0; i < jobs.size(); ++i) line += (i ? "," : "") + std::to_string(next++);
    got += line + "\n";
  }
  EXPECT_NE(r.out.find(got), std::string::npos) << r.out;
  // The opcodes: marked as coming from levro, normal priority, the moves of the printed plan.
  for (const auto& text : sets) {
    EXPECT_NE(text.find("\"comment\":\"rebalancing via levro (corvel) version v3.1.2\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"reason\":[[\"levro\",\"levro (corvel) version v3.1.2 called\",T]]"), std::string::npos);
    EXPECT_NE(text.find("\"priority\":0"), std::string::npos) << text;
  }
  std::string all;
  for (const auto& s : sets) all += s + "\n";
  const std::string golden = mirdex_test::readFile(std::string(MIRDEX_TEST_DATA) + "/levro/exec-luxi.jobs");
  EXPECT_EQ(all, golden);
}

TEST(LevroExec, PriorityReasonAndFailures) {
  mirdex_test::TempDir dir;
  mirdex_test::LuxiTestServer server(dir / "query.sock", 7);
  serveCluster(server);
  server.script(7, {JobStatus::JOB_STATUS_RUNNING, JobStatus::JOB_STATUS_ERROR});
  const auto r = mirdex_test::runRole(
      "levro", {"--luxi=" + (dir / "query.sock"), "-X", "--priority", "high", "--reason", "weekly"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: levro: Not all jobs completed successfully: [(JobId {fromJobId = 7},JOB_STATUS_ERROR)]\n"
                   "Aborting.\n\n");
  ASSERT_EQ(server.submissions().size(), 1u) << "no set after a failed one";
  const std::string text = encodeJSON(showJSON(server.submissions()[0]));
  EXPECT_NE(text.find("\"priority\":-10"), std::string::npos) << text;
  EXPECT_NE(text.find("[\"levro\",\"weekly\","), std::string::npos) << text;
}
