// Signalling running jobs: notification, waiting for a job's end, cancelling and priority
// requests, against stand-in executor processes started by the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../utils/TempDir.hpp"
#include "../support/JobIds.hpp"
#include "Corvel/JQueue.hpp"
#include "Corvel/Path.hpp"
#include "ProcessSupport.hpp"

using namespace corvel;

namespace signals_test {

using jqueue_test::FakeJobProcess;
using jqueue_test::ScopedEnv;
using jqueue_test::readFile;

const std::string kOwn = "/own/livelock";

using mirdex_test::jid;

QueuedJob jobIn(int64_t id, OpStatus status, MaybeString livelock, std::optional<int32_t> pid) {
  QueuedJob j;
  j.qjId = jid(id);
  QueuedOpCode op;
  op.qoInput = InvalidOpCode(JSValue::string("opaque"));
  op.qoStatus = status;
  j.qjOps = {op};
  j.qjLivelock = std::move(livelock);
  j.qjProcessId = pid;
  return j;
}

std::pair<bool, std::string> okAnswer(const JobAnswer& r) {
  if (r.isBad()) return {false, "Bad: " + r.error().message()};
  return r.value();
}

// A queue under a temporary root, with a livelock file that nobody holds.
class JobSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(queueDir());
    std::filesystem::create_directories(luxidMessageDir());
    std::ofstream(deadLock_) << "";
    env_.pause = [this](int64_t usec) {
      pauses_.push_back(usec);
      if (onPause_) onPause_(pauses_.size());
    };
  }
  void store(const QueuedJob& job) { ASSERT_TRUE(writeJobToDisk(queueDir(), job).isOk()); }
  std::string jobText(const QueuedJob& job) const { return encodeJSON(showJSON(job)); }
  std::vector<std::string> fakeEnv(int64_t id, const std::optional<QueuedJob>& onTerm) {
    std::vector<std::string> env = {"MIRDEX_FAKE_JOB_FILE=" + liveJobFile(queueDir(), jid(id)),
                                    "MIRDEX_FAKE_PRIO_FILE=" + pathJoin(luxidMessageDir(), std::to_string(id) + ".prio")};
    if (onTerm) {
      std::string path = dir_.path() + "/on-term-" + std::to_string(id);
      std::ofstream(path) << jobText(*onTerm);
      env.push_back("MIRDEX_FAKE_ON_TERM=" + path);
    }
    return env;
  }

  corvel::testing::TempDir dir_;
  ScopedEnv root_{"CORVEL_ROOTDIR", dir_.path() + "/root"};
  std::string deadLock_ = dir_.path() + "/gone.livelock";
  JobProcessEnv env_;
  std::vector<int64_t> pauses_;
  std::function<void(std::size_t)> onPause_;
};

// ---- notifying ----

TEST_F(JobSignals, NotifySendsHangUp) {
  FakeJobProcess p(dir_.path(), "n");
  ASSERT_TRUE(notifyJob(p.pid()).isOk());
  ASSERT_TRUE(jqueue_test::waitUntil([&] { return !p.signals().empty(); }));
  EXPECT_EQ(p.signals(), std::vector<std::string>{"1"});
}

TEST_F(JobSignals, ProcessIdsNamingGroupsAreRefused) {
  // Shares the test's process group: kill(0) or kill(-1) would reach it.
  FakeJobProcess sentinel(dir_.path(), "sentinel");
  for (pid_t pid : {0, -1}) {
    auto r = notifyJob(pid);
    ASSERT_TRUE(r.isBad());
    EXPECT_EQ(r.error(), CorvelException::GenericError("Invalid process id " + std::to_string(pid)));
    for (bool kill : {false, true}) {
      store(jobIn(30, OpStatus::OP_STATUS_QUEUED, kOwn, pid));
      EXPECT_EQ(okAnswer(cancelJob(kill, kOwn, jid(30), env_)).second,
                "Bad: Invalid process id " + std::to_string(pid));
    }
    store(jobIn(31, OpStatus::OP_STATUS_RUNNING, kOwn, pid));
    EXPECT_EQ(okAnswer(tellJobPriority(kOwn, jid(31), 3)).second, "Bad: Invalid process id " + std::to_string(pid));
  }
  // A marker sent last: anything sent before it would be recorded with it.
  ::kill(sentinel.pid(), SIGUSR1);
  ASSERT_TRUE(jqueue_test::waitUntil([&] { return !sentinel.signals().empty(); }));
  EXPECT_EQ(sentinel.signals(), std::vector<std::string>{"10"});
}

TEST_F(JobSignals, NotifyingAGoneProcessFails) {
  pid_t pid;
  {
    FakeJobProcess p(dir_.path(), "gone");
    pid = p.pid();
  }
  auto r = notifyJob(pid);
  ASSERT_TRUE(r.isBad());
  EXPECT_EQ(r.error().message(), "signalProcess: does not exist (No such process)");
}

// ---- waiting for the end ----

TEST_F(JobSignals, WaitReportsWholeSecondsOnly) {
  struct Case {
    ClockTime start, now;
    std::string text;
  };
  const Case cases[] = {
      {{100, 900000000000}, {103, 0}, "Job 17 process exited after 3 secs"},
      {{100, 999999999999}, {101, 1}, "Job 17 process exited after 1 sec"},
      {{100, 0}, {100, 999999999999}, "Job 17 process exited after "},
  };
  for (const auto& c : cases) {
    std::vector<ClockTime> readings = {c.start, c.now};
    std::size_t next = 0;
    env_.clock = [&] { return readings.at(next++); };
    auto r = waitUntilJobExited(kOwn, jobIn(17, OpStatus::OP_STATUS_RUNNING, deadLock_, 1), 0, env_);
    EXPECT_EQ(okAnswer(r), std::make_pair(true, c.text));
  }
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(JobSignals, WaitPollsUntilTheDeadline) {
  FakeJobProcess p(dir_.path(), "17");
  int64_t calls = 0;
  // Every reading 40 ms after the one before.
  env_.clock = [&] { return ClockTime{100, 40000000000 * calls++}; };
  auto r = waitUntilJobExited(kOwn, jobIn(17, OpStatus::OP_STATUS_RUNNING, p.livelock(), p.pid()), 250, env_);
  ASSERT_TRUE(r.isBad());
  EXPECT_EQ(r.error(), CorvelException::GenericError("user error (Job 17 still running after )"));
  EXPECT_EQ(pauses_, std::vector<int64_t>(6, 100000));  // readings at 40..240 ms wait, 280 ms ends

  calls = 0;
  pauses_.clear();
  auto none = waitUntilJobExited(kOwn, jobIn(17, OpStatus::OP_STATUS_RUNNING, p.livelock(), p.pid()), 0, env_);
  EXPECT_TRUE(none.isBad());
  EXPECT_TRUE(pauses_.empty());
  EXPECT_TRUE(p.signals().empty());
}

TEST_F(JobSignals, WaitRefusesJobsNotStartedUp) {
  for (const MaybeString& livelock : {MaybeString(), MaybeString(kOwn)}) {
    int calls = 0;
    env_.clock = [&] { return ClockTime{100 + calls++, 0}; };
    auto r = waitUntilJobExited(kOwn, jobIn(17, OpStatus::OP_STATUS_QUEUED, livelock, std::nullopt), 60000, env_);
    ASSERT_TRUE(r.isBad());
    EXPECT_EQ(r.error(), CorvelException::GenericError("user error (Job 17 has not yet started up)"));
    EXPECT_EQ(calls, 1);
  }
}

// ---- cancelling ----

TEST_F(JobSignals, CancellingAJobWhoseProcessIsGone) {
  FakeJobProcess p(dir_.path(), "5");
  store(jobIn(5, OpStatus::OP_STATUS_RUNNING, deadLock_, p.pid()));
  for (bool kill : {false, true})
    EXPECT_EQ(okAnswer(cancelJob(kill, kOwn, jid(5), env_)), std::make_pair(true, std::string("Job 5 has been already dead")));
  EXPECT_TRUE(p.signals().empty());
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(JobSignals, CancellingDuringStartUpBacksOff) {
  store(jobIn(6, OpStatus::OP_STATUS_QUEUED, kOwn, std::nullopt));
  std::vector<std::pair<std::string, std::string>> log = jqueue_test::loggedBy(dir_.path() + "/log", true, [&] {
    EXPECT_EQ(okAnswer(cancelJob(false, kOwn, jid(6), env_)),
              std::make_pair(false, std::string("Timeout: job still in its startup phase")));
  });
  EXPECT_EQ(pauses_, (std::vector<int64_t>{200000, 400000, 800000, 1600000, 3200000}));
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       std::make_pair(std::string("DEBUG"), std::string("Job 6 in its startup phase, retrying"))),
            6);
}

TEST_F(JobSignals, CancellingAJobThatGainsItsProcessId) {
  QueuedJob job = jobIn(7, OpStatus::OP_STATUS_QUEUED, kOwn, std::nullopt);
  FakeJobProcess p(dir_.path(), "7", fakeEnv(7, cancelQueuedJob({1, 2}, job)));
  store(job);
  onPause_ = [&](std::size_t n) {
    if (n == 2) store(jobIn(7, OpStatus::OP_STATUS_QUEUED, kOwn, p.pid()));  // own livelock: signalled all the same
  };
  EXPECT_EQ(okAnswer(cancelJob(false, kOwn, jid(7), env_)), std::make_pair(true, std::string("Job successfully cancelled")));
  EXPECT_EQ(pauses_, (std::vector<int64_t>{200000, 400000}));
  EXPECT_TRUE(WIFEXITED(p.reap()));
}

TEST_F(JobSignals, CancellingARunningJob) {
  {
    FakeJobProcess p(dir_.path(), "8");
    store(jobIn(8, OpStatus::OP_STATUS_RUNNING, p.livelock(), p.pid()));
    EXPECT_EQ(okAnswer(cancelJob(true, kOwn, jid(8), env_)), std::make_pair(true, std::string("SIGKILL send to the process")));
    int status = p.reap();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  FakeJobProcess p(dir_.path(), "9");
  store(jobIn(9, OpStatus::OP_STATUS_RUNNING, p.livelock(), p.pid()));
  EXPECT_EQ(okAnswer(cancelJob(false, kOwn, jid(9), env_)),
            std::make_pair(false, std::string("Job no longer waiting, can't cancel (informed it anyway)")));
  ASSERT_TRUE(jqueue_test::waitUntil([&] { return !p.signals().empty(); }));
  EXPECT_EQ(p.signals(), std::vector<std::string>{"15"});
}

TEST_F(JobSignals, CancellingAQueuedJobWaitsForItsFile) {
  struct Case {
    std::optional<OpStatus> after;  // what the executor writes on SIGTERM; none: it writes nothing
    std::pair<bool, std::string> expected;
  };
  const Case cases[] = {
      {OpStatus::OP_STATUS_CANCELED, {true, "Job successfully cancelled"}},
      {std::nullopt, {false, "Job could not be canceled, status JOB_STATUS_QUEUED"}},
      {OpStatus::OP_STATUS_SUCCESS, {false, "Job exited before it could have been canceled, status JOB_STATUS_SUCCESS"}},
  };
  int64_t id = 40;
  for (const auto& c : cases) {
    ++id;
    std::optional<QueuedJob> onTerm;
    if (c.after) onTerm = jobIn(id, *c.after, kOwn, 1);
    FakeJobProcess p(dir_.path(), std::to_string(id), fakeEnv(id, onTerm));
    store(jobIn(id, OpStatus::OP_STATUS_QUEUED, p.livelock(), p.pid()));
    env_.cancelWaitSeconds = c.after ? luxiCancelJobTimeout : 0;  // the 44-second wait, without waiting
    EXPECT_EQ(okAnswer(cancelJob(false, kOwn, jid(id), env_)), c.expected);
  }
  EXPECT_EQ(JobProcessEnv().cancelWaitSeconds, 44);
}

TEST_F(JobSignals, CancellingAMissingJob) {
  auto r = cancelJob(false, kOwn, jid(99), env_);
  ASSERT_TRUE(r.isBad());
  EXPECT_EQ(r.error(), CorvelException::GenericError("Can't load job file"));
}

// ---- priority requests ----

TEST_F(JobSignals, PriorityRequestReachesALiveJob) {
  FakeJobProcess p(dir_.path(), "12", fakeEnv(12, std::nullopt));
  store(jobIn(12, OpStatus::OP_STATUS_RUNNING, p.livelock(), p.pid()));
  const std::string request = pathJoin(luxidMessageDir(), "12.prio");
  EXPECT_EQ(okAnswer(tellJobPriority(kOwn, jid(12), -5)),
            std::make_pair(true, "Job 12 with pid " + std::to_string(p.pid()) + " signaled"));
  EXPECT_EQ(readFile(request), "-5");
  ASSERT_TRUE(jqueue_test::waitUntil([&] { return jqueue_test::fileExists(p.path("prio-seen")); }));
  EXPECT_EQ(readFile(p.path("prio-seen")), "-5\n");
  EXPECT_EQ(p.signals(), std::vector<std::string>{"10"});
}

TEST_F(JobSignals, PriorityRequestForJobsThatCannotBeTold) {
  FakeJobProcess p(dir_.path(), "13");
  const std::string request = pathJoin(luxidMessageDir(), "13.prio");
  struct Case {
    QueuedJob job;
    std::pair<bool, std::string> expected;
    bool fileStays;
  };
  const Case cases[] = {
      {jobIn(13, OpStatus::OP_STATUS_RUNNING, deadLock_, p.pid()), {false, "Job 13 is dead"}, false},
      {jobIn(13, OpStatus::OP_STATUS_QUEUED, std::nullopt, std::nullopt), {false, "Job 13's pid unknown"}, true},
      {jobIn(13, OpStatus::OP_STATUS_QUEUED, kOwn, std::nullopt), {false, "Job 13's pid unknown"}, true},
  };
  for (const auto& c : cases) {
    store(c.job);
    EXPECT_EQ(okAnswer(tellJobPriority(kOwn, jid(13), 10)), c.expected);
    EXPECT_EQ(jqueue_test::fileExists(request), c.fileStays) << c.expected.second;
  }
  EXPECT_TRUE(p.signals().empty());

  auto missing = tellJobPriority(kOwn, jid(14), 0);
  ASSERT_TRUE(missing.isBad());
  EXPECT_EQ(missing.error(), CorvelException::GenericError("Can't load job file"));
  EXPECT_EQ(readFile(pathJoin(luxidMessageDir(), "14.prio")), "0");

  std::filesystem::remove_all(luxidMessageDir());
  auto noDir = tellJobPriority(kOwn, jid(13), 1);
  ASSERT_TRUE(noDir.isBad());
  EXPECT_NE(noDir.error().message().find("does not exist"), std::string::npos) << noDir.error().message();
}

}  // namespace signals_test
