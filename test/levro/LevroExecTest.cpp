// levro -X end to end: the program reads its cluster from the project's LUXI server on a socket
// file and submits its plan there, set by set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../support/LuxiServer.hpp"
#include "../support/Program.hpp"

using namespace corvel;

namespace {

std::string cell(const std::string& v) { return "[0, " + v + "]"; }

// Four equal nodes; every instance has its primary on n1 and its secondary on n2.
std::string nodesAnswer() {
  std::string rows;
  for (int i = 1; i <= 4; ++i) {
    const bool loaded = i <= 2;
    const std::string mfree = i == 1 ? "15360" : "31744";
    const std::string dfree = loaded ? "368640" : "409600";
    rows += std::string(i > 1 ? "," : "") + "[" + cell("\"n" + std::to_string(i) + "\"") + "," + cell("32768") + "," +
            cell("1024") + "," + cell(mfree) + "," + cell("409600") + "," + cell(dfree) + "," + cell("8") + "," +
            cell("1") + "," + cell("false") + "," + cell("false") + "," + cell("true") + "," + cell("2") + "," +
            cell("\"uuid-g1\"") + "," + cell("[]") + "," + cell("false") + "," + cell("0") + "," + cell("2") + "," +
            cell("1.0") + "]";
  }
  return "{\"fields\": [], \"data\": [" + rows + "]}";
}

std::string instancesAnswer() {
  std::string rows;
  for (int i = 1; i <= 4; ++i)
    rows += std::string(i > 1 ? "," : "") + "[" + cell("\"i" + std::to_string(i) + "\"") + "," + cell("10240") + "," +
            cell("4096") + "," + cell("1") + "," + cell("\"running\"") + "," + cell("\"n1\"") + "," +
            cell("[\"n2\"]") + "," + cell("[]") + "," + cell("true") + "," + cell("\"drbd\"") + "," + cell("1") +
            "," + cell("[10240]") + "," + cell("[null]") + "," + cell("false") + "]";
  return "{\"fields\": [], \"data\": [" + rows + "]}";
}

std::string fixture(const std::string& name) {
  return mirdex_test::readFile(std::string(MIRDEX_TEST_DATA) + "/remote/luxi/" + name);
}

// Serves the cluster above to the program's queries.
void serveCluster(mirdex_test::LuxiTestServer& server) {
  const JSValue nodes = parseJSON(nodesAnswer()).value();
  const JSValue instances = parseJSON(instancesAnswer()).value();
  const JSValue groups = parseJSON(fixture("groups.json")).value();
  JSValue info = parseJSON(fixture("info.json")).value();
  info = parseJSON(encodeJSON(info).replace(encodeJSON(info).find("node1.example.com"), 17, "n1")).value();
  server.answerOthers([=](const LuxiOp& op) -> std::optional<LuxiResult<JSValue>> {
    if (std::holds_alternative<luxi::QueryClusterInfo>(op)) return LuxiResult<JSValue>::ok(info);
    if (auto* q = std::get_if<luxi::Query>(&op)) {
      const std::string kind = encodeJSON(showJSON(q->argWhat));
      return LuxiResult<JSValue>::ok(kind == "\"node\"" ? nodes : kind == "\"instance\"" ? instances : groups);
    }
    return std::nullopt;
  });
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
