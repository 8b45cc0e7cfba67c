// The acting steps of the repair tool against the project's LUXI server in this process: recording
// states in tags, settling pending repairs, starting and refusing repairs.
#include <gtest/gtest.h>

#include "../support/LuxiServer.hpp"
#include "../support/Nginx.hpp"
#include "Corvel/JSON.hpp"
#include "Corvel/Mirdex/AutoRepair.hpp"
#include "Corvel/Mirdex/Program/Medix.hpp"
#include "Corvel/OpCodes.hpp"
#include "Corvel/Utils.hpp"

using namespace corvel;
using namespace corvel::mirdex;
using namespace corvel::mirdex::program::medix;

namespace {

using T = AutoRepairType;
using JS = JobStatus;

// A clock that moves on by one second per reading, starting at 100 s and 250000 us, and UUIDs
// "uuid-1", "uuid-2", ...; no pauses.
struct FakeWorld {
  // The counters are shared by all environments made from one world, so a world must outlive the
  // environments that point to it.
  int64_t ticks = 0, uuids = 0;
  MedixEnv env() {
    // The picoseconds are 250000 us and 123456 ps more, so a stamp that wrongly kept the part
    // below a microsecond would show. The first reading is 100 s, as ticks is raised afterwards.
    return MedixEnv{[this] { return ClockTime{100 + ticks++, 250000123456}; },
                    [this]() -> Result<std::string> { return Ok("uuid-" + std::to_string(++uuids)); },
                    [](int64_t) {}};
  }
};

// p and s are node indices, with -1 for no secondary. By default the policy allows reinstall, so
// that it does not stand in the way of a repair.
Instance inst(const std::string& name, int64_t p, int64_t s, DiskTemplate dt = DiskTemplate::DTDrbd8,
              AutoRepairPolicy policy = ArEnabled{T::ArReinstall}) {
  Instance i = create(name, 1024, 2048, {Disk{2048, 1}}, 1, InstanceStatus::Running, {}, true, p, s, dt, 1, {}, false);
  i.setArPolicy(policy);
  return i;
}

Node node(const std::string& name, bool offline) {
  return create(name, 4096, 512, 3000, 10000.0, 10000, 4.0, 1, offline, 1, 1, 0, false);
}

// Runs one step with a connection to a fresh server; collects standard output, the submitted jobs
// as JSON texts and, when the step ends the run, the exit status and standard error.
struct Step {
  // Declared before the server, so the directory exists when the socket is created and is removed
  // after the server is gone.
  mirdex_test::TempDir dir;
  std::unique_ptr<mirdex_test::LuxiTestServer> server;
  std::string out, err;
  int exitStatus = 0;
  // firstJob is the id of the first job submitted; the tests count on from it to know which job is
  // which.
  explicit Step(int64_t firstJob = 1) : server(new mirdex_test::LuxiTestServer(dir / "q.sock", firstJob)) {}

  template <class F>
  void run(F&& f) {
    Client c = getLuxiClient(server->path()).value();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // A step ends the run by throwing ExitRequest. Catching it here, before the captured output is
    // fetched, keeps what was printed up to that point; a step that returns leaves exitStatus at
    // 0.
    try {
      f(c);
    } catch (const ExitRequest& e) {
      exitStatus = e.status();
    }
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    closeClient(c);
  }
  // One text per submission. A submission is a list of jobs and a job a list of opcodes, hence the
  // "[[" at the start of a text.
  std::vector<std::string> jobs() const {
    std::vector<std::string> v;
    for (const auto& s : server->submissions()) v.push_back(encodeJSON(showJSON(s)));
    return v;
  }
};

// The delay of 10 seconds puts a delay opcode into repair jobs; tests that do not want it pass 0.
cli::Options opts(bool dryRun = false, std::optional<std::string> reason = std::nullopt, double delay = 10.0) {
  cli::Options o;
  o.optDryRun = dryRun;
  o.optReason = std::move(reason);
  o.optJobDelay = delay;
  return o;
}

// Ends in a comma, open for the timestamp that the test adds.
const std::string kReasonDefault = "[\"medix\",\"medix (corvel) version v3.1.2 called\",";
const std::string kComment = "\"comment\":\"automated repairs by medix (corvel) version v3.1.2\"";

std::string golden(const std::string& name) {
  return mirdex_test::readFile(std::string(MIRDEX_TEST_DATA) + "/medix/" + name);
}

}  // namespace

TEST(RecordRepairState, AddsThenDeletes) {
  const AutoRepairData done =
      withRepairTag(T::ArFailover, "u", ClockTime{5, 0}, {makeJobId(3).value()}, AutoRepairResult::ArSuccess);
  const std::string pend = "corvel:watcher:autorepair:pending:failover:u:1:3";
  // The quote in this tag shows that tags are printed and sent escaped, as \".
  const std::string old = "corvel:watcher:autorepair:result:fix-storage:v:0:success:\"2";
  // The last field lists the tags to remove, which may include tags other than the one being
  // replaced.
  const InstanceData d{inst("db1", 0, 1), ArHealthy{done}, {pend, old}};
  const std::string lines = ">>> Adding the following tag to db1:\n\"" + done.arTag +
                            "\"\n>>> Removing the following tags from db1:\n\"" + pend +
                            "\"\n\"corvel:watcher:autorepair:result:fix-storage:v:0:success:\\\"2\"\n";
  // A dry run prints the same lines and returns the same pair; it differs in submitting nothing.
  for (bool dry : {false, true}) {
    FakeWorld w;
    Step s;
    std::pair<Instance, AutoRepairStatus> got;
    s.run([&](const Client& c) { got = recordRepairState(opts(dry), c, d, w.env()); });
    EXPECT_EQ(s.out, lines);
    // Recording changes neither the state nor the instance; it hands both back for the caller to
    // carry on with.
    EXPECT_EQ(got.second, d.arState);
    EXPECT_EQ(got.first, d.arInstance);
    if (dry) {
      EXPECT_TRUE(s.jobs().empty());
      continue;
    }
    const auto jobs = s.jobs();
    // The new tag goes in before the old ones go out. A run that stops between the two leaves an
    // outdated record beside the current one, but never an instance without a record.
    ASSERT_EQ(jobs.size(), 2u);
    // 100 s and 250000 us: the picoseconds below a microsecond are dropped.
    const std::string reason = "\"reason\":[" + kReasonDefault + "100250000000]]";
    // The stamp counts nanoseconds: 100 s and 250000 us make 100000000000 + 250000000 =
    // 100250000000.
    EXPECT_EQ(jobs[0], "[[{\"priority\":0,\"depends\":null," + kComment + "," + reason +
                           ",\"OP_ID\":\"OP_TAGS_SET\",\"kind\":\"instance\",\"tags\":[\"" + done.arTag +
                           "\"],\"name\":\"db1\"}]]");
    EXPECT_NE(jobs[1].find("\"OP_ID\":\"OP_TAGS_DEL\",\"kind\":\"instance\",\"tags\":[\"" + pend +
                           "\",\"corvel:watcher:autorepair:result:fix-storage:v:0:success:\\\"2\"],\"name\":\"db1\""),
              std::string::npos)
        << jobs[1];
    EXPECT_NE(jobs[1].find(reason), std::string::npos) << "one clock reading for both jobs";
  }
}

TEST(RecordRepairState, NothingToRecordAndReason) {
  FakeWorld w;
  Step s;
  s.run([&](const Client& c) {
    // Healthy without a record and with no tags to remove: nothing is printed and no job is
    // submitted.
    recordRepairState(opts(), c, {inst("a", 0, 1), ArHealthy{}, {}}, w.env());
    // With tags to remove but no record to add, a single deletion job is submitted. The reason
    // given by the user replaces the default text.
    recordRepairState(opts(false, "weekly check"), c, {inst("a", 0, 1), ArHealthy{}, {"x"}}, w.env());
  });
  EXPECT_EQ(s.out, ">>> Removing the following tags from a:\n\"x\"\n");
  ASSERT_EQ(s.jobs().size(), 1u);
  EXPECT_NE(s.jobs()[0].find("[\"medix\",\"weekly check\","), std::string::npos) << s.jobs()[0];
}

TEST(RecordRepairState, FailedAddEndsTheRun) {
  FakeWorld w;
  Step s(7);
  // Recording waits for the tag job, so it polls past "running" and sees the error on the next
  // answer.
  s.server->script(7, {JS::JOB_STATUS_RUNNING, JS::JOB_STATUS_ERROR});
  const AutoRepairData p = withRepairTag(T::ArFailover, "u", ClockTime{5, 0}, {}, std::nullopt);
  s.run([&](const Client& c) { recordRepairState(opts(), c, {inst("a", 0, 1), ArPendingRepair{p}, {"x"}}, w.env()); });
  EXPECT_EQ(s.exitStatus, 1);
  EXPECT_EQ(s.err, "Error: The following jobs failed: 7=>error\n");
  EXPECT_EQ(s.jobs().size(), 1u) << "no deletion after a failed add";
}

TEST(RepairOpCode, TimestampAtMicrosecondResolution) {
  const OpCode op = OpTagsSet{TagKind::TagKindInstance, {"t"}, std::string("a")};
  const auto stamp = [&](ClockTime t) {
    return encodeJSON(showJSON(opReason(metaParams(prepareRepairOpCode(std::nullopt, t)(op)))));
  };
  // 999999 ps are less than one microsecond and vanish. In the next case 123456789012 ps are cut
  // to 123456 us, so the stamp is 1000000000 + 123456000 = 1123456000.
  EXPECT_EQ(stamp(ClockTime{1, 999999}), "[[\"medix\",\"medix (corvel) version v3.1.2 called\",1000000000]]");
  EXPECT_EQ(stamp(ClockTime{1, 123456789012}), "[[\"medix\",\"medix (corvel) version v3.1.2 called\",1123456000]]");
  // Beyond 64 bits of nanoseconds, still exact.
  EXPECT_EQ(stamp(ClockTime{INT64_MAX, 999999999999}),
            "[[\"medix\",\"medix (corvel) version v3.1.2 called\",9223372036854775807999999000]]");
  // A user's reason changes the reason entry but not the comment, and the wrapped opcode stays as
  // it was.
  const MetaOpCode m = prepareRepairOpCode("r", ClockTime{0, 0})(op);
  EXPECT_EQ(opComment(metaParams(m)), std::optional<std::string>("automated repairs by medix (corvel) version v3.1.2"));
  EXPECT_EQ(metaOpCode(m), op);
}

TEST(PendingRepairs, FinishedState) {
  const std::vector<JobId> two{makeJobId(4).value(), makeJobId(5).value()};
  const AutoRepairData p = withRepairTag(T::ArFixStorage, "u", ClockTime{1, 0}, two, std::nullopt);
  const ClockTime now{77, 5};
  // The finished record keeps type, UUID and jobs of the pending one but takes the time of the
  // check, so its tag differs from the pending tag in time as well as prefix.
  const auto success = AutoRepairStatus(ArHealthy{withRepairTag(T::ArFixStorage, "u", now, two, AutoRepairResult::ArSuccess)});
  const auto failure =
      AutoRepairStatus(ArFailedRepair{withRepairTag(T::ArFixStorage, "u", now, two, AutoRepairResult::ArFailure)});
  // Success needs a successful status for each job on record. One error, one cancelled job or a
  // missing answer makes the repair a failure.
  struct Case {
    std::vector<JS> statuses;
    AutoRepairStatus expected;
  } cases[] = {
      {{JS::JOB_STATUS_SUCCESS, JS::JOB_STATUS_SUCCESS}, success},
      {{JS::JOB_STATUS_SUCCESS, JS::JOB_STATUS_ERROR}, failure},
      {{JS::JOB_STATUS_CANCELED, JS::JOB_STATUS_SUCCESS}, failure},
      {{JS::JOB_STATUS_SUCCESS}, failure},  // an answer that misses a job proves nothing
      {{}, failure},
  };
  for (const auto& c : cases) EXPECT_EQ(finishedRepairState(now, p, c.statuses), c.expected) << show(c.statuses);
  // A record without jobs cannot show success either.
  const AutoRepairData none = withRepairTag(T::ArFixStorage, "u", ClockTime{1, 0}, {}, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<ArFailedRepair>(finishedRepairState(now, none, {})));
}

TEST(PendingRepairs, SettlesOnlyEndedRepairs) {
  const auto pendingOf = [](const std::string& uuid, int64_t job) {
    return withRepairTag(T::ArFailover, uuid, ClockTime{1, 0}, {makeJobId(job).value()}, std::nullopt);
  };
  const AutoRepairData done = withRepairTag(T::ArFailover, "h", ClockTime{0, 0}, {}, AutoRepairResult::ArSuccess);
  // Three kinds of record: repairs whose job is still going, one that is settled already, and
  // repairs whose job has ended. Job 3 has no script below and counts as successful.
  const std::vector<InstanceData> list = {
      {inst("run", 0, 1), ArPendingRepair{pendingOf("a", 1)}, {}},
      {inst("cancelling", 0, 1), ArPendingRepair{pendingOf("b", 2)}, {}},
      {inst("healthy", 0, 1), ArHealthy{done}, {}},
      {inst("ok", 0, 1), ArPendingRepair{pendingOf("c", 3)}, {"superseded"}},
      {inst("bad", 0, 1), ArPendingRepair{pendingOf("d", 4)}, {}},
  };
  FakeWorld w;
  // Tag jobs are numbered from 100, well away from the scripted jobs 1 to 4.
  Step s(100);
  s.server->script(1, {JS::JOB_STATUS_RUNNING});
  // A job being cancelled has not ended yet, so its repair stays pending; job 4, already
  // cancelled, settles as a failure.
  s.server->script(2, {JS::JOB_STATUS_CANCELING});
  s.server->script(4, {JS::JOB_STATUS_CANCELED});
  std::vector<InstanceData> got;
  s.run([&](const Client& c) { got = resolvePendingRepairs(opts(), c, list, w.env()); });
  ASSERT_EQ(got.size(), list.size());
  // An unfinished repair comes back unchanged, with its tags to remove, so a later run can check
  // it again.
  EXPECT_EQ(got[0], list[0]);
  EXPECT_EQ(got[1], list[1]);
  EXPECT_EQ(got[2], list[2]);
  // Clock readings: 100 and 101 (checks of the unfinished ones), 102 (check of "ok"), 103 (its
  // recording), 104 (check of "bad").
  const AutoRepairData okRec = withRepairTag(T::ArFailover, "c", ClockTime{102, 250000123456}, {makeJobId(3).value()},
                                             AutoRepairResult::ArSuccess);
  // The record has the time of the check, 102, and not of the recording, 103. The list of tags to
  // remove is empty, since they have just been removed.
  EXPECT_EQ(got[3], (InstanceData{list[3].arInstance, ArHealthy{okRec}, {}}));
  EXPECT_TRUE(std::holds_alternative<ArFailedRepair>(got[4].arState));
  // The pending tag is removed along with the superseded one although it was not in the list:
  // settling a repair adds the tag it replaces.
  EXPECT_EQ(s.out, "Moving ok from \"Pending repair\" to \"Healthy\"\n"
                   ">>> Adding the following tag to ok:\n\"" + okRec.arTag + "\"\n"
                   ">>> Removing the following tags from ok:\n\"" + pendingOf("c", 3).arTag + "\"\n\"superseded\"\n"
                   "Moving bad from \"Pending repair\" to \"Failure\"\n"
                   ">>> Adding the following tag to bad:\n\"corvel:watcher:autorepair:result:failover:d:104:failure:4\"\n"
                   ">>> Removing the following tags from bad:\n\"" + pendingOf("d", 4).arTag + "\"\n");
  // Two repairs settled, each with one job to add a tag and one to remove tags.
  EXPECT_EQ(s.jobs().size(), 4u);
  // No query for the healthy record; the queries come in list order.
  std::vector<std::string> queries;
  for (const auto& name : s.server->callNames())
    if (name == "QueryJobs") queries.push_back(name);
  EXPECT_EQ(queries.size(), 4u + 4u) << "four pending records plus one poll per tag job";
}

TEST(PendingRepairs, FailedQueryEndsTheRun) {
  FakeWorld w;
  Step s;
  s.server->answerOthers([](const LuxiOp&) { return std::nullopt; });
  const AutoRepairData p = withRepairTag(T::ArFailover, "u", ClockTime{1, 0}, {makeJobId(1).value()}, std::nullopt);
  // A status that is no status at all.
  s.server->script(1, {});
  s.run([&](const Client& c) {
    // With the connection closed beforehand, the query fails in transport and never gets to a job
    // status. Step closes the client once more afterwards, which does nothing.
    closeClient(c);
    resolvePendingRepairs(opts(), c, {{inst("a", 0, 1), ArPendingRepair{p}, {}}}, w.env());
  });
  EXPECT_EQ(s.exitStatus, 1);
  EXPECT_FALSE(s.err.empty());
  // rfind with position 0 looks at the start of the text alone, so this says that the text does
  // not begin with "Error: ".
  EXPECT_EQ(s.err.rfind("Error: ", 0), std::string::npos) << "a transport failure keeps its own text: " << s.err;
}

TEST(RepairJobs, OpcodesOfEachRepair) {
  const OpCode delay = delayOpCode(10.0);
  const auto annotate = prepareRepairOpCode(std::nullopt, ClockTime{0, 0});
  // Builds a repair's opcodes for db1 and renders them as a dry run would print them.
  const auto text = [&](T t, double d) { return dryRunJobsText(repairJobOpCodes(delay, d, annotate, repairOpCodes(t, "db1"))); };
  // The golden file has one line per repair, in this order: failover, fix-storage, reinstall.
  // StartRepair below relies on failover being the first.
  EXPECT_EQ(text(T::ArFailover, 10.0) + "\n" + text(T::ArFixStorage, 10.0) + "\n" + text(T::ArReinstall, 10.0) + "\n",
            golden("repair-jobs.json"));
  const std::string bare = text(T::ArFailover, 0);
  EXPECT_EQ(bare.find("OP_TEST_DELAY"), std::string::npos);
  // A delay of zero or less means no delay opcode at all, not one with a duration of zero.
  EXPECT_EQ(bare, text(T::ArFailover, -1));
  // A fraction of a second still counts as a delay and adds its opcode to those of the reinstall.
  EXPECT_EQ(repairJobOpCodes(delay, 0.5, annotate, repairOpCodes(T::ArReinstall, "x")).size(), 3u);
  // Migrate serves as a level in a policy but has no opcodes, so there is no repair to submit for
  // it.
  EXPECT_TRUE(repairOpCodes(T::ArMigrate, "x").empty());
}

TEST(RepairJobs, StartRepair) {
  // The result of an earlier repair: once the new repair is recorded as pending, this tag has to
  // go.
  const AutoRepairData last = withRepairTag(T::ArFailover, "old", ClockTime{1, 0}, {}, AutoRepairResult::ArSuccess);
  const InstanceData d{inst("db1", 0, 1), ArHealthy{last}, {}};
  for (bool dry : {false, true}) {
    FakeWorld w;
    Step s(42);
    InstanceData got;
    s.run([&](const Client& c) {
      got = startRepair(opts(dry, "r"), c, delayOpCode(10.0), d, last, T::ArFailover, repairOpCodes(T::ArFailover, "db1"),
                        w.env());
    });
    // Readings: t1 = 100 before the line, t2 = 101 after the UUID, 102 for the recording.
    const std::vector<JobId> ids = dry ? std::vector<JobId>{} : std::vector<JobId>{makeJobId(42).value()};
    const AutoRepairData pend = withRepairTag(T::ArFailover, "uuid-1", ClockTime{101, 250000123456}, ids, std::nullopt);
    EXPECT_EQ(got, (InstanceData{d.arInstance, ArPendingRepair{pend}, {}}));
    // The first golden line is the failover. It was made without a reason and for time 0, while
    // this run has the reason "r" and the time 100, so the text matches because a dry run prints
    // neither.
    const std::string dryLine = dry ? "jobs: " + golden("repair-jobs.json").substr(0, golden("repair-jobs.json").find('\n')) + "\n" : "";
    EXPECT_EQ(s.out, "Executing ArFailover repair on db1\n" + dryLine + ">>> Adding the following tag to db1:\n\"" +
                         pend.arTag + "\"\n>>> Removing the following tags from db1:\n\"" + last.arTag + "\"\n");
    if (dry) {
      EXPECT_TRUE(s.jobs().empty());
      continue;
    }
    const auto jobs = s.jobs();
    // The repair itself, the pending tag, and the removal of the last result's tag.
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_NE(jobs[0].find("\"OP_ID\":\"OP_TEST_DELAY\""), std::string::npos);
    EXPECT_NE(jobs[0].find("\"OP_ID\":\"OP_INSTANCE_FAILOVER\""), std::string::npos);
    // The repair job is stamped with t1, the reading of 100 s; t2, at 101 s, belongs to the
    // pending record and must not appear in the job.
    EXPECT_NE(jobs[0].find("[\"medix\",\"r\",100250000000]"), std::string::npos) << jobs[0];
    EXPECT_EQ(jobs[0].find("101250000000"), std::string::npos);
    EXPECT_NE(jobs[1].find("OP_TAGS_SET"), std::string::npos) << "the pending tag after the repair job";
  }
}

TEST(RepairJobs, FailedTagJobNamesTheRepairJob) {
  FakeWorld w;
  Step s(42);
  // The repair takes id 42, so 43 is the job that sets the pending tag.
  s.server->script(43, {JS::JOB_STATUS_ERROR});
  s.run([&](const Client& c) {
    startRepair(opts(), c, delayOpCode(10.0), {inst("db1", 0, 1), ArHealthy{}, {}}, std::nullopt, T::ArFailover,
                repairOpCodes(T::ArFailover, "db1"), w.env());
  });
  EXPECT_EQ(s.exitStatus, 1);
  // The repair is submitted before its tag is set. When the tag job fails, the repair runs on with
  // no record of it, and this message is where its job id can be found.
  EXPECT_EQ(s.err, "Error: The following jobs failed: 43=>error (repair job 42 of db1 was already submitted)\n");
}

TEST(RepairJobs, RefusedSubmission) {
  FakeWorld w;
  Step s;
  // Refuses the first submission, which is the repair job itself.
  s.server->refuseSubmission(0, "queue full");
  s.run([&](const Client& c) {
    startRepair(opts(), c, delayOpCode(10.0), {inst("db1", 0, 1), ArHealthy{}, {}}, std::nullopt, T::ArFailover,
                repairOpCodes(T::ArFailover, "db1"), w.env());
  });
  EXPECT_EQ(s.exitStatus, 1);
  EXPECT_EQ(s.err.rfind("Error: Job submission error: ", 0), 0u) << s.err;
  // The output stops after the first line: without an accepted job no pending tag is announced or
  // set.
  EXPECT_EQ(s.out, "Executing ArFailover repair on db1\n");
}

TEST(ChoosingRepairs, NeededRepair) {
  // Nodes 0 and 1 are online, 2 and 3 offline, so a pair of indices below tells at once which
  // sides are down.
  const auto nodes = mirdex::Container<Node>::fromList({{0, node("on0", false)}, {1, node("on1", false)}, {2, node("off2", true)},
                                                {3, node("off3", true)}});
  using DT = DiskTemplate;
  // For DRBD, both nodes offline call for a reinstall, the primary alone for a failover and the
  // secondary alone for a storage repair. A plain instance has no mirror, so an offline primary
  // means a reinstall and the secondary is not looked at. The other templates get no repair even
  // with both nodes offline.
  struct Case {
    DT dt;
    int64_t p, s;
    std::optional<T> expected;
  } cases[] = {
      {DT::DTDrbd8, 2, 3, T::ArReinstall}, {DT::DTDrbd8, 2, 0, T::ArFailover}, {DT::DTDrbd8, 0, 3, T::ArFixStorage},
      {DT::DTDrbd8, 0, 1, std::nullopt},   {DT::DTPlain, 2, 3, T::ArReinstall}, {DT::DTPlain, 0, 3, std::nullopt},
      {DT::DTPlain, 2, -1, T::ArReinstall}, {DT::DTDiskless, 2, 3, std::nullopt}, {DT::DTFile, 2, 3, std::nullopt},
      {DT::DTSharedFile, 2, 3, std::nullopt}, {DT::DTBlock, 2, 3, std::nullopt}, {DT::DTRbd, 2, 3, std::nullopt},
      {DT::DTExt, 2, 3, std::nullopt},     {DT::DTGluster, 2, 3, std::nullopt},
      // A node the cluster does not hold: no repair.
      {DT::DTDrbd8, 2, 9, std::nullopt},   {DT::DTPlain, 9, -1, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = findNeededRepair(nodes, {inst("i", c.p, c.s, c.dt), ArHealthy{}, {}});
    // An ASSERT, since the lines below read the expected value, which must be there whenever a
    // repair was found.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << show(c.dt) << " " << c.p << " " << c.s;
    if (!got) continue;
    EXPECT_EQ(got->type, *c.expected);
    EXPECT_EQ(got->opcodes, repairOpCodes(*c.expected, "i"));
  }
  // The DRBD instance depends on its secondary, so the unknown index 9 is reported. The plain one
  // ignores its secondary, and the same index does not matter.
  EXPECT_EQ(missingRepairNode(nodes, inst("i", 2, 9)), std::optional<int64_t>(9));
  EXPECT_EQ(missingRepairNode(nodes, inst("i", 0, 9, DT::DTPlain)), std::nullopt);
}

// The end of a suspension is printed in local time, so the time zone is fixed to make the text
// predictable. Picoseconds are not shown.
TEST(ChoosingRepairs, PolicyText) {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  EXPECT_EQ(policyStateText(ArNotEnabled{}), "ArNotEnabled");
  EXPECT_EQ(policyStateText(ArSuspended{Forever{}}), "ArSuspended Forever");
  EXPECT_EQ(policyStateText(ArSuspended{Until{ClockTime{1781690220, 7}}}),
            "ArSuspended (Until Wed Jun 17 09:57:00 UTC 2026)");
}

TEST(ChoosingRepairs, DecisionsInListOrder) {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  // Index 0 is online and 1 offline: primary 1 needs a failover, secondary 1 a storage repair.
  // Index 7 in the list below does not exist.
  const auto nodes = mirdex::Container<Node>::fromList({{0, node("on", false)}, {1, node("off", true)}});
  const AutoRepairData last = withRepairTag(T::ArFixStorage, "old", ClockTime{1, 0}, {}, AutoRepairResult::ArEnoperm);
  const AutoRepairData pend = withRepairTag(T::ArFailover, "p", ClockTime{1, 0}, {makeJobId(1).value()}, std::nullopt);
  // The suspension of "until" ended at time 0, well before the clock's 100 s, yet it still holds
  // here. Whether a suspension is over is settled when the policy is read from the tags, not when
  // repairs are chosen.
  const std::vector<InstanceData> list = {
      {inst("fine", 0, 0, DiskTemplate::DTDrbd8, ArNotEnabled{}), ArHealthy{}, {"kept"}},
      // A repair at exactly the allowed level starts.
      {inst("storage", 0, 1, DiskTemplate::DTDrbd8, ArEnabled{T::ArFixStorage}), ArHealthy{}, {}},
      {inst("failover", 1, 0, DiskTemplate::DTDrbd8, ArEnabled{T::ArMigrate}), ArHealthy{last}, {}},
      {inst("off", 1, 0, DiskTemplate::DTDrbd8, ArNotEnabled{}), ArHealthy{}, {}},
      {inst("held", 1, 0, DiskTemplate::DTDrbd8, ArSuspended{Forever{}}), ArHealthy{}, {}},
      {inst("until", 1, 0, DiskTemplate::DTDrbd8, ArSuspended{Until{ClockTime{0, 0}}}), ArHealthy{}, {}},
      {inst("busy", 1, 0, DiskTemplate::DTDrbd8, ArEnabled{T::ArReinstall}), ArPendingRepair{pend}, {}},
      {inst("failed", 1, 0, DiskTemplate::DTDrbd8, ArEnabled{T::ArReinstall}), ArFailedRepair{pend}, {}},
      {inst("lost", 1, 7, DiskTemplate::DTDrbd8, ArEnabled{T::ArReinstall}), ArHealthy{}, {}},
  };
  FakeWorld w;
  // Ids start at 10, and as the delay is 0 and "storage" is the first to act, its repair is job
  // 10.
  Step s(10);
  std::vector<InstanceData> got;
  s.run([&](const Client& c) { got = repairBrokenInstances(opts(false, std::nullopt, 0), c, nodes, list, w.env()); });
  ASSERT_EQ(got.size(), list.size());
  // Readings: 100 t1 and 101 t2 of "storage", 102 its recording; 103 refusal of "failover", 104 its recording.
  const AutoRepairData started = withRepairTag(T::ArFixStorage, "uuid-1", ClockTime{101, 250000123456},
                                               {makeJobId(10).value()}, std::nullopt);
  const AutoRepairData refused =
      withRepairTag(T::ArFailover, "uuid-2", ClockTime{103, 250000123456}, {}, AutoRepairResult::ArEnoperm);
  EXPECT_EQ(got[0], list[0]) << "nothing recorded, so its tags to remove stay";
  EXPECT_EQ(got[1], (InstanceData{list[1].arInstance, ArPendingRepair{started}, {}}));
  // The refusal is stored as a result with no jobs and the outcome enoperm, because a failover
  // lies above the allowed migrate.
  EXPECT_EQ(got[2], (InstanceData{list[2].arInstance, ArNeedsRepair{refused}, {}}));
  // From index 3 on nothing changes: not enabled, suspended, already pending, failed earlier, or
  // on an unknown node. The pending and the failed one are passed over without a line of output,
  // though their primary is offline.
  for (std::size_t i = 3; i < list.size(); ++i) EXPECT_EQ(got[i], list[i]) << list[i].arInstance.name;
  EXPECT_EQ(s.out, "Executing ArFixStorage repair on storage\n"
                   ">>> Adding the following tag to storage:\n\"" + started.arTag + "\"\n"
                   "Not performing a repair of type ArFailover on failover because only repairs up to ArMigrate are "
                   "allowed\n"
                   ">>> Adding the following tag to failover:\n\"" + refused.arTag + "\"\n"
                   ">>> Removing the following tags from failover:\n\"" + last.arTag + "\"\n"
                   "Not repairing off because it's in state ArNotEnabled\n"
                   "Not repairing held because it's in state ArSuspended Forever\n"
                   "Not repairing until because it's in state ArSuspended (Until Thu Jan  1 00:00:00 UTC 1970)\n");
  // An unknown node index is no reason to end the run: the instance is skipped with a warning on
  // standard error.
  EXPECT_EQ(s.err, "Warning: instance lost names node index 7, which is not in the cluster; not looking for repairs of "
                   "it\n");
  const auto jobs = s.jobs();
  // Job 10 is the storage repair, 11 its pending tag, 12 the tag of the refusal and 13 the removal
  // of the older result. "storage" had no earlier record, so it needs no removal.
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_EQ(jobs[0].find("OP_TEST_DELAY"), std::string::npos) << "--job-delay 0";
  EXPECT_NE(jobs[0].find("\"OP_ID\":\"OP_INSTANCE_REPLACE_DISKS\""), std::string::npos);
}
