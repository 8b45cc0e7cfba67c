/*
 * Checks the queue's rules that work on values in memory: a job's status, priority and
 * dependencies, its cancelling and failing, timestamps, reason trails, summaries and file names.
 * The helpers at the top assemble jobs from opcodes with chosen statuses, priorities and inputs,
 * and the tests compare what the library derives from them with fixed expectations, often a table
 * of rows. Functions that change a job return a new one, so several tests hold the result against
 * the untouched input. No job file is written and no node is contacted.
 */
#include <gtest/gtest.h>

#include <limits>

#include "../support/JobIds.hpp"
#include "../support/JsonRoundTrip.hpp"
#include "Corvel/JQueue.hpp"
#include "Corvel/OpCodes.hpp"

using namespace corvel;
using S = OpStatus;

namespace {

using mirdex_test::jid;

// The default input is an invalid opcode, enough for rules that look just at status and priority.
QueuedOpCode opWith(S status, int64_t prio = 0, InputOpCode input = InvalidOpCode(JSValue::integer(0))) {
  QueuedOpCode q;
  q.qoInput = std::move(input);
  q.qoStatus = status;
  q.qoPriority = prio;
  return q;
}

QueuedJob jobOf(std::vector<QueuedOpCode> ops, int64_t id = 1) {
  QueuedJob j;
  j.qjId = jid(id);
  j.qjOps = std::move(ops);
  return j;
}

QueuedJob jobWith(std::vector<S> statuses) {
  std::vector<QueuedOpCode> ops;
  for (S s : statuses) ops.push_back(opWith(s));
  return jobOf(ops);
}

// A negative number becomes a relative dependency with no statuses listed, anything else an
// absolute job id that must end in success. The unchecked value() is fine because n was just found
// to be negative.
JobDependency dep(int64_t n) {
  if (n < 0) return JobDependency{JobDepRelative(mkNegative<int64_t>(n).value()), {}};
  return JobDependency{JobDepAbsolute(jid(n)), {FinalizedJobStatus::JobStatusSuccessful}};
}

MetaOpCode metaWith(std::vector<int64_t> deps) {
  MetaOpCode m = wrapOpCode(OpClusterVerifyDisks{});
  std::vector<JobDependency> ds;
  for (int64_t d : deps) ds.push_back(dep(d));
  m.metaParams.opDepends = ds;
  return m;
}

OpInstanceMigrate migrate(const std::string& name) {
  OpInstanceMigrate op;
  op.opInstanceName = name;
  return op;
}

// Use it for ops with a valid opcode, as the result of metaOpCode() is dereferenced unchecked. The
// reference must not outlive the op.
const ReasonTrail& trailOf(const QueuedOpCode& op) { return op.qoInput.metaOpCode()->metaParams.opReason; }

}  // namespace

// ---- status, priority, dependencies ----

TEST(JobStatusRules, StatusTable) {
  using J = JobStatus;
  struct Row {
    std::vector<S> ops;
    J want;
    bool started, finalized;
  };
  // The rows fit a scan from left to right. Success and queued ops change nothing, a waiting or
  // running op replaces the status so far, and the first canceling, canceled or error op decides.
  // So running, waiting, queued gives waiting, and canceling before error stays canceling. The job
  // counts as successful when all ops are, which includes a job with none.
  const Row rows[] = {
      {{}, J::JOB_STATUS_SUCCESS, true, true},
      {{S::OP_STATUS_SUCCESS, S::OP_STATUS_QUEUED}, J::JOB_STATUS_QUEUED, false, false},
      {{S::OP_STATUS_QUEUED, S::OP_STATUS_QUEUED}, J::JOB_STATUS_QUEUED, false, false},
      {{S::OP_STATUS_SUCCESS, S::OP_STATUS_SUCCESS}, J::JOB_STATUS_SUCCESS, true, true},
      {{S::OP_STATUS_RUNNING, S::OP_STATUS_WAITING, S::OP_STATUS_QUEUED}, J::JOB_STATUS_WAITING, true, false},
      {{S::OP_STATUS_WAITING, S::OP_STATUS_RUNNING}, J::JOB_STATUS_RUNNING, true, false},
      {{S::OP_STATUS_SUCCESS, S::OP_STATUS_WAITING}, J::JOB_STATUS_WAITING, true, false},
      {{S::OP_STATUS_RUNNING, S::OP_STATUS_QUEUED}, J::JOB_STATUS_RUNNING, true, false},
      {{S::OP_STATUS_SUCCESS, S::OP_STATUS_RUNNING, S::OP_STATUS_ERROR}, J::JOB_STATUS_ERROR, true, true},
      {{S::OP_STATUS_CANCELING, S::OP_STATUS_ERROR}, J::JOB_STATUS_CANCELING, true, false},
      {{S::OP_STATUS_ERROR, S::OP_STATUS_CANCELED}, J::JOB_STATUS_ERROR, true, true},
      {{S::OP_STATUS_QUEUED, S::OP_STATUS_CANCELED}, J::JOB_STATUS_CANCELED, true, true},
      {{S::OP_STATUS_RUNNING, S::OP_STATUS_SUCCESS}, J::JOB_STATUS_RUNNING, true, false},
  };
  for (const Row& r : rows) {
    QueuedJob j = jobWith(r.ops);
    EXPECT_EQ(calcJobStatus(j), r.want) << show(j);
    EXPECT_EQ(jobStarted(j), r.started) << show(j);
    EXPECT_EQ(jobFinalized(j), r.finalized) << show(j);
  }
  const S finals[] = {S::OP_STATUS_CANCELED, S::OP_STATUS_SUCCESS, S::OP_STATUS_ERROR};
  // Goes through the whole enumeration, so a status added later is checked as not final until it
  // is listed above.
  for (S s : enumAll<S>())
    EXPECT_EQ(opStatusFinalized(s), std::find(std::begin(finals), std::end(finals), s) != std::end(finals));
}

TEST(JobStatusRules, Archivable) {
  // The end must lie strictly before the cutoff: 499 microseconds pass, 500 do not. The start time
  // stands in when there is no end, but does not override a later end.
  const Timestamp cutoff{1000, 500};
  auto finished = [](MaybeTimestamp start, MaybeTimestamp end) {
    QueuedJob j = jobWith({S::OP_STATUS_SUCCESS});
    j.qjStartTimestamp = start;
    j.qjEndTimestamp = end;
    // Set early on purpose: a job with neither start nor end stays, so the received time is not
    // used as a substitute.
    j.qjReceivedTimestamp = Timestamp{1, 0};
    return j;
  };
  EXPECT_FALSE(jobArchivable(cutoff, finished(std::nullopt, Timestamp{1000, 500})));
  EXPECT_TRUE(jobArchivable(cutoff, finished(std::nullopt, Timestamp{1000, 499})));
  EXPECT_TRUE(jobArchivable(cutoff, finished(Timestamp{999, 0}, std::nullopt)));
  EXPECT_FALSE(jobArchivable(cutoff, finished(Timestamp{999, 0}, Timestamp{1001, 0})));
  EXPECT_FALSE(jobArchivable(cutoff, finished(std::nullopt, std::nullopt)));
  // noTimestamp lies before second 0, so even an end at zero is not older than it.
  EXPECT_FALSE(jobArchivable(noTimestamp, finished(std::nullopt, Timestamp{0, 0})));
  QueuedJob running = finished(Timestamp{1, 0}, Timestamp{1, 0});
  // Old timestamps do not help a job whose status is not final.
  running.qjOps[0].qoStatus = S::OP_STATUS_RUNNING;
  EXPECT_FALSE(jobArchivable(cutoff, running));
}

TEST(JobStatusRules, DependenciesKeepOrderAndRepeats) {
  QueuedJob j = jobOf({opWith(S::OP_STATUS_QUEUED, 0, ValidOpCode(metaWith({5, -1}))),
                       opWith(S::OP_STATUS_QUEUED, 0, InvalidOpCode(jsontest::parse(R"({"depends":[[3,[]]]})"))),
                       opWith(S::OP_STATUS_QUEUED, 0, ValidOpCode(wrapOpCode(OpClusterVerifyDisks{}))),
                       opWith(S::OP_STATUS_QUEUED, 0, ValidOpCode(metaWith({5, 2})))});
  // The relative -1 is not resolved here and is left out, as is the raw "depends" of the invalid
  // opcode. Job 5 appears twice because two opcodes name it.
  EXPECT_EQ(getJobDependencies(j), (std::vector<JobId>{jid(5), jid(5), jid(2)}));
  EXPECT_TRUE(getJobDependencies(jobWith({})).empty());
}

TEST(JobStatusRules, Priorities) {
  QueuedJob j = jobOf({opWith(S::OP_STATUS_SUCCESS, 10), opWith(S::OP_STATUS_QUEUED, 0), opWith(S::OP_STATUS_ERROR, -10)});
  // The lowest number among unfinished ops counts, so the -10 of the failed op is ignored.
  // Changing the priority likewise leaves finished ops alone.
  EXPECT_EQ(calcJobPriority(j), 0);
  QueuedJob c = changeJobPriority(3, j);
  EXPECT_EQ(qoPriority(c.qjOps[0]), 10);
  EXPECT_EQ(qoPriority(c.qjOps[1]), 3);
  EXPECT_EQ(qoPriority(c.qjOps[2]), -10);
  EXPECT_EQ(calcJobPriority(c), 3);
  EXPECT_EQ(calcJobPriority(jobWith({})), 0);
  // Of the unfinished 7 and 4 the smaller wins; -20 belongs to a finished op.
  EXPECT_EQ(calcJobPriority(jobOf({opWith(S::OP_STATUS_RUNNING, 7), opWith(S::OP_STATUS_WAITING, 4),
                                   opWith(S::OP_STATUS_SUCCESS, -20)})),
            4);
  QueuedJob done = jobOf({opWith(S::OP_STATUS_SUCCESS, 10)});
  // With no unfinished op there is nothing to change, and the job comes back equal, whatever the
  // new value.
  EXPECT_EQ(changeJobPriority(-50, done), done);
}

// ---- building, cancelling, failing ----

TEST(QueuedJobs, FromOpCodes) {
  MetaOpCode high = setOpPriority(OpSubmitPriority::OpPrioHigh, wrapOpCode(OpClusterVerifyDisks{}));
  QueuedOpCode q = queuedOpCodeFromMetaOpCode(high);
  // Compares the whole encoding, which fixes the field order and the nulls of a fresh op as well
  // as the number -10 for high priority.
  EXPECT_EQ(encodeJSON(showJSON(q)), R"({"input":)" + encodeJSON(showJSON(high)) +
                                         R"(,"status":"queued","result":null,"log":[],"priority":-10,)"
                                         R"("start_timestamp":null,"exec_timestamp":null,"end_timestamp":null})");
  EXPECT_EQ(qoPriority(queuedOpCodeFromMetaOpCode(setOpPriority(OpSubmitPriority::OpPrioLow, high))), 10);

  auto built = queuedJobFromOpCodes(jid(10), {wrapOpCode(OpClusterVerifyDisks{}), metaWith({-3, 4})});
  ASSERT_TRUE(built.isOk()) << built.error();
  // The relative -3 is counted from the job's own id, 10 - 3 = 7, while 4 is kept as it is.
  EXPECT_EQ(getJobDependencies(built.value()), (std::vector<JobId>{jid(7), jid(4)}));
  EXPECT_EQ(qjId(built.value()), jid(10));
  EXPECT_FALSE(qjReceivedTimestamp(built.value()) || qjLivelock(built.value()));

  // Here 2 - 3 gives -1, which is no job id, so building the whole job fails.
  EXPECT_EQ(queuedJobFromOpCodes(jid(2), {wrapOpCode(OpClusterVerifyDisks{}), metaWith({-3})}).error(),
            "Invalid value for job ID ' -1'");
  auto empty = queuedJobFromOpCodes(jid(5), {});
  ASSERT_TRUE(empty.isOk());
  EXPECT_TRUE(qjOps(empty.value()).empty());
  EXPECT_EQ(calcJobStatus(empty.value()), JobStatus::JOB_STATUS_SUCCESS);
}

TEST(QueuedJobs, ReceivedCancelAndFail) {
  QueuedJob j = jobOf({opWith(S::OP_STATUS_SUCCESS, 0, ValidOpCode(wrapOpCode(OpClusterVerifyDisks{}))),
                       opWith(S::OP_STATUS_QUEUED, 5, InvalidOpCode(jsontest::parse(R"({"OP_ID":"OP_X"})")))});
  // Gives the first op a start time, to show below that cancelling and failing keep it.
  j.qjOps[0].qoStartTimestamp = Timestamp{3, 4};
  // The inner call sets second 1 and the outer one second 9: a later call overwrites the time.
  j = setReceivedTimestamp(Timestamp{9, 9}, setReceivedTimestamp(Timestamp{1, 1}, j));
  EXPECT_EQ(qjReceivedTimestamp(j), (Timestamp{9, 9}));

  const Timestamp now{100, 7};
  QueuedJob c = cancelQueuedJob(now, j);
  EXPECT_EQ(qjEndTimestamp(c), now);
  EXPECT_EQ(qjReceivedTimestamp(c), qjReceivedTimestamp(j));
  // Cancelling marks every op, even the one that had already succeeded, and touches neither input,
  // start time nor priority.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(qoStatus(c.qjOps[i]), S::OP_STATUS_CANCELED);
    EXPECT_EQ(qoEndTimestamp(c.qjOps[i]), now);
    EXPECT_EQ(c.qjOps[i].qoInput, j.qjOps[i].qoInput);
  }
  EXPECT_EQ(qoStartTimestamp(c.qjOps[0]), (Timestamp{3, 4}));
  EXPECT_EQ(qoPriority(c.qjOps[1]), 5);

  const ReasonElem reason{"gnt:daemon", "node went away", BigInt(12)};
  QueuedJob f = failQueuedJob(reason, now, j);
  EXPECT_EQ(qjEndTimestamp(f), now);
  // Failing also covers the op that had succeeded, and the reason's text replaces its result.
  for (const QueuedOpCode& o : f.qjOps) {
    EXPECT_EQ(qoStatus(o), S::OP_STATUS_ERROR);
    EXPECT_EQ(qoResult(o), JSValue::string("node went away"));
    EXPECT_EQ(qoEndTimestamp(o), now);
  }
  ASSERT_EQ(trailOf(f.qjOps[0]).size(), 1u);
  EXPECT_EQ(trailOf(f.qjOps[0]).back(), reason);
  // An invalid opcode has no reason trail to extend, so its input stays as it was and the reason
  // shows just in the result.
  EXPECT_EQ(f.qjOps[1].qoInput, j.qjOps[1].qoInput);
  EXPECT_EQ(qoStartTimestamp(f.qjOps[0]), (Timestamp{3, 4}));

  QueuedJob empty = failQueuedJob(ReasonElem{"s", "", BigInt(0)}, now, j);
  // An empty reason text still gives an empty string as the result, not null.
  EXPECT_EQ(qoResult(empty.qjOps[1]), JSValue::string(""));
}

// ---- timestamps and reason trails ----

TEST(JobTimestamps, Conversions) {
  // The clock counts picoseconds and a timestamp microseconds. The division by a million rounds
  // down, not towards zero, as the -1 shows.
  EXPECT_EQ(fromClockTime(ClockTime{5, 999999999999}), (Timestamp{5, 999999}));
  EXPECT_EQ(fromClockTime(ClockTime{5, 999999}), (Timestamp{5, 0}));
  EXPECT_EQ(fromClockTime(ClockTime{5, -1}), (Timestamp{5, -1}));
  EXPECT_EQ(advanceTimestamp(-60, Timestamp{1000, 5}), (Timestamp{940, 5}));
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Seconds stop at the ends of the 64-bit range instead of wrapping: five below the maximum plus
  // ten gives the maximum. The microseconds are kept.
  EXPECT_EQ(advanceTimestamp(10, Timestamp{kMax - 5, 1}), (Timestamp{kMax, 1}));
  EXPECT_EQ(advanceTimestamp(-kMax, Timestamp{-10, 1}), (Timestamp{std::numeric_limits<int64_t>::min(), 1}));
  // Trail times are nanoseconds: 1 s and 2 µs make 1000000000 + 2000. The largest timestamp no
  // longer fits 64 bits, hence the big integer.
  EXPECT_EQ(reasonTrailTimestamp(Timestamp{1, 2}), BigInt(1000002000));
  EXPECT_EQ(reasonTrailTimestamp(Timestamp{0, 0}), BigInt(0));
  EXPECT_EQ(reasonTrailTimestamp(noTimestamp), BigInt(-1000001000));
  EXPECT_EQ(reasonTrailTimestamp(Timestamp{kMax, 999999}).toString(), "9223372036854775807999999000");
  Timestamp now = currentTimestamp();
  // The real clock is read here, so just a rough lower bound and the range of the microseconds can
  // be checked.
  EXPECT_GT(now.first, 1600000000);
  EXPECT_TRUE(now.second >= 0 && now.second < 1000000);
}

TEST(JobTimestamps, ExtendReasonTrail) {
  auto valid = [](const std::string& name) { return opWith(S::OP_STATUS_QUEUED, 0, ValidOpCode(wrapOpCode(migrate(name)))); };
  QueuedJob j = jobOf({valid("a"), valid("b"), valid("c")}, 42);
  j.qjReceivedTimestamp = Timestamp{1700000000, 5};
  // The received time in nanoseconds, 5 µs being 5000; all entries of the job carry it.
  const BigInt t = BigInt::fromInt128(static_cast<__int128>(1700000000) * 1000000000 + 5000);

  QueuedJob e = extendJobReasonTrail(j);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(trailOf(e.qjOps[i]).size(), 1u);
    EXPECT_EQ(trailOf(e.qjOps[i])[0],
              ReasonElem("zvt:opcode:instance_migrate", "job=42;index=" + std::to_string(i), t));
  }
  // A second run adds a second entry, so the function must be applied once per job.
  EXPECT_EQ(trailOf(extendJobReasonTrail(e).qjOps[2]).size(), 2u);

  QueuedJob mixed = j;
  mixed.qjOps[1] = opWith(S::OP_STATUS_QUEUED, 0, InvalidOpCode(JSValue::string("x")));
  // Without a received time the entries get time 0.
  mixed.qjReceivedTimestamp.reset();
  QueuedJob m = extendJobReasonTrail(mixed);
  EXPECT_EQ(m.qjOps[1], mixed.qjOps[1]);
  // The invalid op in the middle gets no entry but still takes up its index, so the third op stays
  // index=2.
  EXPECT_EQ(trailOf(m.qjOps[2])[0], ReasonElem("zvt:opcode:instance_migrate", "job=42;index=2", BigInt(0)));
  EXPECT_EQ(trailOf(m.qjOps[0])[0], ReasonElem("zvt:opcode:instance_migrate", "job=42;index=0", BigInt(0)));

  QueuedJob none = jobOf({}, 42);
  EXPECT_EQ(extendJobReasonTrail(none), none);
}

// ---- summaries ----

TEST(OpSummaries, ValidAndInvalidInputs) {
  struct Row {
    std::string raw;
    std::string want;
  };
  // For raw input the first three characters of OP_ID are dropped without checking that they are
  // "OP_": "XYZW" gives "W", and a name of two characters gives nothing. Characters are counted
  // and not bytes, or the umlauts, two bytes each in UTF-8, would be cut apart. Anything but an
  // object with a string there is INVALID_OP.
  const Row rows[] = {
      {R"({"OP_ID":"OP_INSTANCE_MIGRATE","instance_name":"web1.example.com","x":1})", "INSTANCE_MIGRATE"},
      {R"({"OP_ID":"XYZW"})", "W"},
      {R"({"OP_ID":"OP"})", ""},
      {R"({"OP_ID":"ÄÖÜX"})", "X"},
      {R"({"OP_ID":7})", "INVALID_OP"},
      {R"({"OP_ID":null})", "INVALID_OP"},
      {R"({"instance_name":"x"})", "INVALID_OP"},
      {R"(["OP_ID","OP_INSTANCE_MIGRATE"])", "INVALID_OP"},
      {R"("OP_INSTANCE_MIGRATE")", "INVALID_OP"},
      {"null", "INVALID_OP"},
  };
  for (const Row& r : rows) EXPECT_EQ(extractOpSummary(InvalidOpCode(jsontest::parse(r.raw))), r.want) << r.raw;
  OpCode op = migrate("web1.example.com");
  EXPECT_EQ(extractOpSummary(ValidOpCode(wrapOpCode(op))), opSummary(op));
  // A valid opcode adds the instance name, which the raw form in the first row leaves out.
  EXPECT_EQ(extractOpSummary(ValidOpCode(wrapOpCode(op))), "INSTANCE_MIGRATE(web1.example.com)");
}

// ---- job file names ----

TEST(JobFileNames, PathsAndBuckets) {
  EXPECT_EQ(jobFileName(jid(0)), "job-0");
  EXPECT_EQ(liveJobFile("/q", jid(9999)), "/q/job-9999");
  EXPECT_EQ(liveJobFile("/q/", jid(5)), "/q/job-5");
  // The archive directory is the id divided by 10000, rounded down: 9999 goes to 0, 10000 to 1 and
  // 123456 to 12. A slash at the end of the queue directory is not doubled.
  EXPECT_EQ(archivedJobFile("/q", jid(0)), "/q/archive/0/job-0");
  EXPECT_EQ(archivedJobFile("/q", jid(9999)), "/q/archive/0/job-9999");
  EXPECT_EQ(archivedJobFile("/q", jid(10000)), "/q/archive/1/job-10000");
  EXPECT_EQ(archivedJobFile("/q/", jid(123456)), "/q/archive/12/job-123456");
}

TEST(JobFileNames, IdsFromNames) {
  // The whole name must match, so temporary files and other files of the queue directory give no
  // id. Leading zeros are accepted, which lets two names stand for the same job, and a number
  // beyond 64 bits is refused instead of wrapped.
  const std::pair<std::string, std::optional<int64_t>> rows[] = {
      {"job-17", 17},       {"job-0017", 17},        {"job-0", 0},           {"job-", std::nullopt},
      {"job-x", std::nullopt}, {"job-17.tmp", std::nullopt}, {"job--3", std::nullopt}, {"Job-17", std::nullopt},
      {"serial", std::nullopt}, {"lock", std::nullopt},   {"job-12-x1y2.tmp", std::nullopt},
      {"job-99999999999999999999", std::nullopt},
  };
  for (const auto& [name, want] : rows) {
    auto got = jobIdFromFileName(name);
    EXPECT_EQ(got.has_value(), want.has_value()) << name;
    if (got && want) {
      EXPECT_EQ(got->fromJobId, *want) << name;
    }
  }
  // The order is numeric; sorted as text, 9 would come last.
  EXPECT_EQ(sortJobIDs({jid(10), jid(9), jid(100)}), (std::vector<JobId>{jid(9), jid(10), jid(100)}));
}
