// The cores a control group's CPU quota allows, from the texts the kernel gives.
#include "Corvel/Utils/CpuQuota.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Corvel/Utils.hpp"

using corvel::cpuQuotaCores;

namespace cpu_quota_test {

// In a mount line the fourth field is the group shown at the mount's root and the fifth is the
// mount point. The file system type follows the lone dash, and for version 1 hierarchies the last
// field names the controllers.
const char* const unifiedMount = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
// A hybrid host: the cpu controller on its own hierarchy, cpuacct apart, the unified one beside.
const char* const hybridMounts =
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "34 32 0:31 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
// A container's view: the mount shows only the container's own group.
const char* const containerMount =
    "812 800 0:40 /docker/abc /sys/fs/cgroup/cpu,cpuacct ro,nosuid master:20 - cgroup cgroup rw,cpu,cpuacct\n";

// Each case supplies the text of the process's group list, the mount table and the control files,
// so no real control group is needed.
TEST(CpuQuota, CoresFromTheControlFiles) {
  struct Case {
    const char* name;
    const char* cgroups;
    const char* mounts;
    std::map<std::string, std::string> files;
    // Empty means that no quota applies or none could be read, which is different from a quota of
    // one core.
    std::optional<unsigned> cores;
  };
  // Quota divided by period is rounded up: 150000 / 100000 = 1.5 gives 2, 1000 / 100000 gives 1
  // and 50000 / 20000 = 2.5 gives 3. Limits on parent groups count too, and the smallest wins:
  // 400000 on the group and 300000 on its parent give 3. In the container case the group equals
  // the mount's root, so its files lie directly under the mount point.
  const Case cases[] = {
      {"unified, a core and a half", "0::/user.slice/app\n", unifiedMount,
       {{"/sys/fs/cgroup/user.slice/app/cpu.max", "150000 100000\n"}}, 2},
      {"unified, exactly two", "0::/app\n", unifiedMount, {{"/sys/fs/cgroup/app/cpu.max", "200000 100000\n"}}, 2},
      {"unified, a sliver", "0::/app\n", unifiedMount, {{"/sys/fs/cgroup/app/cpu.max", "1000 100000\n"}}, 1},
      {"unified, no limit", "0::/app\n", unifiedMount, {{"/sys/fs/cgroup/app/cpu.max", "max 100000\n"}}, std::nullopt},
      {"unified, the parent is tighter", "0::/user.slice/app\n", unifiedMount,
       {{"/sys/fs/cgroup/user.slice/app/cpu.max", "400000 100000\n"},
        {"/sys/fs/cgroup/user.slice/cpu.max", "300000 100000\n"}},
       3},
      {"unified, the group is tighter", "0::/user.slice/app\n", unifiedMount,
       {{"/sys/fs/cgroup/user.slice/app/cpu.max", "300000 100000\n"},
        {"/sys/fs/cgroup/user.slice/cpu.max", "max 100000\n"},
        {"/sys/fs/cgroup/cpu.max", "800000 100000\n"}},
       3},
      {"unified, the namespace root", "0::/\n", unifiedMount, {{"/sys/fs/cgroup/cpu.max", "50000 20000\n"}}, 3},
      {"unified, unreadable", "0::/app\n", unifiedMount, {{"/sys/fs/cgroup/app/cpu.max", "a lot\n"}}, std::nullopt},
      {"cpu controller", "1:cpu:/batch\n0::/\n", hybridMounts,
       {{"/sys/fs/cgroup/cpu/batch/cpu.cfs_quota_us", "250000\n"},
        {"/sys/fs/cgroup/cpu/batch/cpu.cfs_period_us", "100000\n"}},
       3},
      {"cpu controller, no limit", "1:cpu:/batch\n", hybridMounts,
       {{"/sys/fs/cgroup/cpu/batch/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu/batch/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"cpuacct is not cpu", "2:cpuacct:/batch\n",
       "34 32 0:31 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct\n",
       {{"/sys/fs/cgroup/cpuacct/batch/cpu.cfs_quota_us", "100000\n"},
        {"/sys/fs/cgroup/cpuacct/batch/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"both hierarchies, the tighter counts", "1:cpu:/batch\n0::/batch\n", hybridMounts,
       {{"/sys/fs/cgroup/cpu/batch/cpu.cfs_quota_us", "500000\n"},
        {"/sys/fs/cgroup/cpu/batch/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/unified/batch/cpu.max", "400000 100000\n"}},
       4},
      {"container, its group at the mount's root", "4:cpu,cpuacct:/docker/abc\n", containerMount,
       {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "150000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       2},
      {"no control groups", "", "", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A path that the case does not list reads as missing. Several cases give only the group's own
    // file, so a missing file at a parent must not spoil the result.
    const auto read = [&](const std::string& path) -> std::optional<std::string> {
      const auto it = c.files.find(path);
      if (it == c.files.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(cpuQuotaCores(c.cgroups, c.mounts, read), c.cores);
  }
}

// This process's cores: never more than its affinity allows, and never none.
TEST(CpuQuota, UsableCoresWithinAffinityAndQuota) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const unsigned affinity = static_cast<unsigned>(CPU_COUNT(&all));
  // Without a quota the affinity stands in for it, so the minimum below is the affinity alone.
  const unsigned quota = cpuQuotaCores().value_or(affinity);
  // The lower bound of 1 matches the rule that the count is never zero.
  EXPECT_EQ(corvel::usableCores(), std::max(1u, std::min(affinity, quota)));
}

}  // namespace cpu_quota_test

namespace cpu_quota_test {

TEST(CpuQuota, UsableCoresFromTheReadings) {
  struct Case {
    const char* name;
    // The readings are, in order, the machine's count, the affinity and the quota; the last two
    // may be absent.
    corvel::CoreReadings readings;
    unsigned cores;
  };
  // An affinity, when present and not zero, replaces the machine's count even if it is larger: {4,
  // 6, none} gives 6, while {4, 0, none} falls back to 4. A quota can then only lower the result,
  // as {15, 8, 2} gives 2, and with nothing known the answer is 1.
  const Case cases[] = {
      {"the machine's", {15, std::nullopt, std::nullopt}, 15},
      {"three allowed of fifteen", {15, 3, std::nullopt}, 3},
      {"a half-core quota", {15, std::nullopt, 1}, 1},
      {"the quota below the affinity", {15, 8, 2}, 2},
      {"the affinity below the quota", {15, 2, 8}, 2},
      {"an affinity beyond the machine's count", {4, 6, std::nullopt}, 6},
      {"an empty affinity", {4, 0, std::nullopt}, 4},
      {"nothing known", {0, std::nullopt, std::nullopt}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(corvel::usableCores(c.readings), c.cores);
  }
}

// Read once, however many threads ask how often: a batch asks on every step.
TEST(CpuQuota, UsableCoresAreReadOnce) {
  std::atomic<int> reads{0};
  // The reader counts its own calls, which is how the test sees a second reading.
  corvel::UsableCores cores([&] {
    reads.fetch_add(1);
    return corvel::CoreReadings{15, 3, std::nullopt};
  });
  std::vector<std::thread> askers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    askers.emplace_back([&] {
      // Adds 1 for each wrong answer. The counter is atomic because four threads add to it.
      for (int i = 0; i < 1000; ++i) wrong += cores.get() != 3;
    });
  for (std::thread& t : askers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // After 4 times 1000 calls, some of them possibly at the same moment as the first, the reader
  // must have run once.
  EXPECT_EQ(reads.load(), 1);
}

// The process's count stays as first read when the affinity changes later.
TEST(CpuQuota, TheProcessCountIsKept) {
  // Has to run before the affinity is narrowed: this call makes sure that the count is already
  // fixed, even when this test runs alone.
  const unsigned first = corvel::usableCores();
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t one;
  // The set starts uninitialised, so it must be cleared before one core is added.
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &one);
      break;
    }
  // The narrowed set holds the first allowed core only; a fresh reading would now give 1.
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned later = corvel::usableCores();
  // Restored before the comparison, so that later tests on this thread get all their cores back.
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(later, first);
}

}  // namespace cpu_quota_test
