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

namespace corvel::mirdex {

AlgorithmOptions evacuationOptions() {
  AlgorithmOptions o = defaultOptions;
  o.algIgnoreSoftErrors = true;
  o.algEvacMode = true;
  return o;
}

namespace {

enum class EvacClass { Mirrored, Shared, Local };

EvacClass evacClass(DiskTemplate dt) {
  switch (dt) {
    case DiskTemplate::DTDrbd8:
      return EvacClass::Mirrored;
    case DiskTemplate::DTFile:
    case DiskTemplate::DTPlain:
    case DiskTemplate::DTBlock:
      return EvacClass::Local;
    default:
      return EvacClass::Shared;
  }
}

// Whether a node's shared primaries, `shared` (their indices, in list order), all named as its own
// by their records (`foreign` is false), may be counted as leaving it: none is listed twice. A
// placement stored under an index whose record it replaces (a list with gaps) leaves the node
// that listed that record naming the new instance, as another node's primary or a second time;
// its moves then start where the record says, which only the moves themselves follow.
bool sharedLeaveOnce(const std::vector<int64_t>& shared, bool foreign) {
  if (foreign) return false;
  if (shared.size() < 2) return true;
  thread_local std::vector<int64_t> sorted;
  sorted.assign(shared.begin(), shared.end());
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

// The lowest-scoring single-node placement over the targets, the later target on equal scores,
// as collectionToSolution with an accept-all test picks it: tryAlloc without its N+1 test.
std::optional<AllocCandidate> bestSingle(const AlgorithmOptions& opts, const Container<Node>& nl,
                                         const Container<Instance>& il, const Instance& inst,
                                         const std::vector<int64_t>& targets) {
  AlgorithmOptions acceptAll = opts;
  acceptAll.algCapacity = false;
  auto r = tryAlloc(acceptAll, nl, il, inst, AllocTargets::single(targets));
  if (r.isBad()) return std::nullopt;
  return std::move(r.value().asSolution);
}

}  // namespace

namespace {

// Larger memory first, list order among equals, over records or pointers to them.
template <class T>
void sortLocalsBy(std::vector<T>& locals) {
  const auto rec = [](const T& x) -> const Instance& {
    if constexpr (std::is_pointer_v<T>) {
      return *x;
    } else {
      return x;
    }
  };
  const auto larger = [&](const T& a, const T& b) { return rec(a).mem > rec(b).mem; };
  // A node holds few locals: an insertion sort, stable as well, spares stable_sort's buffer.
  if (locals.size() > 16) {
    std::stable_sort(locals.begin(), locals.end(), larger);
    return;
  }
  for (size_t i = 1; i < locals.size(); ++i) {
    if (!larger(locals[i], locals[i - 1])) continue;
    T moving = std::move(locals[i]);
    size_t j = i;
    for (; j > 0 && larger(moving, locals[j - 1]); --j) locals[j] = std::move(locals[j - 1]);
    locals[j] = std::move(moving);
  }
}

}  // namespace

void sortLocals(std::vector<Instance>& locals) { sortLocalsBy(locals); }
void sortLocals(std::vector<const Instance*>& locals) { sortLocalsBy(locals); }

namespace {

// A node's local instances as records held elsewhere, in the order the local stage places them.
using LocalList = std::span<const Instance* const>;

// The members of a group as last read from a cluster, kept on each thread: the clusters evacuated
// one after another differ in a few nodes, and reading every node's group costs a miss per node.
struct GroupMembers {
  Container<Node> nl;  // pins the cells the members were read from
  int64_t group = 0;
  std::vector<int64_t> members;  // the nodes' own indices, in key order
};

// A node's evacuation targets: the other nodes of its group, in key order.
std::vector<int64_t> groupTargets(const Container<Node>& nl, const Node& node) {
  thread_local std::vector<GroupMembers> kept;
  constexpr size_t keptGroups = 8;
  GroupMembers* m = nullptr;
  for (GroupMembers& k : kept)
    if (k.group == node.group) m = &k;
  // Laid out alike, two clusters hold the same keys and, outside the cells stored anew, the very
  // same nodes; where no node stored anew changed its group or its index, the members are the same.
  bool same = false;
  if (m) {
    bool alike = true;
    same = nl.forEachStoredSince(m->nl, [&](int64_t, const Node& was, const Node& now) {
      alike = alike && was.group == now.group && was.idx == now.idx;
    }) && alike;
  } else {
    if (kept.size() >= keptGroups) kept.erase(kept.begin());
    m = &kept.emplace_back();
    m->group = node.group;
  }
  if (!same) {
    m->members.clear();
    nl.forEach([&](int64_t, const Node& n) {
      if (n.group == node.group) m->members.push_back(n.idx);
    });
  }
  m->nl = nl;
  std::vector<int64_t> targets;
  targets.reserve(m->members.size());
  for (int64_t i : m->members)
    if (i != node.idx) targets.push_back(i);
  return targets;
}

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
std::optional<Node> takeOne(const Node& target, const Instance& inst, bool policy = true) {
  if (policy && instMatchesPolicy(inst, *target.iPolicy, target.exclStorage).isBad()) return std::nullopt;
  auto r = addPriEx(true, target, inst);
  if (r.isBad()) return std::nullopt;
  return std::move(r).value();
}

RoomCache& roomCache() {
  thread_local RoomCache cache;
  return cache;
}

// The rooms of targets for instances failing over to them.
RoomCache& sharedRoomCache() {
  thread_local RoomCache cache(false, size_t{1} << 13);
  return cache;
}

// The class numbers of `count` instances, the i-th that of instOf(i) in cacheOf(i), all of one
// generation of each cache's numbers: numbers given anew halfway through mean nothing, so then all
// are numbered again.
template <class CacheOf, class InstOf>
std::vector<size_t> classNumbers(size_t count, CacheOf&& cacheOf, InstOf&& instOf) {
  RoomCache& local = roomCache();
  RoomCache& shared = sharedRoomCache();
  std::vector<size_t> cls(count);
  for (;;) {
    const uint64_t gl = local.generation(), gs = shared.generation();
    for (size_t i = 0; i < count; ++i) cls[i] = cacheOf(i).classOf(instOf(i));
    if (gl == local.generation() && gs == shared.generation()) return cls;
  }
}

// Copies of one instance placed one after another.
struct Run {
  Instance inst;
  int64_t n;
};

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

// The lowest and the highest total room for run j over every way the runs before it can have been
// placed: each run i < j puts exactly n_i copies, each target taking them one after another as long
// as it has room. None when the ways are too many to enumerate.
struct RoomRange {
  int64_t lo, hi;
};

// Runs of shared instances take only the targets that `self` (the evacuated node) may migrate to,
// each with its own room count (see failsOverRun); without `self` there must be none.
std::optional<RoomRange> historyRange(const Container<Node>& nl, const std::vector<int64_t>& targets,
                                      const std::vector<Run>& runs, size_t j, const Node* self = nullptr) {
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
  for (int64_t t : targets) {
    const auto p = nl.lookupPtr(t);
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

// The stage's outcome when room counts settle it; none when only the simulation can tell. The runs
// are placed in turn, each copy on one target that takes it, changing that target only, whichever
// it is; the runs may be of shared and of local instances, each with its own takers.
// `total(run, cap, need)` is the room of the run's takers in their state before the stage, each
// counted at most `cap` (the sum may stop once it reaches `need`); `range(j)` is historyRange for
// run j; `spare(run, cap, k)`, when it knows, the same room less the k largest of the counted
// rooms (-1 when it does not know).
template <class Total, class Range, class Spare>
std::optional<bool> decideRuns(std::span<const Run> runs, Total&& total, Range&& range, Spare&& spare) {
  bool undecided = false;
  bool lowering = true;  // every run before the current one only lowers rooms (onlyLowersRoom)
  int64_t before = 0;    // instances placed ahead of the current run
  for (size_t j = 0; j < runs.size(); ++j) {
    const int64_t n = runs[j].n;
    if (j == 0) {
      // The first run starts from the untouched targets: its copies all find a place exactly when
      // the rooms add up to their number, wherever each one goes.
      if (total(runs[j], n, n) < n) return false;
    } else if (const int64_t t = total(runs[j], n, (before + 1) * n); t < (before + 1) * n) {
      // Below the need, the sum is complete. When the earlier placements can only have lowered
      // rooms, the untouched rooms bound the run's room from above whatever they chose: too
      // little there fails the evacuation (here, or at an earlier run).
      if (lowering && t < n) return false;
      // The earlier runs touched at most `before` targets, whichever they chose; the others are as
      // they were. Without the `before` largest rooms enough is left for the run: sure.
      if (t >= n && spare(runs[j], n, before) >= n) {
        lowering = lowering && (j + 1 == runs.size() || onlyLowersRoom(runs[j].inst));
        before += n;
        continue;
      }
      // Not enough to be sure whatever the earlier runs touched (at most `before` targets, each
      // worth at most n copies): go through the ways they can have been placed.
      const std::optional<RoomRange> r = range(j);
      if (r && r->hi < n) return false;
      if (!r || r->lo < n) undecided = true;
    }
    // Read only by the next run's check: the last run's is never asked.
    lowering = lowering && (j + 1 == runs.size() || onlyLowersRoom(runs[j].inst));
    before += n;
  }
  if (undecided) return std::nullopt;
  return true;
}

template <class Total, class Range>
std::optional<bool> decideRuns(const std::vector<Run>& runs, Total&& total, Range&& range) {
  return decideRuns(runs, total, range, [](const Run&, int64_t, int64_t) { return int64_t{-1}; });
}

// The counted rooms of some targets for one run, each at most `cap`: how many targets have each
// room from 0 to cap, and their sum.
struct RoomCounts {
  std::vector<int64_t> count;
  int64_t sum = 0;
  explicit RoomCounts(int64_t cap) : count(static_cast<size_t>(std::max<int64_t>(cap, 0)) + 1, 0) {}
  void add(int64_t room, int64_t by = 1) {
    count[static_cast<size_t>(room)] += by;
    sum += by * room;
  }
  // The sum less the k largest rooms.
  int64_t spare(int64_t k) const {
    int64_t left = sum;
    for (size_t v = count.size(); v-- > 1 && k > 0;) {
      const int64_t m = std::min(count[v], k);
      left -= m * static_cast<int64_t>(v);
      k -= m;
    }
    return left;
  }
};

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

std::optional<bool> decideLocals(const Container<Node>& nl, LocalList locals, const std::vector<int64_t>& targets,
                                 bool ranges);

std::optional<bool> decideLocals(const Container<Node>& nl, const std::vector<Instance>& locals,
                                 const std::vector<int64_t>& targets, bool ranges = true) {
  return decideLocals(nl, recordsOf(locals), targets, ranges);
}

// `ranges`: whether to go through the ways the earlier runs can have been placed where the sums
// leave a run open; without them more is left to the simulation, which is as exact.
std::optional<bool> decideLocals(const Container<Node>& nl, LocalList locals, const std::vector<int64_t>& targets,
                                 bool ranges = true) {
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

// The outcome of the shared and local stages when room counts settle it, none when only the
// simulation can tell: the runs in the order the simulation places them, shared ones first. A
// shared instance fails over, forced, to the best-scoring target that takes it and fails only when
// none does; a local one is placed, also forced, on the best-scoring target that takes it. Which
// target a copy takes never matters to decideRuns, so its reasoning holds over the whole sequence.
std::optional<bool> decideSequence(const Container<Node>& nl, const Node& self, const std::vector<Run>& runs,
                                   const std::vector<int64_t>& targets) {
  // The targets' states as nl's cells hold them, alive as long as nl: no count to move per target.
  // One walk in key order finds them all where the targets come in key order, as groupTargets
  // gives them, instead of a descent per target; otherwise, or where one is missing, they are
  // looked up one by one, which tells the missing one as before.
  std::vector<const std::shared_ptr<const Node>*> all, migrating;
  std::vector<std::shared_ptr<const Node>> looked;  // the states of the lookups, reserved so never moved
  all.reserve(targets.size());
  size_t next = 0;
  nl.forEachPtr([&](int64_t k, const std::shared_ptr<const Node>& p) {
    if (next < targets.size() && targets[next] == k) {
      ++next;
      all.push_back(&p);
    }
  });
  if (next != targets.size()) {
    all.clear();
    looked.reserve(targets.size());
    for (int64_t t : targets) {
      looked.push_back(nl.lookupPtr(t));
      if (!looked.back()) return std::nullopt;
      all.push_back(&looked.back());
    }
  }
  for (const std::shared_ptr<const Node>* p : all)
    if (mayMigrate(self, **p)) migrating.push_back(p);
  auto total = [&](const Run& run, int64_t cap, int64_t need) {
    return failsOverRun(run) ? roomSumHeld(sharedRoomCache(), migrating, run, cap, need)
                             : roomSumHeld(roomCache(), all, run, cap, need);
  };
  auto spare = [&](const Run& run, int64_t cap, int64_t k) {
    return failsOverRun(run) ? roomCountsHeld(sharedRoomCache(), migrating, run, cap).spare(k)
                             : roomCountsHeld(roomCache(), all, run, cap).spare(k);
  };
  return decideRuns(runs, total, [&](size_t j) { return historyRange(nl, targets, runs, j, &self); }, spare);
}

// A node's failovers, one after another in `cur`; false when one of them fails.
bool failOver(std::pair<Container<Node>, Container<Instance>>& cur, const std::vector<int64_t>& mirrored) {
  for (int64_t i : mirrored) {
    auto r = move(cur, {i, Failover()});
    if (r.isBad()) return false;
    cur = std::move(r).value();
  }
  return true;
}

// The evacuation simulation; `scoreDependent` tells whether its answer came from a simulation
// whose choices depend on the whole cluster's score (two or more local instances). `counted`: the
// caller found that the room counts of the untouched cluster do not settle it, so they are not
// asked again (skipping them only means simulating, which is always exact).
// `replay`: the first shared moves (instance, target) as the search is known to make them on this
// very cluster, made without searching.
bool evacuate(const std::pair<Container<Node>, Container<Instance>>& cluster, const Node& node,
              bool* scoreDependent, bool counted = false,
              const std::vector<std::pair<int64_t, int64_t>>* replay = nullptr) {
  static const AlgorithmOptions evacOpts = evacuationOptions();
  if (scoreDependent) *scoreDependent = false;
  Container<Node> nl = cluster.first;
  Container<Instance> il = cluster.second;
  const std::vector<int64_t> targets = groupTargets(nl, node);
  std::vector<int64_t> mirrored, shared, local;
  bool foreign = false;
  for (int64_t i : node.pList) {
    const Instance* inst = il.lookup(i);
    EvacClass c = inst ? evacClass(inst->diskTemplate) : EvacClass::Mirrored;
    foreign = foreign || (c == EvacClass::Shared && inst->pNode != node.idx);
    (c == EvacClass::Mirrored ? mirrored : c == EvacClass::Shared ? shared : local).push_back(i);
  }
  // The room counts move each shared instance off this node.
  const bool ownShared = sharedLeaveOnce(shared, foreign);
  {
    std::pair<Container<Node>, Container<Instance>> cur{nl, il};
    if (!failOver(cur, mirrored)) return false;
    nl = std::move(cur.first);
    il = std::move(cur.second);
  }
  // The room counts settle the rest of the evacuation from the state reached so far, or the shared
  // run they cannot settle is simulated and the counts asked again of the state it leaves (see
  // decideSequence). The first run left is always settled, so the shared runs are simulated only
  // while local runs or later shared runs leave the outcome open. With local runs behind them the
  // counts are asked only of the untouched state: between shared runs they seldom settle what they
  // left open there and cost more than they spare; the local stage's counts come after the shared
  // runs. The records of instances not yet moved stay as they are: the runs are taken once.
  std::vector<Instance> locals;
  for (int64_t i : local) locals.push_back(il.at(i));
  sortLocals(locals);
  size_t from = 0;
  if (!shared.empty()) {
    EvacRelocator relocator(evacOpts, node.group, targets);
    std::vector<Run> runs;
    for (int64_t i : shared) addToRuns(runs, il.at(i));
    const size_t sharedRuns = runs.size();
    for (const Instance& i : locals) addToRuns(runs, i);
    std::vector<Run> tail;
    for (size_t r = 0; r < sharedRuns; ++r) {
      if (r > 0) tail.assign(runs.begin() + static_cast<std::ptrdiff_t>(r), runs.end());
      if (ownShared && ((r > 0 && locals.empty()) || (r == 0 && !counted)))
        if (auto decided = decideSequence(nl, nl.at(node.idx), r == 0 ? runs : tail, targets)) return *decided;
      for (const size_t to = from + static_cast<size_t>(runs[r].n); from < to; ++from) {
        // Held: relocating the record stores a new one in its place.
        const std::shared_ptr<const Instance> inst = il.lookupPtr(shared[from]);
        const bool known = replay && from < replay->size() && (*replay)[from].first == shared[from];
        if (!(known ? relocator.relocateTo(nl, il, *inst, (*replay)[from].second) : relocator.relocate(nl, il, *inst)))
          return false;
      }
    }
  }
  if (auto decided = decideLocals(nl, locals, targets)) return *decided;
  if (scoreDependent) *scoreDependent = locals.size() >= 2;
  return evacuateLocals(std::move(nl), std::move(il), locals, targets);
}

}  // namespace

bool evacuateLocalsLiteral(Container<Node> nl, Container<Instance> il, const std::vector<Instance>& locals,
                           const std::vector<int64_t>& targets) {
  static const AlgorithmOptions evacOpts = evacuationOptions();
  for (const Instance& inst : locals) {
    auto c = bestSingle(evacOpts, nl, il, inst, targets);
    if (!c) return false;
    Container<Node> nl2 = extractNl(nl, il, c);
    il = updateIl(il, c);
    nl = std::move(nl2);
  }
  return true;
}

namespace {

// The whole cluster's scorer, kept on each thread from one local stage to the next.
CarriedScorer& localScorer() {
  thread_local CarriedScorer carried;
  return carried;
}

}  // namespace

// The winner stored as tryAlloc's candidate stores it. The records of the placed instances are
// left as they were: tryAlloc without its N+1 test never reads the instances.
std::shared_ptr<const Node> place(Container<Node>& nl, int64_t t, const Instance& inst) {
  auto placed = addPriEx(true, nl.at(t), inst);
  if (placed.isBad()) throw ProgrammingError("evacuateLocals: the chosen placement no longer applies");
  const auto node = std::make_shared<const Node>(std::move(placed).value());
  nl = nl.insertPtr(t, node);
  return node;
}

// Whether the forced placement of `b` after `a` on the node works. A forced placement checks only
// the numbers of the node (never its lists or tags), so a draft whose lists start afresh after
// `a` answers as the node does where no exclusion tags change its counts.
bool takesBoth(const Node& n, const Instance& a, const Instance& b) {
  if (a.exclTags.empty() && b.exclTags.empty()) {
    NodeDraft cur(n);
    if (addPriInto(true, n, a, cur)) return false;
    cur.pList = ListDraft(&n.pList);
    cur.pListForth = ListDraft(&n.pListForth);
    return !addPriInto(true, cur, b, cur);
  }
  auto first = addPriEx(true, n, a);
  return first.isOk() && addPriEx(true, std::move(first).value(), b).isOk();
}

// Whether the target takes the instance as an evacuation places it (policy, then forced): its room
// of one. A state of the cluster the stage started from is asked through the room memo, while the
// states the stage itself made (`placed`) are counted directly, as they would only crowd the memo
// and stay alive in it.
bool takesNow(RoomCache& cache, size_t cls, const std::shared_ptr<const Node>& p, const Instance& inst, bool placed) {
  return (placed ? roomFor(*p, inst, 1) : cache.room(p, cls, inst, 1)) >= 1;
}

// Per tried target (positions `tried`, those that take `a`), whether the step after `a` places `b`
// when that target wins `a`: after `a` on the winner every other target is as it is now, so `b`
// finds a target unless every other target refuses it now and the winner refuses it after `a`.
// False, with nothing known, where a target is listed twice (it would count as another target for
// itself).
// `placed`: per target position, whether the stage changed that target.
bool nextStepOutcomes(const Container<Node>& nl, const Instance& a, const Instance& b,
                      const std::vector<int64_t>& targets, const std::vector<size_t>& tried,
                      const std::vector<char>& placed, std::vector<char>& ok) {
  // Targets come in key order (groupTargets): rising throughout, none is listed twice, and only
  // otherwise are they sorted to tell.
  if (std::adjacent_find(targets.begin(), targets.end(), std::greater_equal<>()) != targets.end()) {
    std::vector<int64_t> sorted = targets;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
  }
  ok.assign(tried.size(), 1);
  // Two takers now leave one for `b` whichever wins.
  RoomCache& cache = roomCache();
  const size_t cls = cache.classOf(b);
  // Kept on each thread: nothing here places or asks another stage.
  thread_local std::vector<char> takesB;
  takesB.assign(targets.size(), 0);
  size_t takers = 0;
  for (size_t k = 0; k < targets.size() && takers < 2; ++k) {
    takesB[k] = takesNow(cache, cls, nl.lookupPtr(targets[k]), b, placed[k]);
    takers += static_cast<size_t>(takesB[k]);
  }
  if (takers >= 2) return true;
  // The policy asks nothing of the node's state, which the placements leave alone.
  for (size_t i = 0; i < tried.size(); ++i) {
    const size_t k = tried[i];
    if (takers > static_cast<size_t>(takesB[k])) continue;
    const Node& p = nl.at(targets[k]);
    ok[i] = instMatchesPolicy(b, *p.iPolicy, p.exclStorage).isOk() && takesBoth(p, a, b);
  }
  return true;
}

namespace {

// The working lists of a local stage, kept on each thread: a stage is short, and building them
// anew was a good share of its allocations. A stage entered while the thread's lists are in use
// takes lists of its own.
struct LocalStageWork {
  enum class Try : uint8_t { unknown, failed, ok };
  std::vector<Try> state;
  std::vector<CVScorer::Scored> scored;
  std::vector<std::unique_ptr<const Node>> nodesOf;
  std::vector<CVScorer::Scored> tries;
  std::vector<size_t> tried;
  std::vector<std::pair<double, double>> est;
  std::vector<CVScorer::Scored> batch;
  std::vector<size_t> kept;
  std::vector<double> scores;
  std::vector<char> nextOk;
  std::vector<char> placed;
  bool busy = false;
};

class LocalStageUse {
 public:
  LocalStageUse() : work(kept().busy ? own_ : kept()) { work.busy = true; }
  ~LocalStageUse() {
    // The tried nodes are not held past the stage.
    work.nodesOf.clear();
    work.busy = false;
  }
  LocalStageUse(const LocalStageUse&) = delete;
  LocalStageUse& operator=(const LocalStageUse&) = delete;

 private:
  static LocalStageWork& kept() {
    thread_local LocalStageWork w;
    return w;
  }
  LocalStageWork own_;

 public:
  LocalStageWork& work;
};

// evacuateLocalsLiteral without a fresh full search per instance. Each step tries the targets as
// bestSingle does (policy, then the forced placement, as drafts where the instance has no exclusion
// tags, whose counts a draft does not follow) and scores them with one scorer of the whole cluster
// carried from step to step: after each move it replaces exactly the one node the move stores, so
// by its contract every estimate and exact score equals a fresh scorer's, which is what tryAlloc
// scores with. Estimates only drop tries whose exact score surely lies above another's; the least
// exact score wins, the later target on equal ones. A step where no target takes the instance
// fails before anything is scored, and where the outcome alone is asked room checks tell the next
// step's outcome per winner of this one: a failing next step ends the stage as soon as it is known
// to follow (from every winner, or from the one the scores pick), as does a last one that succeeds.
// Where a score is NaN the literal search picks that step's target.
bool evacuateLocals(Container<Node> nl, Container<Instance> il, LocalList locals, const std::vector<int64_t>& targets,
                    Container<Node>* after = nullptr) {
  static const AlgorithmOptions evacOpts = evacuationOptions();
  const bool force = evacOpts.algIgnoreSoftErrors;
  // Per target position, the try of the previous step, kept while its node stays and the instance
  // makes the same demand (a try reads of the instance only its demand, apart from the index a
  // draft's lists would take, which no score reads): valid only for drafts.
  using Try = LocalStageWork::Try;
  LocalStageUse use;
  LocalStageWork& w = use.work;
  std::vector<Try>& state = w.state;
  std::vector<CVScorer::Scored>& scored = w.scored;
  std::vector<std::unique_ptr<const Node>>& nodesOf = w.nodesOf;  // tries with exclusion tags
  std::vector<CVScorer::Scored>& tries = w.tries;
  std::vector<size_t>& tried = w.tried;  // target positions of `tries`
  std::vector<std::pair<double, double>>& est = w.est;
  std::vector<CVScorer::Scored>& batch = w.batch;
  std::vector<size_t>& kept = w.kept;
  std::vector<double>& scores = w.scores;
  std::vector<char>& nextOk = w.nextOk;  // per position of `tried`
  std::vector<char>& placed = w.placed;  // per target position: changed by the stage
  state.assign(targets.size(), Try::unknown);
  scored.resize(targets.size());
  nodesOf.resize(targets.size());
  placed.assign(targets.size(), 0);
  RoomCache& cache = roomCache();
  const Instance* prev = nullptr;
  for (size_t s = 0; s < locals.size(); ++s) {
    const Instance& inst = *locals[s];
    const bool asDraft = inst.exclTags.empty();
    if (!prev || !asDraft || !prev->exclTags.empty() || !sameDemand(*prev, inst))
      std::fill(state.begin(), state.end(), Try::unknown);
    prev = &inst;
    tries.clear();
    tried.clear();
    const size_t cls = cache.classOf(inst);
    for (size_t k = 0; k < targets.size(); ++k) {
      if (state[k] == Try::unknown) {
        const std::shared_ptr<const Node> ptr = nl.lookupPtr(targets[k]);
        const Node& p = *ptr;
        state[k] = Try::failed;
        nodesOf[k].reset();
        // Most targets refuse: the policy and the forced placement answered together, as below.
        const bool mayTake = force ? takesNow(cache, cls, ptr, inst, placed[k])
                                   : instMatchesPolicy(inst, *p.iPolicy, p.exclStorage).isOk();
        if (!mayTake) continue;
        if (asDraft) {
          auto t = addPriEx(force, NodeDraft(p), inst);
          if (t.isBad()) continue;
          scored[k] = CVScorer::scored(targets[k], t.value());
        } else {
          auto t = addPriEx(force, p, inst);
          if (t.isBad()) continue;
          nodesOf[k] = std::make_unique<const Node>(std::move(t).value());
          scored[k] = CVScorer::scored(targets[k], *nodesOf[k]);
        }
        state[k] = Try::ok;
      }
      if (state[k] != Try::ok) continue;
      tries.push_back(scored[k]);
      tried.push_back(k);
    }
    if (tries.empty()) return false;
    // Where only the outcome is asked, a last step that finds a target succeeds whichever wins.
    if (!after && s + 1 == locals.size()) return true;
    // Where only the outcome is asked, the next step's outcome is known per winner of this one: a
    // failing next step fails the stage and a succeeding last one ends it, once the winner is
    // known or whichever wins.
    const bool nextKnown = !after && nextStepOutcomes(nl, inst, *locals[s + 1], targets, tried, placed, nextOk);
    if (nextKnown && std::all_of(nextOk.begin(), nextOk.end(), [&](char v) { return v == nextOk[0]; }) &&
        (!nextOk[0] || s + 2 == locals.size()))
      return nextOk[0];
    // A lone try wins whatever its score, as in the plain search; the carried scorer, not told of
    // the move, rebases on its next use from the nodes it pins.
    if (tries.size() == 1) {
      const int64_t t = targets[tried[0]];
      place(nl, t, inst);
      for (size_t k = 0; k < targets.size(); ++k)
        if (targets[k] == t) {
          state[k] = Try::unknown;
          placed[k] = 1;
        }
      continue;
    }
    CarriedScorer& carried = localScorer();
    CVScorer& scorer = carried.of(nl, CarriedScorer::wholeCluster);
    // As keptTries: a try whose score surely lies above another's upper bound is not the least.
    est.resize(tries.size());
    double reach = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < tries.size(); ++i) {
      est[i] = scorer.estimate(&tries[i], 1);
      if (std::isfinite(est[i].first) && std::isfinite(est[i].second))
        reach = std::min(reach, est[i].first + est[i].second);
    }
    kept.clear();
    batch.clear();
    for (size_t i = 0; i < tries.size(); ++i) {
      const auto [e, err] = est[i];
      if (std::isfinite(e) && std::isfinite(err) && e - err > reach) continue;
      kept.push_back(i);
      batch.push_back(tries[i]);
    }
    size_t best = tried[kept[0]];
    bool nan = false;
    if (kept.size() > 1 || !std::isfinite(est[kept[0]].first) || !std::isfinite(est[kept[0]].second)) {
      // A single kept try with a finite bound has a finite exact score and wins alone.
      scores.resize(batch.size());
      scorer.exactBatchAlone(batch.data(), batch.size(), scores.data());
      double bestScore = 0.0;
      for (size_t b = 0; b < batch.size(); ++b) {
        if (std::isnan(scores[b])) {
          nan = true;
          break;
        }
        if (b == 0 || !(scores[b] > bestScore)) {
          bestScore = scores[b];
          best = tried[kept[b]];
        }
      }
    }
    int64_t t = targets[best];
    if (nan) {
      // NaN orders apart from the plain comparison: the literal search picks.
      auto c = bestSingle(evacOpts, nl, il, inst, targets);
      if (!c) return false;
      t = c->candInstance.pNode;
    }
    if (nextKnown) {
      // The winner is one of the tried targets, each listed once.
      const size_t i = static_cast<size_t>(
          std::find_if(tried.begin(), tried.end(), [&](size_t k) { return targets[k] == t; }) - tried.begin());
      if (i < tried.size() && (!nextOk[i] || s + 2 == locals.size())) return nextOk[i];
    }
    // `carried` pins the node the scorer gives up.
    const std::shared_ptr<const Node> node = place(nl, t, inst);
    const CVScorer::Change takes{t, node.get()};
    if (scorer.replace(&takes, 1))
      carried.nodes = nl;
    else
      carried.scorer.reset();
    for (size_t k = 0; k < targets.size(); ++k)
      if (targets[k] == t) {
        state[k] = Try::unknown;
        placed[k] = 1;
      }
  }
  if (after) *after = std::move(nl);
  return true;
}

}  // namespace

bool evacuateLocals(Container<Node> nl, Container<Instance> il, const std::vector<Instance>& locals,
                    const std::vector<int64_t>& targets, Container<Node>* after) {
  return evacuateLocals(std::move(nl), std::move(il), recordsOf(locals), targets, after);
}

namespace {

// A node's primaries by how its evacuation moves them; false when one of them is unknown.
struct EvacuatedInstances {
  std::vector<int64_t> mirrored;
  std::vector<const Instance*> shared, local;
};

void addPrimary(EvacuatedInstances& out, int64_t i, const Instance& inst) {
  switch (evacClass(inst.diskTemplate)) {
    case EvacClass::Mirrored:
      out.mirrored.push_back(i);
      break;
    case EvacClass::Shared:
      out.shared.push_back(&inst);
      break;
    case EvacClass::Local:
      out.local.push_back(&inst);
      break;
  }
}

bool classifyPrimaries(const Container<Instance>& instances, const Node& node, EvacuatedInstances& out) {
  for (int64_t i : node.pList) {
    const Instance* inst = instances.lookup(i);
    if (!inst) return false;
    addPrimary(out, i, *inst);
  }
  return true;
}

}  // namespace

namespace {

// What a node's failovers leave: whether they all succeed, and the states after them of the nodes
// they read (their instances' primaries and secondaries; a failover changes no other node).
struct FailoverOutcome {
  bool ok = true;
  std::vector<std::pair<int64_t, std::shared_ptr<const Node>>> after;
  const std::shared_ptr<const Node>* stateOf(int64_t idx) const {
    for (const auto& [i, p] : after)
      if (i == idx) return &p;
    return nullptr;
  }
};

// The nodes the failovers of these instances read: their primaries and secondaries.
std::vector<int64_t> failoverReads(const Container<Instance>& instances, const std::vector<int64_t>& mirrored) {
  std::vector<int64_t> reads;
  for (int64_t i : mirrored) {
    const Instance& inst = instances.at(i);
    for (int64_t idx : {inst.pNode, inst.sNode})
      if (std::find(reads.begin(), reads.end(), idx) == reads.end()) reads.push_back(idx);
  }
  return reads;
}

// The failovers of `mirrored` one after another on the states of the nodes they read alone, `reads`
// as failoverReads gives them; false when one of them fails. The same moves as failOver's on the
// whole cluster: a failover reads the instance's record and its two nodes and changes only those
// two, and each instance is failed over once, so every move reads its record as the cluster holds
// it. Repeated instances are left to the literal run (none). `states[k]`: the state reads[k] is
// left in, owned by `made`.
std::optional<bool> failOverReads(const Container<Node>& nodes, const Container<Instance>& instances,
                                  const std::vector<int64_t>& mirrored, const std::vector<int64_t>& reads,
                                  std::vector<Node*>& states, std::vector<Node>& made) {
  for (size_t a = 0; a < mirrored.size(); ++a)
    for (size_t b = 0; b < a; ++b)
      if (mirrored[a] == mirrored[b]) return std::nullopt;
  // Read in place until a failover makes a node's new state; two new states per failover, so the
  // reserve keeps them in place.
  std::vector<const Node*> now(reads.size());
  states.assign(reads.size(), nullptr);
  made.clear();
  made.reserve(2 * mirrored.size());
  for (size_t k = 0; k < reads.size(); ++k) {
    now[k] = nodes.lookup(reads[k]);
    // A missing node fails the failover that reads it, as the cluster's lookup does.
    if (!now[k]) return false;
  }
  auto pos = [&](int64_t idx) {
    return static_cast<size_t>(std::find(reads.begin(), reads.end(), idx) - reads.begin());
  };
  for (int64_t i : mirrored) {
    const Instance& inst = instances.at(i);
    Instance scratch = inst;
    MovedNodes moved;
    MoveSources src;
    src.priNode = now[pos(inst.pNode)];
    src.secNode = now[pos(inst.sNode)];
    if (applyMoveNodes(true, nodes, inst, scratch, Failover(), moved, &src)) return false;
    // In slot order, as the cluster stores them: the later one wins where both are one node.
    for (size_t k = 0; k < moved.count; ++k) {
      made.push_back(std::move(moved.nodes[k].second));
      const size_t at = pos(moved.nodes[k].first);
      now[at] = states[at] = &made.back();
    }
  }
  return true;
}

FailoverOutcome runFailovers(const Container<Node>& nodes, const Container<Instance>& instances,
                             const std::vector<int64_t>& mirrored, const std::vector<int64_t>& reads) {
  FailoverOutcome out;
  std::vector<Node*> states;
  std::vector<Node> made;
  if (const std::optional<bool> ok = failOverReads(nodes, instances, mirrored, reads, states, made)) {
    out.ok = *ok;
    // Every node read is one a failover changed, and each final state is one node's.
    if (out.ok)
      for (size_t k = 0; k < reads.size(); ++k)
        out.after.emplace_back(reads[k], std::make_shared<const Node>(std::move(*states[k])));
    return out;
  }
  std::pair<Container<Node>, Container<Instance>> cur{nodes, instances};
  out.ok = failOver(cur, mirrored);
  if (out.ok)
    for (int64_t idx : reads) out.after.emplace_back(idx, cur.first.lookupPtr(idx));
  return out;
}

// Failover outcomes of node states, kept across clusters: the clusters that the checks of a run of
// placements see share most node states. A failover reads only the instance's record and the states
// of its primary and secondary node, so an entry answers exactly while the node state, its mirrored
// primaries' records and the states of the nodes those name are the very objects it was made from
// (all pinned, so an address is never another object's). Only a memo of a pure function.
class FailoverMemo {
 public:
  std::shared_ptr<const FailoverOutcome> outcome(const Container<Node>& nodes, const Container<Instance>& instances,
                                                 const Node& node, const std::vector<int64_t>& mirrored) {
    const std::vector<int64_t> reads = failoverReads(instances, mirrored);
    std::shared_ptr<const Node> self = nodes.lookupPtr(node.idx);
    // A node that is not the cluster's own state has no identity to key on.
    if (self.get() != &node)
      return std::make_shared<const FailoverOutcome>(runFailovers(nodes, instances, mirrored, reads));
    if (entries_.size() > maxEntries) entries_.clear();
    Entry& e = entries_[self.get()];
    // Compared by address: the entry pins what it names, so an equal address is the same object.
    bool same = e.out && e.insts.size() == mirrored.size() && e.reads.size() == reads.size();
    for (size_t k = 0; same && k < mirrored.size(); ++k) same = e.insts[k].get() == instances.lookup(mirrored[k]);
    for (size_t k = 0; same && k < reads.size(); ++k)
      same = e.reads[k].first == reads[k] && e.reads[k].second.get() == nodes.lookup(reads[k]);
    if (same) return e.out;
    e.pin = std::move(self);
    e.insts.clear();
    for (int64_t i : mirrored) e.insts.push_back(instances.lookupPtr(i));
    e.reads.clear();
    for (int64_t idx : reads) e.reads.emplace_back(idx, nodes.lookupPtr(idx));
    e.out = std::make_shared<const FailoverOutcome>(runFailovers(nodes, instances, mirrored, reads));
    return e.out;
  }

 private:
  static constexpr size_t maxEntries = 1u << 14;
  struct Entry {
    std::shared_ptr<const Node> pin;
    std::vector<std::shared_ptr<const Instance>> insts;
    std::vector<std::pair<int64_t, std::shared_ptr<const Node>>> reads;  // before the failovers
    std::shared_ptr<const FailoverOutcome> out;
  };
  std::unordered_map<const Node*, Entry> entries_;
};

FailoverMemo& failoverMemo() {
  thread_local FailoverMemo memo;
  return memo;
}

// The proof after the failovers `fo`, where countTakers(shared, cls, inst, cap) gives how many targets
// take one instance of the class `cls` (of `inst`), counting at most `cap`.
template <class CountTakers>
EvacuationProof proveWith(EvacuatedInstances& ev, const FailoverOutcome& fo, int want, CountTakers&& countTakers);

// The proof after the failovers `fo`; `forEachTarget(f)` calls f with the key and the state of every
// other node of the group in the cluster before them, in ascending key order, until f returns false.
// `counted(cache, cls, cap)`, where it is not negative, is what the walk would count for a
// class that the node's migration tags do not filter.
template <class ForEachTarget, class Counted>
EvacuationProof proveAfter(EvacuatedInstances& ev, const FailoverOutcome& fo, const Container<Node>& nodes,
                           const Node& node, int want, ForEachTarget&& forEachTarget, Counted&& counted) {
  const std::shared_ptr<const Node>* selfAfter = fo.stateOf(node.idx);
  const Node& self = selfAfter ? **selfAfter : nodes.at(node.idx);
  return proveWith(ev, fo, want, [&](bool shared, size_t cls, const Instance& inst, int64_t cap) {
    RoomCache& cache = shared ? sharedRoomCache() : roomCache();
    // Without tags of the node's, mayMigrate lets every target through.
    if (!shared || self.migTags->empty())
      if (const int64_t n = counted(cache, cls, cap); n >= 0) return n;
    int64_t count = 0;
    forEachTarget([&](int64_t key, const std::shared_ptr<const Node>& before) {
      // The failovers changed only the nodes they read.
      const std::shared_ptr<const Node>* changed = fo.stateOf(key);
      const std::shared_ptr<const Node>& t = changed ? *changed : before;
      if (shared && !mayMigrate(self, *t)) return true;
      // The room cache remembers the answer for node states that outlive this cluster.
      return !(cache.room(t, cls, inst, 1) >= 1 && ++count >= cap);
    });
    return count;
  });
}

template <class ForEachTarget>
EvacuationProof proveAfter(EvacuatedInstances& ev, const FailoverOutcome& fo, const Container<Node>& nodes,
                           const Node& node, int want, ForEachTarget&& forEachTarget) {
  return proveAfter(ev, fo, nodes, node, want, forEachTarget,
                    [](RoomCache&, size_t, int64_t) { return int64_t{-1}; });
}

template <class CountTakers>
EvacuationProof proveWith(EvacuatedInstances& ev, const FailoverOutcome& fo, int want, CountTakers&& countTakers) {
  EvacuationProof out;
  if (!fo.ok) {
    out.failsOver = true;
    return out;
  }
  auto& shared = ev.shared;
  auto& local = ev.local;
  // The others in the order the simulation places them: shared ones in turn, then the local ones
  // largest first. Each placement changes one target only, the one it takes.
  sortLocals(local);
  int slack = want;
  int64_t k = 0;
  // Copies of one class are taken by the same targets, so a class's takers are counted once, up
  // to the most any of its copies asks for: its last position plus `want`, which no need exceeds
  // as the slack only shrinks. A copy then finds the smaller of that count and its need, which is
  // what a walk stopping at its need finds. A shared copy is taken by a target it may migrate to
  // that has room for it without the policy asked (the room cache without policy, a forced
  // failover), a local one by a target with room for it with the policy asked.
  std::vector<const Instance*> seq(shared.begin(), shared.end());
  seq.insert(seq.end(), local.begin(), local.end());
  RoomCache& localCache = roomCache();
  RoomCache& sharedCache = sharedRoomCache();
  const size_t firstLocal = shared.size();
  auto cacheAt = [&](size_t j) -> RoomCache& { return j < firstLocal ? sharedCache : localCache; };
  const std::vector<size_t> cls =
      classNumbers(seq.size(), cacheAt, [&](size_t j) -> const Instance& { return *seq[j]; });
  struct Takers {
    bool shared;
    size_t cls;
    int64_t cap, count;  // count < 0: not yet counted
  };
  std::vector<Takers> takers;
  std::vector<size_t> takersOf(seq.size());
  for (size_t j = 0; j < seq.size(); ++j) {
    const bool sh = j < firstLocal;
    size_t t = 0;
    while (t < takers.size() && !(takers[t].shared == sh && takers[t].cls == cls[j])) ++t;
    if (t == takers.size()) takers.push_back({sh, cls[j], 0, -1});
    takers[t].cap = static_cast<int64_t>(j) + 1 + want;
    takersOf[j] = t;
  }
  for (size_t j = 0; j < seq.size(); ++j) {
    ++k;
    Takers& tk = takers[takersOf[j]];
    if (tk.count < 0) tk.count = countTakers(tk.shared, tk.cls, *seq[j], tk.cap);
    const int64_t found = std::min(tk.count, k + slack);
    if (found < k) return out;
    slack = static_cast<int>(std::min<int64_t>(slack, found - k));
  }
  out.proven = true;
  out.slack = slack;
  return out;
}

}  // namespace

bool failoversFail(const Container<Node>& nodes, const Container<Instance>& instances, const Node& node) {
  EvacuatedInstances ev;
  if (!classifyPrimaries(instances, node, ev) || ev.mirrored.empty()) return false;
  std::vector<Node*> states;
  std::vector<Node> made;
  if (const std::optional<bool> ok =
          failOverReads(nodes, instances, ev.mirrored, failoverReads(instances, ev.mirrored), states, made))
    return !*ok;
  std::pair<Container<Node>, Container<Instance>> cur{nodes, instances};
  return !failOver(cur, ev.mirrored);
}

namespace {

// How many nodes of a group take one instance of a class, counted once for a cluster and carried to
// the next one asked, which mostly differs from it in a few nodes (the clusters of the candidates of
// one placement step): the cells stored anew are counted again, the others hold the very node
// states counted before, which the entry's cluster pins. Class numbers given anew start afresh.
// Only a memo of a pure function.
class TakerCounts {
 public:
  int64_t count(const Container<Node>& nodes, int64_t group, bool shared, size_t cls) {
    RoomCache& cache = shared ? sharedRoomCache() : roomCache();
    const std::array<uint64_t, 2> gens{roomCache().generation(), sharedRoomCache().generation()};
    if (gens != gens_ || entries_.size() > maxClasses) entries_.clear();
    gens_ = gens;
    auto takes = [&](const std::shared_ptr<const Node>& n) { return n->group == group && cache.takes(n, cls) ? 1 : 0; };
    auto [it, added] = entries_.try_emplace({group, shared, cls});
    Entry& e = it->second;
    if (!added && e.nodes.sameCells(nodes)) return e.count;
    std::vector<int64_t> stored;
    bool alike = !added && nodes.forEachStoredSince(e.nodes, [&](int64_t k, const Node&, const Node&) {
      stored.push_back(k);
    });
    if (alike) {
      for (int64_t k : stored) e.count += takes(nodes.lookupPtr(k)) - takes(e.nodes.lookupPtr(k));
    } else {
      e.count = 0;
      nodes.forEachPtr([&](int64_t, const std::shared_ptr<const Node>& n) { e.count += takes(n); });
    }
    e.nodes = nodes;
    return e.count;
  }

 private:
  static constexpr size_t maxClasses = 64;
  struct Entry {
    Container<Node> nodes;
    int64_t count = 0;
  };
  std::array<uint64_t, 2> gens_{};
  std::map<std::tuple<int64_t, bool, size_t>, Entry> entries_;
};

TakerCounts& takerCounts() {
  thread_local TakerCounts counts;
  return counts;
}

}  // namespace

namespace {

// proveEvacuation, where `counted(cache, cls, cap, fo)`, when not negative, is what the walk of the
// group counts for a class after the failovers `fo` (see proveAfter): the group is then listed
// only where some class is left to the walk.
template <class Counted>
EvacuationProof proveEvacuationWith(const Container<Node>& nodes, const Container<Instance>& instances,
                                    const Node& node, int want, Counted&& counted) {
  EvacuatedInstances ev;
  if (!classifyPrimaries(instances, node, ev)) return {};
  // Without failovers and without migration tags of the node, which would keep targets out for its
  // shared instances, a class's takers are the group's less the node itself (every node stored
  // under its own index), whatever the class.
  const std::shared_ptr<const Node> self = nodes.lookupPtr(node.idx);
  if (ev.mirrored.empty() && self && self->migTags->empty() && self->idx == node.idx && self->group == node.group) {
    TakerCounts& counts = takerCounts();
    return proveWith(ev, FailoverOutcome{}, want, [&](bool shared, size_t cls, const Instance&, int64_t cap) {
      RoomCache& cache = shared ? sharedRoomCache() : roomCache();
      const int64_t n = counts.count(nodes, node.group, shared, cls) - (cache.takes(self, cls) ? 1 : 0);
      return std::min(n, cap);
    });
  }
  // Asked mostly of clusters that live for one candidate: their node states would only crowd out
  // the kept ones in the memo.
  FailoverOutcome fo;
  if (!ev.mirrored.empty()) fo = runFailovers(nodes, instances, ev.mirrored, failoverReads(instances, ev.mirrored));
  // The container's own handles, which `nodes` holds for the whole call: no counts taken. The
  // buffer is the thread's own and only this frame uses it.
  thread_local std::vector<std::pair<int64_t, const std::shared_ptr<const Node>*>> targets;
  bool listed = false;
  return proveAfter(
      ev, fo, nodes, node, want,
      [&](auto&& f) {
        if (!listed) {
          targets.clear();
          nodes.forEachPtr([&](int64_t k, const std::shared_ptr<const Node>& n) {
            if (n->group == node.group && n->idx != node.idx) targets.emplace_back(k, &n);
          });
          listed = true;
        }
        for (const auto& [k, t] : targets)
          if (!f(k, *t)) return;
      },
      [&](RoomCache& cache, size_t cls, int64_t cap) { return counted(cache, cls, cap, fo); });
}

}  // namespace

EvacuationProof proveEvacuation(const Container<Node>& nodes, const Container<Instance>& instances, const Node& node,
                                int want) {
  return proveEvacuationWith(nodes, instances, node, want,
                             [](RoomCache&, size_t, int64_t, const FailoverOutcome&) { return int64_t{-1}; });
}

bool canEvacuateNode(const std::pair<Container<Node>, Container<Instance>>& cluster, const Node& node) {
  return evacuate(cluster, node, nullptr);
}

std::optional<bool> decideLocalStage(const Container<Node>& nl, const std::vector<Instance>& locals,
                                     const std::vector<int64_t>& targets) {
  return decideLocals(nl, locals, targets);
}

namespace {

// Whether `now` holds `before`'s records, every one the same object under its index, and besides
// them just the records under `added` (indices `before` lacks). Both callers reuse what they read
// of records by index only, so how either tree is laid out does not matter; compared in place,
// with no tree built for the comparison.
bool grownBy(const Container<Instance>& before, const Container<Instance>& now, std::vector<int64_t> added) {
  std::sort(added.begin(), added.end());
  if (std::adjacent_find(added.begin(), added.end()) != added.end()) return false;
  return now.grownFrom(before, added);
}

bool takesPart(const AlgorithmOptions& opts, const Node& n) {
  if (opts.algAcceptExisting && n.offline) return false;
  const auto& ig = opts.algCapacityIgnoreGroups;
  return std::find(ig.begin(), ig.end(), n.group) == ig.end();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// RedundancyTracker

struct RedundancyTracker::State {
  // Mixed: shared and local instances, none mirrored.
  enum class Kind { Empty, Local, Mirrored, Shared, Mixed, Other };
  struct Info {
    std::shared_ptr<const Node> pin;
    Kind kind = Kind::Other;
    // Other: shared records that name another node or stand twice in the list, which no proof
    // counts as leaving the node; only the simulation follows them.
    bool simulated = false;
    std::vector<Run> runs;  // Local, Shared, Mixed: the instances in evacuation order
    // The runs' class numbers, each in its run's cache, under these generations.
    std::vector<size_t> runClasses;
    uint64_t sharedGeneration = 0, localGeneration = 0;
    const std::vector<size_t>& classesOfRuns() {
      if (runClasses.size() != runs.size() || sharedGeneration != sharedRoomCache().generation() ||
          localGeneration != roomCache().generation()) {
        runClasses = classNumbers(
            runs.size(), [&](size_t j) -> RoomCache& { return cacheFor(runs[j]); },
            [&](size_t j) -> const Instance& { return runs[j].inst; });
        sharedGeneration = sharedRoomCache().generation();
        localGeneration = roomCache().generation();
      }
      return runClasses;
    }
    // Mirrored: the answer and the secondaries' states it was computed with.
    int8_t answer = -1;
    std::vector<std::pair<int64_t, std::shared_ptr<const Node>>> secondaries;
    uint64_t seen = 0;  // the last call that used it
    // Local, Shared, Mixed: the instances' records it was built from, in list order.
    std::vector<std::pair<int64_t, std::shared_ptr<const Instance>>> records;
    uint64_t recordsEpoch = 0;  // the records are the cluster's under every index throughout this epoch
  };
  std::unordered_map<const Node*, Info> infos;
  // By position: the state whose info was last asked for there, the likely base of the next one.
  std::vector<const Node*> lastInfo;
  size_t derived = 0;  // infos derived, for tests
  uint64_t call = 0;
  int64_t lastRefusing = -1;
  // The cluster last asked about, with its answer: redundant is a function of the cluster, and a
  // capacity run's tiers that place nothing each ask about the one their bottom tier left, where a
  // node of shared or local instances costs a whole evacuation per question. Holding the
  // containers keeps their cells alive, so no other cluster can take their addresses.
  struct Answer {
    Container<Node> nodes;
    Container<Instance> instances;
    bool answer;
  };
  std::optional<Answer> last;

  // The cluster as the last call saw it, node by node (keys ascending), updated from the cells
  // stored anew since; `epoch` changes when positions or groups were laid out afresh, `version`
  // whenever some node changed.
  std::optional<Container<Node>> seen;
  std::vector<int64_t> keys;
  std::vector<std::shared_ptr<const Node>> ptrs;
  std::vector<uint32_t> groupOf;
  std::vector<std::vector<uint32_t>> members;
  std::vector<uint32_t> memberAt;  // by position: where the node sits in its group's members
  std::vector<int64_t> groupIds;
  uint64_t epoch = 0, version = 0;
  size_t misKeyed = 0;  // nodes whose own index is not their key

  // The instances as the last call saw them. Within one records epoch every index keeps its
  // record object from call to call (new ones only come under new indices), so a record an info
  // took in the epoch is still the cluster's.
  std::optional<Container<Instance>> seenInstances;
  uint64_t recordsEpoch = 0;
  std::vector<int64_t> storedNodes;  // the nodes stored anew since the last call, when follow found them
  std::vector<uint32_t> storedPos;   // their positions
  std::optional<Container<Node>> before;  // the last call's cluster, while storedKnown
  bool storedKnown = false;
  std::vector<uint32_t> syncPos;  // sync's own diff, buffer kept from call to call

  // Room sums of whole groups for one class and cap, under one room cache's class numbers, kept
  // from call to call: a sum is brought up to date from the nodes stored anew since the cluster it
  // was last taken of, which changes it exactly as summing afresh would.
  struct Sum {
    uint32_t g;
    int64_t gid;
    size_t cls;
    int64_t cap;
    Instance inst;
    int64_t sum = 0;
    std::optional<RoomCounts> counts;  // taken when first asked
    Container<Node> at;
    uint64_t synced = 0;  // the call it was brought up to date for
    std::vector<int64_t> rooms;  // the members' rooms in `at`, in members order
  };
  struct Sums {
    RoomCache& rooms;
    uint64_t generation;
    std::vector<Sum> all;
    std::map<std::tuple<uint32_t, size_t, int64_t>, uint32_t> index;
  };
  Sums localSums{roomCache(), roomCache().generation(), {}, {}};
  Sums sharedSums{sharedRoomCache(), sharedRoomCache().generation(), {}, {}};

  // What a node's answer read of the room sums, and the values of it that answer alike: the room
  // counts compare it only with these bounds.
  struct Read {
    bool shared, spare;
    uint32_t sum;
    int64_t own, k, lo, hi;
  };
  // A node's answer with what it read, computed with the node in state `self`.
  struct Kept {
    std::shared_ptr<const Node> self;
    int8_t answer = -1;
    uint64_t epoch = 0;
    bool whole = false;  // it read the group's or the cluster's node states: kept for `version` only
    uint64_t version = 0;
    std::vector<Read> reads;
    // Other node states it read, by position, which must be the very same for it to stand.
    std::vector<std::pair<uint32_t, std::shared_ptr<const Node>>> fixed;
  };
  std::vector<Kept> kept;
  std::vector<Read> taken;  // a check's reads while it runs: swapped with its kept ones, buffers reused
  std::vector<std::pair<uint32_t, std::shared_ptr<const Node>>> fixedTaken;  // the same for `fixed`

  // Lays the cluster out: from the last one where the nodes stored anew keep their groups, afresh
  // otherwise.
  void follow(const Container<Node>& nodes) {
    storedKnown = false;
    if (seen) {
      std::vector<int64_t>& stored = storedNodes;
      stored.clear();
      storedPos.clear();
      bool alike = nodes.forEachStoredSince(*seen, [&](int64_t k, const Node&, const Node&) { stored.push_back(k); });
      for (size_t i = 0; alike && i < stored.size(); ++i) {
        const auto at = std::lower_bound(keys.begin(), keys.end(), stored[i]);
        std::shared_ptr<const Node> p = nodes.lookupPtr(stored[i]);
        alike = at != keys.end() && *at == stored[i] && p && p->group == ptrs[static_cast<size_t>(at - keys.begin())]->group;
        if (alike) {
          storedPos.push_back(static_cast<uint32_t>(at - keys.begin()));
          std::shared_ptr<const Node>& slot = ptrs[storedPos.back()];
          misKeyed = misKeyed + (p->idx != stored[i] ? 1 : 0) - (slot->idx != stored[i] ? 1 : 0);
          slot = std::move(p);
        }
      }
      if (alike) {
        if (!stored.empty()) ++version;
        before = std::move(seen);
        seen = nodes;
        storedKnown = true;
        return;
      }
    }
    before.reset();
    keys.clear();
    ptrs.clear();
    groupOf.clear();
    memberAt.clear();
    members.clear();
    groupIds.clear();
    misKeyed = 0;
    std::map<int64_t, uint32_t> groupPos;
    keys.reserve(nodes.size());
    ptrs.reserve(nodes.size());
    groupOf.reserve(nodes.size());
    memberAt.reserve(nodes.size());
    // Nodes of one group mostly follow each other: the last one's position is looked up first.
    int64_t lastGroup = 0;
    uint32_t lastPos = std::numeric_limits<uint32_t>::max();
    nodes.forEachPtr([&](int64_t k, const std::shared_ptr<const Node>& p) {
      if (lastPos == std::numeric_limits<uint32_t>::max() || p->group != lastGroup) {
        auto [it, added] = groupPos.emplace(p->group, static_cast<uint32_t>(members.size()));
        if (added) {
          members.emplace_back();
          groupIds.push_back(p->group);
        }
        lastGroup = p->group;
        lastPos = it->second;
      }
      memberAt.push_back(static_cast<uint32_t>(members[lastPos].size()));
      members[lastPos].push_back(static_cast<uint32_t>(keys.size()));
      groupOf.push_back(lastPos);
      keys.push_back(k);
      ptrs.push_back(p);
      misKeyed += p->idx != k ? 1 : 0;
    });
    clearSums();
    kept.assign(keys.size(), Kept{});
    lastInfo.assign(keys.size(), nullptr);
    ++version;
    seen = nodes;
  }

  // Keeps the records epoch where the instances are the last call's with records added under new
  // indices only, as a run of placements leaves them: the new indices head the lists of the nodes
  // stored anew, and besides them these instances must hold the last call's records, each the
  // same object under its index. Whatever else changed starts a new epoch.
  void followInstances(const Container<Node>& nodes, const Container<Instance>& il) {
    bool same = seenInstances && storedKnown;
    if (same && !seenInstances->sameCells(il)) {
      std::vector<int64_t> added;
      for (int64_t k : storedNodes)
        for (int64_t i : nodes.at(k).pList) {
          if (seenInstances->lookup(i)) break;
          added.push_back(i);
        }
      std::sort(added.begin(), added.end());
      added.erase(std::unique(added.begin(), added.end()), added.end());
      same = grownBy(*seenInstances, il, added);
    }
    if (!same) ++recordsEpoch;
    seenInstances = il;
  }

  void clearSums() {
    for (Sums* s : {&localSums, &sharedSums}) {
      s->all.clear();
      s->index.clear();
      s->generation = s->rooms.generation();
    }
    ++epoch;  // kept reads name sums by position
  }

  // The group's sum, up to date for this call; sums are named by their position.
  uint32_t sumOf(Sums& s, uint32_t g, size_t cls, const Instance& inst, int64_t cap, const Container<Node>& nodes) {
    // Class numbers given anew: sums kept under the old ones mean nothing now.
    if (s.generation != s.rooms.generation() || s.all.size() >= maxSums) clearSums();
    auto [it, added] = s.index.try_emplace({g, cls, cap}, static_cast<uint32_t>(s.all.size()));
    if (added) {
      Sum& e = s.all.emplace_back(Sum{g, groupIds[g], cls, cap, inst, 0, std::nullopt, nodes, call, {}});
      e.sum = groupRoom(s, e);
      return it->second;
    }
    sync(s, s.all[it->second], nodes);
    return it->second;
  }
  void sync(Sums& s, Sum& e, const Container<Node>& nodes) {
    if (e.synced == call) return;
    // A sum taken of the last call's very tree has the diff follow took of that tree already.
    const std::vector<uint32_t>* stored = &storedPos;
    if (!storedKnown || !before || !e.at.sameCells(*before)) {
      syncPos.clear();
      // Keys and positions stay as laid out while the sum lives (follow lays out afresh otherwise).
      const bool alike = nodes.forEachStoredSince(e.at, [&](int64_t k, const Node&, const Node&) {
        syncPos.push_back(static_cast<uint32_t>(std::lower_bound(keys.begin(), keys.end(), k) - keys.begin()));
      });
      stored = alike ? &syncPos : nullptr;
    }
    if (stored) {
      // Nodes keep their groups while the sum lives, and `ptrs` holds `nodes`' states; a stored
      // node's old room is the one kept for it.
      for (uint32_t x : *stored) {
        if (groupOf[x] != e.g) continue;
        int64_t& a = e.rooms[memberAt[x]];
        const int64_t b = s.rooms.room(ptrs[x], e.cls, e.inst, e.cap);
        if (a == b) continue;
        e.sum += b - a;
        if (e.counts) {
          e.counts->add(a, -1);
          e.counts->add(b);
        }
        a = b;
      }
    } else {
      e.counts.reset();
      e.sum = groupRoom(s, e);
    }
    e.at = nodes;
    e.synced = call;
  }
  // The rooms of a whole group summed. In a large group they are counted in parallel with
  // roomFor itself: the cache gives min(roomFor(p, inst, c), cap) for some c >= cap, which is
  // roomFor(p, inst, cap) as roomFor counts up to its cap, and reads one node only; the cache is
  // only a memo, so the entries it does not get change no later room, and integer sums do not
  // depend on their order.
  int64_t groupRoom(Sums& s, Sum& e) {
    const std::vector<uint32_t>& ms = members[e.g];
    int64_t sum = 0;
    std::vector<int64_t>& rooms = e.rooms;
    rooms.resize(ms.size());
    const unsigned threads = ms.size() >= minParallelRooms ? std::min(maxRoomThreads, usableCores()) : 1;
    if (threads > 1) {
      const bool policy = s.rooms.asksPolicy();
      try {
        WorkerPool::shared().forEachRange(threads, ms.size(), [&](size_t begin, size_t end) {
          for (size_t k = begin; k < end; ++k) rooms[k] = roomFor(*ptrs[ms[k]], e.inst, e.cap, policy);
        });
        for (int64_t r : rooms) sum += r;
        return sum;
      } catch (...) {
        // Counted in turn again, so that whatever is raised is raised as there.
      }
    }
    for (size_t k = 0; k < ms.size(); ++k) sum += rooms[k] = s.rooms.room(ptrs[ms[k]], e.cls, e.inst, e.cap);
    return sum;
  }
  RoomCounts& countsOf(Sum& e) {
    if (!e.counts) {
      e.counts.emplace(e.cap);
      // Asked only of a sum brought up to date for this call.
      for (int64_t r : e.rooms) e.counts->add(r);
    }
    return *e.counts;
  }
  // The targets' room (the group's less the node's own `own`), or that less its k largest rooms.
  int64_t valueOf(Sums& s, uint32_t at, bool spare, int64_t own, int64_t k) {
    Sum& e = s.all[at];
    if (!spare) return e.sum - own;
    RoomCounts& c = countsOf(e);
    c.add(own, -1);
    const int64_t left = c.spare(k);
    c.add(own);
    return left;
  }
  // Whether a kept read gives a value that answers alike in this call; none when the sums were
  // numbered afresh.
  bool holds(const Read& r, const Container<Node>& nodes) {
    Sums& s = r.shared ? sharedSums : localSums;
    if (s.generation != s.rooms.generation() || r.sum >= s.all.size()) return false;
    sync(s, s.all[r.sum], nodes);
    const int64_t v = valueOf(s, r.sum, r.spare, r.own, r.k);
    return r.lo <= v && v <= r.hi;
  }
  static constexpr size_t maxSums = 512;  // each pins the cluster it was last taken of
  // Below this many members a group's rooms are counted on the calling thread: waking workers
  // costs more than the counts.
  static constexpr size_t minParallelRooms = 4096;
  static constexpr unsigned maxRoomThreads = 8;

  // The node's info, built afresh (see build) or, for a state that is an earlier one's plus one
  // new instance, derived from that one's.
  Info& infoOf(const std::shared_ptr<const Node>& p, const Container<Instance>& il, size_t x) {
    auto [it, added] = infos.try_emplace(p.get());
    Info& info = it->second;
    info.seen = call;
    const Node* before = std::exchange(lastInfo[x], p.get());
    if (!added) return info;
    // An address kept from a swept state may name another live state, or none: any info found
    // serves, as derive checks the very records it was built from.
    const auto prev = before ? infos.find(before) : infos.end();
    if (prev == infos.end() || &prev->second == &info || !derive(info, prev->second, *p, il)) build(info, *p, il);
    info.pin = p;
    info.recordsEpoch = recordsEpoch;
    return info;
  }

  static void build(Info& info, const Node& node, const Container<Instance>& il) {
    bool local = false, mirrored = false, shared = false, other = false, foreign = false;
    std::vector<int64_t> sharedIdx;
    for (int64_t i : node.pList) {
      const Instance* inst = il.lookup(i);
      if (!inst) {
        other = true;
        continue;
      }
      switch (evacClass(inst->diskTemplate)) {
        case EvacClass::Mirrored:
          mirrored = true;
          break;
        case EvacClass::Local:
          local = true;
          break;
        case EvacClass::Shared:
          shared = true;
          foreign = foreign || inst->pNode != node.idx;
          sharedIdx.push_back(i);
          break;
      }
    }
    // The room counts move each shared instance off this node: otherwise the simulation tells.
    info.simulated = shared && !sharedLeaveOnce(sharedIdx, foreign);
    other = other || info.simulated;
    auto keepRecords = [&] {
      info.records.reserve(node.pList.size());
      for (int64_t i : node.pList) info.records.emplace_back(i, il.lookupPtr(i));
    };
    if (node.pList.empty()) {
      info.kind = Kind::Empty;
    } else if (shared && !other && !mirrored) {
      // Shared ones in list order, the order in which they fail over, then the local ones as below.
      info.kind = local ? Kind::Mixed : Kind::Shared;
      std::vector<Instance> locals;
      for (int64_t i : node.pList) {
        const Instance& inst = il.at(i);
        if (evacClass(inst.diskTemplate) == EvacClass::Shared)
          addToRuns(info.runs, inst);
        else
          locals.push_back(inst);
      }
      sortLocals(locals);
      for (const Instance& inst : locals) addToRuns(info.runs, inst);
      keepRecords();
    } else if (other || shared || (local && mirrored)) {
      info.kind = Kind::Other;
    } else if (mirrored) {
      info.kind = Kind::Mirrored;
    } else {
      info.kind = Kind::Local;
      std::vector<Instance> locals;
      for (int64_t i : node.pList) locals.push_back(il.at(i));
      sortLocals(locals);
      info.runs = runsOf(locals);
      keepRecords();
    }
  }

  // The info of `node` from that of an earlier state whose instances it holds, the very same
  // records, behind one new one (the list's newest is its first); false, leaving `info` as it
  // was, when the node is not that. The runs are what build gives: a new shared instance fails
  // over first, a new local one sorts before the local ones of its memory and after the larger,
  // and it joins the run it then precedes exactly when build would put both in one run.
  bool derive(Info& info, const Info& prev, const Node& node, const Container<Instance>& il) {
    if (prev.kind != Kind::Local && prev.kind != Kind::Shared && prev.kind != Kind::Mixed) return false;
    if (node.pList.size() != prev.records.size() + 1) return false;
    const int64_t added = node.pList.front();
    // Records taken in this epoch are the cluster's. The records' indices are the list of the
    // state they were taken for, so a list whose tail is that very list (lists share cells) holds
    // them in order.
    const bool sameRecords = prev.recordsEpoch == recordsEpoch;
    const bool sameTail = prev.pin && std::next(node.pList.begin()) == prev.pin->pList.begin();
    // Within one epoch every new record comes under a new index, so only across epochs can the new
    // one be listed twice (see build).
    if (!sameRecords || !sameTail) {
      auto at = node.pList.begin();
      for (const auto& [i, rec] : prev.records)
        if ((*++at != i && !sameTail) || (!sameRecords && (il.lookup(i) != rec.get() || i == added))) return false;
    }
    std::shared_ptr<const Instance> np = il.lookupPtr(added);
    if (!np || evacClass(np->diskTemplate) == EvacClass::Mirrored) return false;
    const bool sh = evacClass(np->diskTemplate) == EvacClass::Shared;
    // One the counts cannot take as leaving the node (see build).
    if (sh && np->pNode != node.idx) return false;
    info.kind = prev.kind == Kind::Local && !sh ? Kind::Local : prev.kind == Kind::Shared && sh ? Kind::Shared : Kind::Mixed;
    info.runs = prev.runs;
    size_t r = 0;
    if (!sh) {
      while (r < info.runs.size() && failsOverRun(info.runs[r])) ++r;
      while (r < info.runs.size() && info.runs[r].inst.mem > np->mem) ++r;
    }
    const bool classesValid = prev.runClasses.size() == prev.runs.size() &&
                              prev.sharedGeneration == sharedRoomCache().generation() &&
                              prev.localGeneration == roomCache().generation();
    if (classesValid) {
      info.runClasses = prev.runClasses;
      info.sharedGeneration = prev.sharedGeneration;
      info.localGeneration = prev.localGeneration;
    }
    if (r < info.runs.size() && sameDemand(*np, info.runs[r].inst)) {
      // Of one class with the run's first, so the run keeps its class number.
      info.runs[r].inst = *np;
      ++info.runs[r].n;
    } else {
      info.runs.insert(info.runs.begin() + static_cast<std::ptrdiff_t>(r), Run{*np, 1});
      if (classesValid) {
        // The numbers of the other runs are found, not given; the new one gets the number the
        // fresh numbering gives it, unless numbers are given anew, when all are taken again.
        const size_t cls = cacheFor(info.runs[r]).classOf(*np);
        if (info.sharedGeneration == sharedRoomCache().generation() && info.localGeneration == roomCache().generation())
          info.runClasses.insert(info.runClasses.begin() + static_cast<std::ptrdiff_t>(r), cls);
        else
          info.runClasses.clear();
      }
    }
    info.records.reserve(prev.records.size() + 1);
    info.records.emplace_back(added, std::move(np));
    info.records.insert(info.records.end(), prev.records.begin(), prev.records.end());
    ++derived;
    return true;
  }

  // Whether the evacuation proof of a node of mirrored primaries beside others holds (see
  // proveEvacuation: a proof that holds means the evacuation succeeds). A class's takers are what
  // the proof's walk of the group counts: the group's room sum with cap 1 (a member's term is
  // whether it takes one copy), less the node's own term, with the terms of the nodes its
  // failovers changed swapped for those of their new states (each index's first, as stateOf
  // finds it). The sums are read into `reads`, with the bound the proof compared them with, and
  // the states of the nodes the failovers read into `fixed`: while those are the same states and
  // the reads stay within their bounds, the proof holds as it did.
  // None where the counts do not tell (nodes stored under other keys than their index, unknown
  // records, shared instances and migration tags on the node).
  std::optional<bool> provenOther(size_t x, const Container<Node>& nodes, const Container<Instance>& il,
                                  std::vector<Read>* reads,
                                  std::vector<std::pair<uint32_t, std::shared_ptr<const Node>>>* fixed) {
    if (misKeyed > 0) return std::nullopt;
    const Node& node = *ptrs[x];
    EvacuatedInstances ev;
    if (!classifyPrimaries(il, node, ev) || ev.mirrored.empty()) return std::nullopt;
    // Not the memo: a kept answer spares most of these, and each entry would pin node states that
    // the checker's proofs need the room for.
    const auto fo = std::make_shared<const FailoverOutcome>(
        runFailovers(nodes, il, ev.mirrored, failoverReads(il, ev.mirrored)));
    if (!fo->ok) return false;
    const std::shared_ptr<const Node>* selfAfter = fo->stateOf(node.idx);
    if (!ev.shared.empty() && !(selfAfter ? **selfAfter : node).migTags->empty()) return std::nullopt;
    const uint32_t g = groupOf[x];
    std::vector<std::pair<uint32_t, const std::shared_ptr<const Node>*>> moved;
    for (const auto& [idx, state] : fo->after) {
      const auto at = std::lower_bound(keys.begin(), keys.end(), idx);
      // Failovers that succeed read only nodes of the cluster.
      if (fo->stateOf(idx) != &state || at == keys.end() || *at != idx) continue;
      const auto q = static_cast<uint32_t>(at - keys.begin());
      if (fixed) fixed->emplace_back(q, ptrs[q]);
      if (q != x && groupOf[q] == g) moved.emplace_back(q, &state);
    }
    const EvacuationProof p = proveWith(ev, *fo, 0, [&](bool shared, size_t cls, const Instance& inst, int64_t cap) {
      Sums& s = shared ? sharedSums : localSums;
      const uint32_t at = sumOf(s, g, cls, inst, 1, nodes);
      const Sum& e = s.all[at];
      int64_t own = e.rooms[memberAt[x]];
      for (const auto& [q, state] : moved) own += e.rooms[memberAt[q]] - s.rooms.room(*state, cls, inst, 1);
      const int64_t v = e.sum - own;
      // The proof compares the count only with its cap: it holds from there up.
      if (reads)
        reads->push_back({shared, false, at, own, 0, v >= cap ? cap : std::numeric_limits<int64_t>::min(),
                          v >= cap ? std::numeric_limits<int64_t>::max() : cap - 1});
      return std::min(v, cap);
    });
    return p.proven;
  }

  // Forgets the states the last call did not see, so that a long simulation keeps only the live ones.
  void sweep() {
    if (infos.size() < 4096) return;
    // A node whose kept answer stood was not looked up, yet its state lives on.
    for (const std::shared_ptr<const Node>& p : ptrs)
      if (auto it = infos.find(p.get()); it != infos.end()) it->second.seen = call;
    std::erase_if(infos, [&](const auto& e) { return e.second.seen != call; });
  }
};

RedundancyTracker::RedundancyTracker(const AlgorithmOptions& opts) : opts_(opts), st_(std::make_unique<State>()) {}
RedundancyTracker::~RedundancyTracker() = default;

bool RedundancyTracker::redundant(const Container<Node>& nodes, const Container<Instance>& instances) {
  State& st = *st_;
  if (st.last && st.last->nodes.sameCells(nodes) && st.last->instances.sameCells(instances)) return st.last->answer;
  ++st.call;
  st.follow(nodes);
  st.followInstances(nodes, instances);
  const std::vector<int64_t>& keys = st.keys;
  const std::vector<std::shared_ptr<const Node>>& ptrs = st.ptrs;
  const std::vector<uint32_t>& groupOf = st.groupOf;
  const std::vector<std::vector<uint32_t>>& members = st.members;
  const std::pair<Container<Node>, Container<Instance>> cluster{nodes, instances};
  // The room counts of a node's runs, recording what they read into `reads` while `reads` is set:
  // a target room compared only with the run's size and its need, or a spare one only with the
  // size, answers alike for every value between the same bounds.
  std::vector<State::Read>* reads = nullptr;
  bool whole = false;
  auto record = [&](bool shared, uint32_t at, bool spare, int64_t own, int64_t k, int64_t v,
                    std::initializer_list<int64_t> bounds) {
    if (!reads) return;
    int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
    for (int64_t b : bounds) {
      if (b <= v) lo = std::max(lo, b);
      if (b > v) hi = std::min(hi, b - 1);
    }
    reads->push_back({shared, spare, at, own, k, lo, hi});
  };
  // The targets' room, the group's less the node's own, for a run of `cls` counted at most `cap`.
  auto ofTargets = [&](bool shared, size_t x, size_t cls, const Instance& inst, int64_t cap, int64_t need) {
    State::Sums& s = shared ? st.sharedSums : st.localSums;
    const uint32_t at = st.sumOf(s, groupOf[x], cls, inst, cap, nodes);
    // The sum is up to date and x one of its members: its kept room is the node's (instances of
    // one class have one room).
    const int64_t own = s.all[at].rooms[st.memberAt[x]];
    const int64_t v = st.valueOf(s, at, false, own, 0);
    record(shared, at, false, own, 0, v, {cap, need});
    return v;
  };
  // The same less its k largest rooms.
  auto spareOfTargets = [&](bool shared, size_t x, size_t cls, const Instance& inst, int64_t cap, int64_t k) {
    State::Sums& s = shared ? st.sharedSums : st.localSums;
    const uint32_t at = st.sumOf(s, groupOf[x], cls, inst, cap, nodes);
    // The sum is up to date and x one of its members: its kept room is the node's (instances of
    // one class have one room).
    const int64_t own = s.all[at].rooms[st.memberAt[x]];
    const int64_t v = st.valueOf(s, at, true, own, k);
    record(shared, at, true, own, k, v, {cap});
    return v;
  };
  std::vector<std::pair<uint32_t, std::shared_ptr<const Node>>>* fixed = nullptr;
  auto compute = [&](size_t x, State::Info& info) {
    switch (info.kind) {
      case State::Kind::Empty:
        return true;
      case State::Kind::Other:
        if (!info.simulated && st.provenOther(x, nodes, instances, reads, fixed).value_or(false)) return true;
        whole = true;
        return canEvacuateNode(cluster, *ptrs[x]);
      case State::Kind::Shared:
      case State::Kind::Mixed: {
        // The group's room less the node's own is the targets' room (see decideSequence), whose
        // sums every node of the group shares; shared runs of a node with migration tags count
        // only the targets it may migrate to.
        const Node& self = *ptrs[x];
        const uint32_t g = groupOf[x];
        std::optional<std::vector<std::shared_ptr<const Node>>> migrating;
        auto migratingTargets = [&]() -> const std::vector<std::shared_ptr<const Node>>& {
          if (!migrating) {
            migrating.emplace();
            for (uint32_t m : members[g])
              if (m != x && mayMigrate(self, *ptrs[m])) migrating->push_back(ptrs[m]);
          }
          return *migrating;
        };
        const std::vector<size_t>& classes = info.classesOfRuns();
        auto classOfRun = [&](const Run& run) { return classes[static_cast<size_t>(&run - info.runs.data())]; };
        auto total = [&](const Run& run, int64_t cap, int64_t need) {
          const bool sh = failsOverRun(run);
          if (sh && !self.migTags->empty()) {
            whole = true;
            return roomSum(sharedRoomCache(), migratingTargets(), run, cap, need);
          }
          return ofTargets(sh, x, classOfRun(run), run.inst, cap, need);
        };
        auto spare = [&](const Run& run, int64_t cap, int64_t k) {
          const bool sh = failsOverRun(run);
          if (sh && !self.migTags->empty()) {
            whole = true;
            return roomCounts(sharedRoomCache(), migratingTargets(), run, cap).spare(k);
          }
          return spareOfTargets(sh, x, classOfRun(run), run.inst, cap, k);
        };
        auto range = [&](size_t j) {
          whole = true;
          std::vector<int64_t> targets;
          for (uint32_t m : members[g])
            if (m != x) targets.push_back(keys[m]);
          return historyRange(nodes, targets, info.runs, j, &self);
        };
        if (auto decided = decideRuns(info.runs, total, range, spare)) return *decided;
        whole = true;
        return evacuate(cluster, *ptrs[x], nullptr, true);
      }
      case State::Kind::Mirrored: {
        bool same = info.answer >= 0;
        for (auto& [sdx, sp] : info.secondaries)
          if (same && nodes.lookupPtr(sdx) != sp) same = false;
        if (!same) {
          info.answer = canEvacuateNode(cluster, *ptrs[x]) ? 1 : 0;
          info.secondaries.clear();
          for (int64_t i : ptrs[x]->pList) {
            const int64_t sdx = instances.at(i).sNode;
            info.secondaries.emplace_back(sdx, nodes.lookupPtr(sdx));
          }
        }
        return info.answer == 1;
      }
      case State::Kind::Local:
        break;
    }
    const std::vector<size_t>& classes = info.classesOfRuns();
    const uint32_t g = groupOf[x];
    auto total = [&](const Run& run, int64_t cap, int64_t need) {
      const size_t cls = classes[static_cast<size_t>(&run - info.runs.data())];
      return ofTargets(false, x, cls, run.inst, cap, need);
    };
    auto range = [&](size_t j) {
      whole = true;
      std::vector<int64_t> targets;
      for (uint32_t m : members[g])
        if (m != x) targets.push_back(keys[m]);
      return historyRange(nodes, targets, info.runs, j);
    };
    if (auto decided = decideRuns(info.runs, total, range)) return *decided;
    whole = true;
    return canEvacuateNode(cluster, *ptrs[x]);
  };
  auto check = [&](size_t x) {
    // A node without primaries has nothing to evacuate: its info would be Empty, which answers
    // yes, keeps nothing and is the base of no later state's (derive starts only from instances).
    // Most nodes of a large cluster that is being filled are such; they stay out of the infos.
    if (ptrs[x]->pList.empty()) return true;
    State::Kept& kp = st.kept[x];
    // The node's answer stands while it is in the same state (which fixes its instances' records,
    // as the tracker requires) and what it read answers alike: the room counts are a function of
    // the values they read and of the node's own runs only. One that read node states of its
    // group or of the cluster (the ways earlier runs were placed, a simulation) stands only while
    // no node changed.
    if (kp.answer >= 0 && kp.self == ptrs[x] && kp.epoch == st.epoch && (!kp.whole || kp.version == st.version)) {
      bool same = true;
      for (size_t k = 0; same && k < kp.fixed.size(); ++k) same = ptrs[kp.fixed[k].first] == kp.fixed[k].second;
      for (size_t r = 0; same && r < kp.reads.size(); ++r) same = st.holds(kp.reads[r], nodes);
      if (same) return kp.answer == 1;
    }
    State::Info& info = st.infoOf(ptrs[x], instances, x);
    // Failovers are kept with the node's info, by the secondaries' states.
    if (info.kind == State::Kind::Empty || info.kind == State::Kind::Mirrored) return compute(x, info);
    std::vector<State::Read>& taken = st.taken;
    taken.clear();
    reads = &taken;
    st.fixedTaken.clear();
    fixed = &st.fixedTaken;
    whole = false;
    const uint64_t epoch = st.epoch;
    const bool ok = compute(x, info);
    reads = nullptr;
    fixed = nullptr;
    // Sums numbered afresh halfway leave reads that name nothing: not kept.
    if (st.epoch == epoch) {
      kp.self = ptrs[x];
      kp.answer = ok ? 1 : 0;
      kp.epoch = epoch;
      kp.whole = whole;
      kp.version = st.version;
      kp.reads.swap(taken);
      kp.fixed.swap(st.fixedTaken);
    } else {
      kp.answer = -1;
    }
    return ok;
  };
  // Every node must pass, so the order is free: the one that refused last time first. A refusal
  // ends the scan; the nodes after it keep what they answered before, each with what it read.
  bool ok = true;
  const auto hint = std::lower_bound(keys.begin(), keys.end(), st.lastRefusing);
  const size_t h = hint != keys.end() && *hint == st.lastRefusing ? static_cast<size_t>(hint - keys.begin()) : keys.size();
  if (h < keys.size() && takesPart(opts_, *ptrs[h]) && !check(h)) ok = false;
  for (size_t x = 0; ok && x < keys.size(); ++x) {
    if (x == h || !takesPart(opts_, *ptrs[x])) continue;
    if (!check(x)) {
      st.lastRefusing = keys[x];
      ok = false;
    }
  }
  // Only a complete scan has seen every live state.
  if (ok) st.sweep();
  st.last = State::Answer{nodes, instances, ok};
  return ok;
}

bool RedundancyTracker::keepsFreshInfo(const Container<Node>& nodes, const Container<Instance>& instances,
                                       size_t* derived) const {
  bool same = true;
  nodes.forEachPtr([&](int64_t, const std::shared_ptr<const Node>& p) {
    auto it = st_->infos.find(p.get());
    if (it == st_->infos.end()) return;
    State::Info& kept = it->second;
    State::Info fresh;
    State::build(fresh, *p, instances);
    bool alike = kept.kind == fresh.kind && kept.runs.size() == fresh.runs.size() &&
                 kept.records.size() == fresh.records.size();
    for (size_t j = 0; alike && j < kept.runs.size(); ++j)
      alike = kept.runs[j].n == fresh.runs[j].n && kept.runs[j].inst == fresh.runs[j].inst;
    for (size_t j = 0; alike && j < kept.records.size(); ++j)
      alike = kept.records[j] == fresh.records[j];
    // Class numbers kept as valid must be those numbered afresh.
    if (alike && kept.runClasses.size() == kept.runs.size() &&
        kept.sharedGeneration == sharedRoomCache().generation() && kept.localGeneration == roomCache().generation())
      alike = kept.runClasses == fresh.classesOfRuns();
    same = same && alike;
  });
  *derived = st_->derived;
  return same;
}

bool RedundancyTracker::provesAsFresh(const Container<Node>& nodes, const Container<Instance>& instances) const {
  State& st = *st_;
  if (!st.seen || !st.seen->sameCells(nodes)) return false;
  for (size_t x = 0; x < st.keys.size(); ++x) {
    const std::optional<bool> counted = st.provenOther(x, nodes, instances, nullptr, nullptr);
    if (counted && *counted != proveEvacuation(nodes, instances, *st.ptrs[x], 0).proven) return false;
    // A kept yes that read neither the group's states nor the cluster's is a proof's: where it
    // would stand now, the proof must hold now.
    const State::Kept& kp = st.kept[x];
    if (kp.answer != 1 || kp.whole || kp.fixed.empty() || kp.self != st.ptrs[x] || kp.epoch != st.epoch) continue;
    bool stands = true;
    for (const auto& [q, p] : kp.fixed) stands = stands && st.ptrs[q] == p;
    for (const State::Read& r : kp.reads) stands = stands && st.holds(r, nodes);
    if (stands && !proveEvacuation(nodes, instances, *st.ptrs[x], 0).proven) return false;
  }
  return true;
}

bool redundant(const AlgorithmOptions& opts, const Container<Node>& nodes, const Container<Instance>& instances) {
  return RedundancyTracker(opts).redundant(nodes, instances);
}

bool redundantGrp(const AlgorithmOptions& opts, const Container<Node>& nodes, const Container<Instance>& instances,
                  int64_t gdx) {
  return redundant(opts, nodes.filter([&](const Node& n) { return n.group == gdx; }), instances);
}

bool allocGlobalN1(const AlgorithmOptions& opts, const Container<Node>& nodes, const Container<Instance>& instances,
                   const AllocCandidate& cand) {
  const std::optional<AllocCandidate> c(cand);
  return redundant(opts, extractNl(nodes, instances, c), updateIl(instances, c));
}

// ---------------------------------------------------------------------------------------------
// GlobalN1Checker

namespace {

// The runs of local instances of node states, kept across checkers: the clusters a run of
// placements checks one after another share most node states. An entry holds the instance
// records it was made from and answers only for the same records (pinned, so an address is never
// another record's). Only a memo of a pure function.
class LocalRunsCache {
 public:
  const std::vector<Run>* find(const Node* node, const Instance* const* insts, size_t count) const {
    auto it = entries_.find(node);
    if (it == entries_.end() || it->second.insts.size() != count) return nullptr;
    for (size_t i = 0; i < count; ++i)
      if (it->second.insts[i].get() != insts[i]) return nullptr;
    return &it->second.runs;
  }
  const std::vector<Run>& add(const std::shared_ptr<const Node>& node, const Container<Instance>& il,
                              std::vector<Run> runs) {
    if (entries_.size() > maxEntries) entries_.clear();
    Entry& e = entries_[node.get()];
    e.pin = node;
    e.insts.clear();
    for (int64_t i : node->pList) e.insts.push_back(il.lookupPtr(i));
    e.runs = std::move(runs);
    return e.runs;
  }

 private:
  static constexpr size_t maxEntries = 1u << 16;
  struct Entry {
    std::shared_ptr<const Node> pin;
    std::vector<std::shared_ptr<const Instance>> insts;  // per primary, in list order
    std::vector<Run> runs;
  };
  std::unordered_map<const Node*, Entry> entries_;
};

LocalRunsCache& localRunsCache() {
  thread_local LocalRunsCache cache;
  return cache;
}

}  // namespace

// The room sums of the unchanged cluster's groups and the runs of its nodes, kept for the checks
// of many candidates.
namespace {

// The classes of targets that take a failing-over instance alike, for firstMoveAfter: by the
// target's state and the instance's placement form (the instance but for who it is and where it
// lives, which a placement reads only to list it; only the lists' lengths are scored). Targets of
// one class hold the same metric values before and after taking it, take it or refuse it alike,
// and are online or offline alike, and their location-exclusion counts stay empty or they are a
// class of their own: the estimate of the group score reads nothing else of a changed node.
class TryClasses {
 public:
  static constexpr int32_t refuses = -1;
  struct Class {
    std::array<double, cvMetricCount> post;
    // A member that took it, or for instances without exclusion tags a member before taking it
    // (taking one leaves the instance map as it is): for the instance map's address.
    std::shared_ptr<const Node> took;
  };
  uint64_t generation() const { return generation_; }
  size_t formOf(const Instance& inst) { return forms_.of(inst); }
  // Forgets what grew too large; class numbers given before mean nothing after a new generation.
  // Never called while numbers are in use, so one search's numbers are all of one generation.
  void trim() {
    if (forms_.size() > maxForms || classes_.size() > maxClasses) {
      forms_.clear();
      entries_.clear();
      byKey_.clear();
      classes_.clear();
      ++generation_;
    } else if (entries_.size() > maxEntries) {
      entries_.clear();  // the classes stay: numbers keep their meaning
    }
  }
  int32_t classOf(const std::shared_ptr<const Node>& p, size_t form) {
    auto [entry, added] = entries_.findOrAdd(p, form);
    if (!added) return *entry;
    // Nothing below adds to the table, so `entry` stays valid.
    const Instance& inst = forms_[form];
    MetricChange key;
    key.offline = p->offline;
    if (inst.exclTags.empty()) {
      // Without exclusion tags a draft takes it with the node's very checks and numbers, and the
      // node's instance map is the one it would hold after: no node copy for a class seen before.
      NodeDraft& took = draft_;
      if (addPriInto(true, *p, inst, took)) return *entry = refuses;
      nodeMetricValues(*p, key.pre);
      nodeMetricValues(took, key.post);
      key.own = p->instanceMap->empty() ? nullptr : p.get();
      auto [c, fresh] = byKey_.try_emplace(key, static_cast<int32_t>(classes_.size()));
      if (fresh) classes_.push_back({key.post, p});
      return *entry = c->second;
    }
    auto took = addPriEx(true, *p, inst);
    if (took.isBad()) return *entry = refuses;
    auto post = std::make_shared<const Node>(std::move(took).value());
    nodeMetricValues(*p, key.pre);
    nodeMetricValues(*post, key.post);
    key.own = p->instanceMap->empty() && post->instanceMap->empty() ? nullptr : p.get();
    auto [c, fresh] = byKey_.try_emplace(key, static_cast<int32_t>(classes_.size()));
    if (fresh) classes_.push_back({key.post, std::move(post)});
    return *entry = c->second;
  }
  const Class& at(int32_t c) const { return classes_[static_cast<size_t>(c)]; }

 private:
  // Each entry and class pins a node state: kept small, since pinned states cost memory.
  static constexpr size_t maxForms = 64, maxEntries = size_t{1} << 12, maxClasses = size_t{1} << 10;
  uint64_t generation_ = 0;
  PlacementForms forms_;
  StateTable<Node, int32_t> entries_{maxEntries};  // the try class of (state, form)
  std::unordered_map<MetricChange, int32_t, MetricChangeHash> byKey_;
  std::vector<Class> classes_;
  // The draft classOf places into, kept: a refused placement leaves it unread, a taken one
  // writes it afresh, so none is built per node asked.
  NodeDraft draft_;
};

TryClasses& tryClasses() {
  thread_local TryClasses classes;
  return classes;
}

TakenStates& takenStates() {
  thread_local TakenStates states;
  return states;
}

LeftStates& leftStates() {
  thread_local LeftStates states;
  return states;
}

RecordCopies& recordCopies() {
  thread_local RecordCopies copies;
  return copies;
}

}  // namespace

struct GlobalN1Checker::RunsView {
  std::span<const Run> runs;
  // Per run, what every decision on these runs looks up: the class number of its instance in the
  // room cache that places it, with the generation it was given in (a number stays that class's
  // until the generation moves), and where the unchanged cluster's sums for it are kept, with the
  // key they were found under. A view kept over many decisions on the same runs, or the checker's
  // own per node for an unchanged node's runs (`known`), asks the cache and the sums once per run.
  struct Known {
    uint64_t generation = std::numeric_limits<uint64_t>::max();  // of the class number
    size_t cls = 0;
    // Valid while `generation` is the cache's and the run is judged with this cap and `byNode`:
    // the sums are kept per generation, and the node's own room is one of a node state that the
    // checker never changes, of this class and cap.
    int64_t cap = -1;
    bool byNode = false;
    uint32_t entry = 0;       // in the sums of the run's cache
    int64_t selfRoom = 0;     // the node's own room, counted in a group's sum but no target
  };
  std::vector<Known>* known = nullptr;
  // Or, for the shared-move search, one per run kept by the caller for the whole search: its
  // runs are the same records step after step, the front one shorter or gone, and what a record
  // holds is checked against the generation, cap and kind of targets before it is used.
  Known* carried = nullptr;
  mutable std::vector<Known> ownKnown{};
  std::span<Known> knownOf() const {
    if (carried) return {carried, runs.size()};
    std::vector<Known>& k = known ? *known : ownKnown;
    if (k.size() != runs.size()) k.assign(runs.size(), Known{});
    return k;
  }
  // Set for the branches of one step of the shared-move search: the moves made so far (`base`,
  // common to every branch) and the branch's own move (`move`, with the state it replaces in
  // `was`); the changes decided on are then `base` less its entries at the move's node, plus the
  // move. Per run, the room sum and counts after `base` are taken once for all the branches and
  // each branch adjusts them by its own node: integer sums and counts, so exact in any order.
  const std::vector<Changed>* base = nullptr;
  Changed move{};
  struct AfterBase {
    int64_t cap = -1;  // -1: not yet taken
    int64_t sum = 0;
    bool counted = false;  // `counts` taken for this cap (its buffer is kept either way)
    RoomCounts counts{0};
  };
  // One per run, all with `cap` -1 when the step starts; the caller's, so that step after step
  // the counts keep their buffers.
  AfterBase* afterBase = nullptr;
};

namespace {

// Node `idx` takes state `n` in one replace's changes, over any state they gave it already.
void putChange(std::vector<CVScorer::Change>& to, int64_t idx, const Node* n) {
  auto same = std::find_if(to.begin(), to.end(), [&](const CVScorer::Change& t) { return t.idx == idx; });
  if (same != to.end())
    same->node = n;
  else
    to.push_back({idx, n});
}

}  // namespace

namespace {

// A try table's members: per try class, the positions of the group's members of that class.
using TryMembers = std::vector<std::pair<int32_t, std::vector<uint32_t>>>;

}  // namespace

struct GlobalN1Checker::Rooms {
  uint64_t generation = 0;
  std::unordered_map<uint64_t, int64_t> groupSums;  // (group position, class, cap) packed
  // Per node position, of the unchanged cluster. Never changed once made, so a checker taken over
  // from another shares them rather than copying every node's instance records.
  std::vector<std::shared_ptr<const std::vector<Run>>> runs;
  // Per node position and run of `runs`: the room of the rest of its group for the run, each
  // target counted at most the run's length, in the unchanged cluster (-1: not yet known). Room
  // counts do not depend on class numbers, so these outlive a new generation.
  std::vector<std::vector<int64_t>> rest;
  // The changes of one candidate to those sums, per (group, class, cap), while `deltasOf` is the
  // checker's candidate number and `deltasGeneration` the class numbers' generation.
  struct Delta {
    uint32_t group;
    size_t cls;
    int64_t cap, by;
  };
  static const Delta* findDelta(const std::vector<Delta>& ds, uint32_t group, size_t cls, int64_t cap) {
    for (const Delta& d : ds)
      if (d.group == group && d.cls == cls && d.cap == cap) return &d;
    return nullptr;
  }
  std::vector<Delta> deltas;
  uint32_t deltasOf = 0;
  uint64_t deltasGeneration = 0;
  // For sequenceAfter: per node position, the runs of its shared-then-local sequence in the
  // unchanged cluster (empty: the node has none to judge so), and the unchanged cluster's room
  // sums per (which, group or node position, class, cap): which 0 a group's room for a local run,
  // 1 for a shared run, 2 a node's migration targets' room for a shared run; each under the
  // generation of its cache's class numbers.
  std::vector<std::shared_ptr<const std::vector<Run>>> sequences;  // shared as `runs`
  // The sequence of node position x in the cluster after a candidate's changes: the unchanged
  // node's (`base`, whose records are those of `baseIl`: the candidate only adds one) is kept, a
  // changed one's (`now`) is taken afresh into `fresh`.
  const std::vector<Run>& sequenceAt(size_t x, size_t nodes, const Node& base, const Container<Instance>& baseIl,
                                     bool changed, const Node& now, const Container<Instance>& il,
                                     std::vector<Run>& fresh);
  struct SequenceKey {
    uint32_t which, at;
    size_t cls;
    int64_t cap;
    bool operator==(const SequenceKey&) const = default;
  };
  struct SequenceKeyHash {
    size_t operator()(const SequenceKey& k) const {
      uint64_t h = (uint64_t{k.which} << 32 | k.at) * 0x9e3779b97f4a7c15ull;
      h = (h ^ k.cls) * 0xbf58476d1ce4e5b9ull;
      h = (h ^ static_cast<uint64_t>(k.cap)) * 0x94d049bb133111ebull;
      return static_cast<size_t>(h ^ (h >> 31));
    }
  };
  // The sums, one per key, and the rooms they add up per member of the group (-1: not counted),
  // so that a changed target's unchanged room is read here rather than asked of the cache.
  struct SequenceSum {
    int64_t sum = 0;
    std::vector<int64_t> rooms;
    std::optional<RoomCounts> counts;  // taken when first asked
    bool used = false;  // looked up by this checker: carried over to the next one
  };
  std::unordered_map<SequenceKey, uint32_t, SequenceKeyHash> sequenceIndex[2];
  std::vector<SequenceSum> sequenceSums[2];
  uint64_t sequenceGenerations[2] = {0, 0};
  // Per node position, the runs whose `known` is kept there (pinned, so the address names no other
  // runs), and each node's place among its group's members.
  std::vector<std::pair<std::shared_ptr<const std::vector<Run>>, std::vector<RunsView::Known>>> sequenceKnown;
  std::vector<uint32_t> memberAt;
  // The sums `prev` used, taken over into these empty ones for a cluster where only the nodes
  // `changed` (positions) differ, with the same nodes and groups (`ptrs`/`prevPtrs` their states,
  // `groupOf`/`members` the groups). A room is a pure function of the state, the class (numbers of
  // one generation) and the cap, and which members a sum counts reads only the members' and the
  // node's migration tags, so each unchanged member keeps its room and only the changed ones are
  // counted again; a node's own sum is left behind where that node changed.
  void carrySequenceSums(const Rooms& prev, const std::vector<size_t>& changed,
                         const std::vector<std::shared_ptr<const Node>>& ptrs,
                         const std::vector<uint32_t>& groupOf, const std::vector<std::vector<uint32_t>>& members);
  // For firstMoveAfter: per (placement form, group position), the try class of each member of the
  // group in the unchanged cluster (aligned with groupMembers_) and the members of each class,
  // under one generation of the classes' numbers.
  struct TryTable {
    uint64_t generation;
    size_t form;
    uint32_t group;
    std::vector<int32_t> cls;
    // Made when first asked (none yet: to be made from `cls`), and shared with the tables of
    // later checkers whose members keep their classes: they never change once made.
    using Members = TryMembers;
    std::shared_ptr<const Members> members;
    // Per class of `members` that takes the instance, in their order: the try of its first member
    // and where the class is in `members`; made when first asked, from the members and classes
    // alone (both fixed for the table's life).
    std::vector<CVScorer::Scored> reps{};
    std::vector<uint32_t> repAt{};
    std::vector<int32_t> repCls{};  // the class of each try
    bool repsMade = false;
  };
  std::vector<TryTable> tryTables;
  // Per primary record of the checker, the generation of the classes' numbers and the record's
  // placement form under it (for firstMoveAfter).
  std::vector<std::pair<uint64_t, size_t>> primaryForms;
  // Per group position, the scorer of the group: of the unchanged cluster, or with the changes of
  // candidate `of` (pinned in `applied`) while that is the one checked.
  struct GroupScorer {
    std::optional<CVScorer> scorer;
    uint32_t of = 0;
    std::vector<size_t> appliedAt;
    std::vector<std::shared_ptr<const Node>> applied;
    bool usable = true;
    // Per node the scorer holds in another state than candidate `of`'s cluster: that cluster's
    // state (`want`) and the one held (both pinned). A search's moves are given back only at the
    // next read of the scorer, or with the next candidate's changes.
    struct Owed {
      int64_t idx;
      std::shared_ptr<const Node> want, held;
    };
    std::vector<Owed> owed;
    // The changes that give the scorer back the cluster without candidate `of`'s changes
    // (`keys`/`ptrs` by position) and without the moves it is owed.
    std::vector<CVScorer::Change> backTo(const std::vector<int64_t>& keys,
                                         const std::vector<std::shared_ptr<const Node>>& ptrs) const {
      std::vector<CVScorer::Change> to;
      for (size_t at : appliedAt) putChange(to, keys[at], ptrs[at].get());
      for (const Owed& o : owed)
        if (std::none_of(to.begin(), to.end(), [&](const CVScorer::Change& t) { return t.idx == o.idx; }))
          to.push_back({o.idx, o.want.get()});
      return to;
    }
  };
  std::unordered_map<uint32_t, GroupScorer> scorers;
};

GlobalN1Checker::GlobalN1Checker(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                 const Container<Instance>& instances)
    : opts_(opts), nodes_(nodes), instances_(instances), rooms_(std::make_shared<Rooms>()) {
  buildTables();
}

GlobalN1Checker::GlobalN1Checker(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                 const Container<Instance>& instances, const GlobalN1Checker& previous)
    : opts_(opts), nodes_(nodes), instances_(instances), rooms_(std::make_shared<Rooms>()) {
  if (!takeTablesFrom(previous)) buildTables();
  carryFrom(previous);
}

void GlobalN1Checker::resetAnswers() {
  const size_t n = keys_.size();
  global_.assign(n, false);
  base_.assign(n, -1);
  stamp_.assign(n, 0);
  proofs_.assign(n, std::nullopt);
  failsOver_.assign(n, -1);
  carriedProof_.assign(n, false);
  demands_.assign(n, nullptr);
  rooms_->runs.assign(n, nullptr);
  rooms_->rest.assign(n, {});
  rooms_->generation = roomCache().generation();
}

// A list held by another checker too is copied before it changes; one held alone changes in place
// (no other checker, on any thread, can reach it then).
void GlobalN1Checker::Dependents::add(uint32_t x) {
  if (!list_)
    list_ = std::make_shared<std::vector<uint32_t>>();
  else if (list_.use_count() > 1)
    list_ = std::make_shared<std::vector<uint32_t>>(*list_);
  list_->push_back(x);
}

void GlobalN1Checker::Dependents::remove(uint32_t x) {
  if (!list_ || std::find(list_->begin(), list_->end(), x) == list_->end()) return;
  if (list_.use_count() > 1) list_ = std::make_shared<std::vector<uint32_t>>(*list_);
  std::erase(*list_, x);
}

template <class At>
void GlobalN1Checker::classify(size_t x, At&& instanceAt) {
  const Node& node = *ptrs_[x];
  int64_t shared = 0, local = 0, other = 0;
  mirrored_[x] = false;
  foreignMirror_[x] = false;
  for (int64_t i : node.pList) {
    const Instance* inst = instanceAt(i);
    primaries_.push_back(inst);
    if (!inst) {
      ++other;
      continue;
    }
    switch (evacClass(inst->diskTemplate)) {
      case EvacClass::Mirrored: {
        ++other;
        mirrored_[x] = true;
        if (inst->pNode != keys_[x]) foreignMirror_[x] = true;
        size_t s = posOf(inst->sNode);
        if (s != npos && s != x) dependents_[s].add(static_cast<uint32_t>(x));
        break;
      }
      case EvacClass::Shared:
        ++shared;
        break;
      case EvacClass::Local:
        ++local;
        break;
    }
  }
  primaryFrom_[x + 1] = static_cast<uint32_t>(primaries_.size());
  // Non-mirrored instances depend on the nodes of the group.
  groupBound_[x] = local + shared > 0;
  onlyLocal_[x] = local > 0 && shared == 0 && other == 0;
}

void GlobalN1Checker::buildTables() {
  std::map<int64_t, uint32_t> groupPos;
  misKeyed_ = 0;
  nodes_.forEachPtr([&](int64_t k, const std::shared_ptr<const Node>& p) {
    keys_.push_back(k);
    ptrs_.push_back(p);
    misKeyed_ += p->idx != k ? 1 : 0;
    counts_.push_back(takesPart(opts_, *p));
    auto [it, added] = groupPos.emplace(p->group, static_cast<uint32_t>(groupMembers_.size()));
    if (added) {
      groupMembers_.emplace_back();
      groupDeps_.emplace_back();
    }
    groupOf_.push_back(it->second);
    groupMembers_[it->second].push_back(static_cast<uint32_t>(keys_.size() - 1));
  });
  const size_t n = keys_.size();
  onlyLocal_.assign(n, false);
  mirrored_.assign(n, false);
  groupBound_.assign(n, false);
  foreignMirror_.assign(n, false);
  dependents_.assign(n, {});
  resetAnswers();
  primaryFrom_.assign(n + 1, 0);
  // Where instance indices are dense (as the loaders and the simulation number them), one walk
  // of the instances into a table spares a search of the tree per primary.
  const std::vector<const Instance*> byIndex = instances_.byIndex();
  auto instanceAt = [&](int64_t i) -> const Instance* {
    if (byIndex.empty()) return instances_.lookup(i);
    return i >= 0 && static_cast<size_t>(i) < byIndex.size() ? byIndex[static_cast<size_t>(i)] : nullptr;
  };
  for (size_t x = 0; x < n; ++x) {
    classify(x, instanceAt);
    if (groupBound_[x]) groupDeps_[groupOf_[x]].push_back(static_cast<uint32_t>(x));
  }
}

// The tables of the previous checker with the few changed nodes' entries made anew, where the
// clusters differ only there: the same node indices in the same groups, and the instance records
// the same objects but for new ones (listed by changed nodes). What the tables hold of a node reads
// only its state and its primaries' records, so the others' entries are what buildTables finds;
// false, with nothing changed, where the clusters differ otherwise.
bool GlobalN1Checker::takeTablesFrom(const GlobalN1Checker& prev) {
  constexpr size_t maxChanged = 8;
  std::vector<size_t> changed;
  bool sameGroups = true;
  const bool laidAlike = nodes_.forEachStoredSince(prev.nodes_, [&](int64_t k, const Node& before, const Node& now) {
    const size_t p = prev.posOf(k);
    if (changed.size() <= maxChanged && p != npos) changed.push_back(p);
    sameGroups = sameGroups && before.group == now.group;
  });
  if (!laidAlike || !sameGroups || changed.empty() || changed.size() > maxChanged) return false;
  // The new records: under indices the previous cluster has none for, named by changed nodes.
  // Besides them this cluster's instances must be the previous ones, every record the same object.
  std::vector<int64_t> added;
  for (size_t c : changed) {
    const Node& now = *nodes_.lookupPtr(prev.keys_[c]);
    for (const IndexList* list : {&now.pList, &now.sList})
      for (int64_t i : *list)
        if (!prev.instances_.lookup(i) && std::find(added.begin(), added.end(), i) == added.end()) added.push_back(i);
  }
  if (!grownBy(prev.instances_, instances_, added)) return false;

  keys_ = prev.keys_;
  ptrs_ = prev.ptrs_;
  groupOf_ = prev.groupOf_;
  groupMembers_ = prev.groupMembers_;
  const size_t n = keys_.size();
  std::vector<bool> isChanged(n, false);
  misKeyed_ = prev.misKeyed_;
  for (size_t c : changed) {
    isChanged[c] = true;
    misKeyed_ -= ptrs_[c]->idx != keys_[c] ? 1 : 0;
    ptrs_[c] = nodes_.lookupPtr(keys_[c]);
    misKeyed_ += ptrs_[c]->idx != keys_[c] ? 1 : 0;
  }
  const bool sameParts = opts_.algAcceptExisting == prev.opts_.algAcceptExisting &&
                         opts_.algCapacityIgnoreGroups == prev.opts_.algCapacityIgnoreGroups;
  counts_ = prev.counts_;
  for (size_t x = 0; x < n; ++x)
    if (!sameParts || isChanged[x]) counts_[x] = takesPart(opts_, *ptrs_[x]);
  onlyLocal_ = prev.onlyLocal_;
  mirrored_ = prev.mirrored_;
  groupBound_ = prev.groupBound_;
  foreignMirror_ = prev.foreignMirror_;
  dependents_ = prev.dependents_;
  // A changed node depends on its secondaries by its new records only.
  for (size_t c : changed)
    for (uint32_t k = prev.primaryFrom_[c]; k < prev.primaryFrom_[c + 1]; ++k) {
      const Instance* inst = prev.primaries_[k];
      if (!inst || evacClass(inst->diskTemplate) != EvacClass::Mirrored) continue;
      const size_t s = posOf(inst->sNode);
      if (s != npos) dependents_[s].remove(static_cast<uint32_t>(c));
    }
  resetAnswers();
  primaryFrom_.assign(n + 1, 0);
  primaries_.clear();
  primaries_.reserve(prev.primaries_.size() + added.size());
  for (size_t x = 0; x < n; ++x) {
    if (isChanged[x]) {
      classify(x, [&](int64_t i) { return instances_.lookup(i); });
      continue;
    }
    primaries_.insert(primaries_.end(), prev.primaries_.begin() + prev.primaryFrom_[x],
                      prev.primaries_.begin() + prev.primaryFrom_[x + 1]);
    primaryFrom_[x + 1] = static_cast<uint32_t>(primaries_.size());
  }
  groupDeps_ = prev.groupDeps_;
  std::vector<bool> redo(groupMembers_.size(), false);
  for (size_t c : changed) redo[groupOf_[c]] = true;
  for (size_t g = 0; g < redo.size(); ++g) {
    if (!redo[g]) continue;
    groupDeps_[g].clear();
    for (uint32_t m : groupMembers_[g])
      if (groupBound_[m]) groupDeps_[g].push_back(m);
  }
  return true;
}

struct GlobalN1Checker::Demands {
  uint64_t sharedGeneration = 0, localGeneration = 0;  // of the class numbers
  std::vector<size_t> shared, local;                   // each class once
  friend bool operator==(const Demands&, const Demands&) = default;
};

namespace {

// Nodes filled alike have equal demands: held once, so that what a proof's carrying finds for one
// is found once for all of them (by address), and their reads touch one object.
template <class D>
std::shared_ptr<const D> internDemands(std::shared_ptr<const D> d) {
  thread_local std::vector<std::shared_ptr<const D>> held;
  for (const auto& h : held)
    if (*h == *d) return h;
  // Entries of older class numbers never match again; a full list is started afresh.
  if (held.size() >= 32) held.clear();
  held.push_back(d);
  return d;
}

}  // namespace

// Takes over what the few nodes that differ leave as it was, for the nodes whose state and
// primaries' records are the same objects in both clusters:
// - their runs, and their groups' rooms moved by the rooms of the nodes that changed: sums of
//   integers, the same whatever their order;
// - where no node their failovers read changed (the primaries and secondaries of their mirrored
//   instances): whether a failover fails, which reads nothing else;
// - with that, their proofs (see carryProofs);
// - their base answers, where none of their dependencies changed (the group counts only for
//   nodes with non-mirrored primaries) and the answer did not hang on the whole cluster's score.
namespace {

// A try table's members per class from the classes of the group's members (aligned with `group`):
// the classes in the order their first members come, each with its members in the group's order.
std::shared_ptr<const TryMembers> membersOf(const std::vector<int32_t>& cls,
                                                                           const std::vector<uint32_t>& group) {
  auto out = std::make_shared<TryMembers>();
  auto& members = *out;
  // Class numbers are dense from `refuses` up: a table by number, kept on each thread and
  // cleared after use, finds each class's list; the lists are sized before they are filled.
  thread_local std::vector<uint32_t> at, sizes;
  constexpr uint32_t none = std::numeric_limits<uint32_t>::max();
  sizes.clear();
  for (size_t k = 0; k < group.size(); ++k) {
    const size_t c = static_cast<size_t>(cls[k] - TryClasses::refuses);
    if (c >= at.size()) at.resize(c + 1, none);
    if (at[c] == none) {
      at[c] = static_cast<uint32_t>(members.size());
      members.emplace_back(cls[k], std::vector<uint32_t>{});
      sizes.push_back(0);
    }
    ++sizes[at[c]];
  }
  for (size_t j = 0; j < members.size(); ++j) members[j].second.reserve(sizes[j]);
  for (size_t k = 0; k < group.size(); ++k)
    members[at[static_cast<size_t>(cls[k] - TryClasses::refuses)]].second.push_back(group[k]);
  for (const auto& m : members) at[static_cast<size_t>(m.first - TryClasses::refuses)] = none;
  return out;
}

}  // namespace

void GlobalN1Checker::carryFrom(const GlobalN1Checker& prev) {
  constexpr size_t maxChanged = 8;
  if (prev.keys_ != keys_ || prev.groupOf_ != groupOf_) return;
  // The working lists, kept on each thread: nothing here builds another checker.
  struct CarryWork {
    std::vector<size_t> changed, weakened, unproven;
    std::vector<int> changedIn;
    std::vector<char> readsChanged;
    std::vector<Rooms::Delta> deltas;
  };
  thread_local CarryWork work;
  std::vector<size_t>& changed = work.changed;
  changed.clear();
  for (size_t x = 0; x < keys_.size(); ++x)
    if (ptrs_[x] != prev.ptrs_[x]) {
      changed.push_back(x);
      if (changed.size() > maxChanged) return;
    }
  takers_.carry(prev.takers_, changed, groupOf_, prev.ptrs_, ptrs_, {&roomCache(), &sharedRoomCache()});
  std::vector<int>& changedIn = work.changedIn;  // per group position
  changedIn.assign(groupMembers_.size(), 0);
  for (size_t c : changed) ++changedIn[groupOf_[c]];
  // The nodes whose failovers read a changed node, as secondary (the nodes it holds mirrored
  // instances of) or as primary (a record naming another primary node than the one listing it).
  std::vector<char>& readsChanged = work.readsChanged;
  readsChanged.assign(keys_.size(), 0);
  for (size_t c : changed) {
    for (uint32_t d : dependents_[c]) readsChanged[d] = 1;
    for (uint32_t d : prev.dependents_[c]) readsChanged[d] = 1;
  }
  auto isChanged = [&](int64_t idx) {
    const size_t p = posOf(idx);
    return p != npos && std::find(changed.begin(), changed.end(), p) != changed.end();
  };
  RoomCache& cache = roomCache();
  std::vector<Rooms::Delta>& deltas = work.deltas;
  deltas.clear();
  uint64_t generation = cache.generation();
  auto deltaOf = [&](uint32_t g, const Run& run) {
    const size_t cls = cache.classOf(run.inst);
    if (cache.generation() != generation) {
      // Class numbers were given anew: the deltas kept under the old ones mean nothing now.
      deltas.clear();
      generation = cache.generation();
    }
    if (const Rooms::Delta* d = Rooms::findDelta(deltas, g, cls, run.n)) return d->by;
    int64_t by = 0;
    for (size_t c : changed)
      if (groupOf_[c] == g)
        by += cache.room(ptrs_[c], cls, run.inst, run.n) - cache.room(prev.ptrs_[c], cls, run.inst, run.n);
    deltas.push_back({g, cls, run.n, by});
    return by;
  };
  std::vector<size_t>& weakened = work.weakened;  // proven nodes of groups with changed nodes
  std::vector<size_t>& unproven = work.unproven;  // and those whose proof failed
  weakened.clear();
  unproven.clear();
  for (size_t x = 0; x < keys_.size(); ++x) {
    if (ptrs_[x] != prev.ptrs_[x]) continue;
    const size_t from = primaryFrom_[x], count = primaryFrom_[x + 1] - from;
    if (count != prev.primaryFrom_[x + 1] - prev.primaryFrom_[x] ||
        !std::equal(primaries_.begin() + from, primaries_.begin() + from + count,
                    prev.primaries_.begin() + prev.primaryFrom_[x]))
      continue;
    // The records are the previous ones, so the flags classify drew from them hold; only a node
    // with a record naming another primary node needs its records read again.
    const bool groupBound = groupBound_[x];
    bool readsSame = !readsChanged[x];
    if (foreignMirror_[x])
      for (size_t k = from; k < from + count; ++k) {
        const Instance* inst = primaries_[k];
        if (inst && evacClass(inst->diskTemplate) == EvacClass::Mirrored && inst->pNode != keys_[x])
          readsSame = readsSame && !isChanged(inst->pNode) && !isChanged(inst->sNode);
      }
    if (readsSame) {
      const int others = changedIn[groupOf_[x]];  // the node itself is not among them
      failsOver_[x] = prev.failsOver_[x];
      demands_[x] = prev.demands_[x];
      if (const std::optional<EvacuationProof>& p = prev.proofs_[x]) {
        if (p->failsOver || others == 0) {
          // What a fresh proof finds: it reads nothing that changed.
          proofs_[x] = *p;
          carriedProof_[x] = prev.carriedProof_[x];
        } else {
          (p->proven ? weakened : unproven).push_back(x);
        }
      }
      if (prev.base_[x] >= 0 && !prev.global_[x] && (others == 0 || !groupBound)) base_[x] = prev.base_[x];
    }
    // The shared-then-local sequence reads only the node and its primaries' records.
    if (x < prev.rooms_->sequences.size() && prev.rooms_->sequences[x]) {
      if (rooms_->sequences.size() != keys_.size()) rooms_->sequences.resize(keys_.size());
      rooms_->sequences[x] = prev.rooms_->sequences[x];
      // With them the class numbers looked up for their runs, which hold while the cache's
      // generation does; where the sums are kept is this checker's own, so it is looked up again.
      const auto& prevKnown = prev.rooms_->sequenceKnown;
      if (x < prevKnown.size() && prevKnown[x].first == rooms_->sequences[x]) {
        if (rooms_->sequenceKnown.size() != keys_.size()) rooms_->sequenceKnown.resize(keys_.size());
        auto& [of, known] = rooms_->sequenceKnown[x];
        of = prevKnown[x].first;
        known = prevKnown[x].second;
        for (RunsView::Known& k : known) k.cap = -1;
      }
    }
    const auto& runs = prev.rooms_->runs[x];
    if (!runs) continue;
    rooms_->runs[x] = runs;
    const std::vector<int64_t>& rest = prev.rooms_->rest[x];
    if (rest.empty()) continue;
    std::vector<int64_t>& now = rooms_->rest[x];
    now.assign(rest.size(), -1);
    for (size_t j = 0; j < rest.size(); ++j)
      if (rest[j] >= 0) now[j] = rest[j] + deltaOf(groupOf_[x], (*runs)[j]);
  }
  if (!weakened.empty() || !unproven.empty()) carryProofs(prev, changed, weakened, unproven);

  // The group scorers, moved from the previous cluster (less the candidate it last applied and the
  // moves still owed) to this one by replacing the group's changed nodes: with the same keys and
  // groups, replace leaves bit for bit what a fresh build on the group gives. The nodes it then
  // holds are this checker's. All of it is one replace, a changed node taking its new state: the
  // give-backs return states the scorer held, so they never refuse, and one replace reaches the
  // states they and the changes would one after the other. One that replace refuses is left
  // behind and built afresh; the previous checker builds its own afresh if it is asked again.
  for (auto& [g, gs] : prev.rooms_->scorers) {
    if (!gs.scorer || !gs.usable) continue;
    std::vector<CVScorer::Change> to = gs.backTo(keys_, prev.ptrs_);
    for (size_t c : changed)
      if (groupOf_[c] == g) putChange(to, keys_[c], ptrs_[c].get());
    if (!to.empty() && !gs.scorer->replace(to.data(), to.size())) continue;
    rooms_->scorers[g].scorer = std::move(gs.scorer);
  }
  prev.rooms_->scorers.clear();
  rooms_->carrySequenceSums(*prev.rooms_, changed, ptrs_, groupOf_, groupMembers_);
  // The try tables of this generation of class numbers: a member's class depends only on its state
  // and the generation, so only changed members are classed again.
  TryClasses& tc = tryClasses();
  for (const Rooms::TryTable& t : prev.rooms_->tryTables) {
    if (t.generation != tc.generation()) continue;
    Rooms::TryTable& mine = rooms_->tryTables.emplace_back(Rooms::TryTable{t.generation, t.form, t.group, t.cls, {}});
    const std::vector<uint32_t>& group = groupMembers_[t.group];
    // The members per class follow from the classes alone: where no changed member changed its
    // class, they are the previous table's.
    bool sameClasses = true;
    for (size_t c : changed) {
      if (groupOf_[c] != t.group) continue;
      const size_t k = static_cast<size_t>(std::lower_bound(group.begin(), group.end(), c) - group.begin());
      const int32_t now = tc.classOf(ptrs_[c], t.form);
      sameClasses = sameClasses && now == mine.cls[k];
      mine.cls[k] = now;
    }
    // Otherwise they are made when first asked: many a table is never asked again.
    if (sameClasses) mine.members = t.members;
  }
}

// A proof reads the node, its failovers and the other nodes of its group, and counts for the k-th
// instance to place at least k + slack targets that take it. The nodes here are unchanged, with
// their records and their failovers' reads, so only changed targets can count otherwise: each
// count drops by at most the number of changed targets that took one of the node's instances and
// no longer do (one that now takes more only helps), and the proof holds with its slack less that
// number. A weaker proof is still a proof: every use of a slack is a sufficient condition that
// otherwise asks the changed cluster, or the proof afresh (provenWith). A proof is taken afresh
// where it is not carried (the node, a record or a failover read changed, or more targets were
// lost than it had to spare) and where a candidate needs more slack than the carried one has.
void GlobalN1Checker::carryProofs(const GlobalN1Checker& prev, const std::vector<size_t>& changed,
                                  const std::vector<size_t>& weakened, const std::vector<size_t>& unproven) {
  RoomCache& local = roomCache();
  RoomCache& shared = sharedRoomCache();
  // The classes of the nodes' instances, all under the class numbers of this moment: a class asked
  // for the first time can give numbers anew, and then those taken before are taken again.
  for (bool again = true; again;) {
    again = false;
    for (const std::vector<size_t>* list : {&weakened, &unproven})
    for (size_t x : *list) {
      const auto& d = demands_[x];
      if (d && d->sharedGeneration == shared.generation() && d->localGeneration == local.generation()) continue;
      auto fresh = std::make_shared<Demands>();
      fresh->sharedGeneration = shared.generation();
      fresh->localGeneration = local.generation();
      for (uint32_t k = primaryFrom_[x]; k < primaryFrom_[x + 1]; ++k) {
        const Instance* inst = primaries_[k];
        if (!inst || evacClass(inst->diskTemplate) == EvacClass::Mirrored) continue;
        const bool isShared = evacClass(inst->diskTemplate) == EvacClass::Shared;
        std::vector<size_t>& into = isShared ? fresh->shared : fresh->local;
        const size_t cls = (isShared ? shared : local).classOf(*inst);
        if (std::find(into.begin(), into.end(), cls) == into.end()) into.push_back(cls);
      }
      again = again || fresh->sharedGeneration != shared.generation() || fresh->localGeneration != local.generation();
      demands_[x] = internDemands<Demands>(std::move(fresh));
    }
  }
  struct Loss {
    size_t target;
    bool shared;
    size_t cls;
    bool lost;
  };
  std::vector<Loss> losses;
  // Whether the changed target took an instance of the class before and no longer does. A shared
  // one also needs the target to accept migrations from the node, which only the target's own
  // tags can change: with other tags it counts as lost.
  auto lost = [&](size_t t, bool isShared, size_t cls) {
    for (const Loss& l : losses)
      if (l.target == t && l.shared == isShared && l.cls == cls) return l.lost;
    RoomCache& c = isShared ? shared : local;
    const bool sameTags = !isShared || *prev.ptrs_[t]->rmigTags == *ptrs_[t]->rmigTags;
    const bool r = c.takes(prev.ptrs_[t], cls) && !(sameTags && c.takes(ptrs_[t], cls));
    losses.push_back({t, isShared, cls, r});
    return r;
  };
  // The targets lost depend only on the demands and the group: found once per pair.
  struct Found {
    const Demands* d;
    uint32_t group;
    int by;
  };
  std::vector<Found> found;
  auto once = [&](size_t x, auto&& compute) {
    const Demands* d = demands_[x].get();
    for (const Found& f : found)
      if (f.d == d && f.group == groupOf_[x]) return f.by;
    const int by = compute(*d);
    found.push_back({d, groupOf_[x], by});
    return by;
  };
  for (size_t x : weakened) {
    const EvacuationProof& p = *prev.proofs_[x];
    const int drop = once(x, [&](const Demands& d) {
      int n = 0;
      for (size_t t : changed) {
        if (groupOf_[t] != groupOf_[x]) continue;
        bool any = false;
        for (size_t cls : d.shared) any = any || lost(t, true, cls);
        for (size_t cls : d.local) any = any || lost(t, false, cls);
        n += any ? 1 : 0;
      }
      return n;
    });
    if (p.slack < drop) continue;
    proofs_[x] = EvacuationProof{true, false, p.slack - drop};
    carriedProof_[x] = prev.carriedProof_[x] || drop > 0;
  }
  // Whether the changed target takes an instance of the class and did not before (or may take it
  // now, its migration tags changed).
  auto gained = [&](size_t t, bool isShared, size_t cls) {
    RoomCache& c = isShared ? shared : local;
    const bool sameTags = !isShared || *prev.ptrs_[t]->rmigTags == *ptrs_[t]->rmigTags;
    return c.takes(ptrs_[t], cls) && !(sameTags && c.takes(prev.ptrs_[t], cls));
  };
  found.clear();
  for (size_t x : unproven) {
    const bool any = once(x, [&](const Demands& d) {
      bool gain = false;
      for (size_t t : changed) {
        if (groupOf_[t] != groupOf_[x]) continue;
        for (size_t cls : d.shared) gain = gain || gained(t, true, cls);
        for (size_t cls : d.local) gain = gain || gained(t, false, cls);
      }
      return gain ? 1 : 0;
    }) != 0;
    // Fewer takers of every class: a fresh proof fails too. A proof missed only costs checks.
    if (!any) proofs_[x] = *prev.proofs_[x];
  }
}

size_t GlobalN1Checker::posOf(int64_t idx) const {
  auto it = std::lower_bound(keys_.begin(), keys_.end(), idx);
  if (it == keys_.end() || *it != idx) return npos;
  return static_cast<size_t>(it - keys_.begin());
}

// Two: a pair candidate changes at most two targets of a node's group.
constexpr int wantedSlack = 2;

// failoversFail from the primaries' records the checker holds.
bool GlobalN1Checker::failoversFailAt(size_t pos) const {
  std::vector<int64_t> mirrored;
  uint32_t k = primaryFrom_[pos];
  for (int64_t i : ptrs_[pos]->pList) {
    const Instance* inst = primaries_[k++];
    if (!inst) return false;
    if (evacClass(inst->diskTemplate) == EvacClass::Mirrored) mirrored.push_back(i);
  }
  return !mirrored.empty() && !failoverMemo().outcome(nodes_, instances_, *ptrs_[pos], mirrored)->ok;
}

const EvacuationProof& GlobalN1Checker::proofOf(size_t pos) const {
  auto& p = proofs_[pos];
  if (p) return *p;
  // proveEvacuation from what the checker holds: the primaries' records and the group's members
  // (ascending positions are ascending indices), without walking the cluster.
  EvacuatedInstances ev;
  const Node& node = *ptrs_[pos];
  uint32_t k = primaryFrom_[pos];
  for (int64_t i : node.pList) {
    const Instance* inst = primaries_[k++];
    if (!inst) return *(p = EvacuationProof{});
    addPrimary(ev, i, *inst);
  }
  static const FailoverOutcome none;
  const auto fo = ev.mirrored.empty() ? nullptr : failoverMemo().outcome(nodes_, instances_, node, ev.mirrored);
  const std::vector<uint32_t>& members = groupMembers_[groupOf_[pos]];
  const FailoverOutcome& out = fo ? *fo : none;
  p = proveAfter(
      ev, out, nodes_, node, wantedSlack,
      [&](auto&& f) {
        for (uint32_t m : members)
          if (ptrs_[m]->idx != node.idx && !f(keys_[m], ptrs_[m])) return;
      },
      [&](RoomCache& cache, size_t cls, int64_t cap) { return countedTakers(pos, out.after, cache, cls, cap); });
  failsOver_[pos] = p->failsOver;
  carriedProof_[pos] = false;
  return *p;
}

// The walk counts the group's members but the node (the only one stored under its index where
// every node is stored under its own), each in the state the failovers left it in, or else in its
// own: the group's count, less the node's own term, with the terms of the nodes the failovers
// changed swapped for those of their new states. Each index's first state is the one stateOf
// finds. The walk stops at `cap`, where the count is clipped.
int64_t GlobalN1Checker::countedTakers(size_t pos,
                                       const std::vector<std::pair<int64_t, std::shared_ptr<const Node>>>& after,
                                       RoomCache& cache, size_t cls, int64_t cap) const {
  // The changed cluster's count with no change: every state is the checker's own.
  static const std::vector<Changed> none;
  return countedTakersAfter(pos, none, after, cache, cls, cap);
}

// The same in the cluster after the changes, which differs from the checker's only at their
// positions: the group's count is first moved by their terms, and the failovers' states then
// replace those of the changed cluster. The walk there skips the node's index and lists the
// group's members by their states' groups, which the changes must keep.
int64_t GlobalN1Checker::countedTakersAfter(size_t pos, const std::vector<Changed>& changed,
                                            const std::vector<std::pair<int64_t, std::shared_ptr<const Node>>>& after,
                                            RoomCache& cache, size_t cls, int64_t cap) const {
  if (misKeyed_ > 0) return -1;
  for (const Changed& ch : changed)
    if (!ch.afterPtr || ch.afterPtr->idx != keys_[ch.pos] || ch.afterPtr->group != ptrs_[ch.pos]->group) return -1;
  const uint32_t g = groupOf_[pos];
  auto term = [&](const std::shared_ptr<const Node>& p) { return cache.takes(p, cls) ? int64_t{1} : int64_t{0}; };
  auto stateAt = [&](size_t q) -> const std::shared_ptr<const Node>& {
    for (const Changed& ch : changed)
      if (ch.pos == q) return ch.afterPtr;
    return ptrs_[q];
  };
  int64_t n = takers_.count(cache, g, cls, groupMembers_[g], ptrs_);
  for (size_t k = 0; k < changed.size(); ++k) {
    const size_t q = changed[k].pos;
    bool first = true;
    for (size_t j = 0; j < k && first; ++j) first = changed[j].pos != q;
    if (first && groupOf_[q] == g) n += term(changed[k].afterPtr) - term(ptrs_[q]);
  }
  n -= term(stateAt(pos));
  for (size_t k = 0; k < after.size(); ++k) {
    const int64_t idx = after[k].first;
    bool first = true;
    for (size_t j = 0; j < k && first; ++j) first = after[j].first != idx;
    const size_t q = first ? posOf(idx) : npos;
    if (q == npos || q == pos || groupOf_[q] != g) continue;
    n += term(after[k].second) - term(stateAt(q));
  }
  return std::min(n, cap);
}

bool GlobalN1Checker::provenWith(size_t pos, int slack) const {
  const EvacuationProof* p = &proofOf(pos);
  if (!(p->proven && p->slack >= slack) && carriedProof_[pos]) {
    proofs_[pos].reset();
    p = &proofOf(pos);
  }
  return p->proven && p->slack >= slack;
}

// Whether a node of the group must be asked again depends on the candidate only through `slack`:
// a node's proof is taken once for the checker's life, and where a carried one is too weak the
// fresh one that replaces it holds at least as much, so provenWith gives a node and slack one
// answer whenever it is asked. The list asks it also of the nodes a candidate marks anyway, which
// changes only when their proofs are taken.
const std::vector<uint32_t>& GlobalN1Checker::mustAskIn(uint32_t group, int slack) const {
  const size_t at = size_t{group} * wantedSlack + static_cast<size_t>(slack - 1);
  if (mustAsk_.size() != groupMembers_.size() * wantedSlack) {
    mustAsk_.assign(groupMembers_.size() * wantedSlack, {});
    mustAskMade_.assign(groupMembers_.size() * wantedSlack, false);
  }
  std::vector<uint32_t>& list = mustAsk_[at];
  if (!mustAskMade_[at]) {
    for (uint32_t d : groupDeps_[group])
      if (onlyLocal_[d] || !provenWith(d, slack)) list.push_back(d);
    mustAskMade_[at] = true;
  }
  return list;
}

bool GlobalN1Checker::baseResult(size_t pos) const {
  // Nodes with local instances only are settled as cheaply by their cached room sums.
  if (base_[pos] < 0 && !onlyLocal_[pos] && proofOf(pos).proven) {
    base_[pos] = 1;
    global_[pos] = false;
  }
  if (base_[pos] < 0) {
    bool scoreDependent = false;
    base_[pos] = onlyLocal_[pos] ? localsAfter(pos, nullptr, {}, &scoreDependent)
                                 : evacuate({nodes_, instances_}, *ptrs_[pos], &scoreDependent);
    global_[pos] = scoreDependent;
  }
  return base_[pos] == 1;
}

bool GlobalN1Checker::localsAfter(size_t x, const std::pair<Container<Node>, Container<Instance>>* after,
                                  const std::vector<Changed>& changed, bool* scoreDependent) const {
  RoomCache& cache = roomCache();
  if (rooms_->generation != cache.generation()) {
    rooms_->groupSums.clear();
    rooms_->generation = cache.generation();
  }
  const Changed* self = nullptr;
  for (const Changed& c : changed)
    if (c.pos == x) self = &c;
  const Node& node = self ? *self->after : *ptrs_[x];
  // The runs of sortLocals' order (larger memory first, list order among equals), read off the
  // records rather than copies of them.
  const auto localRuns = [&](const Container<Instance>& il) {
    std::vector<const Instance*> locals;
    for (int64_t i : node.pList) locals.push_back(&il.at(i));
    sortLocals(locals);
    return runsOf(locals);
  };
  std::vector<Run> fresh;
  const std::vector<Run>* runs;
  if (self) {
    fresh = localRuns(after->second);
    runs = &fresh;
  } else {
    auto& cached = rooms_->runs[x];
    if (!cached) {
      LocalRunsCache& kept = localRunsCache();
      const std::vector<Run>* known =
          kept.find(ptrs_[x].get(), primaries_.data() + primaryFrom_[x], primaryFrom_[x + 1] - primaryFrom_[x]);
      cached = std::make_shared<const std::vector<Run>>(
          known ? *known : kept.add(ptrs_[x], instances_, localRuns(instances_)));
    }
    runs = cached.get();
  }
  const uint32_t g = groupOf_[x];
  bool changesGroup = false;
  for (const Changed& c : changed) changesGroup = changesGroup || (c.pos != x && groupOf_[c.pos] == g);
  // The room of the rest of the group in the unchanged cluster.
  auto unchangedRest = [&](const Run& run, size_t cls, int64_t cap) {
    if (rooms_->generation != cache.generation()) {
      // Class numbers were given anew: sums kept under the old ones mean nothing now.
      rooms_->groupSums.clear();
      rooms_->generation = cache.generation();
    }
    const uint64_t key = (static_cast<uint64_t>(g) << 40) ^ (static_cast<uint64_t>(cls) << 20) ^ static_cast<uint64_t>(cap);
    auto it = rooms_->groupSums.find(key);
    if (it == rooms_->groupSums.end()) {
      int64_t sum = 0;
      for (uint32_t m : groupMembers_[g]) sum += cache.room(ptrs_[m], cls, run.inst, cap);
      it = rooms_->groupSums.emplace(key, sum).first;
    }
    // The node itself is no target.
    return it->second - cache.room(ptrs_[x], cls, run.inst, cap);
  };
  // What the candidate's changed nodes of the group (the node itself aside) add to that room.
  auto changedBy = [&](const Run& run, size_t cls, int64_t cap) {
    int64_t by = 0;
    for (const Changed& c : changed) {
      if (c.pos == x || groupOf_[c.pos] != g) continue;
      by += cache.room(c.afterPtr, cls, run.inst, cap) - cache.room(ptrs_[c.pos], cls, run.inst, cap);
    }
    return by;
  };
  auto total = [&](const Run& run, int64_t cap, int64_t) {
    // The unchanged node's own runs have their rest kept, and the candidate's changes to a
    // group's room are the same for every node of the group that they leave alone.
    if (!self && cap == run.n) {
      std::vector<int64_t>& rest = rooms_->rest[x];
      if (rest.empty()) rest.assign(runs->size(), -1);
      int64_t& kept = rest[static_cast<size_t>(&run - runs->data())];
      std::optional<size_t> cls;
      if (kept < 0) kept = unchangedRest(run, *(cls = cache.classOf(run.inst)), cap);
      if (!changesGroup) return kept;
      if (!cls) cls = cache.classOf(run.inst);
      Rooms& r = *rooms_;
      if (r.deltasOf != gen_ || r.deltasGeneration != cache.generation()) {
        r.deltas.clear();
        r.deltasOf = gen_;
        r.deltasGeneration = cache.generation();
      }
      if (const Rooms::Delta* d = Rooms::findDelta(r.deltas, g, *cls, cap)) return kept + d->by;
      const int64_t by = changedBy(run, *cls, cap);
      r.deltas.push_back({g, *cls, cap, by});
      return kept + by;
    }
    const size_t cls = cache.classOf(run.inst);
    return unchangedRest(run, cls, cap) + changedBy(run, cls, cap);
  };
  auto range = [&](size_t j) {
    std::vector<int64_t> targets;
    for (uint32_t m : groupMembers_[g])
      if (m != x) targets.push_back(keys_[m]);
    return historyRange(after ? after->first : nodes_, targets, *runs, j);
  };
  if (auto decided = decideRuns(*runs, total, range)) return *decided;
  const auto& cluster = after ? *after : std::pair<Container<Node>, Container<Instance>>{nodes_, instances_};
  if (scoreDependent) *scoreDependent = node.pList.size() >= 2;
  return canEvacuateNode(cluster, node);
}

namespace {

// The node's shared instances in list order, then its local ones largest first, as runs; empty when
// an instance is mirrored or unknown, or none is shared.
std::vector<Run> sequenceOf(const Node& node, const Container<Instance>& il) {
  std::vector<Run> runs;
  // The records themselves, not copies: a busy node holds many locals, and only the runs keep one.
  std::vector<const Instance*> locals;
  for (int64_t i : node.pList) {
    const Instance* inst = il.lookup(i);
    if (!inst) return {};
    switch (evacClass(inst->diskTemplate)) {
      case EvacClass::Mirrored:
        return {};
      case EvacClass::Shared:
        addToRuns(runs, *inst);
        break;
      case EvacClass::Local:
        locals.push_back(inst);
        break;
    }
  }
  if (runs.empty()) return {};
  // sortLocals' order: larger memory first, list order among equals (both sorts are stable).
  sortLocals(locals);
  for (const Instance* inst : locals) addToRuns(runs, *inst);
  return runs;
}

}  // namespace

const std::vector<Run>& GlobalN1Checker::Rooms::sequenceAt(size_t x, size_t nodes, const Node& base,
                                                           const Container<Instance>& baseIl, bool changed,
                                                           const Node& now, const Container<Instance>& il,
                                                           std::vector<Run>& fresh) {
  if (changed) return fresh = sequenceOf(now, il);
  if (sequences.size() != nodes) sequences.resize(nodes);
  auto& kept = sequences[x];
  if (!kept) kept = std::make_shared<const std::vector<Run>>(sequenceOf(base, baseIl));
  return *kept;
}

void GlobalN1Checker::Rooms::carrySequenceSums(const Rooms& prev, const std::vector<size_t>& changed,
                                               const std::vector<std::shared_ptr<const Node>>& ptrs,
                                               const std::vector<uint32_t>& groupOf,
                                               const std::vector<std::vector<uint32_t>>& members) {
  for (size_t c = 0; c < 2; ++c) {
    RoomCache& cache = c == 1 ? sharedRoomCache() : roomCache();
    if (prev.sequenceGenerations[c] != cache.generation() || !sequenceSums[c].empty()) continue;
    sequenceGenerations[c] = cache.generation();
    for (const auto& [key, at] : prev.sequenceIndex[c]) {
      const SequenceSum& was = prev.sequenceSums[c][at];
      if (!was.used) continue;
      const bool byNode = key.which == 2;
      if (byNode && std::find(changed.begin(), changed.end(), key.at) != changed.end()) continue;
      const std::vector<uint32_t>& group = members[byNode ? groupOf[key.at] : key.at];
      SequenceSum e;
      e.rooms = was.rooms;
      for (size_t i = 0; i < group.size(); ++i) {
        const uint32_t m = group[i];
        if (std::find(changed.begin(), changed.end(), m) == changed.end()) continue;
        e.rooms[i] = !byNode || (m != key.at && mayMigrate(*ptrs[key.at], *ptrs[m]))
                         ? cache.room(ptrs[m], key.cls, cache.instanceOf(key.cls), key.cap)
                         : -1;
      }
      for (int64_t room : e.rooms)
        if (room >= 0) e.sum += room;
      sequenceIndex[c].emplace(key, static_cast<uint32_t>(sequenceSums[c].size()));
      sequenceSums[c].push_back(std::move(e));
    }
  }
}

std::optional<bool> GlobalN1Checker::sequenceAfter(size_t x,
                                                   const std::pair<Container<Node>, Container<Instance>>& after,
                                                   const std::vector<Changed>& changed, const Node& now,
                                                   bool* counted) const {
  Rooms& r = *rooms_;
  bool selfChanged = false;
  for (const Changed& c : changed) selfChanged = selfChanged || c.pos == x;
  std::vector<Run> fresh;
  const std::vector<Run>* runs = &r.sequenceAt(x, keys_.size(), *ptrs_[x], instances_, selfChanged, now, after.second, fresh);
  if (runs->empty()) return std::nullopt;
  if (counted) *counted = true;
  RunsView view{*runs};
  if (!selfChanged) {
    // The unchanged node's runs are the same object candidate after candidate (kept in
    // `sequences`), so what was looked up for them is kept with them.
    if (r.sequenceKnown.size() != keys_.size()) r.sequenceKnown.resize(keys_.size());
    auto& [of, known] = r.sequenceKnown[x];
    if (of != r.sequences[x]) {
      of = r.sequences[x];
      known.clear();
    }
    view.known = &known;
  }
  return decideSequenceAfter(x, changed, now, view);
}

std::optional<bool> GlobalN1Checker::decideSequenceAfter(size_t x, const std::vector<Changed>& changed,
                                                         const Node& now, const RunsView& view) const {
  Rooms& r = *rooms_;
  const std::span<const Run> runs = view.runs;
  const uint32_t g = groupOf_[x];
  const bool tagged = !now.migTags->empty();
  if (r.memberAt.size() != keys_.size()) {
    r.memberAt.assign(keys_.size(), 0);
    for (const auto& members : groupMembers_)
      for (size_t i = 0; i < members.size(); ++i) r.memberAt[members[i]] = static_cast<uint32_t>(i);
  }
  const std::span<RunsView::Known> knownRuns = view.knownOf();
  // The thread's caches, found once for the call rather than at every lookup.
  RoomCache& localCache = roomCache();
  RoomCache& sharedCache = sharedRoomCache();
  auto cacheOf = [&](bool sh) -> RoomCache& { return sh ? sharedCache : localCache; };
  // The run's class number and its unchanged cluster's sums, looked up when first asked under
  // this generation, cap and kind of targets.
  auto knownOf = [&](const Run& run, bool sh, int64_t cap) -> RunsView::Known& {
    RoomCache& cache = cacheOf(sh);
    RunsView::Known& k = knownRuns[static_cast<size_t>(&run - runs.data())];
    const bool byNode = sh && tagged;
    if (k.generation == cache.generation() && k.cap == cap && k.byNode == byNode) return k;
    if (k.generation != cache.generation()) {
      k.cls = cache.classOf(run.inst);
      k.generation = cache.generation();  // after the call, which may move it
    }
    const size_t c = sh ? 1 : 0;
    if (r.sequenceGenerations[c] != cache.generation()) {
      // Class numbers were given anew: sums kept under the old ones mean nothing now.
      r.sequenceIndex[c].clear();
      r.sequenceSums[c].clear();
      r.sequenceGenerations[c] = cache.generation();
    }
    const Rooms::SequenceKey key{byNode ? 2u : sh ? 1u : 0u, byNode ? static_cast<uint32_t>(x) : g, k.cls, cap};
    auto [it, added] = r.sequenceIndex[c].try_emplace(key, static_cast<uint32_t>(r.sequenceSums[c].size()));
    if (added) {
      Rooms::SequenceSum& e = r.sequenceSums[c].emplace_back();
      const std::vector<uint32_t>& members = groupMembers_[g];
      e.rooms.assign(members.size(), -1);
      for (size_t i = 0; i < members.size(); ++i) {
        const uint32_t m = members[i];
        if (!byNode || (m != x && mayMigrate(now, *ptrs_[m]))) {
          e.rooms[i] = cache.room(ptrs_[m], k.cls, run.inst, cap);
          e.sum += e.rooms[i];
        }
      }
    }
    k.entry = it->second;
    r.sequenceSums[c][k.entry].used = true;
    // A group's sum counts the node itself, which is no target: its room there is the one the
    // sum added for it, the cache's for the same state, class and cap.
    k.selfRoom = byNode ? 0 : r.sequenceSums[c][k.entry].rooms[r.memberAt[x]];
    k.cap = cap;
    k.byNode = byNode;
    return k;
  };
  auto sumOf = [&](const RunsView::Known& k, bool sh) -> Rooms::SequenceSum& {
    return r.sequenceSums[sh ? 1 : 0][k.entry];
  };
  // The unchanged cluster's room of node position `pos` of the group for the run: the one its sum
  // added where it counted it, which is the cache's for the same state, class and cap.
  auto unchangedRoom = [&](const Run& run, bool sh, const RunsView::Known& k, size_t pos) {
    const int64_t kept = sumOf(k, sh).rooms[r.memberAt[pos]];
    return kept >= 0 ? kept : cacheOf(sh).room(ptrs_[pos], k.cls, run.inst, k.cap);
  };
  // Whether a change of node position `pos` to `after` changes the targets' room for the run.
  auto counted = [&](size_t pos, const Node& after, bool sh) {
    return pos != x && groupOf_[pos] == g && (!sh || mayMigrate(now, after));
  };
  // The unchanged cluster's room counts of the targets that take the run, into `out`.
  auto unchangedCounts = [&](bool sh, const RunsView::Known& k, RoomCounts& out) {
    Rooms::SequenceSum& e = sumOf(k, sh);
    if (!e.counts) {
      e.counts.emplace(k.cap);
      for (int64_t room : e.rooms)
        if (room >= 0) e.counts->add(room);
    }
    out.count.assign(e.counts->count.begin(), e.counts->count.end());
    out.sum = e.counts->sum;
    if (!k.byNode) out.add(k.selfRoom, -1);
  };
  // A step's sums and counts after its moves so far, for run j, taken when first asked.
  auto afterBase = [&](const Run& run, bool sh, const RunsView::Known& k) -> RunsView::AfterBase& {
    const size_t j = static_cast<size_t>(&run - runs.data());
    RunsView::AfterBase& a = view.afterBase[j];
    if (a.cap != k.cap) {
      RoomCache& cache = cacheOf(sh);
      a.sum = sumOf(k, sh).sum - k.selfRoom;
      for (const Changed& c : *view.base)
        if (counted(c.pos, *c.after, sh))
          a.sum += cache.room(c.afterPtr, k.cls, run.inst, k.cap) - unchangedRoom(run, sh, k, c.pos);
      a.counted = false;
      a.cap = k.cap;
    }
    return a;
  };
  // A branch's change to a step's sum or counts: the base's entries at the move's node taken
  // back, the move made; `apply(room, by)` is given each room with the times it is added. The
  // node's unchanged room is added once per entry taken back and taken off once for the move,
  // so a lone entry there and the move cancel in it and it is not asked for.
  auto branchDelta = [&](const Run& run, bool sh, const RunsView::Known& k, auto&& apply) {
    RoomCache& cache = cacheOf(sh);
    const size_t m = view.move.pos;
    int64_t unchangedBy = 0;
    for (const Changed& c : *view.base)
      if (c.pos == m && counted(m, *c.after, sh)) {
        apply(cache.room(c.afterPtr, k.cls, run.inst, k.cap), -1);
        ++unchangedBy;
      }
    if (counted(m, *view.move.after, sh)) {
      apply(cache.room(view.move.afterPtr, k.cls, run.inst, k.cap), 1);
      --unchangedBy;
    }
    if (unchangedBy != 0) apply(unchangedRoom(run, sh, k, m), unchangedBy);
  };
  auto total = [&](const Run& run, int64_t cap, int64_t) {
    const bool sh = failsOverRun(run);
    const RunsView::Known& k = knownOf(run, sh, cap);
    if (view.base) {
      int64_t sum = afterBase(run, sh, k).sum;
      branchDelta(run, sh, k, [&](int64_t room, int64_t by) { sum += by * room; });
      return sum;
    }
    RoomCache& cache = cacheOf(sh);
    int64_t sum = sumOf(k, sh).sum - k.selfRoom;
    // What the candidate's changed targets add to it.
    for (const Changed& c : changed)
      if (counted(c.pos, *c.after, sh))
        sum += cache.room(c.afterPtr, k.cls, run.inst, cap) - unchangedRoom(run, sh, k, c.pos);
    return sum;
  };
  // The same rooms counted by size: the unchanged cluster's kept, the candidate's changes applied,
  // in counts kept on the thread, so no decision sees another's changes and no allocation is made
  // once they have grown to the largest cap.
  thread_local RoomCounts counts(0);
  auto spare = [&](const Run& run, int64_t cap, int64_t kk) {
    const bool sh = failsOverRun(run);
    RoomCache& cache = cacheOf(sh);
    const RunsView::Known& k = knownOf(run, sh, cap);
    if (view.base) {
      RunsView::AfterBase& a = afterBase(run, sh, k);
      if (!a.counted) {
        a.counted = true;
        unchangedCounts(sh, k, a.counts);
        for (const Changed& c : *view.base)
          if (counted(c.pos, *c.after, sh)) {
            a.counts.add(unchangedRoom(run, sh, k, c.pos), -1);
            a.counts.add(cache.room(c.afterPtr, k.cls, run.inst, cap));
          }
      }
      counts.count.assign(a.counts.count.begin(), a.counts.count.end());
      counts.sum = a.counts.sum;
      branchDelta(run, sh, k, [&](int64_t room, int64_t by) { counts.add(room, by); });
      return counts.spare(kk);
    }
    unchangedCounts(sh, k, counts);
    for (const Changed& ch : changed)
      if (counted(ch.pos, *ch.after, sh)) {
        counts.add(unchangedRoom(run, sh, k, ch.pos), -1);
        counts.add(cache.room(ch.afterPtr, k.cls, run.inst, cap));
      }
    return counts.spare(kk);
  };
  // No history ranges: asked of every node for every candidate, they cost more than the
  // simulations they spare, as they seldom settle what the counts leave open.
  auto range = [](size_t) { return std::optional<RoomRange>(); };
  return decideRuns(runs, total, range, spare);
}

namespace {

// The evacuation's local stage from the cluster that the node's shared moves `path` (instance,
// target: every shared move, each the simulation's own choice from the cluster the ones before it
// leave) reach, as evacuate runs it there; none where a move does not apply, which leaves it to the
// simulation. Exact: the relocator makes each such move as a forced failover to that target (the
// target with the instance added, the node without it, the record's primary changed), so the nodes,
// records, targets and locals are those evacuate's local stage starts from.
std::optional<bool> localsAfterPath(const std::pair<Container<Node>, Container<Instance>>& after, const Node& now,
                                    const std::vector<std::pair<int64_t, int64_t>>& path) {
  Container<Node> nl = after.first;
  // The moved records are not stored: only their primary node changes, the local stage reads the
  // records of the locals alone (never moved here), and its one other reader, the search without
  // the N+1 test for a NaN score, never reads the instances.
  const Container<Instance>& il = after.second;
  // The states the search kept for these very moves (the same addition and removal, memoised by
  // state and whole record), so their room counts are known already and no node is copied anew.
  TakenStates& taken = takenStates();
  LeftStates& leaving = leftStates();
  for (const auto& [i, t] : path) {
    const Instance* inst = il.lookup(i);
    std::shared_ptr<const Node> self = nl.lookupPtr(now.idx);
    std::shared_ptr<const Node> target = nl.lookupPtr(t);
    if (!inst || !self || !target) return std::nullopt;
    std::shared_ptr<const Node> took = taken.after(target, *inst);
    if (!took) return std::nullopt;
    std::shared_ptr<const Node> left = leaving.without(self, *inst);
    nl = nl.insertPtr(t, std::move(took)).insertPtr(now.idx, std::move(left));
  }
  // The records themselves, which `after` holds throughout, in sortLocals' order (larger memory
  // first, list order among equals: both sorts are stable).
  std::vector<const Instance*> locals;
  for (int64_t i : now.pList) {
    const Instance* inst = il.lookup(i);
    if (!inst) return std::nullopt;
    if (evacClass(inst->diskTemplate) == EvacClass::Local) locals.push_back(inst);
  }
  sortLocals(locals);
  const std::vector<int64_t> targets = groupTargets(nl, now);
  // No history ranges: after the shared moves they settle about one stage in eight and cost more
  // than the simulations they spare.
  if (auto decided = decideLocals(nl, locals, targets, false)) return *decided;
  return evacuateLocals(std::move(nl), il, locals, targets);
}

}  // namespace

// The shared instances are moved in list order, each to the target whose group score is the lowest
// (the later of equal ones), so each goes to one of the targets whose estimates leave it in reach
// of the lowest: those of the classes not surely above the lowest upper bound. Targets of one class
// are alike in everything the estimate reads, so where the counts after the move settle the rest
// the same way for every target within reach, that is the outcome, whichever of them the scores
// pick; the move itself is as the simulation makes it (forced, soft errors ignored). Where they do
// not, the exact scores of the targets within reach name the simulation's choice (one target alone
// within reach needs none), the next instance is judged from the cluster it leaves, and the moves so
// chosen are kept for the simulation to replay. Only for nodes without migration tags, whose
// instances may go to any target of the group; where an estimate is unknown the simulation
// decides, as a NaN score would change how it chooses.
std::optional<bool> GlobalN1Checker::firstMoveAfter(size_t x,
                                                    const std::pair<Container<Node>, Container<Instance>>& after,
                                                    const std::vector<Changed>& changed, const Node& now,
                                                    std::vector<std::pair<int64_t, int64_t>>* path) const {
  if (path) path->clear();
  if (!now.migTags->empty()) return std::nullopt;
  Rooms& r = *rooms_;
  bool selfChanged = false;
  for (const Changed& c : changed) selfChanged = selfChanged || c.pos == x;
  std::vector<Run> fresh;
  const std::vector<Run>& sequence =
      r.sequenceAt(x, keys_.size(), *ptrs_[x], instances_, selfChanged, now, after.second, fresh);
  if (sequence.empty()) return std::nullopt;
  // The buffers below are the thread's, as no search starts inside another. The runs still to
  // place are those from `front` on, taken down and put back as the search goes; the records stay
  // where they are, so what was looked up for each holds for every step.
  thread_local std::vector<Run> freshTail;
  thread_local std::vector<RunsView::Known> tailKnown;
  // The copies of kept runs, by the runs they copy (pinned, so an address names no other runs):
  // a search leaves the records as they were, so a copy is made once and only its lengths are
  // set again. Nodes are searched in turn, candidate after candidate and checker after checker.
  struct TailCopy {
    std::shared_ptr<const std::vector<Run>> of;
    std::vector<Run> runs;
  };
  thread_local std::unordered_map<const std::vector<Run>*, TailCopy> tailCopies;
  constexpr size_t maxTailCopies = size_t{1} << 11;
  std::vector<Run>* tailAt = &freshTail;
  size_t front = 0;
  if (&sequence == &fresh) {
    freshTail = std::move(fresh);
    tailKnown.assign(freshTail.size(), RunsView::Known{});
  } else {
    auto held = tailCopies.find(&sequence);
    if (held == tailCopies.end()) {
      if (tailCopies.size() >= maxTailCopies) tailCopies.clear();
      held = tailCopies.try_emplace(&sequence).first;
    }
    TailCopy& copy = held->second;
    if (copy.of != r.sequences[x]) {
      copy.runs.assign(sequence.begin(), sequence.end());
      copy.of = r.sequences[x];
    } else {
      for (size_t k = 0; k < copy.runs.size(); ++k) copy.runs[k].n = sequence[k].n;
    }
    tailAt = &copy.runs;
    const std::vector<Run>& tail = copy.runs;
    // The unchanged node's runs are those sequenceAfter keeps its lookups with, record for record
    // (only lengths differ here, and a record is used only for the cap it was taken with).
    const auto* kept = r.sequenceKnown.size() == keys_.size() ? &r.sequenceKnown[x] : nullptr;
    if (kept && kept->first == r.sequences[x] && kept->second.size() == tail.size())
      tailKnown.assign(kept->second.begin(), kept->second.end());
    else
      tailKnown.assign(tail.size(), RunsView::Known{});
  }
  std::vector<Run>& tail = *tailAt;
  // In the order the simulation moves them, each with its place among the checker's primary
  // records where it is one of them.
  constexpr uint32_t notPrimary = std::numeric_limits<uint32_t>::max();
  thread_local std::vector<const Instance*> shared;
  thread_local std::vector<uint32_t> sharedAt;
  // Sized for every primary and cut to the shared ones after: no call per instance.
  shared.resize(now.pList.size());
  sharedAt.resize(now.pList.size());
  size_t sharedCount = 0;
  auto take = [&](const Instance* in, uint32_t at) {
    if (!in) return false;
    if (evacClass(in->diskTemplate) == EvacClass::Shared) {
      if (in->pNode != now.idx) return false;
      shared[sharedCount] = in;
      sharedAt[sharedCount++] = at;
    }
    return true;
  };
  // The node in the state this checker holds has its primaries' records listed, and the changed
  // cluster holds those very records where the candidate's came under a new index (none replaced).
  // A record unknown here may be the candidate's: left to the simulation, as a failed lookup is.
  if (&now == ptrs_[x].get() && after.second.size() > instances_.size()) {
    for (uint32_t k = primaryFrom_[x]; k < primaryFrom_[x + 1]; ++k)
      if (!take(primaries_[k], k)) return std::nullopt;
  } else {
    // A changed node keeps the records it held (the candidate's adds one): those met in the
    // checker's order are its primaries, so their forms are the ones kept for them.
    uint32_t k = primaryFrom_[x];
    for (int64_t i : now.pList) {
      const Instance* in = after.second.lookup(i);
      const uint32_t at = in && k < primaryFrom_[x + 1] && primaries_[k] == in ? k++ : notPrimary;
      if (!take(in, at)) return std::nullopt;
    }
  }
  shared.resize(sharedCount);
  sharedAt.resize(sharedCount);

  const uint32_t g = groupOf_[x];
  const std::vector<uint32_t>& group = groupMembers_[g];
  TryClasses& tc = tryClasses();
  tc.trim();
  TakenStates& taken = takenStates();
  auto withReps = [&](Rooms::TryTable& t) -> const Rooms::TryTable& {
    if (!t.members) t.members = membersOf(t.cls, group);
    if (t.repsMade) return t;
    const Rooms::TryTable::Members& members = *t.members;
    for (size_t k = 0; k < members.size(); ++k) {
      const int32_t c = members[k].first;
      if (c == TryClasses::refuses) continue;
      const TryClasses::Class& cl = tc.at(c);
      t.reps.push_back(CVScorer::Scored{keys_[members[k].second.front()], cl.post, &*cl.took->instanceMap});
      t.repAt.push_back(static_cast<uint32_t>(k));
      t.repCls.push_back(c);
    }
    t.repsMade = true;
    return t;
  };
  auto tableOf = [&](size_t form) -> const Rooms::TryTable& {
    for (Rooms::TryTable& t : r.tryTables)
      if (t.form == form && t.group == g && t.generation == tc.generation()) return withReps(t);
    std::erase_if(r.tryTables, [&](const Rooms::TryTable& t) { return t.generation != tc.generation(); });
    Rooms::TryTable& t = r.tryTables.emplace_back(Rooms::TryTable{tc.generation(), form, g, {}, {}});
    for (size_t k = 0; k < group.size(); ++k) t.cls.push_back(tc.classOf(ptrs_[group[k]], form));
    return withReps(t);
  };

  // The placement form of shared instance `step`. A primary record of this checker is never
  // changed while the checker lives, so its form is kept for as long as form numbers keep their
  // meaning, as the try tables are.
  auto formAt = [&](size_t step) {
    const uint32_t k = sharedAt[step];
    if (k == notPrimary) return tc.formOf(*shared[step]);
    if (r.primaryForms.size() != primaries_.size())
      r.primaryForms.assign(primaries_.size(), {std::numeric_limits<uint64_t>::max(), 0});
    auto& [generation, form] = r.primaryForms[k];
    if (generation != tc.generation()) {
      form = tc.formOf(*shared[step]);
      generation = tc.generation();
    }
    return form;
  };

  // The group's scorer after the candidate's changes.
  Rooms::GroupScorer& gs = r.scorers[g];
  if (!gs.scorer) {
    const int64_t gid = ptrs_[x]->group;
    gs.scorer.emplace(nodes_.filter([&](const Node& n) { return n.group == gid; }));
    gs.of = 0;
    gs.owed.clear();
  }
  if (gs.of != gen_) {
    // The last candidate's nodes given back and this one's taken in one replace, this one's state
    // where both change a node: replace makes the statistics afresh from the states it holds, so
    // it leaves what the two one after the other would, and refuses exactly where one of them would.
    // The last search's moves still owed go back with them: each owed node's wanted state is the
    // last candidate's, which the give-back of its changes then corrects, so the one replace
    // reaches the states the owed one and then this one would (the owed states were held, so they
    // never change an offline flag: refusals are this replace's alone).
    std::vector<CVScorer::Change> to = gs.backTo(keys_, ptrs_);
    std::vector<std::shared_ptr<const Node>> was = std::move(gs.applied);  // held until replaced
    const std::vector<Rooms::GroupScorer::Owed> paid = std::move(gs.owed);  // held until replaced
    gs.owed.clear();
    gs.appliedAt.clear();
    gs.applied.clear();
    for (const Changed& c : changed)
      if (groupOf_[c.pos] == g) {
        putChange(to, keys_[c.pos], c.after);
        gs.appliedAt.push_back(c.pos);
        gs.applied.push_back(c.afterPtr);
      }
    gs.usable = to.empty() || gs.scorer->replace(to.data(), to.size());
    if (!gs.usable) gs.scorer.reset();  // built afresh next time
    gs.of = gen_;
  }
  if (!gs.usable || !gs.scorer) return std::nullopt;
  CVScorer& scorer = *gs.scorer;

  // The moves made so far, on top of the candidate's changes, in the branch being followed; the
  // scorer holds them while it is followed and is given back the cluster before them after.
  std::vector<Changed> moved = changed;
  auto stateOf = [&](size_t m) -> std::shared_ptr<const Node> {
    for (const Changed& c : moved)
      if (c.pos == m) return c.afterPtr;
    return ptrs_[m];
  };
  // The node as the scorer holds it, which it is given back.
  std::shared_ptr<const Node> self = after.first.lookupPtr(now.idx);
  if (!self) return std::nullopt;
  constexpr size_t maxSteps = 8, maxWithin = 64, maxBranches = 8, maxFollowed = 2;
  // The place in the try table of a class tried for a changed node alone: none.
  constexpr uint32_t noMembers = std::numeric_limits<uint32_t>::max();
  struct Reach {
    int32_t cls;
    uint32_t at;  // its members' place in the try table
    double lo, hi;
  };
  // Each target's move, and the outcome the counts give after it (asked when first needed).
  struct Branch {
    uint32_t m;
    std::shared_ptr<const Node> was, post;
    std::vector<Changed> next;
    std::optional<bool> rest;
    bool asked = false;
  };
  // A step's lists, one set per depth kept from call to call on the thread (no step reaches into
  // another depth's, and no search starts inside another), so steps rarely allocate. The branches
  // are reused in place, their lists keeping their buffers; only as many as the step's targets are
  // its own (the rest hold states of earlier steps, which pinning longer never changes).
  struct Scratch {
    std::vector<Branch> ways;
    std::vector<uint32_t> within;
    std::vector<std::pair<int32_t, uint32_t>> come;
    std::vector<CVScorer::Scored> tries;
    std::vector<int32_t> triedCls;
    std::vector<uint32_t> triedAt;
    std::vector<std::pair<double, double>> estimates;
    std::vector<uint8_t> ruled;
    std::vector<Reach> tried;
    std::vector<RunsView::AfterBase> afterBase;
  };
  thread_local std::array<Scratch, maxSteps> scratch;
  size_t branches = 0;
  bool broken = false;  // the scorer could not be given back a state: it is built afresh
  // The scorer's changes still owed: per node, the state the search holds there and the one the
  // scorer holds (both pinned). They are given to it at once when it is next read, and a move
  // taken back before any read cancels: replace makes the statistics afresh from the states it
  // holds, so any order of changes reaching one set of states leaves the same scorer. The last
  // search's give-back, owed to this candidate's cluster, is among them until the first read.
  using Owed = Rooms::GroupScorer::Owed;
  std::vector<Owed>& owed = gs.owed;
  auto owe = [&](int64_t idx, const std::shared_ptr<const Node>& want, const std::shared_ptr<const Node>& was) {
    for (size_t k = 0; k < owed.size(); ++k)
      if (owed[k].idx == idx) {
        if (owed[k].held == want)
          owed.erase(owed.begin() + static_cast<std::ptrdiff_t>(k));
        else
          owed[k].want = want;
        return;
      }
    owed.push_back({idx, want, was});
  };
  auto settle = [&]() {
    if (owed.empty()) return true;
    std::array<CVScorer::Change, 2 * maxSteps + 2> ch;
    size_t count = 0;
    for (const Owed& o : owed) ch[count++] = {o.idx, o.want.get()};
    const bool ok = scorer.replace(ch.data(), count);
    owed.clear();
    return ok;
  };
  bool onPath = true;   // every move of the branch followed is the simulation's
  // The outcome from the move of shared instance `step` on, when every branch the scores may take
  // settles it alike.
  auto from = [&](auto&& rec, size_t step) -> std::optional<bool> {
    if (step >= shared.size() || step >= maxSteps || ++branches > maxBranches) return std::nullopt;
    const Instance& inst = *shared[step];
    if (front == tail.size() || !sameDemand(inst, tail[front].inst)) return std::nullopt;
    // The instance leaves the runs still to place while this step's branches are followed.
    const bool emptied = --tail[front].n == 0;
    if (emptied) ++front;
    struct PutBack {
      std::vector<Run>& tail;
      size_t& front;
      bool emptied;
      ~PutBack() {
        if (emptied) --front;
        ++tail[front].n;
      }
    } putBack{tail, front, emptied};
    const size_t form = formAt(step);
    const Rooms::TryTable& table = tableOf(form);
    // The targets' classes: the table's, less the node itself and the nodes changed so far as they
    // were, with those as they are now.
    Scratch& sc = scratch[step];
    std::vector<std::pair<int32_t, uint32_t>>& come = sc.come;
    come.clear();
    // The nodes gone are those stamped with this step's number, read only before the step's
    // branches are followed (a deeper step stamps its own).
    thread_local std::vector<uint64_t> goneIn;
    thread_local uint64_t stepNumber = 0;
    const uint64_t stamp = ++stepNumber;
    if (goneIn.size() < keys_.size()) goneIn.resize(keys_.size(), 0);
    goneIn[x] = stamp;
    for (const Changed& c : moved)
      if (groupOf_[c.pos] == g && c.pos != x) {
        goneIn[c.pos] = stamp;
        come.emplace_back(tc.classOf(c.afterPtr, form), static_cast<uint32_t>(c.pos));
      }
    auto isGone = [&](uint32_t m) { return goneIn[m] == stamp; };
    // The record compared once for the step's moves, not once per target.
    const std::shared_ptr<const Instance> record = recordCopies().of(inst);
    const std::shared_ptr<const Node> left = leftStates().without(self, record);
    const CVScorer::Scored leaves = CVScorer::scored(now.idx, *left);
    // Every try of this step starts with the node's own change on the same scorer state (the
    // scorer moves only when a branch is followed, after the tries): its part is taken once.
    if (!settle()) {  // the moves of the branch followed, which the scorer reads from here
      broken = true;
      return std::nullopt;
    }
    const CVScorer::Prefix leavesPart = scorer.prefix(leaves);
    // The classes to try, each once, in the order they are met; estimated together. Written by
    // position into lists that only grow (growing fills what they gain): the first `nt` are this
    // step's.
    std::vector<CVScorer::Scored>& tries = sc.tries;
    std::vector<int32_t>& triedCls = sc.triedCls;
    std::vector<uint32_t>& triedAt = sc.triedAt;
    if (tries.size() < table.reps.size() + come.size()) {
      tries.resize(table.reps.size() + come.size());
      triedCls.resize(table.reps.size() + come.size());
      triedAt.resize(table.reps.size() + come.size());
    }
    size_t nt = 0;
    auto tryClass = [&](int32_t c, uint32_t rep) {
      if (c == TryClasses::refuses) return;
      const TryClasses::Class& k = tc.at(c);
      triedAt[nt] = noMembers;
      triedCls[nt] = c;
      tries[nt++] = CVScorer::Scored{keys_[rep], k.post, &*k.took->instanceMap};
    };
    // The table holds each class once, so only the changed nodes' classes may repeat one. A class
    // whose first member stays is tried as the table made it (the same try: that member's key,
    // the class's values and counts); one whose first member is gone by its first member left,
    // which differs from the table's try in the key alone; one with no member left is not tried.
    for (size_t k = 0; k < table.reps.size(); ++k) {
      const std::vector<uint32_t>& members = (*table.members)[table.repAt[k]].second;
      int64_t key = table.reps[k].idx;
      if (isGone(members.front())) {
        const auto stays = std::find_if(members.begin(), members.end(), [&](uint32_t m) { return !isGone(m); });
        if (stays == members.end()) continue;
        key = keys_[*stays];
      }
      tries[nt] = table.reps[k];
      tries[nt].idx = key;
      triedAt[nt] = table.repAt[k];
      triedCls[nt++] = table.repCls[k];
    }
    for (const auto& [c, m] : come)
      if (std::find(triedCls.begin(), triedCls.begin() + static_cast<std::ptrdiff_t>(nt), c) ==
          triedCls.begin() + static_cast<std::ptrdiff_t>(nt))
        tryClass(c, m);
    std::vector<std::pair<double, double>>& estimates = sc.estimates;
    if (estimates.size() < nt) {
      estimates.resize(nt);
      sc.ruled.resize(nt);
    }
    // A class ruled out lies out of reach, with a finite estimate: skipping it changes neither the
    // reach nor the targets within it.
    scorer.estimateWithin(leaves, leavesPart, tries.data(), nt, estimates.data(), sc.ruled.data());
    std::vector<Reach>& tried = sc.tried;
    tried.clear();
    for (size_t k = 0; k < nt; ++k) {
      if (sc.ruled[k]) continue;
      const auto [e, err] = estimates[k];
      if (!std::isfinite(e) || !std::isfinite(err)) return std::nullopt;
      tried.push_back({triedCls[k], triedAt[k], e - err, e + err});
    }
    // No target takes it: the evacuation fails.
    if (tried.empty()) return false;
    double reach = std::numeric_limits<double>::infinity();
    for (const Reach& t : tried) reach = std::min(reach, t.hi);
    std::vector<uint32_t>& within = sc.within;
    within.clear();
    for (const Reach& t : tried) {
      if (t.lo > reach) continue;
      // The table holds each class once, so a class tried from it has its members there alone,
      // and one tried for a changed node alone has none left there (with one, it was tried from
      // the table).
      if (t.at != noMembers)
        for (uint32_t m : (*table.members)[t.at].second)
          if (!isGone(m)) within.push_back(m);
      for (const auto& [c, m] : come)
        if (c == t.cls) within.push_back(m);
      if (within.size() > maxWithin) return std::nullopt;
    }
    if (sc.ways.size() < within.size()) sc.ways.resize(within.size());
    const std::span<Branch> ways(sc.ways.data(), within.size());
    for (size_t k = 0; k < within.size(); ++k) {
      Branch& w = ways[k];
      w.m = within[k];
      w.was = stateOf(w.m);
      w.post = taken.after(w.was, record);
      w.next.clear();
      w.rest.reset();
      w.asked = false;
      if (!w.post) return std::nullopt;
    }
    // The same runs and moves so far for every branch of this step.
    const std::span<const Run> toPlace(tail.data() + front, tail.size() - front);
    RunsView runsLeft{toPlace};
    runsLeft.carried = tailKnown.data() + front;
    runsLeft.base = &moved;
    if (sc.afterBase.size() < toPlace.size()) sc.afterBase.resize(toPlace.size());
    for (size_t j = 0; j < toPlace.size(); ++j) {
      sc.afterBase[j].cap = -1;
      sc.afterBase[j].counted = false;
    }
    runsLeft.afterBase = sc.afterBase.data();
    auto ask = [&](Branch& w) {
      if (w.asked) return;
      w.asked = true;
      for (const Changed& c : moved)
        if (c.pos != w.m) w.next.push_back(c);
      w.next.push_back({w.m, w.post, w.post.get()});
      runsLeft.move = w.next.back();
      w.rest = toPlace.empty() ? std::optional<bool>(true) : decideSequenceAfter(x, w.next, now, runsLeft);
    };
    // Where the counts settle every way alike, that is the outcome. The ways are asked only until
    // one is open or differs: from there the outcome is the scores' choice's (or, where a score is
    // NaN, every way is asked after all), and an answer of the counts is the same whenever asked.
    bool agree = true;
    for (Branch& w : ways) {
      ask(w);
      if (!w.rest || *w.rest != *ways.front().rest) {
        agree = false;
        break;
      }
    }
    if (agree) return ways.front().rest;
    auto alike = [&]() -> std::optional<bool> {
      for (const Branch& w : ways)
        if (!w.rest || *w.rest != *ways.front().rest) return std::nullopt;
      return ways.front().rest;
    };
    // The branch where the move goes to this target, as the simulation would make it; `chosen`: the
    // simulation's own move.
    auto follow = [&](Branch& w, bool chosen) -> std::optional<bool> {
      // The scorer holds every node of the group, these two among them, each in a state of its
      // own online flag: replace would refuse the move exactly where a state changes that flag.
      if (left->offline != self->offline || w.post->offline != w.was->offline) return std::nullopt;
      owe(now.idx, left, self);
      owe(keys_[w.m], w.post, w.was);
      // Only along moves that were all the simulation's is the cluster reached its own.
      const bool stays = chosen && onPath;
      if (path && stays && path->size() == step) path->emplace_back(inst.idx, keys_[w.m]);
      std::swap(moved, w.next);
      std::shared_ptr<const Node> before = self;
      self = left;
      const bool wasOnPath = onPath;
      onPath = stays;
      std::optional<bool> rest = rec(rec, step + 1);
      onPath = wasOnPath;
      self = before;
      std::swap(moved, w.next);
      if (broken) return std::nullopt;
      owe(now.idx, self, left);
      owe(keys_[w.m], w.was, w.post);
      return rest;
    };
    // The simulation's choice: the lone target within reach (every other one scores above its upper
    // bound), or the lowest exact score among them, the highest index of equal ones; those are the
    // scores the simulation compares, bit for bit. Unknown where one is NaN, which changes how it
    // chooses.
    size_t win = ways.size() == 1 ? 0 : npos;
    if (ways.size() > 1) {
      double best = 0.0;
      for (size_t k = 0; k < ways.size(); ++k) {
        // The node's own change as `leaves` already holds it: what exact() takes from the states.
        const std::array<CVScorer::Scored, 2> ch{leaves, CVScorer::scored(keys_[ways[k].m], *ways[k].post)};
        const double score = scorer.exact(ch.data(), ch.size());
        if (std::isnan(score)) {
          win = npos;
          break;
        }
        if (win == npos || score < best || (score == best && keys_[ways[k].m] > keys_[ways[win].m])) {
          win = k;
          best = score;
        }
      }
    }
    if (win != npos) {
      Branch& w = ways[win];
      ask(w);
      return w.rest ? w.rest : follow(w, true);
    }
    bool open = false;
    for (Branch& w : ways) {
      ask(w);
      open = open || !w.rest;
    }
    // Many branches seldom agree, and cost more than the simulation they would spare.
    if (open && ways.size() > maxFollowed) return std::nullopt;
    for (Branch& w : ways) {
      if (!w.rest) w.rest = follow(w, false);
      if (!w.rest) return std::nullopt;
    }
    return alike();
  };
  const std::optional<bool> outcome = from(from, 0);
  // The moves' give-back stays owed to the next read: the next search's first step, or the next
  // candidate's replace, pays it with whatever that one changes.
  if (broken) {
    gs.scorer.reset();
    owed.clear();
  }
  // The search ends open only where it reached the last shared move along the simulation's own
  // choices with the locals left open, or gave up before: with every shared move known, the local
  // stage decides from the cluster they reach, without the simulation rebuilding it.
  if (!outcome && path && !shared.empty() && path->size() == shared.size()) return localsAfterPath(after, now, *path);
  return outcome;
}

namespace {

// The node that last refused a candidate: asked first, it usually refuses the next one too. Only
// the order of the checks depends on it, never their outcome.
thread_local int64_t lastRefusing = -1;

// The nodes after the candidate, as extractNodes gives them. Where no changed node lists a negative
// index, it stores each of them back unchanged (a copy equal in every field), so the candidate's own
// list holds the same states and is taken as it is. Only where each changed node's state is one of
// its own, as extractNodes' copies are: a state shared with the checker's cluster (`base`) would
// read there as an unchanged node.
Container<Node> candidateNodes(const AllocCandidate& cand, const Container<Node>& base, int64_t placedAt) {
  for (const Node& used : cand.candNodes) {
    const Node* n = cand.candNodeList.lookup(used.idx);
    bool copy = !n || n == base.lookup(used.idx);  // extractNodes fails on a missing one as it does
    if (n)
      for (const IndexList* l : {&n->pList, &n->sList})
        for (int64_t i : *l) copy = copy || i < 0;
    if (copy) return extractNodes(cand.candNodeList, cand.candNodes, placedAt);
  }
  return cand.candNodeList;
}

}  // namespace

bool GlobalN1Checker::accepts(const AllocCandidate& cand) const {
  if (++gen_ == 0) {
    std::fill(stamp_.begin(), stamp_.end(), 0);
    rooms_->deltasOf = 0;
    rooms_->scorers.clear();  // they name candidates by number
    gen_ = 1;
  }
  // The marked nodes are exactly those stamped with this candidate's number. Beyond a few they are
  // read off the stamps in position order at the end, cheaper than listing and sorting them; the
  // list keeps its buffer from candidate to candidate.
  struct Listed {
    std::vector<size_t>& home;
    std::vector<size_t> list = std::move(home);
    ~Listed() {
      list.clear();
      home = std::move(list);
    }
  } listed{affected_};
  std::vector<size_t>& affected = listed.list;
  affected.clear();
  const size_t maxListed = keys_.size() / 8;
  bool overflow = false;
  auto mark = [&](size_t p) {
    if (stamp_[p] == gen_) return;
    stamp_[p] = gen_;
    if (affected.size() < maxListed)
      affected.push_back(p);
    else
      overflow = true;
  };
  for (const Node& used : cand.candNodes) {
    size_t p = posOf(used.idx);
    if (p == npos) return allocGlobalN1Fallback(cand);
    mark(p);
    for (uint32_t d : dependents_[p]) mark(d);
  }
  // The placement replaces the record under its index (the list's number of entries, which a list
  // with gaps may hold): the nodes listing it are asked again, though their states stay.
  const std::vector<size_t>& holders = replacedHolders();
  for (size_t h : holders) mark(h);
  for (const Node& used : cand.candNodes) {
    const uint32_t g = groupOf_[posOf(used.idx)];
    int changedHere = 0;
    for (const Node& other : cand.candNodes) changedHere += groupOf_[posOf(other.idx)] == g ? 1 : 0;
    // A node whose evacuation is proven with room to spare for every changed target of its group
    // evacuates in the changed cluster too, and so answers as in the unchanged one.
    if (changedHere >= 1 && changedHere <= wantedSlack) {
      for (uint32_t d : mustAskIn(g, changedHere))
        if (stamp_[d] != gen_) mark(d);
    } else {
      for (uint32_t d : groupDeps_[g])
        if (stamp_[d] != gen_ && (onlyLocal_[d] || !provenWith(d, changedHere))) mark(d);
    }
  }
  // Redundancy needs every node, so the order of the checks is free: the one that refused last
  // time first, then the unaffected nodes (they answer as in the unchanged cluster), then the rest.
  const size_t hint = posOf(lastRefusing);
  if (hint != npos && counts_[hint] && stamp_[hint] != gen_ && !baseResult(hint) && !global_[hint]) return false;
  for (size_t p = 0; p < keys_.size(); ++p) {
    if (stamp_[p] == gen_ || !counts_[p]) continue;
    const bool ok = baseResult(p);
    // An answer that hangs on the whole cluster's score is asked again of the changed cluster.
    if (global_[p]) {
      mark(p);
    } else if (!ok) {
      lastRefusing = keys_[p];
      return false;
    }
  }
  // Built from the candidate's parts as extractNl and updateIl build it, without first copying
  // the candidate (a node copy per candidate that gets this far).
  const int64_t placedAt = static_cast<int64_t>(instances_.size());
  const std::pair<Container<Node>, Container<Instance>> after{
      candidateNodes(cand, nodes_, placedAt), instances_.insert(placedAt, cand.candInstance)};
  std::vector<Changed> changed;
  for (const Node& used : cand.candNodes) {
    auto ptr = after.first.lookupPtr(used.idx);
    changed.push_back({posOf(used.idx), ptr, ptr.get()});
  }
  auto check = [&](size_t p) {
    const Node& now = *after.first.lookupPtr(keys_[p]);
    // It lists the candidate's instance in the replaced record's place, maybe as another node's
    // primary or twice, which the tables, proofs and counts do not read: only the simulation does.
    if (std::find(holders.begin(), holders.end(), p) != holders.end()) return evacuate(after, now, nullptr);
    bool localOnly = onlyLocal_[p];
    for (const Changed& ch : changed)
      if (ch.pos == p) {
        // Its instances may have changed: judged by what it holds now.
        localOnly = !now.pList.empty();
        for (int64_t i : now.pList) {
          const Instance* inst = after.second.lookup(i);
          localOnly = localOnly && inst && evacClass(inst->diskTemplate) == EvacClass::Local;
        }
      }
    if (localOnly) return localsAfter(p, &after, changed, nullptr);
    bool counted = false;
    if (auto decided = sequenceAfter(p, after, changed, now, &counted)) return *decided;
    std::vector<std::pair<int64_t, int64_t>> path;
    if (counted)
      if (auto decided = firstMoveAfter(p, after, changed, now, &path)) return *decided;
    const auto takers = [&](RoomCache& cache, size_t cls, int64_t cap, const FailoverOutcome& fo) {
      return countedTakersAfter(p, changed, fo.after, cache, cls, cap);
    };
    if (proveEvacuationWith(after.first, after.second, now, 0, takers).proven) return true;
    return evacuate(after, now, nullptr, counted, &path);
  };
  // The candidate's own nodes took the new instance: after the last refuser, the likeliest to refuse.
  std::vector<size_t> first;
  if (hint != npos && counts_[hint] && stamp_[hint] == gen_) first.push_back(hint);
  for (const Changed& ch : changed)
    if (counts_[ch.pos] && std::find(first.begin(), first.end(), ch.pos) == first.end()) first.push_back(ch.pos);
  for (size_t p : first)
    if (!check(p)) {
      lastRefusing = keys_[p];
      return false;
    }
  auto refusesAt = [&](size_t p) {
    if (!counts_[p] || std::find(first.begin(), first.end(), p) != first.end() || check(p)) return false;
    lastRefusing = keys_[p];
    return true;
  };
  // The rest in position order. Past the list's size they are read off the stamps only here: most
  // candidates are refused by the nodes above, and no check stamps.
  if (overflow) {
    for (size_t p = 0; p < keys_.size(); ++p)
      if (stamp_[p] == gen_ && refusesAt(p)) return false;
    return true;
  }
  std::sort(affected.begin(), affected.end());
  for (size_t p : affected)
    if (refusesAt(p)) return false;
  return true;
}

void GlobalN1Checker::findBlockers() const {
  blockers_.emplace();
  for (size_t x = 0; x < keys_.size(); ++x) {
    if (!counts_[x]) continue;
    // The failovers alone decide this: counting targets for a whole proof of every node would cost
    // more than the shortcut saves where few candidates are refused.
    // Without a known mirrored primary there is no failover to fail.
    int8_t& known = failsOver_[x];
    if (known < 0) known = proofs_[x] ? proofs_[x]->failsOver : mirrored_[x] && failoversFailAt(x);
    if (!known) continue;
    if (!proofs_[x]) proofs_[x] = EvacuationProof{false, true, 0};  // what the whole proof finds
    // Every candidate replaces one of its records: its failovers are not those of the unchanged cluster.
    const std::vector<size_t>& holders = replacedHolders();
    if (std::find(holders.begin(), holders.end(), x) != holders.end()) continue;
    // Its failovers read only itself and the secondaries of its instances.
    std::vector<int64_t> reads{keys_[x]};
    for (uint32_t p = primaryFrom_[x]; p < primaryFrom_[x + 1]; ++p)
      if (const Instance* inst = primaries_[p]) reads.push_back(inst->sNode);
    blockers_->push_back(std::move(reads));
  }
}

bool GlobalN1Checker::surelyRefuses(const int64_t* changed, size_t count) const {
  if (!blockers_) findBlockers();
  for (size_t i = 0; i < count; ++i)
    if (posOf(changed[i]) == npos) return false;
  for (const auto& reads : *blockers_) {
    bool untouched = true;
    for (size_t i = 0; i < count && untouched; ++i)
      untouched = std::find(reads.begin(), reads.end(), changed[i]) == reads.end();
    if (untouched) return true;
  }
  return false;
}

bool GlobalN1Checker::keepsFreshScorers(size_t* held) const {
  *held = 0;
  for (const auto& [g, gs] : rooms_->scorers) {
    if (!gs.scorer) continue;
    ++*held;
    const int64_t gid = ptrs_[groupMembers_[g].front()]->group;
    Container<Node> nodes = nodes_.filter([&](const Node& n) { return n.group == gid; });
    for (size_t k = 0; k < gs.appliedAt.size(); ++k) nodes = nodes.insertPtr(keys_[gs.appliedAt[k]], gs.applied[k]);
    const CVScorer fresh(nodes);
    // The scorer as its next read finds it, the moves it still owes paid.
    std::optional<CVScorer> paid;
    if (!gs.owed.empty()) {
      std::vector<CVScorer::Change> back;
      for (const Rooms::GroupScorer::Owed& o : gs.owed) back.push_back({o.idx, o.want.get()});
      paid.emplace(*gs.scorer);
      if (!paid->replace(back.data(), back.size())) return false;
    }
    const CVScorer& scorer = paid ? *paid : *gs.scorer;
    auto same = [](double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); };
    if (!same(fresh.baseScore(), scorer.baseScore())) return false;
    // Each member given the next one's state, one at a time and the first two at once.
    const std::vector<int64_t> keys = nodes.keys();
    std::vector<CVScorer::Change> turns;
    for (size_t k = 0; k < keys.size(); ++k) {
      const Node& next = nodes.at(keys[(k + 1) % keys.size()]);
      if (next.offline == nodes.at(keys[k]).offline) turns.push_back({keys[k], &next});
    }
    for (size_t k = 0; k < turns.size(); ++k)
      if (!same(fresh.exact(&turns[k], 1), scorer.exact(&turns[k], 1))) return false;
    if (turns.size() >= 2 && !same(fresh.exact(turns.data(), 2), scorer.exact(turns.data(), 2))) return false;
  }
  return true;
}

bool GlobalN1Checker::keepsFreshProofs(size_t* carried) const {
  *carried = 0;
  for (size_t x = 0; x < keys_.size(); ++x) {
    if (!counts_[x]) continue;
    const EvacuationProof p = proofOf(x);
    const EvacuationProof fresh = proveEvacuation(nodes_, instances_, *ptrs_[x], wantedSlack);
    if (carriedProof_[x]) {
      ++*carried;
      if (p.failsOver != fresh.failsOver || (p.proven && !(fresh.proven && fresh.slack >= p.slack))) return false;
    } else if (p.proven != fresh.proven || p.failsOver != fresh.failsOver || p.slack != fresh.slack) {
      return false;
    }
  }
  return true;
}

bool GlobalN1Checker::provesAsFreshAfter(const AllocCandidate& cand) const {
  const int64_t placedAt = static_cast<int64_t>(instances_.size());
  const std::pair<Container<Node>, Container<Instance>> after{
      candidateNodes(cand, nodes_, placedAt), instances_.insert(placedAt, cand.candInstance)};
  std::vector<Changed> changed;
  for (const Node& used : cand.candNodes) {
    if (posOf(used.idx) == npos) return true;  // accepts leaves it to the literal check
    auto ptr = after.first.lookupPtr(used.idx);
    changed.push_back({posOf(used.idx), ptr, ptr.get()});
  }
  for (size_t p = 0; p < keys_.size(); ++p) {
    if (!counts_[p]) continue;
    const Node& now = *after.first.lookupPtr(keys_[p]);
    const EvacuationProof counted = proveEvacuationWith(
        after.first, after.second, now, 0, [&](RoomCache& cache, size_t cls, int64_t cap, const FailoverOutcome& fo) {
          return countedTakersAfter(p, changed, fo.after, cache, cls, cap);
        });
    const EvacuationProof fresh = proveEvacuation(after.first, after.second, now, 0);
    if (counted.proven != fresh.proven || counted.failsOver != fresh.failsOver || counted.slack != fresh.slack)
      return false;
  }
  return true;
}

// A primary list names only records the instance list holds (the loaders and the placements make
// the lists from the records, and a group's instances are those whose primary is in it), so without
// a record there no node holds the candidate's instance in another's place; a secondary list that
// names the index anyway is never read by an evacuation.
const std::vector<size_t>& GlobalN1Checker::replacedHolders() const {
  if (replacedHolders_) return *replacedHolders_;
  replacedHolders_.emplace();
  const int64_t placedAt = static_cast<int64_t>(instances_.size());
  if (!instances_.member(placedAt)) return *replacedHolders_;
  for (size_t x = 0; x < keys_.size(); ++x) {
    bool lists = false;
    for (const IndexList* l : {&ptrs_[x]->pList, &ptrs_[x]->sList})
      for (int64_t i : *l) lists = lists || i == placedAt;
    if (lists) replacedHolders_->push_back(x);
  }
  return *replacedHolders_;
}

bool GlobalN1Checker::allocGlobalN1Fallback(const AllocCandidate& cand) const {
  return allocGlobalN1(opts_, nodes_, instances_, cand);
}

}  // namespace corvel::mirdex
