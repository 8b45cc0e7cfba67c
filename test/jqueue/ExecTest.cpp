// Starting executors: the hand-over with a real stand-in executor process, the failure clean-up
// and its stop signals, and the queue's start of several jobs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "../utils/TempDir.hpp"
#include "../support/JobIds.hpp"
#include "Corvel/JQueue.hpp"
#include "Corvel/OpCodes.hpp"
#include "Corvel/Path.hpp"
#include "Corvel/Query/Exec.hpp"
#include "ProcessSupport.hpp"

using namespace corvel;

namespace exec_test {

using jqueue_test::ScopedEnv;
using jqueue_test::readFile;
using Logged = std::vector<std::pair<std::string, std::string>>;

using mirdex_test::jid;

// Just the input and the status are set; the other fields keep their defaults.
QueuedOpCode queuedOf(InputOpCode input) {
  QueuedOpCode op;
  op.qoInput = std::move(input);
  op.qoStatus = OpStatus::OP_STATUS_QUEUED;
  return op;
}

// Wraps an opcode with default common parameters, giving the valid branch of the input type, the
// one that counts when secrets are collected.
InputOpCode valid(OpCode op) { return ValidOpCode(MetaOpCode{defOpParams(), std::move(op)}); }

// Keeps the pairs in the order given, which the tests rely on when they compare the encoded JSON
// text, as with "pw" before "n".
SecretParams secrets(std::vector<std::pair<std::string, JSValue>> kvs) {
  SecretParams p;
  for (auto& [k, v] : kvs) p.fromJSObject.emplace_back(k, Secret<JSValue>(v));
  return p;
}

// Create without secrets, the test opcode with two, and an opcode that has none.
QueuedJob jobWithSecrets(int64_t id) {
  // The opcode with secrets sits between two without, so the hand-over must produce
  // [null,{...},null]. A shifted or shortened list would not match.
  QueuedJob j;
  j.qjId = jid(id);
  OpTestOsParams test;
  test.opOsparamsSecret = secrets({{"pw", JSValue::string("hunter2")}, {"n", JSValue::integer(5)}});
  j.qjOps = {queuedOf(valid(OpInstanceCreate{})), queuedOf(valid(test)), queuedOf(valid(OpClusterVerifyDisks{}))};
  return j;
}

// Runs forkJobProcess() against a real child process and collects what can be observed: the record
// callback's calls, the pauses between signals, the log, and the files the child leaves in the
// temporary directory. Tests steer it through the child's mode, the callback and progressed_.
class Exec : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test binary is started again as the executor, and MIRDEX_FAKE_EXECUTOR, set in start(),
    // tells it which behaviour to play.
    env_.program = jqueue_test::selfExe();
    // Replaces the timed wait between a signal and the next status query. The requested time is
    // noted and the wait ends on an observed change, so the message sequence does not depend on
    // how fast the machine is.
    env_.pause = [this](int64_t usec) {
      pauses_.push_back(usec);
      // Lets the child act on the signal just sent before its state is asked again.
      jqueue_test::waitUntil([this] { return progressed_(); });
    };
  }

  // Files are named by job id and kind, such as 42.argv, so tests that start several jobs in one
  // directory can tell them apart.
  std::string rec(int64_t id, const std::string& ext) const { return dir_.path() + "/" + std::to_string(id) + "." + ext; }

  // The start-up of the job with the stand-in behaving as `mode`, its log and the record calls.
  GenericResult<CorvelException, std::pair<std::string, pid_t>> start(
      const QueuedJob& job, const std::string& mode, bool debug = true,
      std::function<GenericResult<CorvelException, Unit>(int, const std::string&)> record = {}) {
    // The child inherits both variables, so they must stay set until the fork, which happens
    // before this method returns. They are restored afterwards.
    ScopedEnv m("MIRDEX_FAKE_EXECUTOR", mode), d("MIRDEX_FAKE_DIR", dir_.path());
    // Optional because the result is produced inside the logging lambda; it is filled there and
    // dereferenced at the end.
    std::optional<GenericResult<CorvelException, std::pair<std::string, pid_t>>> out;
    recorded_.clear();
    std::function<GenericResult<CorvelException, Unit>(const std::string&)> cb = [&](const std::string& p) {
      // The path is noted before the test's callback runs, so the callback's call number starts at
      // 1 and a refused path is still listed. Call 1 carries the queue's own lock file and call 2
      // the executor's.
      recorded_.push_back(p);
      if (record) return record(static_cast<int>(recorded_.size()), p);
      return GenericResult<CorvelException, Unit>::ok(Unit{});
    };
    log_ = jqueue_test::loggedBy(dir_.path() + "/log", debug,
                                 [&] { out.emplace(forkJobProcess<CorvelException>(job, "/own/livelock", cb, env_)); });
    return *out;
  }

  // The messages carrying the start-up prefix, without it.
  std::vector<std::string> prefixed(int64_t id, pid_t pid) const {
    // The prefix holds the child's pid, so the messages logged before the fork are left out, as
    // are those of another job or process.
    const std::string prefix = "[start:job-" + std::to_string(id) + ",pid=" + std::to_string(pid) + "] ";
    std::vector<std::string> out;
    for (const auto& [p, m] : log_)
      if (m.rfind(prefix, 0) == 0) out.push_back(m.substr(prefix.size()));
    return out;
  }

  // Reads what the child wrote about itself, so it is usable once the child has got that far, for
  // instance after it has sent its lock file name. With no number in the file, std::stol throws.
  pid_t recordedPid(int64_t id) const { return static_cast<pid_t>(std::stol(readFile(rec(id, "pid")))); }

  corvel::testing::TempDir dir_;
  ExecEnv env_;
  std::vector<int64_t> pauses_;
  // The condition that ends a pause. By default it waits for a child to change state; a test whose
  // child survives the signals must replace it, as no such change would come.
  std::function<bool()> progressed_ = jqueue_test::someChildChanged;
  std::vector<std::string> recorded_;
  Logged log_;
};

// Follows one complete hand-over from both ends: the queue's callback and log on one side, the
// files written by the executor on the other. The result must agree with both, in the lock file
// name as well as in the pid.
TEST_F(Exec, SuccessfulStartHandsOverInOrder) {
  ScopedEnv inheritedPath("PYTHONPATH", "/elsewhere"), mark("MIRDEX_TEST_MARK", "kept as is");
  QueuedJob job = jobWithSecrets(42);
  auto r = start(job, "normal");
  ASSERT_TRUE(r.isOk()) << formatError(r.error());
  const auto [livelock, pid] = r.value();
  EXPECT_EQ(livelock, rec(42, "livelock"));
  EXPECT_EQ(pid, recordedPid(42));
  // The queue's own lock file is recorded first and then replaced by the executor's, so the job is
  // tied to a lock file at each moment of the start.
  EXPECT_EQ(recorded_, (std::vector<std::string>{"/own/livelock", livelock}));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);  // the executor ends once the queue has let go
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_EQ(readFile(rec(42, "argv")), env_.program + "\n" + jqueueExecutorPy() + "\n42\n");
  EXPECT_EQ(readFile(rec(42, "confirm")), "");
  // Checked against a literal as well as against jobSecretParams(), so a mistake in that function
  // cannot hide by appearing on both sides.
  EXPECT_EQ(readFile(rec(42, "secrets")), R"([null,{"pw":"hunter2","n":5},null])");
  EXPECT_EQ(readFile(rec(42, "secrets")), encodeJSON(jobSecretParams(job)));

  ASSERT_GE(log_.size(), 2u);
  EXPECT_EQ(log_[0], (std::pair<std::string, std::string>("DEBUG", "Setting the lockfile temporarily to /own/livelock for job 42")));
  EXPECT_EQ(log_[1].second, "Executing " + env_.program + " " + jqueueExecutorPy() + " with PYTHONPATH=" +
                                autoconf::versionedsharedir);
  EXPECT_EQ(prefixed(42, pid),
            (std::vector<std::string>{"Forked a new process", "Getting the lockfile of the client",
                                      "Setting the lockfile to the final " + livelock,
                                      "Confirming the client it can start",
                                      "Waiting for the job to ask for secret parameters",
                                      "Writing secret parameters to the client"}));
  // The executor receives the secret in plain form, but no log message may contain it, not even at
  // debug level, which start() turns on by default.
  for (const auto& [p, m] : log_) EXPECT_EQ(m.find("hunter2"), std::string::npos) << m;
}

TEST_F(Exec, ExecutorEnvironment) {
  // Two of the variables are ones the start must override and the third is one it must pass on
  // untouched.
  ScopedEnv inheritedPath("PYTHONPATH", "/elsewhere"), inheritedDebug("ZVT_DEBUG", "7"),
      mark("MIRDEX_TEST_MARK", "kept as is");
  for (bool debug : {true, false}) {
    auto r = start(jobWithSecrets(5), "normal", debug);
    ASSERT_TRUE(r.isOk()) << formatError(r.error());
    // The child is reaped before its file is read, so the file is complete, and the second round,
    // which uses the same job id, does not race with the first.
    int status = 0;
    ::waitpid(r.value().second, &status, 0);
    std::vector<std::string> env = jqueue_test::linesOf(readFile(rec(5, "env")));
    EXPECT_TRUE(std::is_sorted(env.begin(), env.end())) << debug;
    // Counts and does not just search: a value of 1 shows that the inherited entry was replaced,
    // where an appended one would leave two entries for the same variable.
    auto has = [&](const std::string& entry) { return std::count(env.begin(), env.end(), entry); };
    EXPECT_EQ(has("PYTHONPATH=" + autoconf::versionedsharedir), 1);
    EXPECT_EQ(has(std::string("ZVT_DEBUG=") + (debug ? "1" : "0")), 1) << debug;
    EXPECT_EQ(has("MIRDEX_TEST_MARK=kept as is"), 1);
    EXPECT_EQ(has("PYTHONPATH=/elsewhere") + has("ZVT_DEBUG=7"), 0);
  }
}

// The list has one element per valid opcode, so positions do not match the job's opcodes when some
// are invalid: create, invalid, reinstall gives two elements. No secrets at all gives null, while
// an empty set gives {}.
TEST(ExecSecrets, OnePlainElementPerValidOpCode) {
  OpInstanceCreate create;
  create.opOsparamsSecret = secrets({{"b", JSValue::string("x")}, {"a", JSValue::null()}});
  OpInstanceReinstall reinstall;
  reinstall.opOsparamsSecret = secrets({});
  InputOpCode invalid = InvalidOpCode(JSValue::string("not an opcode"));
  struct Case {
    std::vector<InputOpCode> inputs;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "[]"},
      {{invalid, invalid}, "[]"},
      {{valid(create), invalid, valid(reinstall)}, R"([{"b":"x","a":null},{}])"},
      {{valid(OpInstanceReinstall{}), valid(OpTestOsParams{})}, "[null,null]"},
  };
  for (const auto& c : cases) {
    QueuedJob j;
    for (const auto& in : c.inputs) j.qjOps.push_back(queuedOf(in));
    EXPECT_EQ(encodeJSON(jobSecretParams(j)), c.expected);
  }
  // The job file keeps them redacted.
  QueuedJob j;
  j.qjOps = {queuedOf(valid(create))};
  // Searches for the value with its quotes, since a bare x could occur elsewhere in the job's
  // text.
  EXPECT_EQ(encodeJSON(showJSON(j)).find("\"x\""), std::string::npos);
}

TEST(ExecDefaults, TheClusterOwnValues) {
  ExecEnv e;
  EXPECT_EQ(e.program, "/usr/bin/python3");
  EXPECT_EQ(e.script, autoconf::versionedsharedir + "/corvel/jqueue/exec.py");
  EXPECT_EQ(e.recvTimeout, 30);
  EXPECT_EQ(e.sendTimeout, 30);
}

TEST_F(Exec, SilentExecutorTimesOutAndIsTerminated) {
  env_.recvTimeout = 0;  // the 30-second wait, without waiting
  auto r = start(jobWithSecrets(7), "silent");
  ASSERT_TRUE(r.isBad());
  EXPECT_EQ(r.error().kind(), CorvelException::Kind::GenericError);
  const std::string& text = r.error().message();
  const std::string tail = "] Getting the lockfile of the client: user error (Timeout in reading a response)";
  ASSERT_EQ(text.rfind("[start:job-7,pid=", 0), 0u) << text;
  ASSERT_TRUE(text.ends_with(tail)) << text;
  // The pid is cut out of the message because a child killed this early may not have written its
  // record file. The start "[start:job-7,pid=" is 17 characters long, so the digits are what lies
  // between it and the tail; the two assertions above ensure that both are there.
  pid_t pid = std::stoi(text.substr(17, text.size() - tail.size() - 17));
  EXPECT_EQ(prefixed(7, pid),
            (std::vector<std::string>{"Forked a new process", "Getting the lockfile of the client",
                                      "Closing the pipe to the client", "Getting the status of the process",
                                      "Child process running, killing by 15", "Getting the status of the process",
                                      "Child process status: Terminated 15 False"}));
  // One signal was enough, so there is one pause, of 100000 microseconds, a tenth of a second.
  EXPECT_EQ(pauses_, std::vector<int64_t>{100000});
  EXPECT_TRUE(jqueue_test::reaped(pid));
}

TEST_F(Exec, ChildIgnoringSignalsGetsAllThreeAndIsReaped) {
  // This child does not die from 15 or 6, so a pause ends when it has noted the signal. The pause
  // is counted before the wait begins, so after the second signal the file must hold two lines.
  progressed_ = [this] { return jqueue_test::linesOf(readFile(rec(8, "signals"))).size() >= pauses_.size(); };
  auto r = start(jobWithSecrets(8), "ignore", true, [](int call, const std::string&) {
    // Refusing the second record makes the start fail when the executor is already running and has
    // named its lock file, which forces the clean-up.
    if (call == 2) return GenericResult<CorvelException, Unit>::bad(CorvelException::GenericError("disk full"));
    return GenericResult<CorvelException, Unit>::ok(Unit{});
  });
  ASSERT_TRUE(r.isBad());
  EXPECT_EQ(r.error(), CorvelException::GenericError("disk full"));  // the callback's own failure
  pid_t pid = recordedPid(8);
  // Signal 9 is missing from the list because a process cannot catch it; the log below shows that
  // it was sent.
  EXPECT_EQ(readFile(rec(8, "signals")), "15\n6\n");
  // Two pauses for three signals: nothing is waited for after signal 9, and the child just has to
  // be reaped.
  EXPECT_EQ(pauses_, (std::vector<int64_t>{100000, 100000}));
  auto msgs = prefixed(8, pid);
  const std::vector<std::string> tail = {"Setting the lockfile to the final " + rec(8, "livelock"),
                                         "Closing the pipe to the client",
                                         "Getting the status of the process",
                                         "Child process running, killing by 15",
                                         "Getting the status of the process",
                                         "Child process running, killing by 6",
                                         "Getting the status of the process",
                                         "Child process running, killing by 9"};
  ASSERT_GE(msgs.size(), tail.size());
  // Compares the end of the log alone, which holds the failing step and the whole stop sequence.
  EXPECT_EQ(std::vector<std::string>(msgs.end() - static_cast<long>(tail.size()), msgs.end()), tail);
  EXPECT_TRUE(jqueue_test::reaped(pid));
}

TEST_F(Exec, StoppedChildIsKilledAndReaped) {
  auto r = start(jobWithSecrets(9), "stop", true, [this](int call, const std::string&) {
    if (call == 1) return GenericResult<CorvelException, Unit>::ok(Unit{});
    pid_t pid = recordedPid(9);
    // Waits until the child has really stopped, or the clean-up might still find it running.
    // WNOWAIT leaves the state unconsumed, so the clean-up's own status query can still report it.
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOWAIT);
    return GenericResult<CorvelException, Unit>::bad(CorvelException::GenericError("refused"));
  });
  ASSERT_TRUE(r.isBad());
  EXPECT_EQ(r.error(), CorvelException::GenericError("refused"));
  pid_t pid = recordedPid(9);
  auto msgs = prefixed(9, pid);
  ASSERT_GE(msgs.size(), 3u);
  // A stopped process does not act on a catchable signal until it is continued, so the sequence
  // goes straight to 9, without 15 or 6 and without a pause.
  EXPECT_EQ(std::vector<std::string>(msgs.end() - 3, msgs.end()),
            (std::vector<std::string>{"Getting the status of the process", "Child process status: Stopped 19",
                                      "Child process running, killing by 9"}));
  EXPECT_TRUE(pauses_.empty());
  EXPECT_TRUE(jqueue_test::reaped(pid));
}

TEST_F(Exec, ExecutorThatStopsReadingGivesBrokenPipe) {
  struct Case {
    std::string mode;
    std::vector<std::string> stopping;  // the messages of the stop sequence
  };
  const Case cases[] = {
      // Gone before the clean-up: one status query, no signal.
      {"exit", {"Getting the status of the process", "Child process status: Exited (ExitFailure 3)"}},
      {"closein",
       {"Getting the status of the process", "Child process running, killing by 15",
        "Getting the status of the process", "Child process status: Terminated 15 False"}},
  };
  // Each case gets a job id of its own, 21 and then 22, so the second does not read the files of
  // the first.
  int64_t id = 20;
  for (const auto& c : cases) {
    ++id;
    pauses_.clear();
    auto r = start(jobWithSecrets(id), c.mode, true, [&](int call, const std::string&) {
      // The executor is let finish its part before the queue writes to it.
      if (call == 2 && c.mode == "exit") {
        // Ensures that the executor has gone before the queue writes, so the write meets a broken
        // pipe. WNOWAIT keeps the exit status for the clean-up, which has to report code 3 and
        // reap the process.
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(recordedPid(id)), &info, WEXITED | WNOWAIT);
      }
      return GenericResult<CorvelException, Unit>::ok(Unit{});
    });
    ASSERT_TRUE(r.isBad()) << c.mode;
    pid_t pid = recordedPid(id);
    const std::string place = "[start:job-" + std::to_string(id) + ",pid=" + std::to_string(pid) +
                              "] Confirming the client it can start: resource vanished (Broken pipe)";
    // The message is checked at both ends because the handle's description in between varies from
    // run to run.
    EXPECT_TRUE(r.error().message().ends_with(place)) << r.error().message();
    EXPECT_TRUE(r.error().message().starts_with("{handle: <pipe: ")) << r.error().message();
    auto msgs = prefixed(id, pid);
    ASSERT_GE(msgs.size(), c.stopping.size());
    EXPECT_EQ(std::vector<std::string>(msgs.end() - static_cast<long>(c.stopping.size()), msgs.end()), c.stopping)
        << c.mode;
    EXPECT_TRUE(jqueue_test::reaped(pid)) << c.mode;
  }
}

// The first record comes before the fork, so its failure must leave no process behind: the
// executor's argv file is absent and the log stops at its first message.
TEST_F(Exec, FirstRecordFailureStartsNothing) {
  auto r = start(jobWithSecrets(11), "normal", true, [](int, const std::string&) {
    return GenericResult<CorvelException, Unit>::bad(CorvelException::GenericError("no job file"));
  });
  ASSERT_TRUE(r.isBad());
  EXPECT_EQ(r.error(), CorvelException::GenericError("no job file"));
  EXPECT_FALSE(jqueue_test::fileExists(rec(11, "argv")));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].second, "Setting the lockfile temporarily to /own/livelock for job 11");
}

TEST_F(Exec, ProgramThatCannotStartIsCritical) {
  env_.program = dir_.path() + "/no-such-interpreter";
  auto r = start(jobWithSecrets(12), "normal");
  ASSERT_TRUE(r.isBad());
  EXPECT_NE(r.error().message().find("does not exist"), std::string::npos) << r.error().message();
  // The two messages that precede the fork and then the critical one, which names the job by its
  // id and not by the usual prefix, as there is no pid to show.
  ASSERT_EQ(log_.size(), 3u);
  EXPECT_EQ(log_[2], (std::pair<std::string, std::string>("CRITICAL", "JobId {fromJobId = 12}: " + r.error().message())));
  // No child exists, so the stop sequence with its signals and pauses does not run.
  EXPECT_TRUE(pauses_.empty());
}

// ---- starting the jobs of the queue ----

class StartJobs : public Exec {
 protected:
  // The base set-up comes first because it prepares env_. The root variable is set before
  // queueDir() is asked, so the queue lies inside the temporary directory.
  void SetUp() override {
    Exec::SetUp();
    root_.emplace("CORVEL_ROOTDIR", dir_.path() + "/root");
    std::filesystem::create_directories(queueDir());
  }
  // Optional because its value needs the temporary directory's path at set-up. As a member it
  // stays in force for the whole test and is undone afterwards.
  std::optional<ScopedEnv> root_;
};

TEST_F(StartJobs, SecondOfThreeFailsTheOthersStart) {
  // A directory where the second job's file belongs: its first write fails.
  std::filesystem::create_directories(liveJobFile(queueDir(), jid(2)));
  std::vector<QueuedJob> jobs = {jobWithSecrets(1), jobWithSecrets(2), jobWithSecrets(3)};
  // An arbitrary process id that the start must leave alone; the comparison of the whole job
  // further down covers it.
  jobs[0].qjProcessId = 77;
  std::mutex lock;
  std::vector<GenericResult<CorvelException, QueuedJob>> results;
  {
    // startJobs() is called directly and not through start(), so the fake executor's variables are
    // set here, for as long as the children are being started.
    ScopedEnv m("MIRDEX_FAKE_EXECUTOR", "normal"), d("MIRDEX_FAKE_DIR", dir_.path());
    results = startJobs("/own/livelock", lock, jobs, env_);
  }
  // One result per job, in the order of the input, with the failure in its own place and not
  // ending the run.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].isOk());
  ASSERT_TRUE(results[1].isBad());
  EXPECT_TRUE(results[1].error().message().starts_with("Failed to write " + liveJobFile(queueDir(), jid(2))))
      << results[1].error().message();
  EXPECT_TRUE(results[2].isOk());
  // The failed write is the first record, the step before the fork, so no executor was started for
  // job 2.
  EXPECT_FALSE(jqueue_test::fileExists(rec(2, "argv")));
  for (int i : {0, 2}) {
    const int64_t id = i + 1;
    const QueuedJob& got = results[i].value();
    EXPECT_EQ(got.qjLivelock, MaybeString(rec(id, "livelock")));
    // Putting the old lock file back into a copy allows one comparison of the whole job, which
    // then fails if another field was altered.
    QueuedJob back = got;
    back.qjLivelock = jobs[i].qjLivelock;
    EXPECT_EQ(back, jobs[i]);  // nothing else changed, the process id included
    auto onDisk = loadJobFromDisk(queueDir(), false, jid(id));
    ASSERT_TRUE(onDisk.isOk());
    // The lock file name returned must also be the one saved, since the file is what a later
    // reader of the queue sees.
    EXPECT_EQ(onDisk.value().first.qjLivelock, got.qjLivelock);
    int status = 0;
    // A successful start leaves the executor as a child of this process, so the test has to reap
    // it.
    EXPECT_EQ(::waitpid(recordedPid(id), &status, 0), recordedPid(id));
  }
  EXPECT_TRUE(startJobs("/own/livelock", lock, {}, env_).empty());
}

}  // namespace exec_test
