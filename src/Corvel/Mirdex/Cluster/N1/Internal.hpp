// What the stages of the N+1 check share: the helpers of the evacuation simulation, the room
// counts that settle a stage without it, and the failover proofs.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Cluster/Evacuate.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/RoomCache.hpp"
#include "Corvel/Utils/PerThread.hpp"

namespace corvel::mirdex::n1 {

enum class EvacClass { Mirrored, Shared, Local };

EvacClass evacClass(DiskTemplate dt);

// Whether a node's shared primaries, `shared` (their indices, in list order), all named as its own
// by their records (`foreign` is false), may be counted as leaving it: none is listed twice. A
// placement stored under an index whose record it replaces (a list with gaps) leaves the node
// that listed that record naming the new instance, as another node's primary or a second time;
// its moves then start where the record says, which only the moves themselves follow.
bool sharedLeaveOnce(const std::vector<int64_t>& shared, bool foreign);

// The lowest-scoring single-node placement over the targets, the later target on equal scores,
// as collectionToSolution with an accept-all test picks it: tryAlloc without its N+1 test.
std::optional<AllocCandidate> bestSingle(const AlgorithmOptions& opts, const Container<Node>& nl,
                                         const Container<Instance>& il, const Instance& inst,
                                         const std::vector<int64_t>& targets);

// A node's local instances as records held elsewhere, in the order the local stage places them.
using LocalList = std::span<const Instance* const>;

// A node's evacuation targets: the other nodes of its group, in key order.
std::vector<int64_t> groupTargets(const Container<Node>& nl, const Node& node);

// The node as an evacuation target after taking one more copy, or none when it refuses it;
// without `policy` as for an instance failing over to it.
std::optional<Node> takeOne(const Node& target, const Instance& inst, bool policy = true);

RoomCache& roomCache();

// The rooms of targets for instances failing over to them.
RoomCache& sharedRoomCache();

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
bool failsOverRun(const Run& run);

RoomCache& cacheFor(const Run& run);

// Whether an instance of the node may fail over to the target: migration tags, which no move
// changes. A node without them may move anywhere.
bool mayMigrate(const Node& self, const Node& target);
// The same from the node's migration tags and the target's tags it accepts.
bool mayMigrate(const TagSet& selfMig, const TagSet& targetRmig);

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
bool onlyLowersRoom(const Instance& i);

// The local instances in the order the simulation places them, as runs of equal demand.
// The instance appended to the runs: to the last one when of equal demand.
void addToRuns(std::vector<Run>& runs, const Instance& i);

std::vector<Run> runsOf(const std::vector<Instance>& locals);

std::vector<Run> runsOf(std::span<const Instance* const> locals);

// The lowest and the highest total room for run j over every way the runs before it can have been
// placed: each run i < j puts exactly n_i copies, each target taking them one after another as long
// as it has room. None when the ways are too many to enumerate.
struct RoomRange {
  int64_t lo, hi;
};

// Runs of shared instances take only the targets that `self` (the evacuated node) may migrate to,
// each with its own room count (see failsOverRun); without `self` there must be none.
std::optional<RoomRange> historyRange(const Container<Node>& nl, const std::vector<int64_t>& targets,
                                      const std::vector<Run>& runs, size_t j, const Node* self = nullptr);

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
                int64_t need);

// The counted rooms of the targets for the run's instance, each at most `cap`.
RoomCounts roomCounts(RoomCache& cache, const std::vector<std::shared_ptr<const Node>>& ptrs, const Run& run,
                      int64_t cap);

// roomSum and roomCounts over states held by a container's cells.
int64_t roomSumHeld(RoomCache& cache, const std::vector<const std::shared_ptr<const Node>*>& ptrs, const Run& run,
                    int64_t cap, int64_t need);

RoomCounts roomCountsHeld(RoomCache& cache, const std::vector<const std::shared_ptr<const Node>*>& ptrs,
                          const Run& run, int64_t cap);

// The records of a vector of local instances, in its order.
std::vector<const Instance*> recordsOf(const std::vector<Instance>& locals);

// The local stage's outcome when room counts settle it; none when only the simulation can tell.
// `ranges`: whether to go through the ways the earlier runs can have been placed where the sums
// leave a run open; without them more is left to the simulation, which is as exact.
std::optional<bool> decideLocals(const Container<Node>& nl, LocalList locals, const std::vector<int64_t>& targets,
                                 bool ranges = true);
std::optional<bool> decideLocals(const Container<Node>& nl, const std::vector<Instance>& locals,
                                 const std::vector<int64_t>& targets, bool ranges = true);

// The outcome of the shared and local stages when room counts settle it, none when only the
// simulation can tell: the runs in the order the simulation places them, shared ones first. A
// shared instance fails over, forced, to the best-scoring target that takes it and fails only when
// none does; a local one is placed, also forced, on the best-scoring target that takes it. Which
// target a copy takes never matters to decideRuns, so its reasoning holds over the whole sequence.
std::optional<bool> decideSequence(const Container<Node>& nl, const Node& self, const std::vector<Run>& runs,
                                   const std::vector<int64_t>& targets);

// A node's failovers, one after another in `cur`; false when one of them fails.
bool failOver(std::pair<Container<Node>, Container<Instance>>& cur, const std::vector<int64_t>& mirrored);

// The evacuation simulation; `scoreDependent` tells whether its answer came from a simulation
// whose choices depend on the whole cluster's score (two or more local instances). `counted`: the
// caller found that the room counts of the untouched cluster do not settle it, so they are not
// asked again (skipping them only means simulating, which is always exact).
// `replay`: the first shared moves (instance, target) as the search is known to make them on this
// very cluster, made without searching.
bool evacuate(const std::pair<Container<Node>, Container<Instance>>& cluster, const Node& node,
              bool* scoreDependent, bool counted = false,
              const std::vector<std::pair<int64_t, int64_t>>* replay = nullptr);

// The whole cluster's scorer, kept on each thread from one local stage to the next.
CarriedScorer& localScorer();

// The winner stored as tryAlloc's candidate stores it. The records of the placed instances are
// left as they were: tryAlloc without its N+1 test never reads the instances.
std::shared_ptr<const Node> place(Container<Node>& nl, int64_t t, const Instance& inst);

// Whether the forced placement of `b` after `a` on the node works. A forced placement checks only
// the numbers of the node (never its lists or tags), so a draft whose lists start afresh after
// `a` answers as the node does where no exclusion tags change its counts.
bool takesBoth(const Node& n, const Instance& a, const Instance& b);

// Whether the target takes the instance as an evacuation places it (policy, then forced): its room
// of one.
bool takesNow(RoomCache& cache, size_t cls, const std::shared_ptr<const Node>& p, const Instance& inst);

// Per tried target (positions `tried`, those that take `a`), whether the step after `a` places `b`
// when that target wins `a`: after `a` on the winner every other target is as it is now, so `b`
// finds a target unless every other target refuses it now and the winner refuses it after `a`.
// False, with nothing known, where a target is listed twice (it would count as another target for
// itself).
bool nextStepOutcomes(const Container<Node>& nl, const Instance& a, const Instance& b,
                      const std::vector<int64_t>& targets, const std::vector<size_t>& tried,
                      std::vector<char>& ok);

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
                    Container<Node>* after = nullptr);

// A node's primaries by how its evacuation moves them; false when one of them is unknown.
struct EvacuatedInstances {
  std::vector<int64_t> mirrored;
  std::vector<const Instance*> shared, local;
};

void addPrimary(EvacuatedInstances& out, int64_t i, const Instance& inst);

bool classifyPrimaries(const Container<Instance>& instances, const Node& node, EvacuatedInstances& out);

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
std::vector<int64_t> failoverReads(const Container<Instance>& instances, const std::vector<int64_t>& mirrored);

// The failovers of `mirrored` one after another on the states of the nodes they read alone, `reads`
// as failoverReads gives them; false when one of them fails. The same moves as failOver's on the
// whole cluster: a failover reads the instance's record and its two nodes and changes only those
// two, and each instance is failed over once, so every move reads its record as the cluster holds
// it. Repeated instances are left to the literal run (none). `states[k]`: the state reads[k] is
// left in, owned by `made`.
std::optional<bool> failOverReads(const Container<Node>& nodes, const Container<Instance>& instances,
                                  const std::vector<int64_t>& mirrored, const std::vector<int64_t>& reads,
                                  std::vector<Node*>& states, std::vector<Node>& made);

FailoverOutcome runFailovers(const Container<Node>& nodes, const Container<Instance>& instances,
                             const std::vector<int64_t>& mirrored, const std::vector<int64_t>& reads);

// What the proofs and counts after a node's failovers read of a state they leave: its rooms
// (the figures roomFor reads) and its migration tags, a tenth of the state it is taken of.
struct FailedOverNode {
  int64_t idx = -1;
  RoomFigures room;
  TagSet migTags, rmigTags;

  FailedOverNode() = default;
  FailedOverNode(int64_t i, const Node& n) : idx(i), room(n), migTags(n.migTags), rmigTags(n.rmigTags) {}
  friend bool operator==(const FailedOverNode&, const FailedOverNode&) = default;
};

// A FailoverOutcome as those readers see it: `after` in the same order, each state by what they
// read of it.
struct FailoverRooms {
  bool ok = true;
  std::vector<FailedOverNode> after;
  const FailedOverNode* stateOf(int64_t idx) const {
    for (const FailedOverNode& n : after)
      if (n.idx == idx) return &n;
    return nullptr;
  }
};

FailoverRooms roomsOf(const FailoverOutcome& fo);

// roomsOf(runFailovers(...)), without a shared copy of each state.
FailoverRooms runFailoverRooms(const Container<Node>& nodes, const Container<Instance>& instances,
                               const std::vector<int64_t>& mirrored, const std::vector<int64_t>& reads);

// Failover outcomes of node states, kept across clusters: the clusters that the checks of a run of
// placements see share most node states. A failover reads only the instance's record and the states
// of its primary and secondary node, so an entry answers exactly while the node state, its mirrored
// primaries' records and the states of the nodes those name are the very objects it was made from
// (all pinned, so an address is never another object's). Only a memo of a pure function.
// An entry keeps the outcome by what the proofs read of it (FailoverRooms); the very states the
// failovers leave only once a reader that builds the cluster after them has asked (states), as
// such readers are met in some runs only, and the states would be most of the memo.
class FailoverMemo {
 public:
  std::shared_ptr<const FailoverRooms> outcome(const Container<Node>& nodes, const Container<Instance>& instances,
                                               const Node& node, const std::vector<int64_t>& mirrored);
  // The outcome kept for these very inputs (whatever cluster holds them: a failover reads nothing
  // else), or taken from the one kept for the node's state where only secondaries differ, or null;
  // nothing is kept anew, so the node states of a cluster that lives for one candidate do not
  // crowd out those of the cluster it was made from.
  std::shared_ptr<const FailoverRooms> kept(const Container<Node>& nodes, const Container<Instance>& instances,
                                            const Node& node, const std::vector<int64_t>& mirrored) const;
  // The same with the very states the failovers leave, for the entry of the node's state only:
  // made and kept with it where it holds these inputs and has none yet; taken from its kept
  // states where only secondaries differ; null where it has no entry or none of these to derive
  // from.
  std::shared_ptr<const FailoverOutcome> states(const Container<Node>& nodes, const Container<Instance>& instances,
                                                const Node& node, const std::vector<int64_t>& mirrored);
  // For tests: how many entries it keeps, and how many of them keep the states.
  size_t size() const { return entries_.size(); }
  size_t withStates() const {
    size_t n = 0;
    for (const auto& kv : entries_) n += kv.second.states ? 1 : 0;
    return n;
  }
  void clear() {
    entries_.clear();
    sweepAt_ = minSweep;
  }

 private:
  // Each entry pins its node state and the states its failovers read, and the cluster asked
  // holds at most one live entry per node. A sweep keeps the live ones; the next comes once an
  // eighth of the cluster's nodes were added since (and at no fewer entries than minSweep): the
  // run of placements asks of the states its clusters hold, so the memo holds little more than
  // the live entries, and each sweep's pass over the kept ones is paid for by that many new
  // entries, each a run of failovers.
  static constexpr size_t minSweep = 64;
  static constexpr size_t sweepEveryNodes = 8;
  size_t sweepAt_ = minSweep;
  struct Entry {
    std::shared_ptr<const Node> pin;
    std::vector<std::shared_ptr<const Instance>> insts;
    std::vector<std::pair<int64_t, std::shared_ptr<const Node>>> reads;  // before the failovers
    std::shared_ptr<const FailoverRooms> out;
    std::shared_ptr<const FailoverOutcome> states;  // out's, where a reader asked for them
  };
  std::unordered_map<const Node*, Entry> entries_;
  // Keeps the entries of the states the cluster asked about holds under their own index; the
  // others are of states that the clusters asked about since have left behind, and are taken
  // afresh if asked again.
  void sweep(const Container<Node>& nodes);
  // The outcome for inputs that differ from the entry's only in the states of secondaries, taken
  // from its successful run, with the states too where the entry keeps them; no outcome where it
  // cannot be (see the definition).
  struct Derived {
    std::shared_ptr<const FailoverRooms> out;
    std::shared_ptr<const FailoverOutcome> states;
  };
  static Derived derived(const Entry& e, const Container<Node>& nodes, const Container<Instance>& instances,
                         const Node& node, const std::vector<int64_t>& mirrored, const std::vector<int64_t>& reads);
  // Whether the entry is of these inputs: the node's mirrored records and the nodes their
  // failovers read, compared by address (the entry pins what it names, so an equal address is the
  // same object), which are all a failover reads.
  static bool holds(const Entry& e, const Container<Node>& nodes, const Container<Instance>& instances,
                    const std::vector<int64_t>& mirrored, const std::vector<int64_t>& reads) {
    bool same = e.out && e.insts.size() == mirrored.size() && e.reads.size() == reads.size();
    for (size_t k = 0; same && k < mirrored.size(); ++k) same = e.insts[k].get() == instances.lookup(mirrored[k]);
    for (size_t k = 0; same && k < reads.size(); ++k)
      same = e.reads[k].first == reads[k] && e.reads[k].second.get() == nodes.lookup(reads[k]);
    return same;
  }
};

FailoverMemo& failoverMemo();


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

TakerCounts& takerCounts();


// The proof after the failovers `fo`, where countTakers(shared, cls, inst, cap) gives how many targets
// take one instance of the class `cls` (of `inst`), counting at most `cap`.
template <class CountTakers>
EvacuationProof proveWith(EvacuatedInstances& ev, const FailoverRooms& fo, int want, CountTakers&& countTakers);

// The proof after the failovers `fo`; `forEachTarget(f)` calls f with the key and the state of every
// other node of the group in the cluster before them, in ascending key order, until f returns false.
// `counted(cache, cls, cap)`, where it is not negative, is what the walk would count for a
// class that the node's migration tags do not filter.
template <class ForEachTarget, class Counted>
EvacuationProof proveAfter(EvacuatedInstances& ev, const FailoverRooms& fo, const Container<Node>& nodes,
                           const Node& node, int want, ForEachTarget&& forEachTarget, Counted&& counted) {
  const FailedOverNode* selfAfter = fo.stateOf(node.idx);
  const TagSet& selfTags = selfAfter ? selfAfter->migTags : nodes.at(node.idx).migTags;
  return proveWith(ev, fo, want, [&](bool shared, size_t cls, const Instance& inst, int64_t cap) {
    RoomCache& cache = shared ? sharedRoomCache() : roomCache();
    // Without tags of the node's, mayMigrate lets every target through.
    if (!shared || selfTags->empty())
      if (const int64_t n = counted(cache, cls, cap); n >= 0) return n;
    int64_t count = 0;
    forEachTarget([&](int64_t key, const std::shared_ptr<const Node>& before) {
      // The failovers changed only the nodes they read.
      if (const FailedOverNode* changed = fo.stateOf(key)) {
        if (shared && !mayMigrate(selfTags, changed->rmigTags)) return true;
        return !(cache.room(changed->room, cls, inst, 1) >= 1 && ++count >= cap);
      }
      if (shared && !mayMigrate(selfTags, before->rmigTags)) return true;
      // The room cache remembers the answer for node states that outlive this cluster.
      return !(cache.room(before, cls, inst, 1) >= 1 && ++count >= cap);
    });
    return count;
  });
}

template <class ForEachTarget>
EvacuationProof proveAfter(EvacuatedInstances& ev, const FailoverRooms& fo, const Container<Node>& nodes,
                           const Node& node, int want, ForEachTarget&& forEachTarget) {
  return proveAfter(ev, fo, nodes, node, want, forEachTarget,
                    [](RoomCache&, size_t, int64_t) { return int64_t{-1}; });
}

template <class CountTakers>
EvacuationProof proveWith(EvacuatedInstances& ev, const FailoverRooms& fo, int want, CountTakers&& countTakers) {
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
    return proveWith(ev, FailoverRooms{}, want, [&](bool shared, size_t cls, const Instance&, int64_t cap) {
      RoomCache& cache = shared ? sharedRoomCache() : roomCache();
      const int64_t n = counts.count(nodes, node.group, shared, cls) - (cache.takes(self, cls) ? 1 : 0);
      return std::min(n, cap);
    });
  }
  // Asked mostly of clusters that live for one candidate: their node states would only crowd out
  // the kept ones in the memo, which is only read, for a node whose failovers read what the
  // cluster it was made from held.
  std::shared_ptr<const FailoverRooms> kept;
  FailoverRooms made;
  if (!ev.mirrored.empty()) {
    kept = failoverMemo().kept(nodes, instances, node, ev.mirrored);
    if (!kept) made = runFailoverRooms(nodes, instances, ev.mirrored, failoverReads(instances, ev.mirrored));
  }
  const FailoverRooms& fo = kept ? *kept : made;
  // The container's own handles, which `nodes` holds for the whole call: no counts taken. The
  // buffer is the thread's own and only this frame uses it.
  thread_local std::vector<std::pair<int64_t, const std::shared_ptr<const Node>*>>& targets = perThread<std::vector<std::pair<int64_t, const std::shared_ptr<const Node>*>>>();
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

// Whether `now` holds `before`'s records, every one the same object under its index, and besides
// them just the records under `added` (indices `before` lacks). Both callers reuse what they read
// of records by index only, so how either tree is laid out does not matter; compared in place,
// with no tree built for the comparison.
bool grownBy(const Container<Instance>& before, const Container<Instance>& now, std::vector<int64_t> added);

bool takesPart(const AlgorithmOptions& opts, const Node& n);

// historyRange over the states the targets' cells hold, with no lookup.
std::optional<RoomRange> historyRange(std::span<const std::shared_ptr<const Node>* const> targets,
                                      const std::vector<Run>& runs, size_t j, const Node* self = nullptr);

}  // namespace corvel::mirdex::n1
