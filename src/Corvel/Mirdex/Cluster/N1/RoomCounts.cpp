#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>
#include <memory>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/Evacuate.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"
#include "Corvel/Mirdex/Cluster/PlacementKinds.hpp"
#include "Corvel/Mirdex/Cluster/RoomCache.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/WorkerPool.hpp"
#include "Corvel/Mirdex/Cluster/N1/Internal.hpp"
#include "Corvel/Utils/PerThread.hpp"

namespace corvel::mirdex {

using namespace n1;

namespace n1 {

// ---- Deciding the local stage without simulating it
//
// The simulation places the local instances one after another, each on the best-scoring target
// that takes it. Which target wins depends on the whole cluster's score, but whether a step finds a
// target at all often does not: a target that the simulation has not touched yet is in its
// original state, and copies of one instance (equal apart from names, index and nodes) are taken
// by a target exactly as long as it has room for another copy. The rules below decide the stage
// from such room counts when they can; otherwise the caller simulates.

// The node as an evacuation target after taking one more copy, or none when it refuses it;
// without `policy` as for an instance failing over to it.
std::optional<Node> takeOne(const Node& target, const Instance& inst, bool policy) {
  if (policy && instMatchesPolicy(inst, *target.iPolicy, target.exclStorage).isBad()) return std::nullopt;
  auto r = addPriEx(true, target, inst);
  if (r.isBad()) return std::nullopt;
  return std::move(r).value();
}

RoomCache& roomCache() {
  thread_local RoomCache& cache = perThread<RoomCache>(true);
  return cache;
}

// The rooms of targets for instances failing over to them.
RoomCache& sharedRoomCache() {
  thread_local RoomCache& cache = perThread<RoomCache>(false);
  return cache;
}

// How a run's copies are placed: a shared instance fails over to a target that accepts migrations
// from the node and has room, its instance policy not asked; a local one is created anew there,
// the target's policy asked. Copies of different classes never share a run (their templates
// differ), so the run's template tells.
bool failsOverRun(const Run& run) { return evacClass(run.inst.diskTemplate) == EvacClass::Shared; }

RoomCache& cacheFor(const Run& run) { return failsOverRun(run) ? sharedRoomCache() : roomCache(); }

// Whether an instance of the node may fail over to the target: migration tags, which no move
// changes. A node without them may move anywhere.
bool mayMigrate(const Node& self, const Node& target) {
  return self.migTags->empty() || checkMigration(self, target).isOk();
}

bool mayMigrate(const TagSet& selfMig, const TagSet& targetRmig) {
  return selfMig->empty() || migrationAllowed(*selfMig, *targetRmig);
}

// Whether placing the instance on a target, forced as every evacuation placement is, can only
// lower that target's room for any instance placed after it. A forced placement of a
// non-forthcoming instance checks only that unallocated memory stays above zero (memory in use
// grows by `mem`, when its state uses memory), that local free disk stays above zero (falls by
// `dsk`) and, with exclusive storage, that free spindles stay at zero or above (fall by the
// disks' spindles, or become -1 when a count is missing, which fails every later local check
// anyway); the policy, the migration tags and exclusive storage never change. A forthcoming one
// changes only the forthcoming figures and the tags, which no forced check of those reads, and a
// forthcoming instance is always taken. So the claim holds when the sizes it adds are not
// negative.
bool onlyLowersRoom(const Instance& i) {
  if (i.forthcoming) return true;
  if (i.mem < 0 || i.dsk < 0) return false;
  const std::optional<int64_t> spindles = getTotalSpindles(i);
  return !spindles || *spindles >= 0;
}

// The local instances in the order the simulation places them, as runs of equal demand.
// The instance appended to the runs: to the last one when of equal demand.
void addToRuns(std::vector<Run>& runs, const Instance& i) {
  if (!runs.empty() && sameDemand(runs.back().inst, i))
    ++runs.back().n;
  else
    runs.push_back({i, 1});
}

std::vector<Run> runsOf(const std::vector<Instance>& locals) {
  std::vector<Run> runs;
  for (const Instance& i : locals) addToRuns(runs, i);
  return runs;
}

std::vector<Run> runsOf(std::span<const Instance* const> locals) {
  std::vector<Run> runs;
  for (const Instance* i : locals) addToRuns(runs, *i);
  return runs;
}

// Limits of the exact treatment of several runs: beyond them the simulation decides.
constexpr int64_t maxHistoryStates = 4096;
constexpr size_t maxTouchable = 128;
constexpr int64_t maxHistoryWork = int64_t{1} << 14;

namespace {

// historyRange over `count` targets, the k-th one's state `targetAt(k)`.
template <class TargetAt>
std::optional<RoomRange> historyRangeOf(size_t count, TargetAt&& targetAt, const std::vector<Run>& runs, size_t j,
                                        const Node* self) {
  // A run of local instances after shared ones: the shared ones, of many sizes, give too many ways
  // to place them for the ranges to pay, and seldom settle what the simulation would.
  for (size_t i = 0; i < j; ++i)
    if (failsOverRun(runs[i]) != failsOverRun(runs[j])) return std::nullopt;
  const Run& cur = runs[j];
  // Mixed-radix encoding of the copies of each earlier run placed so far.
  std::vector<int64_t> radix(j);
  int64_t states = 1;
  for (size_t i = 0; i < j; ++i) {
    radix[i] = states;
    states *= runs[i].n + 1;
    if (states > maxHistoryStates) return std::nullopt;
  }
  std::vector<char> shared(j + 1);
  for (size_t i = 0; i <= j; ++i) {
    shared[i] = failsOverRun(runs[i]);
    if (shared[i] && !self) return std::nullopt;
  }
  int64_t fixed = 0;  // targets no earlier run can reach
  std::vector<std::shared_ptr<const Node>> touchable;
  std::vector<char> touchableMig;
  // The runs' class numbers in their caches, taken once; all in one generation of each cache's
  // numbers (a new one starts only when a class is first asked for, as none is below).
  const std::vector<size_t> cls = classNumbers(
      j + 1, [&](size_t i) -> RoomCache& { return cacheFor(runs[i]); }, [&](size_t i) -> const Instance& { return runs[i].inst; });
  for (size_t k = 0; k < count; ++k) {
    const std::shared_ptr<const Node>& p = targetAt(k);
    const bool mig = !self || mayMigrate(*self, *p);
    bool reachable = false;
    for (size_t i = 0; i < j && !reachable; ++i)
      reachable = (!shared[i] || mig) && cacheFor(runs[i]).room(p, cls[i], runs[i].inst, 1) > 0;
    if (reachable) {
      touchable.push_back(p);
      touchableMig.push_back(mig);
    } else if (!shared[j] || mig) {
      fixed += cacheFor(cur).room(p, cls[j], cur.inst, cur.n);
    }
    if (touchable.size() > maxTouchable) return std::nullopt;
  }
  // Each touchable target combines up to `states` options with as many states.
  if (states * states * static_cast<int64_t>(touchable.size()) > maxHistoryWork) return std::nullopt;
  constexpr int64_t none = -1;
  std::vector<int64_t> lo(static_cast<size_t>(states), none), hi(lo), nlo(lo), nhi(lo);
  lo[0] = hi[0] = 0;
  // Per target: every (code, room for run j) its own placements can give.
  std::vector<std::pair<int64_t, int64_t>> options;
  for (size_t tp = 0; tp < touchable.size(); ++tp) {
    const auto& p = touchable[tp];
    const bool mig = touchableMig[tp];
    options.clear();
    auto walk = [&](auto&& rec, const Node& node, size_t i, int64_t code) -> void {
      if (i == j) {
        const bool takes = !shared[j] || mig;
        options.emplace_back(code, takes ? std::min(roomFor(node, cur.inst, cur.n, !shared[j]), cur.n) : 0);
        return;
      }
      rec(rec, node, i + 1, code);
      if (shared[i] && !mig) return;
      std::optional<Node> st = node;
      for (int64_t b = 1; b <= runs[i].n; ++b) {
        st = takeOne(*st, runs[i].inst, !shared[i]);
        if (!st) break;
        rec(rec, *st, i + 1, code + b * radix[i]);
      }
    };
    walk(walk, *p, 0, 0);
    std::fill(nlo.begin(), nlo.end(), none);
    std::fill(nhi.begin(), nhi.end(), none);
    for (int64_t s = 0; s < states; ++s) {
      if (lo[static_cast<size_t>(s)] == none) continue;
      for (const auto& [code, w] : options) {
        // Adding codes must not carry from one run's digit into the next.
        int64_t sum = s + code;
        bool ok = sum < states;
        for (size_t i = 0; i < j && ok; ++i)
          ok = (s / radix[i]) % (runs[i].n + 1) + (code / radix[i]) % (runs[i].n + 1) <= runs[i].n;
        if (!ok) continue;
        const size_t k = static_cast<size_t>(sum);
        const int64_t a = lo[static_cast<size_t>(s)] + w, c = hi[static_cast<size_t>(s)] + w;
        if (nlo[k] == none || a < nlo[k]) nlo[k] = a;
        if (nhi[k] == none || c > nhi[k]) nhi[k] = c;
      }
    }
    lo.swap(nlo);
    hi.swap(nhi);
  }
  const size_t full = static_cast<size_t>(states - 1);
  // No complete placement of the earlier runs: some earlier run always fails.
  if (lo[full] == none) return RoomRange{-1, -1};
  return RoomRange{fixed + lo[full], fixed + hi[full]};
}

}  // namespace

// Runs of shared instances take only the targets that `self` (the evacuated node) may migrate to,
// each with its own room count (see failsOverRun); without `self` there must be none.
std::optional<RoomRange> historyRange(const Container<Node>& nl, const std::vector<int64_t>& targets,
                                      const std::vector<Run>& runs, size_t j, const Node* self) {
  std::shared_ptr<const Node> held;
  return historyRangeOf(
      targets.size(), [&](size_t k) -> const std::shared_ptr<const Node>& { return held = nl.lookupPtr(targets[k]); },
      runs, j, self);
}

std::optional<RoomRange> historyRange(std::span<const std::shared_ptr<const Node>* const> targets,
                                      const std::vector<Run>& runs, size_t j, const Node* self) {
  return historyRangeOf(
      targets.size(), [&](size_t k) -> const std::shared_ptr<const Node>& { return *targets[k]; }, runs, j, self);
}

// The room of the targets for the run's instance, each counted at most `cap`, summed until it
// reaches `need`.
int64_t roomSum(RoomCache& cache, const std::vector<std::shared_ptr<const Node>>& ptrs, const Run& run, int64_t cap,
                int64_t need) {
  const size_t cls = cache.classOf(run.inst);
  int64_t sum = 0;
  for (const auto& p : ptrs) {
    sum += cache.room(p, cls, run.inst, cap);
    if (sum >= need) break;
  }
  return sum;
}

// The counted rooms of the targets for the run's instance, each at most `cap`.
RoomCounts roomCounts(RoomCache& cache, const std::vector<std::shared_ptr<const Node>>& ptrs, const Run& run,
                      int64_t cap) {
  const size_t cls = cache.classOf(run.inst);
  RoomCounts out(cap);
  for (const auto& p : ptrs) out.add(cache.room(p, cls, run.inst, cap));
  return out;
}

// roomSum and roomCounts over states held by a container's cells.
int64_t roomSumHeld(RoomCache& cache, const std::vector<const std::shared_ptr<const Node>*>& ptrs, const Run& run,
                    int64_t cap, int64_t need) {
  const size_t cls = cache.classOf(run.inst);
  int64_t sum = 0;
  for (const std::shared_ptr<const Node>* p : ptrs) {
    sum += cache.room(*p, cls, run.inst, cap);
    if (sum >= need) break;
  }
  return sum;
}

RoomCounts roomCountsHeld(RoomCache& cache, const std::vector<const std::shared_ptr<const Node>*>& ptrs,
                          const Run& run, int64_t cap) {
  const size_t cls = cache.classOf(run.inst);
  RoomCounts out(cap);
  for (const std::shared_ptr<const Node>* p : ptrs) out.add(cache.room(*p, cls, run.inst, cap));
  return out;
}

// The records of a vector of local instances, in its order.
std::vector<const Instance*> recordsOf(const std::vector<Instance>& locals) {
  std::vector<const Instance*> out;
  out.reserve(locals.size());
  for (const Instance& i : locals) out.push_back(&i);
  return out;
}

std::optional<bool> decideLocals(const Container<Node>& nl, const std::vector<Instance>& locals,
                                 const std::vector<int64_t>& targets, bool ranges) {
  return decideLocals(nl, recordsOf(locals), targets, ranges);
}

// `ranges`: whether to go through the ways the earlier runs can have been placed where the sums
// leave a run open; without them more is left to the simulation, which is as exact.
std::optional<bool> decideLocals(const Container<Node>& nl, LocalList locals, const std::vector<int64_t>& targets,
                                 bool ranges) {
  RoomCache& cache = roomCache();
  const std::vector<Run> runs = runsOf(locals);
  std::vector<std::shared_ptr<const Node>> ptrs;
  ptrs.reserve(targets.size());
  for (int64_t t : targets) ptrs.push_back(nl.lookupPtr(t));
  auto total = [&](const Run& run, int64_t cap, int64_t need) { return roomSum(cache, ptrs, run, cap, need); };
  return decideRuns(runs, total, [&](size_t j) {
    return ranges ? historyRange(nl, targets, runs, j) : std::optional<RoomRange>();
  });
}

}  // namespace n1

std::optional<bool> decideLocalStage(const Container<Node>& nl, const std::vector<Instance>& locals,
                                     const std::vector<int64_t>& targets) {
  return decideLocals(nl, locals, targets);
}

}  // namespace corvel::mirdex
