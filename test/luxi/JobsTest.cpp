#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "Corvel/Jobs.hpp"
#include "Corvel/Utils/Atomic.hpp"
#include "Corvel/Utils/Termination.hpp"

using namespace corvel;

extern char** environ;

namespace {

using S = JobStatus;
using Answer = GenericResult<CorvelException, std::vector<JobStatus>>;

std::vector<JobId> ids(std::initializer_list<int64_t> ns) {
  std::vector<JobId> out;
  for (int64_t n : ns) out.push_back(JobId{n});
  return out;
}

}  // namespace

TEST(JobsTest, WaitingPollsWithGrowingPauses) {
  struct Case {
    const char* name;
    std::vector<JobId> jobs;
    std::vector<Answer> answers;  // one per query, in order
    std::vector<int64_t> pauses;
    std::string result;  // shown pairs, or the failure text
  };
  const auto pending = [](S s) { return Answer::ok({s, S::JOB_STATUS_SUCCESS}); };
  const Answer done = Answer::ok({S::JOB_STATUS_CANCELED, S::JOB_STATUS_SUCCESS});
  const std::string doneText =
      "[(JobId {fromJobId = 4},JOB_STATUS_CANCELED),(JobId {fromJobId = 5},JOB_STATUS_SUCCESS)]";
  const Case cases[] = {
      {"already finished", ids({4, 5}), {done}, {500000}, doneText},
      {"long pending job",
       ids({4, 5}),
       {pending(S::JOB_STATUS_QUEUED), pending(S::JOB_STATUS_WAITING), pending(S::JOB_STATUS_CANCELING),
        pending(S::JOB_STATUS_RUNNING), pending(S::JOB_STATUS_RUNNING), pending(S::JOB_STATUS_RUNNING),
        pending(S::JOB_STATUS_RUNNING), done},
       {500000, 1000000, 2000000, 4000000, 8000000, 15000000, 15000000, 15000000},
       doneText},
      {"no jobs", {}, {Answer::ok({})}, {500000}, "[]"},
      {"short answer", ids({4, 5}), {Answer::ok({S::JOB_STATUS_SUCCESS})}, {500000},
       "Checking job status: expected 2 job statuses, got 1"},
      {"failed query", ids({4, 5}), {pending(S::JOB_STATUS_RUNNING), Answer::bad(CorvelException::LuxiError("gone"))},
       {500000, 1000000}, "Checking job status: " + formatError(CorvelException::LuxiError("gone"))},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::vector<int64_t> pauses;
    std::size_t asked = 0;
    auto r = waitForJobsWith(
        tc.jobs,
        [&](const std::vector<JobId>& q) {
          EXPECT_EQ(q, tc.jobs);
          EXPECT_EQ(pauses.size(), asked + 1);  // the pause comes before every query
          return tc.answers.at(asked++);
        },
        [&](int64_t micros) { pauses.push_back(micros); });
    EXPECT_EQ(pauses, tc.pauses);
    EXPECT_EQ(asked, tc.answers.size());
    EXPECT_EQ(r.isOk() ? show(r.value()) : r.error(), tc.result);
  }
}

TEST(JobsTest, JudgingFinishedJobs) {
  JobResults mixed{{JobId{17}, S::JOB_STATUS_ERROR}, {JobId{18}, S::JOB_STATUS_SUCCESS}, {JobId{19}, S::JOB_STATUS_CANCELED}};
  EXPECT_EQ(checkJobsSucceeded(mixed).error(), "The following jobs failed: 17=>error, 19=>canceled");
  JobResults good{{JobId{18}, S::JOB_STATUS_SUCCESS}};
  EXPECT_TRUE(checkJobsSucceeded(good).isOk());
  EXPECT_TRUE(checkJobsSucceeded({}).isOk());
  EXPECT_EQ(notAllJobsCompletedMessage({{JobId{6}, S::JOB_STATUS_SUCCESS}, {JobId{7}, S::JOB_STATUS_ERROR}}),
            "Not all jobs completed successfully: [(JobId {fromJobId = 7},JOB_STATUS_ERROR)]\nAborting.\n");
  EXPECT_EQ(notAllJobsCompletedMessage(good), "");
  for (S s : {S::JOB_STATUS_QUEUED, S::JOB_STATUS_WAITING, S::JOB_STATUS_CANCELING, S::JOB_STATUS_RUNNING})
    EXPECT_TRUE(isPendingJobStatus(s));
  for (S s : {S::JOB_STATUS_CANCELED, S::JOB_STATUS_SUCCESS, S::JOB_STATUS_ERROR}) EXPECT_FALSE(isPendingJobStatus(s));
}

std::atomic<bool> driverWrote{false};
std::atomic<bool> watcherCalled{false};

void noteWatcher() { watcherCalled.store(true); }

// Holds the watcher back until this thread has either written its file or been stopped.
void holdWatcherUntilWrittenOrParked() {
  while (!driverWrote.load() && terminationGate().parked() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Holds the watcher back until the exiting thread has stopped: a watcher that lost the race to
// the normal exit would never get to end the process.
void holdWatcherUntilParked() {
  while (terminationGate().parked() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void raiseTermination() { std::raise(SIGTERM); }

// Run as a child of the test below: signals itself as the test's environment says.
TEST(JobsTest, SignalDriver) {
  const char* mode = std::getenv("MIRDEX_SIGNAL_DRIVER");
  if (!mode) GTEST_SKIP() << "driven by JobsTest.SignalsInAChild";
  // Registered first, so it runs last at exit: after the exit has claimed the normal end.
  if (std::string(mode) == "exit-then-term") std::atexit(raiseTermination);
  std::atomic<int>& flag = installCancelHandlers();
  std::printf("installed\n");
  std::fflush(stdout);
  if (std::string(mode) == "term-then-write") {
    setSignalWatcherHook(holdWatcherUntilWrittenOrParked);
    std::raise(SIGTERM);
    while (flag.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // However late the watcher runs, a write that starts after the signal never happens.
    (void)atomicWriteFile(std::getenv("MIRDEX_SIGNAL_DRIVER_FILE"), "written after the signal\n");
    std::printf("wrote\n");
    std::fflush(stdout);
    driverWrote.store(true);
  }
  if (std::string(mode) == "term-inside-write") {
    setSignalWatcherHook(noteWatcher);
    (void)atomicUpdateFile(std::getenv("MIRDEX_SIGNAL_DRIVER_FILE"), [](const std::string&, AtomicStream& s) {
      s.write("begun before the signal\n");
      std::raise(SIGTERM);
      // The watcher must wait for this write, which then stops before its rename.
      while (!watcherCalled.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    std::printf("wrote\n");
    std::fflush(stdout);
  }
  if (std::string(mode) == "term-at-rename-then-exit") {
    // After the write's last look at the gate: the file is replaced, and the exit that follows
    // must still end with the termination's status.
    setSignalWatcherHook(holdWatcherUntilParked);
    detail::setBeforeRenameHook(raiseTermination);
    const std::string kept = std::string(std::getenv("MIRDEX_SIGNAL_DRIVER_FILE")) + "-kept";
    (void)atomicWriteFile(kept, "renamed\n");
    std::printf("wrote\n");
    std::fflush(stdout);
    std::exit(0);
  }
  if (std::string(mode) == "exit-then-term") {
    std::printf("exiting\n");
    std::fflush(stdout);
    std::exit(0);
  }
  if (std::string(mode) == "int-then-term") {
    std::raise(SIGINT);
    std::raise(SIGINT);
    for (int i = 0; i < 500 && flag.load() != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::printf("flag %d\n", flag.load());
    std::fflush(stdout);
  }
  std::raise(SIGTERM);
  // The watcher ends the process; reaching the end is a failure of its own.
  std::this_thread::sleep_for(std::chrono::seconds(20));
  std::_Exit(3);
}

TEST(JobsTest, SignalsInAChild) {
  struct Case {
    std::string mode;
    std::string expected;
    int status = 2;
  };
  const std::string intLine = "Cancel request registered, will exit at the end of the current job set...\n";
  const std::string termLine = "Double cancel request, exiting now...\n";
  const Case cases[] = {
      {"term", "installed\n" + termLine},
      {"int-then-term", "installed\n" + intLine + intLine + "flag 1\n" + termLine},
      {"term-then-write", "installed\n" + termLine},
      {"term-inside-write", "installed\n" + termLine},
      {"term-at-rename-then-exit", "installed\nwrote\n" + termLine},
      {"exit-then-term", "installed\nexiting\n", 0},
  };
  char fileTemplate[] = "/tmp/mirdex-jobs-XXXXXX";
  ASSERT_NE(::mkdtemp(fileTemplate), nullptr);
  const std::string written = std::string(fileTemplate) + "/late";
  std::string fileEnv = "MIRDEX_SIGNAL_DRIVER_FILE=" + written;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.mode);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string filter = "--gtest_filter=JobsTest.SignalDriver";
    std::string env = "MIRDEX_SIGNAL_DRIVER=" + tc.mode;
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(env.data());
    envp.push_back(fileEnv.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, filter.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    std::string output;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) output.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), tc.status);
    // The driver's lines follow the test framework's own.
    auto at = output.find("installed\n");
    ASSERT_NE(at, std::string::npos) << output;
    EXPECT_EQ(output.substr(at), tc.expected);
  }
  // The write the termination met at its rename replaced its target and left nothing else.
  std::ifstream kept(written + "-kept");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "renamed\n");
  std::filesystem::remove(written + "-kept");
  EXPECT_TRUE(std::filesystem::is_empty(fileTemplate)) << "neither the file nor a temporary one";
  std::filesystem::remove_all(fileTemplate);
}
