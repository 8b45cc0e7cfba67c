// What a worker thread keeps for itself must need no destructor registration with the C library:
// glibc makes that registration on the thread's first touch of such an object and aborts the
// process when it finds no memory, so under a tight memory limit a run would abort instead of
// failing with a message. The registrations are counted here, through this program's own
// definition of the entry the compiler calls for them, while whole runs plan on several threads.
#include <cxxabi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Corvel/Common.hpp"
#include "Corvel/Mirdex/Program/Main.hpp"
#include "Corvel/Utils/WorkerPool.hpp"

namespace worker_storage_test {

std::atomic<bool> counting{false};
std::atomic<pid_t> countedThread{0};  // the thread that runs the role; every other one is a worker
std::atomic<int> workerRegistrations{0};

}  // namespace worker_storage_test

namespace __cxxabiv1 {
extern "C" int __cxa_thread_atexit(void (*dtor)(void*), void* obj, void* dso) noexcept {
  using Real = int (*)(void (*)(void*), void*, void*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "__cxa_thread_atexit"));
  namespace t = worker_storage_test;
  if (t::counting.load() && ::gettid() != t::countedThread.load()) t::workerRegistrations.fetch_add(1);
  return real ? real(dtor, obj, dso) : 0;
}
}  // namespace __cxxabiv1

namespace worker_storage_test {

constexpr char kDriver[] = "MIRDEX_WORKER_STORAGE_DRIVER";
constexpr char kReport[] = "MIRDEX_WORKER_STORAGE_REPORT";

std::string failure;

// At the exit, however the role ends (some end the process themselves).
void writeReport() {
  counting.store(false);
  std::ofstream(std::getenv(kReport)) << corvel::WorkerPool::shared().workers() << ' '
                                      << workerRegistrations.load() << ' ' << (failure.empty() ? "ok" : failure)
                                      << '\n';
}

// Run as a fresh process by the test below, whose pool has no workers yet: runs the role given
// (its name and arguments, one a line) in this process and reports the workers it started and
// the registrations they made.
TEST(WorkerStorage, Driver) {
  const char* given = std::getenv(kDriver);
  if (!given) GTEST_SKIP() << "driven by WorkerStorage.WorkersRegisterNoDestructor";
  std::vector<std::string> args;
  std::istringstream lines(given);
  for (std::string line; std::getline(lines, line);) args.push_back(line);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::setenv("MIRDEX", args.front().c_str(), 1);
  std::atexit(writeReport);
  corvel::setMayEndAfterReport(false);
  countedThread.store(::gettid());
  counting.store(true);
  try {
    corvel::mirdex::program::main(static_cast<int>(args.size()), argv.data());
  } catch (const corvel::ExitRequest& e) {
    if (e.status() != 0) failure = "status-" + std::to_string(e.status());
  } catch (const std::exception& e) {
    failure = "failed";
  }
}

TEST(WorkerStorage, WorkersRegisterNoDestructor) {
  cpu_set_t cores;
  ASSERT_EQ(::sched_getaffinity(0, sizeof cores, &cores), 0);
  if (CPU_COUNT(&cores) < 2) GTEST_SKIP() << "one core: the runs start no worker";
  // The count sees what it should: a thread's first touch of a string kept per thread.
  countedThread.store(::gettid());
  counting.store(true);
  std::thread([] {
    thread_local std::string kept;
    kept = "touched";
  }).join();
  counting.store(false);
  ASSERT_EQ(workerRegistrations.load(), 1);
  const std::string data = MIRDEX_TEST_DATA;
  const std::vector<std::vector<std::string>> runs = {
      // Balancing steps: the scorer's batches, the searches, the N+1 checks of the moves.
      {"levro", "-t", data + "/balance/carry-kept-48-nodes.state", "-C", "-l", "8"},
      {"levro", "-t", data + "/balance/refused-block-changed-target.state", "-C"},
      // Three groups of a hundred nodes, one balanced: the workers' searches take cells of their
      // own from the containers' pools and look for location tags.
      {"levro", "-t", data + "/levro/three-groups-300.state", "-G", "group-02"},
  };
  char dirTemplate[] = "/tmp/mirdex-worker-storage-XXXXXX";
  ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
  const std::string report = std::string(dirTemplate) + "/report";
  for (const auto& run : runs) {
    std::string given, shown;
    for (const auto& a : run) given += a + "\n", shown += a + " ";
    SCOPED_TRACE(shown);
    const pid_t child = ::fork();
    if (child == 0) {
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      ::setenv(kDriver, given.c_str(), 1);
      ::setenv(kReport, report.c_str(), 1);
      ::execl("/proc/self/exe", "test", "--gtest_filter=WorkerStorage.Driver", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    std::ifstream in(report);
    unsigned workers = 0;
    int registrations = -1;
    std::string outcome;
    in >> workers >> registrations >> outcome;
    EXPECT_EQ(outcome, "ok");
    EXPECT_GT(workers, 0u) << "the run must plan on several threads";
    EXPECT_EQ(registrations, 0);
    std::remove(report.c_str());
  }
  ::rmdir(dirTemplate);
}

}  // namespace worker_storage_test
