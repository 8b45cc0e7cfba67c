// The CPU quota of the process's control groups, as whole cores: a container limited to 2.5 cores
// on a machine of 64 runs best with 3 threads, not 64 taking turns.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvel {

// Reads a control file; absent when it cannot be read.
using ReadControlFile = std::function<std::optional<std::string>(const std::string& path)>;

// The cores the tightest quota on the process's control group or its ancestors allows, rounded up
// and at least 1; absent when no quota applies. `cgroups` and `mountinfo` are the texts of
// /proc/self/cgroup and /proc/self/mountinfo; both the unified hierarchy (cpu.max) and the
// separate cpu controller (cpu.cfs_quota_us over cpu.cfs_period_us) count.
std::optional<unsigned> cpuQuotaCores(std::string_view cgroups, std::string_view mountinfo, const ReadControlFile& read);

// The same for this process, read once: quotas rarely change while a run lasts.
std::optional<unsigned> cpuQuotaCores();

// What the usable cores are made of: the machine's cores, the affinity mask's (absent when it
// cannot be read) and the CPU quota in whole cores (absent when none applies).
struct CoreReadings {
  unsigned machine = 1;
  std::optional<unsigned> affinity;
  std::optional<unsigned> quota;
};
// The affinity's cores (the machine's without one) within the quota, at least 1.
unsigned usableCores(const CoreReadings& readings);
// This process's readings now.
CoreReadings readCores();

// The usable cores, read on the first use only: `usableCores()` is asked for on every batch.
class UsableCores {
 public:
  explicit UsableCores(std::function<CoreReadings()> read);
  unsigned get();

 private:
  std::function<CoreReadings()> read_;
  std::once_flag once_;
  unsigned count_ = 1;
};

}  // namespace corvel
