/*
 * Works out how many cores the process may use from the machine's core count, its scheduling
 * affinity and its control group quotas. The cpuQuotaCores overload with arguments finds the
 * mounted hierarchies in one text, the process's group in the other, then walks from that group up
 * to the mount's root and keeps the smallest quota. The overload without arguments feeds it the
 * real files once and caches the answer. readCores gathers the three readings, and usableCores
 * combines them into a count of at least one.
 */
#include "Corvel/Utils/CpuQuota.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>

namespace corvel {

namespace {

// The pieces are views into `s`, which must outlive them. Empty pieces are kept, so an empty text
// gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (size_t from = 0;;) {
    const size_t at = s.find(sep, from);
    out.push_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return out;
    from = at + 1;
  }
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::optional<int64_t> number(std::string_view s) {
  s = trimmed(s);
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole trimmed text must be a number that fits: "max" and an empty text give nothing, while
  // "-1" is returned and left to cores to reject.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool hasItem(std::string_view list, std::string_view item) {
  const auto items = split(list, ',');
  return std::find(items.begin(), items.end(), item) != items.end();
}

// Whole cores for a quota per period, rounded up; absent for no quota.
std::optional<unsigned> cores(std::optional<int64_t> quota, std::optional<int64_t> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  // A quota of 150000 per 100000 gives 1 plus 1 for the remainder, so 2. Adding the round-up after
  // the division can't overflow as quota + period - 1 could.
  const int64_t whole = *quota / *period + (*quota % *period != 0 ? 1 : 0);
  return static_cast<unsigned>(std::min<int64_t>(whole, std::numeric_limits<unsigned>::max()));
}

// A hierarchy: where it is mounted, the part of it the mount shows, and the process's group in it.
struct Hierarchy {
  bool unified = false;
  // Views into the texts passed to cpuQuotaCores, valid only as long as those are.
  std::string_view root, mountPoint, group;
};

// The quota set in one group's directory.
std::optional<unsigned> quotaIn(const Hierarchy& h, const std::string& dir, const ReadControlFile& read) {
  if (h.unified) {
    const std::optional<std::string> max = read(dir + "/cpu.max");
    if (!max) return std::nullopt;
    const auto parts = split(trimmed(*max), ' ');
    if (parts.size() != 2) return std::nullopt;  // "max PERIOD": none
    // A quota of "max" fails to parse as a number, so such a group counts as having no limit.
    return cores(number(parts[0]), number(parts[1]));
  }
  const std::optional<std::string> quota = read(dir + "/cpu.cfs_quota_us");
  const std::optional<std::string> period = read(dir + "/cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  return cores(number(*quota), number(*period));
}

// The tightest quota on the group and its ancestors, as far as the mount shows them.
std::optional<unsigned> quotaOf(const Hierarchy& h, const ReadControlFile& read) {
  std::string_view rel;
  // An empty root is a prefix of every group path. Otherwise the match must end at a slash: root
  // "/a" covers "/a/b", leaving "/b", but not "/ab".
  const std::string_view root = h.root == "/" ? std::string_view() : h.root;
  // A group outside the mounted part (another namespace's) leaves only the mount's own root.
  if (h.group.substr(0, root.size()) == root &&
      (h.group.size() == root.size() || h.group[root.size()] == '/'))
    rel = h.group.substr(root.size());
  std::optional<unsigned> tightest;
  for (;;) {
    while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
    // For "/a/b" this reads the mount point plus "/a/b", then plus "/a", then the mount point
    // alone, since the empty path is tested only after the read.
    const std::optional<unsigned> q = quotaIn(h, std::string(h.mountPoint) + std::string(rel), read);
    if (q) tightest = tightest ? std::min(*tightest, *q) : *q;
    if (rel.empty()) return tightest;
    rel = rel.substr(0, rel.rfind('/'));
  }
}

}  // namespace

std::optional<unsigned> cpuQuotaCores(std::string_view cgroups, std::string_view mountinfo, const ReadControlFile& read) {
  // "ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [TAGS...] - FSTYPE SOURCE SUPEROPTIONS"
  std::optional<Hierarchy> unified, cpu;
  for (std::string_view line : split(mountinfo, '\n')) {
    const auto f = split(line, ' ');
    const auto dash = std::find(f.begin(), f.end(), "-");
    // The number of tags varies, so the later fields are found from the dash; requiring four items
    // from it on keeps dash[1] and dash[3] in range.
    if (f.size() < 5 || dash == f.end() || f.end() - dash < 4) continue;
    const std::string_view type = dash[1], options = dash[3];
    if (type == "cgroup2" && !unified) unified = Hierarchy{true, f[3], f[4], {}};
    // Whole items are compared, so "cpuset" does not pass for "cpu". The first matching mount is
    // kept.
    if (type == "cgroup" && !cpu && hasItem(options, "cpu")) cpu = Hierarchy{false, f[3], f[4], {}};
  }
  // "ID:CONTROLLERS:PATH"; the unified hierarchy is "0::PATH".
  bool inUnified = false, inCpu = false;
  for (std::string_view line : split(cgroups, '\n')) {
    // Only the first two colons separate fields; further ones belong to the path.
    const size_t a = line.find(':'), b = a == std::string_view::npos ? a : line.find(':', a + 1);
    if (b == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, a), controllers = line.substr(a + 1, b - a - 1);
    const std::string_view path = trimmed(line.substr(b + 1));
    if (id == "0" && controllers.empty() && unified && !inUnified) {
      unified->group = path;
      inUnified = true;
    } else if (hasItem(controllers, "cpu") && cpu && !inCpu) {
      cpu->group = path;
      inCpu = true;
    }
  }
  std::optional<unsigned> out;
  // Both hierarchies may be mounted at once, and the smaller quota holds. One without a group line
  // for this process is skipped.
  for (const auto& [found, h] : {std::pair{inUnified, unified}, std::pair{inCpu, cpu}}) {
    if (!found) continue;
    const std::optional<unsigned> q = quotaOf(*h, read);
    if (q) out = out ? std::min(*out, *q) : *q;
  }
  if (out) out = std::max(1u, *out);
  return out;
}

std::optional<unsigned> cpuQuotaCores() {
  // Initialised once even with concurrent first callers; a quota changed later is not noticed.
  static const std::optional<unsigned> cached = [] {
    const ReadControlFile read = [](const std::string& path) -> std::optional<std::string> {
      std::ifstream in(path);
      // An unreadable control file means no quota at that level, and the walk continues with the
      // parent.
      if (!in) return std::nullopt;
      std::ostringstream text;
      text << in.rdbuf();
      if (in.bad()) return std::nullopt;
      return text.str();
    };
    const std::optional<std::string> cgroups = read("/proc/self/cgroup"), mounts = read("/proc/self/mountinfo");
    if (!cgroups || !mounts) return std::optional<unsigned>();
    return cpuQuotaCores(*cgroups, *mounts, read);
  }();
  return cached;
}

unsigned usableCores(const CoreReadings& r) {
  // hardware_concurrency may return 0 when the count is unknown.
  unsigned n = std::max(1u, r.machine);
  // Affinity replaces the machine's count, while a quota can only lower the result: machine 16,
  // affinity 8 and quota 2 give 2.
  if (r.affinity && *r.affinity > 0) n = *r.affinity;
  if (r.quota) n = std::min(n, *r.quota);
  return std::max(1u, n);
}

CoreReadings readCores() {
  CoreReadings r{std::thread::hardware_concurrency(), std::nullopt, cpuQuotaCores()};
  cpu_set_t set;
  // On failure the affinity stays absent and usableCores falls back to the machine's count.
  if (sched_getaffinity(0, sizeof set, &set) == 0) r.affinity = static_cast<unsigned>(CPU_COUNT(&set));
  return r;
}

UsableCores::UsableCores(std::function<CoreReadings()> read) : read_(std::move(read)) {}

unsigned UsableCores::get() {
  // Concurrent first callers wait for one reading. If the reader throws, nothing is stored and the
  // next call tries again.
  std::call_once(once_, [this] { count_ = usableCores(read_()); });
  return count_;
}

}  // namespace corvel
