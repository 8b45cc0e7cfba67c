// What the balancing step's files share: the candidates of an instance, the blocks of targets with
// their floors and spans, the search of one instance, the memo a run of steps carries, and one
// step's search over its instances. Callers take the step through Cluster.hpp (tryBalance).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Corvel/Mirdex/Cluster.hpp"
#include "Corvel/Mirdex/Cluster/BlockTargets.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"

namespace corvel::mirdex::step {

// ---------------------------------------------------------------------------------------------
// Candidates (Candidates.cpp)

inline bool isOnline(const std::vector<int64_t>& online, int64_t idx) {
  return std::binary_search(online.begin(), online.end(), idx);
}

constexpr uint8_t kindBit(IMoveKind k) { return static_cast<uint8_t>(1u << static_cast<unsigned>(k)); }

// Selects every candidate: the failover and the moves to every online target.
struct AllTargets {
  bool failover() const { return true; }
  template <class V>
  void forEach(const std::vector<int64_t>& online, V&& visit) const {
    for (int64_t t : online) visit(t, everyMoveKind);
  }
};

// Whether the instance may fail over: its secondary is online and instance moves are allowed.
inline bool failoverAllowed(const AlgorithmOptions& opts, const std::vector<int64_t>& online, const Instance& inst) {
  return isOnline(online, inst.sNode) && opts.algInstanceMoves;
}

// The moves an instance may take to a target, in trial order, as possibleMoves gives them, held
// without the heap: a step asks for them once for every instance it searches, some twenty
// candidates each.
struct PossibleMoves {
  std::array<IMove, 4> moves{};
  size_t count = 0;
  const IMove* begin() const { return moves.data(); }
  const IMove* end() const { return moves.data() + count; }
  bool empty() const { return count == 0; }
};
PossibleMoves possibleMovesOf(MirrorType mt, bool failoverAllowed, bool instanceMoves, bool diskMoves,
                              bool restrictedMigration, bool primaryOffline, int64_t target);

// The kinds of the instance's moves to targets, in trial order: they do not depend on the target.
// `pri` is the instance's primary node as nodes.lookup finds it (null: absent).
inline PossibleMoves targetMovesOf(const AlgorithmOptions& opts, const Node* pri, const Instance& inst,
                                   bool failoverAllowed) {
  return possibleMovesOf(mirrorType(inst), failoverAllowed, opts.algInstanceMoves, opts.algDiskMoves,
                       opts.algRestrictedMigration, pri && pri->offline, 0);
}

inline PossibleMoves targetMoves(const AlgorithmOptions& opts, const Container<Node>& nodes, const Instance& inst,
                                 bool failoverAllowed) {
  return targetMovesOf(opts, nodes.lookup(inst.pNode), inst, failoverAllowed);
}

// forEachCandidate with the instance's primary node given as targetMovesOf takes it: a search
// has it at hand, and a walk down the container's tree costs about what its set-up does.
template <class F, class Targets = AllTargets>
void forEachCandidateFrom(const AlgorithmOptions& opts, const Node* pri, const std::vector<int64_t>& online,
                          const Instance& inst, F&& f, const Targets& targets = {}) {
  const bool allowed = failoverAllowed(opts, online, inst);
  if (mirrorType(inst) == MirrorType::MirrorInternal && allowed && targets.failover()) f(Failover());
  const PossibleMoves kinds = targetMovesOf(opts, pri, inst, allowed);
  if (kinds.empty()) return;
  targets.forEach(online, [&](int64_t t, uint8_t selected) {
    if (t == inst.pNode || t == inst.sNode) return;
    for (IMove m : kinds) {
      if (!(selected & kindBit(m.kind))) continue;
      m.node = t;
      f(m);
    }
  });
}

// Calls f(move) for every candidate move of the instance, in trial order, that `targets` selects:
// the failover when targets.failover() holds, and the moves of the kinds it selects to the targets
// it visits, which it visits in ascending order.
template <class F, class Targets = AllTargets>
void forEachCandidate(const AlgorithmOptions& opts, const Container<Node>& nodes, const std::vector<int64_t>& online,
                      const Instance& inst, F&& f, const Targets& targets = {}) {
  forEachCandidateFrom(opts, nodes.lookup(inst.pNode), online, inst, std::forward<F>(f), targets);
}

// The kinds of the instance's moves to targets that forEachCandidate gives, as bits by IMoveKind.
uint8_t targetMoveKinds(const AlgorithmOptions& opts, const Container<Node>& nodes, const std::vector<int64_t>& online,
                        const Instance& inst);

// The table after the move `r` of inst, whose cluster scores `score`.
Table movedTable(const Table& initial, const Instance& inst, IMove mv, MoveResult& r, double score);

std::pair<std::vector<int64_t>, std::vector<int64_t>> onlineOffline(const Container<Node>& nodes);

// Whether a step moves the instance, with `offline` the offline nodes, ascending.
bool isSelected(const AlgorithmOptions& opts, const Instance& i, const std::vector<int64_t>& offline);

std::vector<const Instance*> selectInstances(const AlgorithmOptions& opts, const Table& t,
                                             const std::vector<int64_t>& offline);

// The exact score on t of the move m of inst, NaN when it is none of the instance's candidates:
// any candidate's score is an upper bound of the step's best.
double candidateScore(const AlgorithmOptions& opts, const Table& t, const CVScorer& scorer,
                      const std::vector<int64_t>& online, const Instance& inst, IMove m);

// ---------------------------------------------------------------------------------------------
// Blocks of targets (Blocks.cpp)

// The online targets fall into blocks of a few targets of like values, each with its own floor (the
// failover counts with the first block), so that a step searches only the blocks that may hold a
// candidate below the best found. Small blocks make a searched block cheap (two targets: most
// searched blocks hold no candidate below the best); their floors cost memory per instance, hence
// the cap, which is lower for many instances. The count depends only on the online nodes and the
// count of instances a step moves, which a memo's steps mostly share (a step whose count differs
// searches its instances in full).
using BlockFloors = std::vector<double>;
// Per move kind (by IMoveKind), below each candidate of that kind an instance's block floors hold.
constexpr size_t moveKindCount = 6;
using KindFloors = std::array<double, moveKindCount>;
constexpr KindFloors noKindFloors() {
  KindFloors k{};
  for (double& x : k) x = std::numeric_limits<double>::infinity();
  return k;
}

// Carries every block floor with CVScorer::carryScore in place; returns the lowest.
double carryBlocks(const CVScorer::Floor& carried, BlockFloors& blocks);

// Where one of an instance's own nodes changed: per move kind, the state its candidates hold at
// that node (-1: not known, they go with all the others), and per state the lift and allowance of
// its candidates' carry ({-inf, +inf}: none).
struct OwnKinds {
  static constexpr size_t most = 4;
  std::array<int8_t, moveKindCount> stateOf{-1, -1, -1, -1, -1, -1};
  std::array<std::pair<double, double>, most> terms{};
};
// carryBlocks, then carries `kinds`, the instance's floors per move kind, as the blocks carry. With
// `own` (one of its own nodes changed), each candidate lies at or above its block's floor and its
// kind's, and moves as its state's do, so a block's floor is also the lowest over the kinds of the
// higher of the two, carried as its kind's state carries; the higher of that and carryBlocks' is
// as sound as either, and each kind's floor carries as its state does.
double carryBlocksByKind(const CVScorer::Floor& carried, const OwnKinds* own, KindFloors& kinds, BlockFloors& blocks);

// The carries of an instance's block floors over the visits that opened none of its blocks, taken
// together instead of block by block: most visits late in a long plan open none, and carrying
// every block at each of them cost more than measuring the few targets they search. The blocks
// then hold their floors as of the last visit that carried them, and each floor lowered since is
// held as gatheredHeld gives it.
struct GatheredCarry {
  double lift = 0.0, allowance = 0.0;  // the carries' lifts and allowances, summed
  double size = 0.0;                   // the sum of their |lift| + allowance
  double lowest = std::numeric_limits<double>::infinity();  // at or below every block held
  uint32_t carries = 0;
  // None gathered yet, over blocks whose lowest is `lowest`.
  static GatheredCarry from(double lowest) { return {0.0, 0.0, 0.0, lowest, 0}; }
};
// Adds a carry; false, adding nothing, where its lift or allowance is no finite number.
bool gatherCarry(const CVScorer::FloorHead& carried, GatheredCarry& g);
// At or below what carrying `held` by each carry gathered, in turn, with carryScore gives.
double gatheredScore(const GatheredCarry& g, double held);
// What to hold for a floor `floor` on the current cluster: gatheredScore of it lies at or below
// `floor` carried by every carry gathered from now on, as carryScore carries it.
double gatheredHeld(const GatheredCarry& g, double floor);
// Carries every block by the carries gathered, and gathers afresh.
void applyGathered(GatheredCarry& g, BlockFloors& blocks);
// The floors per move kind carried as carryBlocksByKind carries them for an instance whose own
// nodes did not change.
void carryKinds(const CVScorer::Floor& carried, KindFloors& kinds);

size_t blockCount(size_t online, size_t instances);

// The online nodes' positions (among them, by index) in the order the blocks take them in: by
// their loads and free resources, so that each block holds nodes of like values (see Blocks.cpp).
std::vector<uint32_t> blockOrderOf(const Container<Node>& nodes);

// One step's blocks: block b holds the targets at order[starts()[b], starts()[b + 1]), `order` a
// permutation of the online nodes' positions (blockOrderOf) that the memo keeps for its life (none:
// by position).
// A block is a set of targets, whatever the order: its floor and its spans bound each of them.
// Looked up by index where the indices are dense (as loaders number nodes): every candidate asks.
class TargetBlocks {
 public:
  TargetBlocks(const std::vector<int64_t>& online, size_t instances, const std::vector<uint32_t>* order = nullptr);
  size_t count() const { return count_; }
  size_t of(int64_t t) const {
    if (t >= 0 && static_cast<size_t>(t) < byIdx_.size()) return byIdx_[static_cast<size_t>(t)];
    return ofSparse(t);
  }
  // Where each block starts in members(), and its end.
  const std::vector<size_t>& starts() const { return starts_; }
  // The positions among the online nodes of each block's targets, block by block, ascending
  // within each; null where block b is the run of positions [starts()[b], starts()[b + 1]).
  const std::vector<uint32_t>* members() const { return ordered_ ? &members_ : nullptr; }
  // The targets of the blocks `search` and the positions `changed`, for searchInstance.
  BlockTargets select(const std::vector<size_t>& search, const std::vector<size_t>& changed, bool withFailover,
                      const std::vector<uint8_t>* searchKinds, const std::vector<uint8_t>* changedKinds = nullptr) const;

  // Takes, per block, the lowest and highest value its nodes hold in each metric, and whether
  // every node of it keeps its sums from falling when it takes an instance (see takerKeepsSums).
  // `byIdx`, where given, holds the nodes by index (Container::byIndex): it spares a walk down
  // the container's tree per node.
  void span(const Container<Node>& nodes, const std::vector<const Node*>* byIdx = nullptr);
  // The blocks' spans as a step took them, for the next step's.
  struct KeptSpans {
    std::vector<std::array<double, cvMetricCount>> lo, hi;
    std::vector<uint8_t> spanned;
  };
  // span(), from `kept` where it holds the spans of these blocks on a cluster from which only the
  // nodes `changed` differ (null: none kept): a block of none of them holds the same nodes, the
  // same values and so the same spans, and only the others are taken afresh. Keeps its spans in
  // `kept`. A move changes two or three nodes; every step took the spans of every node.
  void span(const Container<Node>& nodes, const std::vector<const Node*>* byIdx, KeptSpans& kept,
            const std::vector<int64_t>* changed);

  // Whether the block's spans hold: a block holding a node that may lose sums, whose loads may
  // fall, or that holds a value that is no number, and an empty block, have none.
  bool spanned(size_t b) const { return b < spanned_.size() && spanned_[b] && starts_[b] < starts_[b + 1]; }
  const double* lo(size_t b) const { return lo_[b].data(); }
  const double* hi(size_t b) const { return hi_[b].data(); }
  // The same over the spans of whole runs of blocks: level 0 holds the blocks, node i of level l
  // the blocks [i * spanFanout^l, (i + 1) * spanFanout^l), and the top level one node over all.
  // A bound above the best over a node passes all its blocks over at once.
  static constexpr size_t spanFanout = 4;
  struct SpanLevel {
    std::vector<std::array<double, cvMetricCount>> lo, hi;
    std::vector<uint8_t> spanned;
    // The spans of the nodes [spanFanout * g, spanFanout * (g + 1)) side by side, in lanes[g]
    // (lanes past the level's end hold zeros): a floor takes the children of a node at once.
    std::vector<CVScorer::SpanLanes> lanes;
  };
  static_assert(spanFanout == std::tuple_size_v<decltype(CVScorer::SpanLanes::lo)::value_type>,
                "a node's children fill the lanes");
  const std::vector<SpanLevel>& levels() const { return levels_; }

  // Whether adding an instance to the node (as primary or secondary) leaves each of its sum
  // metrics no lower: it fails the N+1 check only with its memory reserved as the check has it
  // (so that less free memory or more reserved keeps it failing), and its reserved share is at
  // most its reserved memory over its total, as an added secondary computes it.
  static bool takerKeepsSums(const Node& n) {
    return n.tMem > 0.0 && (!n.failN1 || unallocatedMem(n) <= n.rMem) && n.pRem <= static_cast<double>(n.rMem) / n.tMem;
  }
  // Whether every load pool of the node lies above zero, so that its loads over them only rise
  // with an instance whose loads are none below zero (see CVScorer::TargetTakes).
  static bool poolsAboveZero(const Node& n) {
    const DynUtil& p = n.utilPool;
    return p.cpuWeight > 0.0 && p.memWeight > 0.0 && p.dskWeight > 0.0 && p.netWeight > 0.0;
  }

 private:
  void spanBlocks(const Container<Node>& nodes, const std::vector<const Node*>* byIdx);
  void spanBlock(size_t b, const Container<Node>& nodes, const std::vector<const Node*>* byIdx);
  void joinLevels();
  static void laneLevel(SpanLevel& level);
  size_t ofSparse(int64_t t) const;

  const std::vector<int64_t>& online_;
  size_t count_;
  std::vector<size_t> starts_;
  bool ordered_ = false;              // members_ is no run of positions
  std::vector<uint32_t> members_;     // by block, ascending within each
  std::vector<uint16_t> atPosition_;  // per position among the online nodes, its block
  std::vector<uint16_t> byIdx_;
  std::vector<std::array<double, cvMetricCount>> lo_, hi_;
  std::vector<uint8_t> spanned_;
  std::vector<SpanLevel> levels_;
};

// ---------------------------------------------------------------------------------------------
// The search of one instance (Search.cpp)

// The best move of one instance as the literal search would find it, or none.
struct InstanceBest {
  bool found = false;
  double score = 0.0;
  IMove move;
};

// How one instance is searched: each candidate joins `floor`, and its estimate's lower end lowers
// its block's entry in `blocks`.
struct SearchScope {
  CVScorer::Floor* floor = nullptr;
  BlockFloors* blocks = nullptr;
  const TargetBlocks* targets = nullptr;            // required with `blocks`
  const std::vector<const Node*>* byIdx = nullptr;  // the cluster's nodes by index (Container::byIndex)
  double* lowest = nullptr;                         // required with `blocks`: lowered with them
  KindFloors* kinds = nullptr;                      // lowered per move kind, where given
};

// Scores the candidates of one instance that `targets` selects, on drafts where they can take its
// moves and on whole nodes otherwise.
InstanceBest searchInstance(const AlgorithmOptions& opts, const Table& t, const CVScorer& scorer,
                            const std::vector<int64_t>& online, const Instance& inst, std::atomic<double>& global,
                            SearchScope scope, const BlockTargets& targets);
InstanceBest searchInstance(const AlgorithmOptions& opts, const Table& t, const CVScorer& scorer,
                            const std::vector<int64_t>& online, const Instance& inst, std::atomic<double>& global,
                            SearchScope scope = {});

// ---------------------------------------------------------------------------------------------
// The memo a run of steps carries (Memo.cpp, OwnChange.cpp)

// What the floors from the targets' spans take from an instance and its own nodes alone (see
// StepSearch::spanBound): whether its moves take such a floor, which nodes they add it to, and, for
// drafts, its own nodes' values without it. A function of the record, the two nodes and the run's
// options and online nodes, which a memo's entry keeps for its life.
// Of the own nodes' values without the instance, only those that differ from the node's own are
// kept, in one allocation with the rest: taking an instance off a node leaves most of a
// secondary's values and some of a primary's as they were, and on dense nodes the sources, one per
// instance, each with room for two nodes, took more of the memo than anything else.
class SpanSource {
 public:
  struct Free {
    void operator()(SpanSource* s) const;
  };
  using Ptr = std::unique_ptr<SpanSource, Free>;

  std::shared_ptr<const Node> pri, sec;  // the nodes it was taken from, pinned: their addresses name them
  bool takes : 1 = false, drafts : 1 = false;
  bool alone : 1 = false, freesPri : 1 = false, freesSec : 1 = false;
  // Of the kinds that add it to an own node, those where the target takes it as secondary (the
  // primary's replaced secondary, a failover and replace) and those where it takes it as primary.
  bool priTargetSec : 1 = false, priTargetPri : 1 = false, secTargetSec : 1 = false, secTargetPri : 1 = false;
  bool loadsRise : 1 = false;  // none of its loads lies below zero (see CVScorer::TargetTakes)

 private:
  // Beside the flags, which leave room for them.
  uint8_t count_ = 0, kept_ = 0;
  std::array<uint32_t, 2> differs_{};  // per own node, bit m: its value of metric m is kept

 public:
  // For whole nodes, the tag counts their values name (drafts name the loaded nodes' counts).
  std::unique_ptr<std::array<TagCountMap<std::pair<std::string, std::string>>, 2>> counts;

  SpanSource() = default;
  SpanSource(SpanSource&&) = default;
  SpanSource& operator=(SpanSource&&) = delete;

  // The source with `head`'s fields and `count` own nodes' values without the instance, `own`,
  // each value kept only where its bits differ from those of the node's own, `nodes[k].vals`.
  static Ptr make(SpanSource&& head, const CVScorer::Scored* own, const CVScorer::BaseValues* nodes, size_t count);
  // How many own nodes' values it holds: 0 where its moves take no such floor.
  size_t ownCount() const { return count_; }
  // The own nodes' values without the instance into out[0, ownCount()), bit for bit those make()
  // was given, from the values kept and the nodes' own, `nodes[k]`, which must be those make()
  // was given (the pinned nodes', as the scorer holds them; drafts name their counts), and the
  // nodes' indices `idx`.
  void ownInto(const CVScorer::BaseValues* nodes, const int64_t* idx, CVScorer::Scored* out) const;
  // The values kept apart, for the cache's hints.
  const double* kept() const { return reinterpret_cast<const double*>(this + 1); }
  size_t keptCount() const { return kept_; }

 private:
#ifndef NDEBUG
  std::array<CVScorer::Scored, 2> whole_{};  // what make() was given, for the check in ownInto()
#endif
};
static_assert(sizeof(SpanSource) % alignof(double) == 0, "the values kept follow the source");
static_assert(cvMetricCount <= 32, "a source marks its values kept by metric in 32 bits");

// What a run of steps carries from one step to the next. Per instance, floors under the scores of
// its candidates, one per block of targets, as of the step that last searched it: while the
// instance and its nodes stay as they were, a later step carries them to its own cluster and
// searches only the blocks whose floor does not lie above the best score found so far, plus the
// moves to the targets that changed since. A step's result never depends on what the memo holds.
class StepMemo {
 public:
  // What a visit that passes over every block reads, most visits on dense nodes, comes first, up to
  // the floor's head: those few lines, not the floor's envelope or the nodes.
  struct Entry {
    const Instance* inst = nullptr;  // the record searched; another record means a fresh search
    // The step searched at: a memo starts afresh long before this runs out. The small fields
    // share lines with it: each entry's padding, on dense nodes, added up to a megabyte.
    uint32_t epoch = 0;
    bool searched = false;
    // The kinds of the instance's moves to targets, as bits by IMoveKind, where the floors from
    // the targets' spans take them (see StepSearch::boundBlocks).
    uint8_t spanKinds = 0;
    // While every block holds +inf and is floored by its spans in the same kinds, as nearly every
    // entry's is on dense nodes, `blocks` and `spanFloored` are left empty and these stand for
    // them: how many blocks (0: they are stored) and the kinds of each. Stored, they would take
    // most of the memo's memory.
    uint8_t packedKinds = 0;
    uint16_t packedBlocks = 0;
    // How many walks of the span tree went down it since the instance was last searched in full
    // (see StepSearch::measureSpanFloored).
    uint32_t descents = 0;
    // How many blocks hold measured candidates (some move kind not floored by their spans): with
    // none, every block holds +inf, and a step need not walk them.
    uint32_t unfloored = 0;
    // How many blocks have some move kind floored by their spans.
    uint32_t floored = 0;
    // While block 0 is floored by its spans, the failover's floor apart from it, carried with the
    // blocks (+inf: no failover, or it counts with block 0).
    double failover = std::numeric_limits<double>::infinity();
    // The floor of all candidates, its score the lowest of the blocks': its head, and its envelope
    // only while that holds some candidate's bounds. At rest, the envelope of an entry with no
    // block measured, which holds at most the failover's bounds, is packed (`envelope`, the head
    // in `head`); otherwise, and while a search or a carry reads it, the whole floor is boxed (the
    // box then holds the head too, and `head` is unused). Which of them holds it changes no bit of
    // the floor. On dense nodes about half the entries hold no candidate (no failover, every block
    // floored by its spans), and most others the failover's alone.
    const CVScorer::FloorHead& floorHead() const { return floorBox ? *floorBox : head; }
    CVScorer::FloorHead& floorHead() { return floorBox ? *floorBox : head; }
    // The whole floor, boxed first where it is its head alone or packed, for what reads or adds
    // to the envelope: a search, a carry that reads it. settleFloor() packs or unboxes it again.
    CVScorer::Floor& boxedFloor() {
      if (!floorBox) {
        floorBox = std::make_unique<CVScorer::Floor>();
        unboxedInto(*floorBox);
        envelope.reset();
      }
      return *floorBox;
    }
    // The whole floor without boxing it: the box, or `scratch` filled from the head and the
    // packed envelope.
    const CVScorer::Floor& wholeFloor(CVScorer::Floor& scratch) const {
      if (floorBox) return *floorBox;
      unboxedInto(scratch);
      return scratch;
    }
    // The floor held as its head and packed envelope (a fresh one where none) into `f`.
    void unboxedInto(CVScorer::Floor& f) const {
      f = CVScorer::withHead(head);
      if (envelope) CVScorer::unpackEnvelope(*envelope, f);
    }
    // Holds `f` as the floor: its head alone where its envelope is empty, packed where no block
    // is measured, boxed otherwise.
    void holdFloor(const CVScorer::Floor& f);
    void settleFloor() {
      if (floorBox) holdFloor(*floorBox);
    }
    // Set by carryFloor() when one of the instance's own nodes changed since.
    std::unique_ptr<CVScorer::OwnChange> own;
    std::unique_ptr<OwnKinds> ownKinds;  // with `own`
    // What the floors from the targets' spans take from the instance and its own nodes alone, kept
    // while those nodes stay (see StepSearch::spanBound).
    SpanSource::Ptr spanSource;
    BlockFloors blocks;
    GatheredCarry gathered;  // the carries `blocks` have yet to take
    // Per block, the move kinds (bits by IMoveKind) whose candidates there were passed over by the
    // floor from the spans of its targets' values (see StepSearch::boundBlocks): each step takes
    // that floor afresh, on its own cluster, and `blocks` holds the floor of the other kinds'
    // candidates (+inf for a block floored so in every kind). On dense nodes a block mostly comes
    // near the best in the kinds whose target takes the instance as primary alone.
    std::vector<uint8_t> spanFloored;
    bool holdsBlocks(size_t n) const {
      return packedBlocks != 0 ? packedBlocks == n : blocks.size() == n && spanFloored.size() == n;
    }
    double blockAt(size_t b) const { return packedBlocks != 0 ? std::numeric_limits<double>::infinity() : blocks[b]; }
    uint8_t flooredAt(size_t b) const { return packedBlocks != 0 ? packedKinds : spanFloored[b]; }
    // Whether block b is floored by its spans in every kind, and so holds +inf in `blocks`.
    bool allFloored(size_t b) const {
      const uint8_t k = flooredAt(b);
      return k != 0 && k == spanKinds;
    }
    // Stores the blocks of a packed entry, as they stand.
    void unpack();
    // Leaves the blocks unstored where every one holds +inf in the same kinds and the entry has
    // no block measured (so that a visit that searches nothing never reads them).
    void pack();
    CVScorer::FloorHead head;                   // while there is no box
    std::unique_ptr<CVScorer::Floor> floorBox;  // the floor, where its envelope is not empty
    std::unique_ptr<CVScorer::PackedEnvelope> envelope;  // or its envelope, packed
    // Per move kind, below each candidate of that kind in the blocks not floored by their spans,
    // carried with them (+inf: none measured). While every block is floored by its spans they
    // cover nothing and are not carried; a block measured then lowers them with its candidates.
    KindFloors kinds = noKindFloors();
    std::shared_ptr<const Node> pri, sec;  // the instance's nodes as searched
  };

  // Takes the step's table, with `offline` its offline nodes: notes the nodes changed since the
  // previous step, or starts afresh, and chooses the instances the step moves.
  void begin(const AlgorithmOptions& opts, const Table& t, const std::vector<int64_t>& offline);

  // The instances the step moves, in index order, and their entries.
  const std::vector<const Instance*>& selected() const { return selected_; }
  const std::vector<Entry*>& selectedEntries() const { return selectedEntries_; }

  const CVScorer& scorer() const { return *scorer_; }
  // The order of the online nodes the steps' blocks take (see TargetBlocks), chosen when the memo
  // starts afresh, which it does whenever the online nodes change: every entry's block floors are
  // of the blocks it makes, though the nodes' values drift from it as moves change them.
  const std::vector<uint32_t>& blockOrder() const { return blockOrder_; }
  size_t epoch() const { return epochs_.size() - 1; }
  // The blocks' spans the last spanning step kept (TargetBlocks::span), and the nodes changed
  // since, where that was the step before, of this order's blocks; null otherwise. Call
  // spansTaken() once this step's are kept.
  TargetBlocks::KeptSpans& keptSpans() { return keptSpans_; }
  const std::vector<int64_t>* changedSinceSpans() const {
    return spansAt_ == std::pair<uint64_t, size_t>{life_, epoch() - 1} && epoch() > 0 ? &changedAt_.back() : nullptr;
  }
  void spansTaken() { spansAt_ = {life_, epoch()}; }

  // The instance's entry, made fresh (no floor) when there is none.
  Entry& entry(const Instance& inst);
  // Carries the floor of a searched entry to this step's cluster, in place in e.floor, and puts in
  // `since` the targets changed after the entry's step, whose moves the floor no longer covers;
  // leaves e.floor unusable, with score -inf, when the instance must be searched in full. While
  // every block of the entry is floored by its spans, `since` is left empty: a visit then searches
  // no changed target apart from the blocks it searches whole. Where those targets are the nodes
  // changed in the last d steps alone, sinceBack()[d - 1], most entries' case, `since` is left
  // empty and `back` set to d (0 otherwise): a step maps those lists to targets once for all.
  void carryFloor(Entry& e, std::vector<int64_t>& since, uint32_t& back) const;
  const std::vector<std::vector<int64_t>>& sinceBack() const { return sinceBack_; }
  CVScorer::Floor carried(const Entry& e) const {
    CVScorer::Floor scratch;
    const CVScorer::Floor& f = e.wholeFloor(scratch);
    return e.own ? scorer_->carryOwn(f, epochs_[e.epoch], *e.own) : scorer_->carry(f, epochs_[e.epoch]);
  }
  // The instance's candidates as measured on this step's cluster: its floor `f`, with e.blocks as
  // the search left them and `lowest` the lowest of them. `nodesKept`: neither of the instance's
  // nodes changed since the entry's step, so the nodes it holds are still the cluster's.
  void searched(Entry& e, const CVScorer::Floor& f, double lowest, bool nodesKept);
  // The same with the entry's own floor, carried and searched in place.
  void searched(Entry& e, double lowest, bool nodesKept);

  // The moves of the instances whose best moves came closest to the last step's winner: they tend
  // to stay good, and their exact scores on the next step's cluster start its best score low.
  std::vector<std::pair<int64_t, IMove>> leads;

 private:
  bool sameOptions(const AlgorithmOptions& o) const {
    return o.algDiskMoves == opts_.algDiskMoves && o.algInstanceMoves == opts_.algInstanceMoves &&
           o.algRestrictedMigration == opts_.algRestrictedMigration &&
           o.algIgnoreSoftErrors == opts_.algIgnoreSoftErrors && o.algEvacMode == opts_.algEvacMode;
  }
  // The stages of begin().
  bool changedNodes(const AlgorithmOptions& opts, const Table& t, std::vector<int64_t>& changed) const;
  void dropStaleEntries(const Table& t, std::vector<std::pair<int64_t, const Instance*>>& stored, bool& diffed);
  void updateSelected(const AlgorithmOptions& opts, const std::vector<std::pair<int64_t, const Instance*>>& stored,
                      const std::vector<int64_t>& offline, bool entriesKept);
  void selectAfresh(const AlgorithmOptions& opts, const Table& t, const std::vector<int64_t>& offline);

  void carryPacked(Entry& e) const;
  // searched()'s marks, with the entry's floor held.
  void markSearched(Entry& e, double lowest, bool nodesKept);
  // The states the instance's candidates leave at its own node that changed (OwnChange.cpp).
  bool ownChange(Entry& e, bool pri, std::vector<int64_t>& since) const;

  AlgorithmOptions opts_;
  std::optional<CVScorer> scorer_;
  Container<Node> nodes_;  // keeps the previous step's nodes alive for the comparisons
  Container<Instance> instances_;
  std::vector<std::pair<int64_t, const Node*>> nodePtrs_;
  std::vector<CVScorer::BaseStats> epochs_;
  CVScorer::CarryBase carryBase_;  // the carry from the step before's base (epochs_ but the last)
  std::vector<std::vector<int64_t>> changedAt_;  // per step, the nodes changed since the step before
  // sinceBack_[d - 1]: the nodes changed in the last d steps, ascending, for each d while they are
  // few enough to search one by one (see floor()).
  std::vector<std::vector<int64_t>> sinceBack_;
  static constexpr size_t maxSince = 48;
  void takeSinceBack();
  // The entries by their instances' keys, in chunks that never move: an entry stays where it is
  // while the memo keeps it (selectedEntries_ points at them). Found by a slot per key where the
  // keys are dense, as loaders number instances, and by a map otherwise. A map's node per entry
  // cost some 40 bytes more than the entry, a tenth of the memo on dense nodes.
  class Entries {
   public:
    Entry* find(int64_t k);
    // The entry of key k, made fresh (as Entry{}) where there is none.
    Entry& operator[](int64_t k);
    void erase(int64_t k);
    void clear();
    bool empty() const { return live_ == 0; }
    // Erases each entry for which drop(key, entry) holds.
    template <class Drop>
    void eraseIf(Drop&& drop) {
      for (size_t k = 0; k < byKey_.size(); ++k)
        if (byKey_[k] != 0 && drop(static_cast<int64_t>(k), slot(byKey_[k] - 1))) erase(static_cast<int64_t>(k));
      std::vector<int64_t> gone;
      for (const auto& [k, at] : sparse_)
        if (drop(k, slot(at))) gone.push_back(k);
      for (int64_t k : gone) erase(k);
    }

   private:
    static constexpr size_t chunkSize = 256;
    // Whether key k takes a slot by key: one below the count of entries, give or take, so that
    // the slots stay few where the keys are sparse.
    bool dense(int64_t k) const {
      return k >= 0 && (static_cast<size_t>(k) < byKey_.size() || static_cast<size_t>(k) < 4 * live_ + 4096);
    }
    Entry& slot(size_t at) { return chunks_[at / chunkSize][at % chunkSize]; }
    std::vector<std::unique_ptr<Entry[]>> chunks_;
    size_t used_ = 0, live_ = 0;
    std::vector<uint32_t> free_;
    std::vector<uint32_t> byKey_;  // per dense key, its slot + 1 (0: none)
    std::unordered_map<int64_t, uint32_t> sparse_;
  };
  Entries entries_;
  std::vector<uint32_t> blockOrder_;
  uint64_t life_ = 0;  // counts the fresh starts: what was kept before one is of other blocks
  TargetBlocks::KeptSpans keptSpans_;
  std::pair<uint64_t, size_t> spansAt_{0, std::numeric_limits<size_t>::max()};  // (life, epoch)
  std::vector<const Instance*> selected_;
  std::vector<Entry*> selectedEntries_;
  bool selectedFor_ = false;  // selected_ was chosen for opts_, offline_ and instances_
  std::vector<int64_t> offline_;
};

// ---------------------------------------------------------------------------------------------
// One step's search over its instances (Floors.cpp, SpanBound.cpp, Visit.cpp)

// Whether every instance measures its span-floored blocks at its first walk down the span tree,
// whatever the tree's size (see StepSearch::descentsToMeasure); returns the previous setting.
// For tests, whose clusters are small.
bool setMeasureEveryDescent(bool on);

// Merges the blocks `more` (ascending) with their kinds into `search` and its `kinds`, a block in
// both with the kinds of both.
void mergeSearches(std::vector<size_t>& search, std::vector<uint8_t>& kinds, const std::vector<size_t>& more,
                   const std::vector<uint8_t>& moreKinds);

// With a seed other than 0, every step visits its instances in an order drawn from it, not by
// their floors: the order may change only the work done, never the step's result. Returns the
// previous seed. For tests.
uint64_t setShuffledVisits(uint64_t seed);

// How many visits lead a step's order, sorted by their floors and taken one at a time; the others
// go in runs of neighbours. An order and a share only, never the result. Returns the previous
// count. For tests, whose clusters have fewer instances than a step leads with.
size_t setLeadVisits(size_t count);

// The order a step visits its instances in: by the lowest of the carried block floors.
struct Visit {
  double lowest;
  size_t at;
};

// Puts the `led` lowest of `visits` by (lowest, at) first, in that order, and the others after
// them in the order they came in. Each `at` must be unique and below the count of visits; a NaN
// `lowest` counts as +inf.
void leadFirst(std::vector<Visit>& visits, size_t led);

// A carried block searched without some of its measured kinds, whose floor over their candidates,
// the lowest of those kinds' own floors, it takes again once searched.
struct PassedKinds {
  size_t block;
  double floor;
};

// The kinds of `measured` to search in a block of targets whose carried floor does not lie above
// `best`: those of the kinds that move to a target and whose floor over all the instance's blocks
// (`floors`, carried) lies above it are left out, and the lowest of their floors lowered into
// `passed` (see StepSearch::carriedBlocksToSearch).
uint8_t kindsNearBest(const KindFloors& floors, uint8_t measured, double best, double& passed);

// One balancing step's search over its instances: per instance, by its position in `insts`, its
// entry, whose floor is carried to this step in place (unusable: searched in full), and the targets
// changed since.
struct StepSearch {
  const AlgorithmOptions& opts;
  const Table& t;
  StepMemo& memo;
  const CVScorer& scorer;
  const std::vector<int64_t>& online;
  const std::vector<const Instance*>& insts;
  const std::vector<StepMemo::Entry*>& entries;
  std::vector<std::vector<int64_t>>& since;
  std::vector<InstanceBest>& results;
  // Per node index, its position among the online nodes (-1: offline), where the indices are
  // dense (as loaders number nodes); empty otherwise. The targets changed since an instance's
  // floors were taken are looked up there, each step, for every instance.
  std::vector<int32_t> onlineAt{};
  // Per instance, where its changed targets are those of sinceBack()[d - 1], d (see
  // StepMemo::carryFloor); 0 where they are its own list in `since`.
  std::vector<uint32_t> sinceBack{};
  // Per list of the memo's sinceBack(), its online nodes' positions among the online nodes and
  // their blocks, in the list's order.
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> sinceTargets{};

  // Fills onlineAt for `online` (ascending), or leaves it empty where the indices are sparse.
  void indexOnline();
  // Fills sinceTargets from the memo's lists, with onlineAt filled.
  void mapSinceBack(const TargetBlocks& targets);

  // The previous step's leads scored on this cluster, then the floors, on all threads: each floor
  // touches only its own entry. Lowers `global` to the leads' scores and returns the visits, the
  // instances with the lowest floors first, so that the best score found falls early and the
  // others are passed over; those without a floor lead.
  std::vector<Visit> carryFloors(unsigned threads, const TargetBlocks& targets, std::atomic<double>& global);

  // What the floors from the spans of the targets' values take once per instance (see
  // CVScorer::freedFloor): the statistics with its own nodes without it, and which of them its
  // moves add it to. Each move adds the instance to the target and, but for the own node it merely
  // leaves, to one own node in its state without the instance, or to one on the way (a primary
  // replaced: the secondary takes it as primary, leaves it and takes it as secondary, which keeps
  // every sum but the failing count).
  // A target that takes the instance as secondary keeps some of its values, which gives those
  // kinds terms of their own.
  struct SpanBound {
    // per kind of move: the target alone, or with the primary or the secondary, as primary or
    // secondary
    std::array<CVScorer::FreedTerms, 5> terms;
    size_t count = 0;
    // What the terms come from: the statistics with the own nodes freed, and the kinds in the
    // order of `terms`.
    CVScorer::Freed freed;
    std::array<CVScorer::FreedKind, CVScorer::maxFreedKinds> kinds;
    std::array<IMoveKind, CVScorer::maxFreedKinds> moveKinds{};  // the move kind each bounds
    size_t kindCount = 0;
    CVScorer::FreedTerms either;  // the last own node's terms for either way, while they are made
  };
  // The freed statistics and kinds into `out`; false when the instance's moves take no such
  // floor. Then, where the walk of the spans goes down, its terms from them.
  bool spanKinds(const Instance& inst, StepMemo::Entry& e, SpanBound& out) const;
  void spanTerms(SpanBound& sb) const;
  SpanSource::Ptr spanSource(const Instance& inst, const Node* p, const Node* s) const;
  bool takesSpanFloors(const Instance& inst, const Node* p, const Node* s, SpanSource& src) const;
  // The values the scorer holds of the instance's own nodes (the secondary's only where it has one).
  std::array<CVScorer::BaseValues, 2> ownValues(const Instance& inst, bool withSecondary) const;

  // The floor of the instance's moves to targets whose values lie in the spans [lo, hi] (-inf
  // without spans), from its kinds alone: no kind's floor is NaN, so it lies above a best just
  // where every kind's does.
  double spanFloor(const SpanBound& sb, bool spanned, const double* lo, const double* hi) const;
  // The kinds, as bits by IMoveKind, whose floor over the spans is not above `best` (every kind
  // without spans).
  uint8_t nearKinds(const SpanBound& sb, bool spanned, const double* lo, const double* hi, double best) const;

  // The blocks of targets the instance's moves must be searched in, into `search` (ascending),
  // and per block the move kinds to search there into `kinds`: those whose floor from the block's
  // spans is not above `best`, looked for run by run; false when the instance's moves take no such
  // floor. With `only`, the kinds each block holds there alone are looked at (and so searched or
  // not). The failover belongs to no block: the caller searches it. `descended`, when given, is
  // set when the floor over all the blocks did not pass them over, so that the walk went down.
  // `hopeless`, when given, gets the kinds whose floor over the spans of every block lies above
  // `best` (0 where the walk took none).
  bool boundBlocks(const Instance& inst, StepMemo::Entry& e, const TargetBlocks& targets, double best,
                   std::vector<size_t>& search, std::vector<uint8_t>& kinds,
                   const std::vector<uint8_t>* only = nullptr, bool* descended = nullptr,
                   uint8_t* hopeless = nullptr) const;

  // Searches the instance at `at` into results[at], every candidate or only the blocks its carried
  // floors leave (`search` and `changed`: the caller's buffers).
  void visit(size_t at, const TargetBlocks& targets, const std::vector<const Node*>* byIdx, std::atomic<double>& global,
             std::vector<size_t>& search, std::vector<size_t>& changed);

  // Every visit of `visits`, on up to `threads` threads.
  void visitAll(unsigned threads, const std::vector<Visit>& visits, const TargetBlocks& targets,
                const std::vector<const Node*>* byIdx, std::atomic<double>& global);

  static double lowestOf(const BlockFloors& blocks);

  // Asks the cache for what carryFloors (`visit`: visit) reads of the instance at `at`, some
  // instances ahead: on dense nodes the entries far outgrow the cache, and each step walks them all
  // twice. The entry itself first, what it points to once it is near (`near`). Only a hint:
  // nothing depends on it.
  void prefetch(size_t at, bool visit, bool near) const;

  // After a search of the blocks `search` (ascending) alone, in the move kinds `kinds`, marks the
  // other kinds as floored by their spans, with +inf in `blocks` where that is every kind, and
  // `lowest` the lowest of the blocks searched.
  static void markSpanFloored(const std::vector<size_t>& search, const std::vector<uint8_t>& kinds, StepMemo::Entry& e,
                              double& lowest);

  // The winner, folded in instance order (a later instance wins only with a strictly lower score),
  // or none; keeps the moves of the instances that came closest as the next step's leads.
  const InstanceBest* winner(const Instance*& winnerInst, double& bestScore);

 private:
  // boundBlocks' walk down the span tree from its top, in the kinds `open` there.
  void descendFrom(SpanBound& bound, const StepMemo::Entry& e, const TargetBlocks& targets, double best,
                   const std::vector<uint8_t>* only, uint8_t open, std::vector<size_t>& search,
                   std::vector<uint8_t>& kinds, bool* descended) const;
  // The stages of visit().
  void visitFull(size_t at, const TargetBlocks& targets, const std::vector<const Node*>* byIdx,
                 std::atomic<double>& global, std::vector<size_t>& search, std::vector<size_t>& changed);
  bool carriedBlocksToSearch(size_t at, const TargetBlocks& targets, double best, double& lowest,
                             std::vector<size_t>& search, std::vector<uint8_t>& kinds, bool& descended,
                             uint8_t& hopeless, std::vector<PassedKinds>& passed) const;
  static uint32_t descentsToMeasure(size_t online, size_t blocks);
  bool searchesMost(const Instance& inst, const std::vector<uint8_t>& kinds, size_t nBlocks) const;
  static void measureSpanFloored(const std::vector<uint8_t>& spanFloored, uint8_t measured, std::vector<size_t>& search,
                                 std::vector<uint8_t>& kinds);
  void searchedKinds(StepMemo::Entry& entry, const std::vector<size_t>& search, const std::vector<uint8_t>& kinds) const;
  void changedTargets(size_t at, const TargetBlocks& targets, bool anySpanFloored, std::vector<size_t>& changed,
                      std::vector<uint8_t>& kinds) const;
  double carryOrGather(StepMemo::Entry& entry, double best, bool& gathered) const;
  double searchGathered(size_t at, const TargetBlocks& targets, const std::vector<const Node*>* byIdx,
                        std::atomic<double>& global, const BlockTargets& selected, const std::vector<size_t>& changed,
                        bool failoverApart, bool withFailover, double& failover);
  // The position among the online nodes of the node `idx`, or -1 where it is offline or absent.
  int64_t onlinePosition(int64_t idx) const;
};

}  // namespace corvel::mirdex::step
