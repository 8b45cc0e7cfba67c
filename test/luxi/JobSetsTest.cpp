// Job submission, waiting and job-set runs against the project's own LUXI server on a socket file.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "../support/LuxiServer.hpp"
#include "../utils/TempDir.hpp"
#include "Corvel/Jobs.hpp"

using namespace corvel;
using corvel::testing::TempDir;
using mirdex_test::LuxiTestServer;

namespace {

using S = JobStatus;

OpCode migrate(const std::string& instance) {
  OpInstanceMigrate op;
  op.opInstanceName = instance;
  return op;
}

// Makes one job per name, each with a single opcode: {"a", "b"} gives two jobs, not one job of two
// opcodes.
luxi::Jobs jobsOf(std::initializer_list<const char*> instances) {
  luxi::Jobs out;
  for (const char* i : instances) out.push_back({wrapOpCode(migrate(i))});
  return out;
}

const Sleeper noPause = [](int64_t) {};

// The order of the members matters: the server's socket lies in the directory, so the directory
// must be built first and destroyed last. 17 is the first job ID handed out, and the IDs expected
// in the tests build on it.
struct Fixture {
  TempDir dir;
  LuxiTestServer server{dir.path() + "/query.sock", 17};
  Client connect() { return getLuxiClient(server.path()).value(); }
};

}  // namespace

TEST(JobSetsTest, SubmitAndWaitOverOneConnection) {
  Fixture f;
  // Each query uses up one scripted status, so job 18 needs three queries to finish. Job 17 has no
  // script and is expected to succeed.
  f.server.script(18, {S::JOB_STATUS_QUEUED, S::JOB_STATUS_RUNNING, S::JOB_STATUS_SUCCESS});
  Client c = f.connect();
  auto ids = submitJobs(jobsOf({"a", "b"}), c);
  ASSERT_TRUE(ids.isOk()) << ids.error();
  EXPECT_EQ(ids.value(), (std::vector<JobId>{JobId{17}, JobId{18}}));
  std::vector<int64_t> pauses;
  auto waited = waitForJobs(ids.value(), c, [&](int64_t us) { pauses.push_back(us); });
  ASSERT_TRUE(waited.isOk()) << waited.error();
  EXPECT_EQ(show(waited.value()),
            "[(JobId {fromJobId = 17},JOB_STATUS_SUCCESS),(JobId {fromJobId = 18},JOB_STATUS_SUCCESS)]");
  // One pause precedes each of the three queries, doubling from half a second.
  EXPECT_EQ(pauses, (std::vector<int64_t>{500000, 1000000, 2000000}));
  closeClient(c);
  ASSERT_EQ(f.server.submissions().size(), 1u);
  EXPECT_EQ(f.server.submissions()[0], jobsOf({"a", "b"}));
  EXPECT_EQ(f.server.callNames(), (std::vector<std::string>{"SubmitManyJobs", "QueryJobs", "QueryJobs", "QueryJobs"}));
}

TEST(JobSetsTest, WaitOkJudgesTheFinalStatuses) {
  Fixture f;
  // Job 17 is still running at the first query, so both queries ask about 19 too, and its single
  // scripted status has to hold for the second one.
  f.server.script(17, {S::JOB_STATUS_RUNNING, S::JOB_STATUS_ERROR});
  f.server.script(19, {S::JOB_STATUS_CANCELED});
  Client c = f.connect();
  // Job 18 succeeded and is therefore left out of the message.
  EXPECT_EQ(execJobsWaitOk(jobsOf({"a", "b", "c"}), c, noPause).error(),
            "The following jobs failed: 17=>error, 19=>canceled");
  EXPECT_TRUE(execJobsWaitOk(jobsOf({"d"}), c, noPause).isOk());
  // A refused submission is reported with the daemon's reason, and nothing is polled.
  f.server.refuseSubmission(2, "queue drained");
  const auto before = f.server.calls().size();
  // Submissions count from 0: a, b, c were number 0 and d number 1, so this is the refused number
  // 2.
  EXPECT_EQ(execJobsWaitOk(jobsOf({"e", "f"}), c, noPause).error(),
            "Job submission error: " + formatError(CorvelException::LuxiError("queue drained")));
  // The one extra call is the refused submission itself.
  EXPECT_EQ(f.server.calls().size(), before + 1);
  std::vector<JobId> seen;
  auto waited = execJobsWait(jobsOf({"g"}), [&](const std::vector<JobId>& ids) { seen = ids; }, c, noPause);
  ASSERT_TRUE(waited.isOk());
  // The refused jobs used up no IDs: d had 20, so g gets 21.
  EXPECT_EQ(seen, (std::vector<JobId>{JobId{21}}));
  closeClient(c);
}

TEST(JobSetsTest, TransportFailuresEndTheOperation) {
  TempDir dir;
  // Nothing listens on this path, so the run ends at the connection, and the error has to name the
  // socket.
  auto r = execWithCancel(wrapOpCode, dir.path() + "/absent.sock", {{{{migrate("a")}}, "one"}}, noPause);
  ASSERT_TRUE(r.isBad());
  EXPECT_NE(r.error().find("absent.sock"), std::string::npos) << r.error();
}

TEST(JobSetsTest, SetsRunOneAfterTheOther) {
  Fixture f;
  // Job 18 is the first job of the second set; its error must keep the third set from being
  // submitted.
  f.server.script(18, {S::JOB_STATUS_RUNNING, S::JOB_STATUS_ERROR});
  const std::vector<JobSet> sets = {
      {{{migrate("a")}}, "first"}, {{{migrate("b"), migrate("b")}, {migrate("c")}}, "second"}, {{{migrate("d")}}, "third"}};
  const Annotator annotate = [](const OpCode& op) { return setOpComment("from the test", wrapOpCode(op)); };
  ::testing::internal::CaptureStdout();
  auto r = execWithCancel(annotate, f.server.path(), sets, noPause);
  // The capture ends before the first ASSERT, which could otherwise return from the test with
  // stdout still redirected.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.isBad());
  EXPECT_EQ(r.error(), "Not all jobs completed successfully: [(JobId {fromJobId = 18},JOB_STATUS_ERROR)]\nAborting.\n");
  EXPECT_EQ(out, "Got job IDs 17\nGot job IDs 18,19\n");
  const auto subs = f.server.submissions();
  // Besides proving that the third set was not sent, this guards the indexing below.
  ASSERT_EQ(subs.size(), 2u);
  ASSERT_EQ(subs[1].size(), 2u);
  // The annotator has to reach both opcodes of a job, not just the first.
  EXPECT_EQ(subs[1][0], (luxi::Job{annotate(migrate("b")), annotate(migrate("b"))}));
  EXPECT_EQ(opComment(metaParams(subs[0][0][0])), std::optional<std::string>("from the test"));
}

TEST(JobSetsTest, InterruptStopsBetweenSets) {
  Fixture f;
  // The interrupt arrives while the first set is being submitted.
  f.server.onSubmit([](std::size_t n) {
    // The signal goes to this very process, so the run must have its handler in place before the
    // first submission; the default action of SIGINT would end the test.
    if (n == 0) ::kill(::getpid(), SIGINT);
  });
  // The quotes in the first name and the empty third set show up in the report as escaped quotes
  // and as [].
  const std::vector<JobSet> sets = {{{{migrate("a")}}, "first \"one\""}, {{{migrate("b")}}, "second"}, {{}, "third"}};
  ::testing::internal::CaptureStdout();
  auto r = execWithCancel(wrapOpCode, f.server.path(), sets, noPause);
  // The registration line comes from the signal watcher; give it a moment to be written.
  ::usleep(200000);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // An interrupt counts as a normal end: the first set is still waited for and the rest are only
  // reported.
  EXPECT_TRUE(r.isOk());
  EXPECT_EQ(f.server.submissions().size(), 1u);
  EXPECT_NE(out.find("Cancel request registered, will exit at the end of the current job set...\n"), std::string::npos)
      << out;
  const std::string report =
      "Got job IDs 17\n"
      "Exiting early due to user request, \n"
      "1jobset(s) submitted: \n"
      "[(\"first \\\"one\\\"\",[(17,JOB_STATUS_SUCCESS)])]\n"
      "2 jobset(s) not submitted:\n"
      "[(\"second\",[[" + show(migrate("b")) + "]]),(\"third\",[])]\n";
  std::string withoutLine = out;
  const std::string line = "Cancel request registered, will exit at the end of the current job set...\n";
  // The watcher's line can land anywhere among the others, so it is cut out before the exact
  // comparison. The check for npos is needed because the EXPECT above does not stop the test, and
  // erase would throw on that position.
  if (auto at = withoutLine.find(line); at != std::string::npos) withoutLine.erase(at, line.size());
  EXPECT_EQ(withoutLine, report);
}
