// The balancer under address-space limits (ulimit -v), on a few cores: room the heap keeps for
// speed must never make a run fail, and a run that truly lacks memory ends with a message and
// status 1, never killed by a signal or an abort of the C library.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "../support/Program.hpp"

namespace memory_limits_test {

struct Limited {
  int wait = 0;
  std::string out, err;
};

// The usable cores, in order.
std::vector<int> usableCores() {
  cpu_set_t set;
  std::vector<int> cores;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cores;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cores.push_back(c);
  return cores;
}

// Runs levro with `args` on the first `cores` usable cores, under an address-space limit of
// `limitKiB` (none when absent), as `ulimit -v` sets it.
Limited runLevro(const std::vector<std::string>& args, std::optional<rlim_t> limitKiB, size_t cores) {
  mirdex_test::TempDir dir;
  const std::string outPath = dir / "out", errPath = dir / "err";
  const std::vector<int> usable = usableCores();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!std::freopen(outPath.c_str(), "w", stdout) || !std::freopen(errPath.c_str(), "w", stderr)) ::_exit(126);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t k = 0; k < cores && k < usable.size(); ++k) CPU_SET(usable[k], &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(126);
    if (limitKiB) {
      const struct rlimit lim {*limitKiB * 1024, *limitKiB * 1024};
      if (::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(126);
    }
    ::setenv("MIRDEX", "levro", 1);
    std::vector<char*> argv{const_cast<char*>("mirdex")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(MIRDEX_BINARY, argv.data());
    ::_exit(127);
  }
  Limited r;
  ::waitpid(pid, &r.wait, 0);
  r.out = mirdex_test::readFile(outPath);
  r.err = mirdex_test::readFile(errPath);
  return r;
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

const std::vector<std::string> kPlan = {"-t", std::string(MIRDEX_TEST_DATA) + "/balance/carry-kept-48-nodes.state",
                                        "-C", "-l", "20"};

// Limits from below a gigabyte to well above it, and finely where a run on two or three cores
// failed once the heap reserved a gigabyte at start-up (a worker then got no heap of its own).
TEST(MemoryLimits, RunsAroundAGigabyteGiveTheUnlimitedPlan) {
  if (sanitized()) GTEST_SKIP() << "the sanitizers' runtime needs more address space than these limits";
  if (usableCores().size() < 2) GTEST_SKIP() << "one core: the run starts no worker";
  const Limited free = runLevro(kPlan, std::nullopt, 3);
  ASSERT_TRUE(WIFEXITED(free.wait) && WEXITSTATUS(free.wait) == 0) << free.err;
  std::vector<rlim_t> limits;
  for (rlim_t kib = 1'000'000; kib <= 1'250'000; kib += 10'000) limits.push_back(kib);
  for (rlim_t kib = 1'080'000; kib <= 1'100'000; kib += 1'000) limits.push_back(kib);
  for (size_t cores : {2, 3}) {
    for (rlim_t kib : limits) {
      SCOPED_TRACE(std::to_string(kib) + " KiB on " + std::to_string(cores) + " cores");
      const Limited r = runLevro(kPlan, kib, cores);
      EXPECT_TRUE(WIFEXITED(r.wait) && WEXITSTATUS(r.wait) == 0) << "wait status " << r.wait << ": " << r.err;
      EXPECT_EQ(r.out, free.out);
    }
  }
}

// Limits at which the run may lack memory at any point (reading, starting workers, their first
// buffers, planning): it gives the plan or fails with one line naming the program, status 1. Under
// the lowest ones the program's libraries cannot even be loaded: no run of the program's own.
TEST(MemoryLimits, TightLimitsGiveThePlanOrAMessage) {
  if (sanitized()) GTEST_SKIP() << "the sanitizers' runtime needs more address space than these limits";
  const size_t cores = std::min<size_t>(usableCores().size(), 7);
  const Limited free = runLevro(kPlan, std::nullopt, cores);
  ASSERT_TRUE(WIFEXITED(free.wait) && WEXITSTATUS(free.wait) == 0) << free.err;
  int ran = 0, passed = 0;
  for (rlim_t kib = 20'000; kib <= 140'000; kib += 2'000) {
    SCOPED_TRACE(std::to_string(kib) + " KiB on " + std::to_string(cores) + " cores");
    const Limited r = runLevro(kPlan, kib, cores);
    ASSERT_TRUE(WIFEXITED(r.wait)) << "wait status " << r.wait << ": " << r.err;
    if (WEXITSTATUS(r.wait) == 127 && r.err.find("error while loading shared libraries") != std::string::npos)
      continue;
    ++ran;
    if (WEXITSTATUS(r.wait) == 0) {
      EXPECT_EQ(r.out, free.out);
      ++passed;
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(r.wait), 1);
    EXPECT_EQ(r.err.rfind("mirdex: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
  EXPECT_GE(ran, 40) << "the ladder must reach the program";
  // Threads that find no room for heaps of their own share the others': only the few lowest
  // limits that let the program start leave too little for the plan itself.
  EXPECT_GE(passed, ran - 3);
}

}  // namespace memory_limits_test
