// medix end to end: the built program reads its cluster from the project's LUXI server on a socket
// file, whose handler keeps the instances' tags as the submitted tag jobs change them, so that one
// run settles what an earlier one started.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "../support/CannedCluster.hpp"
#include "../support/LuxiServer.hpp"
#include "../support/Program.hpp"
#include "Corvel/OpCodes.hpp"
#include "Corvel/Path.hpp"

using namespace corvel;

namespace {

// Encoding as JSON also escapes quotes and backslashes, so a tag can be pasted into a row as it
// is.
std::string quoted(const std::string& s) { return encodeJSON(JSValue::string(s)); }

struct FixtureInstance {
  // An empty snode means that the instance has no secondary node.
  std::string name, pnode, snode, dt;
  std::vector<std::string> tags;
};

const std::string kEnabled = "corvel:watcher:autorepair:";

// n2 is offline. app1 is broken but has no policy; db1's repair from an earlier run (job 5) has
// succeeded, and it is still broken; hold1's repairs are suspended; ok1 is fine; web1 may only
// migrate but needs a failover.
std::vector<FixtureInstance> fixtureInstances() {
  // Job 5 lies below 40, the first id handed out in the tests that submit jobs, so it cannot clash
  // with a job of theirs.
  return {
      {"app1", "n2", "", "plain", {}},
      {"db1", "n1", "n2", "drbd",
       {kEnabled + "reinstall", "corvel:watcher:autorepair:pending:fix-storage:uuid-old:1700000000:5"}},
      {"hold1", "n2", "n3", "drbd", {"corvel:watcher:autorepair:suspend", kEnabled + "reinstall"}},
      {"ok1", "n3", "n4", "drbd", {kEnabled + "reinstall"}},
      {"web1", "n2", "n1", "drbd", {kEnabled + "migrate"}},
  };
}

std::string nodesAnswer() {
  std::vector<std::string> rows;
  // The last argument marks a node offline. Being offline, n2 breaks the four instances that use
  // it and leaves ok1, on n3 and n4, alone.
  for (int i = 1; i <= 4; ++i) rows.push_back(mirdex_test::cannedNodeRow("n" + std::to_string(i), "20000", "300000", i == 2));
  return mirdex_test::cannedAnswer(rows);
}

std::string instancesAnswer(const std::map<std::string, std::vector<std::string>>& tags) {
  std::vector<std::string> rows;
  for (const auto& i : fixtureInstances()) {
    std::string t;
    // at() throws for an unknown name, so the map must hold an entry for each fixture instance,
    // also for one without tags.
    for (const auto& tag : tags.at(i.name)) t += (t.empty() ? "" : ",") + quoted(tag);
    rows.push_back(mirdex_test::cannedInstanceRow(i.name, "1024", "512", i.pnode,
                                                  i.snode.empty() ? "[]" : "[" + quoted(i.snode) + "]", "[" + t + "]",
                                                  i.dt, "[1024]"));
  }
  return mirdex_test::cannedAnswer(rows);
}

// The instances' tags: the fixture's, changed by every tag job submitted so far.
std::map<std::string, std::vector<std::string>> currentTags(const mirdex_test::LuxiTestServer& server) {
  // The tags are worked out anew from the fixture and the submissions on each call, so there is no
  // second copy of the state to keep in step.
  std::map<std::string, std::vector<std::string>> tags;
  for (const auto& i : fixtureInstances()) tags[i.name] = i.tags;
  for (const auto& jobs : server.submissions())
    for (const auto& job : jobs)
      for (const auto& m : job) {
        if (const auto* set = std::get_if<OpTagsSet>(&m.metaOpCode)) {
          auto& t = tags[set->opTagsGetName.value()];
          // Tags are appended in the order submitted and without a check for duplicates; a later
          // deletion removes all equal copies.
          t.insert(t.end(), set->opTagsList.begin(), set->opTagsList.end());
        } else if (const auto* del = std::get_if<OpTagsDel>(&m.metaOpCode)) {
          auto& t = tags[del->opTagsGetName.value()];
          for (const auto& gone : del->opTagsList) std::erase(t, gone);
        }
      }
  return tags;
}

void serveCluster(mirdex_test::LuxiTestServer& server, bool withInstances = true) {
  const JSValue nodes = parseJSON(nodesAnswer()).value();
  const JSValue groups = mirdex_test::cannedGroups();
  const JSValue info = mirdex_test::cannedInfo();
  // The fixed answers are captured by value, as the handler outlives this function. The server is
  // captured by reference, because the instances' answer depends on what has been submitted by the
  // time of the query.
  server.answerOthers([=, &server](const LuxiOp& op) -> std::optional<LuxiResult<JSValue>> {
    if (std::holds_alternative<luxi::QueryClusterInfo>(op)) return LuxiResult<JSValue>::ok(info);
    if (auto* q = std::get_if<luxi::Query>(&op)) {
      const std::string kind = encodeJSON(showJSON(q->argWhat));
      if (kind == "\"instance\"")
        return LuxiResult<JSValue>::ok(
            parseJSON(withInstances ? instancesAnswer(currentTags(server)) : "{\"fields\": [], \"data\": []}").value());
      // A query for anything but instances and nodes gets the groups.
      return LuxiResult<JSValue>::ok(kind == "\"node\"" ? nodes : groups);
    }
    return std::nullopt;
  });
}

// Fresh UUIDs, clock times in tags and reason timestamps vary from run to run.
std::string normalise(std::string text) {
  // The UUID is replaced together with the time field after it, while the job ids that follow stay
  // in the text and are compared.
  text = std::regex_replace(text, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}:[0-9]+"),
                            "UUID:TIME");
  // "uuid-old" does not have the form matched above, so its result tag needs a rule of its own.
  // Its pending tag keeps 1700000000, which comes from the fixture and does not vary.
  text = std::regex_replace(text, std::regex("uuid-old:[0-9]+:(success|failure)"), "uuid-old:TIME:$1");
  // Just the number in a reason entry goes: ["medix","text",100250000000] becomes
  // ["medix","text",T].
  return std::regex_replace(text, std::regex("(\"medix\",\"[^\"]*\",)[0-9]+\\]"), "$1T]");
}

std::string jobsText(const mirdex_test::LuxiTestServer& server, std::size_t from) {
  std::string out;
  const auto subs = server.submissions();
  for (std::size_t i = from; i < subs.size(); ++i) out += encodeJSON(showJSON(subs[i])) + "\n";
  return normalise(out);
}

void compareGolden(const std::string& name, const std::string& got) {
  const std::string path = std::string(MIRDEX_TEST_DATA) + "/medix/" + name;
  // With the variable set, to whatever value, the file is rewritten and then compared with itself,
  // so the test passes and the new text has to be read by a person. The temporary stream is closed
  // at the end of the statement, before the file is read back.
  if (std::getenv("MIRDEX_WRITE_GOLDEN")) std::ofstream(path) << got;
  EXPECT_EQ(got, mirdex_test::readFile(path)) << name;
}

}  // namespace

TEST(MedixRun, ThreeRunsSettleWhatEarlierRunsStarted) {
  mirdex_test::TempDir dir;
  // Ids start at 40. Settling job 5 takes 40 for the new tag and 41 for removing the old one, so
  // the repair that follows gets 42.
  mirdex_test::LuxiTestServer server(dir / "query.sock", 40);
  serveCluster(server);
  // Job 42 will be db1's new repair: running at the second run, failed at the third.
  server.script(42, {JobStatus::JOB_STATUS_RUNNING, JobStatus::JOB_STATUS_ERROR});
  const std::vector<std::string> args = {"--luxi=" + (dir / "query.sock")};
  std::string all;
  // Counts the submissions already printed, so that each run's section lists its own jobs alone.
  std::size_t seen = 0;
  for (int run = 1; run <= 3; ++run) {
    const auto r = mirdex_test::runRole("medix", args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // The loader's warnings about the fixture's round figures go to standard error.
    all += "== run " + std::to_string(run) + " output\n" + normalise(r.out) + "== run " + std::to_string(run) +
           " errors\n" + r.err + "== run " + std::to_string(run) + " jobs\n" + jobsText(server, seen);
    // Moved on after the text is built; the next run then starts behind these jobs.
    seen = server.submissions().size();
  }
  compareGolden("three-runs.golden", all);
}

TEST(MedixRun, DryRunSubmitsNothing) {
  mirdex_test::TempDir dir;
  mirdex_test::LuxiTestServer server(dir / "query.sock", 40);
  serveCluster(server);
  const auto r = mirdex_test::runRole("medix", {"--luxi=" + (dir / "query.sock"), "--dry-run", "--job-delay", "0"},
                                      dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(server.submissions().empty());
  // Rules out the call itself, not just a recorded submission.
  for (const auto& name : server.callNames()) EXPECT_NE(name, "SubmitManyJobs");
  compareGolden("dry-run.golden", normalise(r.out));
}

TEST(MedixRun, EmptyCluster) {
  mirdex_test::TempDir dir;
  mirdex_test::LuxiTestServer server(dir / "query.sock");
  serveCluster(server, false);
  const auto r = mirdex_test::runRole("medix", {"--luxi=" + (dir / "query.sock")}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // The heading is printed even when there is no status to count.
  EXPECT_EQ(r.out, "---------------------\nInstance status count\n---------------------\n");
  EXPECT_TRUE(server.submissions().empty());
}

TEST(MedixRun, DefaultSocketUnderTheRootPrefix) {
  mirdex_test::TempDir dir;
  const char* old = std::getenv("CORVEL_ROOTDIR");
  // Copied into a string, because the pointer from getenv may no longer be valid after setenv.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("CORVEL_ROOTDIR", dir.path().c_str(), 1);
  // Asked for after the variable is set, so the path lies in the temporary directory and not in
  // the real installation.
  const std::string socket = defaultQuerySocket();
  // The server can create its socket file but needs the directories above it.
  std::filesystem::create_directories(std::filesystem::path(socket).parent_path());
  {
    mirdex_test::LuxiTestServer server(socket);
    serveCluster(server, false);
    const auto r = mirdex_test::runRole("medix", {}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "---------------------\nInstance status count\n---------------------\n");
    // Shows that the program found this server without being given --luxi.
    EXPECT_FALSE(server.calls().empty());
  }
  // The environment belongs to the whole test process, so an earlier value is put back and a
  // missing one is made missing again.
  if (saved)
    ::setenv("CORVEL_ROOTDIR", saved->c_str(), 1);
  else
    ::unsetenv("CORVEL_ROOTDIR");
}

TEST(MedixRun, Failures) {
  mirdex_test::TempDir dir;
  {
    // A working server is there on purpose: the run must fail on the extra argument before it
    // connects.
    mirdex_test::LuxiTestServer server(dir / "query.sock");
    serveCluster(server);
    const auto r = mirdex_test::runRole("medix", {"--luxi=" + (dir / "query.sock"), "extra"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: this program doesn't take any arguments.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(server.calls().empty()) << "the socket is not contacted";
  }
  // No server listens here. The wording of the error is left open, but it must go to standard
  // error and leave standard output empty.
  const auto r = mirdex_test::runRole("medix", {"--luxi=" + (dir / "nothing.sock")}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err, "");
  EXPECT_EQ(r.out, "");
}
