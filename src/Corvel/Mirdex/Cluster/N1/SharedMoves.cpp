#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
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
#include "Corvel/Mirdex/Cluster/EstimatePerturbation.hpp"
#include "Corvel/Mirdex/Cluster/Evacuate.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"
#include "Corvel/Mirdex/Cluster/PlacementKinds.hpp"
#include "Corvel/Mirdex/Cluster/RoomCache.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/WorkerPool.hpp"
#include "Corvel/Mirdex/Cluster/N1/CheckerParts.hpp"
#include "Corvel/Mirdex/Cluster/N1/NearestFloors.hpp"
#include "Corvel/Mirdex/Cluster/N1/OutcomesByRoom.hpp"
#include "Corvel/Utils/PerThread.hpp"

namespace corvel::mirdex {

using namespace n1;

namespace {

#ifndef NDEBUG
// Whether a test build moves the scorer's estimates within their errors.
bool perturbedEstimates() {
#if MIRDEX_PERTURB_ESTIMATES
  return perturb::mode() != perturb::Mode::Off;
#else
  return false;
#endif
}
#endif

std::atomic<size_t> nearKeptCap{std::numeric_limits<size_t>::max()};
std::atomic<size_t> keptFromTries{std::numeric_limits<size_t>::max()};
std::atomic<size_t> alikeSlotsCap{std::numeric_limits<size_t>::max()};

}  // namespace

void capNearKeptTargets(size_t members) {
  nearKeptCap.store(members, std::memory_order_relaxed);
}

void capAlikeMoveSlots(size_t slots) {
  alikeSlotsCap.store(std::bit_floor(std::max<size_t>(slots, 1)), std::memory_order_relaxed);
}

void keepSearchStepsTryingAtLeast(size_t tries) {
  keptFromTries.store(tries, std::memory_order_relaxed);
}

namespace n1 {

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

}  // namespace n1

// The search firstMoveAfter makes from one node's state: what its steps share (the runs still to
// place, the node's shared instances, the group's try tables and scorer, the moves made so far in
// the branch followed), under the names the checker's own functions give them.
struct GlobalN1Checker::MoveSearch {
  // A whole simulation scores every target of the group for each move, so a step with thousands
  // of targets within reach (nodes filled alike in a large group) still costs less searched here.
  static constexpr size_t maxSteps = 8, maxWithin = 4096, maxBranches = 8, maxFollowed = 2;
  // The place in the try table of a class tried for a changed node alone: none.
  static constexpr uint32_t noMembers = std::numeric_limits<uint32_t>::max();
  // In the order the simulation moves them, each with its place among the checker's primary
  // records where it is one of them.
  static constexpr uint32_t notPrimary = std::numeric_limits<uint32_t>::max();
  struct Reach {
    int32_t cls;
    uint32_t at;  // its members' place in the try table
    double lo, hi;
  };
  // Each target's move, and the outcome the counts give after it (asked when first needed).
  // `post` is the target's state after the move, made only where the scores or a deeper step read
  // it; `counted` is one of an instance of the same demand moved to the same state, which the
  // counts read alike (see alikeAfter).
  // `was` is not pinned, only pointed to where it is held: by the checker's states, which outlive
  // the search, or by the moves made so far, which the step and the deeper steps it follows leave
  // in place (follow swaps their list out and back, never changing an element). Asks of one
  // candidate on several threads read the same states, and a count taken on each target of each
  // step made their shared counts bounce between the threads' caches.
  struct Branch {
    uint32_t m;
    const std::shared_ptr<const Node>* was = nullptr;
    std::shared_ptr<const Node> post, counted;
    // The moves so far with this one, made only where read (see nextOf): most ways are settled
    // by an outcome of the counts kept for a way alike, and copying the moves for each of them
    // took the counts of the candidate's changed states, which every thread's asks share.
    std::vector<Changed> next;
    bool nextMade = false;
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
    std::vector<double> ruledLow;  // per try ruled out, the bound that ruled it out
    std::vector<Reach> tried;
    std::vector<RunsView::AfterBase> afterBase;
    OutcomesByRoom outcomes;
  };
  // The copies of kept runs, by the position of the node whose runs they copy, each with the runs
  // it copies (pinned, so an address names no other runs): a search leaves the records as they
  // were, so a copy is made once and only its lengths are set again. Nodes are searched in turn,
  // candidate after candidate and checker after checker.
  struct TailCopy {
    std::shared_ptr<const std::vector<Run>> of;
    std::vector<Run> runs;
  };
  using Owed = Rooms::GroupScorer::Owed;
  // What the first step makes of the node's state, its first shared record and its kept runs,
  // by the node's position: candidate after candidate an unchanged node starts from the very same
  // ones. The record copy, the state left and its values are pure functions of the state and the
  // record; the demand check of the record and the first run's. Each input is pinned, so an address
  // names no other while it is kept.
  struct FirstStep {
    std::shared_ptr<const Instance> inst;
    std::shared_ptr<const Node> self;
    std::shared_ptr<const Instance> record;
    std::shared_ptr<const Node> left;
    CVScorer::Scored leaves{};  // under the index the state was first asked for
    std::shared_ptr<const std::vector<Run>> runs;
    bool sameDemand = false;
    // The record's placement form under the try classes' generation `formGeneration`: a pure
    // function of the record (pinned by `inst`), kept from checker to checker, where each new
    // checker's table of its primaries' forms would take it again.
    uint64_t formGeneration = std::numeric_limits<uint64_t>::max();
    size_t form = 0;
  };

  // What a step found, kept for the same step of the same node (the same state, record and moves
  // before it) on a cluster that differs from the one it was taken on in a few nodes of the group:
  // each target's try there is a pure function of its state, so the targets whose state stayed keep
  // their tries. Those within reach are kept as they were tried; a floor bounds the exact scores of
  // all the others (those refusing the instance aside), carried to any base that differs only in
  // nodes none of them changes.
  // Members of one class are tried alike but for their key, so the try is kept once per class
  // and each member names it: a kept step may hold thousands of members of a few classes.
  struct KeptClass {
    CVScorer::Scored tried;           // under no member's key
    std::shared_ptr<const Node> pin;  // holds the instance map `tried` names
  };
  struct KeptTry {
    int64_t idx;  // the member's key, as it was tried
    uint32_t m;
    uint32_t cls;  // in the step's classes
  };
  struct KeptStep {
    int64_t key = -1;  // the node's
    std::shared_ptr<const Rooms::Pinned> base;
    std::vector<Changed> moved;  // the changes on top of `base`, as the step met them
    std::shared_ptr<const Node> self;
    std::shared_ptr<const Instance> record;
    std::vector<KeptClass> classes;
    std::vector<KeptTry> within;
    CVScorer::Floor floor;
    CVScorer::BaseStats then;
    size_t tried = 0;  // the classes the search tried
  };
  // The group's nodes whose states differ between two pinned clusters; none where their nodes
  // differ or too many states do. The last few pairs asked are kept.
  struct BaseDiff {
    std::shared_ptr<const Rooms::Pinned> from, to;
    bool known = false;
    std::vector<uint32_t> pos;
  };
  // A pin this thread made and the positions whose states differ from the thread's pin before it
  // (`many` where the keys differ, there was none, or more than maxDiffering states do). Kept steps
  // name pins of many checkers back, and comparing whole clusters for each of them costs a pass
  // over every node per kept step; the pins between two of them show where to look.
  struct PinStep {
    uint64_t serial = 0;
    bool many = true;
    std::vector<uint32_t> pos;
  };
  // Pins further back than this are compared in full.
  static constexpr size_t keptPinSteps = 256;
  // More nodes changed than this and the kept step is taken anew: each one is tried apart. A kept
  // step's cost grows with the nodes changed, a fresh one's with the classes it tries, so a step
  // stands on up to an eighth of those, at least minDiffering: on nodes of few classes a fresh
  // step costs little and 64 pays better. Nodes re-asked call after call while thousands of
  // others fill stand on 130 changed nodes on average, so a cap of 128 searched one kept step in
  // ten afresh; 256 spares most of those (512 no more).
  static constexpr size_t minDiffering = 64, maxDiffering = 256;
  static size_t differingLimit(size_t tried) { return std::clamp(tried / 8, minDiffering, maxDiffering); }
  // The members of the nearest classes out of reach that a kept step tries again with those within
  // (see capNearKeptTargets): with 24 the floor of the others fell within reach in one kept step
  // of ten on thousands of nodes, each then searched afresh.
  static constexpr size_t nearMembers = 48;
  // From this many ways on the winner's scores are taken in one batch.
  static constexpr size_t minBatch = 3;
  // A target state and a record, with the state the move of that record there makes (each pinned,
  // so an address names no other while kept), by the target state's address and the record's
  // demand: the nodes of a round of asks move records of many demands to the same targets, and a
  // slot by address alone held one demand, which the next ask's record mostly did not share.
  struct AlikeMove {
    std::shared_ptr<const Node> was;
    std::shared_ptr<const Instance> record;
    std::shared_ptr<const Node> post;
  };
  // The slots follow the taken states' table, which is sized by the nodes the thread asks: the
  // targets and demands a round of asks meets grow with the group, and 4,096 slots held two moves
  // in three of a 4,000-node group (one in six at 16 times that). A slot pins the two states of a
  // move the taken table holds or held, and there is one slot to two of its entries.
  static constexpr size_t leastAlikeSlots = size_t{1} << 12, takenPerAlikeSlot = 2;
  static size_t alikeSlotsFor(const TakenStates& taken) {
    const size_t fit = std::max(leastAlikeSlots, std::bit_floor(taken.maxEntries() / takenPerAlikeSlot));
    return std::min(fit, alikeSlotsCap.load(std::memory_order_relaxed));
  }

  // The thread's buffers, as no search starts inside another. `goneIn`: the nodes gone in a step
  // are those stamped with its number, read only before the step's branches are followed (a
  // deeper step stamps its own).
  struct Buffers {
    std::vector<Run> freshTail;
    std::vector<RunsView::Known> tailKnown;
    std::vector<TailCopy> tailCopies;
    std::vector<FirstStep> firstSteps;
    std::vector<const Instance*> shared;
    std::vector<uint32_t> sharedAt;
    std::array<Scratch, maxSteps> scratch;
    std::vector<uint64_t> goneIn;
    std::vector<std::array<std::unique_ptr<KeptStep>, maxSteps>> kept;  // by node position
    std::array<BaseDiff, 8> diffs;
    size_t nextDiff = 0;
    std::deque<PinStep> pinSteps;
    std::shared_ptr<const Rooms::Pinned> lastPin;
    size_t pinsSinceSweep = 0;
    std::vector<uint32_t> stalePos;
    std::unordered_map<const Rooms::Pinned*, bool> staleBases;
    std::vector<uint32_t> maybeDiffering;
    std::vector<uint32_t> differing;
    // The positions listed in `differing` are those stamped with differingStamp.
    std::vector<uint64_t> differingListed;
    uint64_t differingStamp = 0;
    std::vector<std::pair<double, double>> keptEstimates;
    std::vector<uint8_t> keptRuled;
    std::vector<CVScorer::Scored> keptTries;
    std::vector<uint32_t> keptTargets;
    std::vector<uint32_t> keptTryOf, keptClassTry;
    NearestFloors nearest;
    std::vector<AlikeMove> alikeMoves;
    std::vector<std::pair<double, uint32_t>> ruledTries;
    std::vector<uint32_t> envelopeOnly;
    std::vector<double> scores;
    std::vector<CVScorer::Scored> batch;
  };
  static Buffers& buffers() {
    thread_local Buffers& kept = perThread<Buffers>();
    return kept;
  }
  static inline thread_local uint64_t stepNumber = 0;
  static void forgetKept() {
    Buffers& b = buffers();
    b.kept.clear();
    b.kept.shrink_to_fit();
    for (BaseDiff& d : b.diffs) d = BaseDiff{};
  }

  static std::vector<Run>& tailOf(const GlobalN1Checker& c, size_t x, const std::vector<Run>& sequence,
                                  std::vector<Run>& fresh);
  static bool listShared(const GlobalN1Checker& c, size_t x, const std::pair<Container<Node>, Container<Instance>>& after,
                         const Node& now);
  static CVScorer* groupScorer(const GlobalN1Checker& c, size_t x, uint32_t g, const std::vector<Changed>& changed);

  const GlobalN1Checker& checker;
  const std::vector<int64_t>& keys_;
  const std::vector<std::shared_ptr<const Node>>& ptrs_;
  const std::vector<uint32_t>& groupOf_;
  const std::vector<const Instance*>& primaries_;
  size_t x;
  const Node& now;
  std::vector<std::pair<int64_t, int64_t>>* path;
  Rooms& r;
  // The runs still to place are those from `front` on, taken down and put back as the search goes;
  // the records stay where they are, so what was looked up for each holds for every step.
  std::vector<Run>& tail;
  size_t front = 0;
  uint32_t g;
  const std::vector<uint32_t>& group;
  TryClasses& tc;
  TakenStates& taken;
  CVScorer& scorer;
  // The moves made so far, on top of the candidate's changes, in the branch being followed; the
  // scorer holds them while it is followed and is given back the cluster before them after.
  std::vector<Changed> moved;
  // The node as the scorer holds it, which it is given back.
  std::shared_ptr<const Node> self;
  size_t branches = 0;
  bool broken = false;  // the scorer could not be given back a state: it is built afresh
  // The scorer's changes still owed: per node, the state the search holds there and the one the
  // scorer holds (both pinned). They are given to it at once when it is next read, and a move
  // taken back before any read cancels: replace makes the statistics afresh from the states it
  // holds, so any order of changes reaching one set of states leaves the same scorer. The last
  // search's give-back, owed to this candidate's cluster, is among them until the first read.
  std::vector<Owed>& owed;
  bool onPath = true;  // every move of the branch followed is the simulation's

  const Rooms::TryTable& withReps(Rooms::TryTable& t);
  const Rooms::TryTable& tableOf(size_t form);
  size_t formAt(size_t step);
  // Held by the search's moves or the checker's states: read it before either changes.
  const std::shared_ptr<const Node>& stateOf(size_t m) const;
  void owe(int64_t idx, const std::shared_ptr<const Node>& want, const std::shared_ptr<const Node>& was);
  bool settle();
  bool isGone(uint32_t m, uint64_t stamp) const { return buffers().goneIn[m] == stamp; }
  size_t triesOf(const Rooms::TryTable& table, Scratch& sc, uint64_t stamp);
  std::optional<bool> inReach(const Rooms::TryTable& table, Scratch& sc, size_t nt, const CVScorer::Scored& leaves,
                             const CVScorer::Prefix& leavesPart, uint64_t stamp);
  size_t winner(std::span<Branch> ways, const CVScorer::Scored& leaves, const std::shared_ptr<const Node>& left);
  const std::shared_ptr<const Node>& alikeAfter(const std::shared_ptr<const Node>& was,
                                                const std::shared_ptr<const Instance>& record);
  bool madePost(Branch& w, const std::shared_ptr<const Instance>& record);
  // The way's `next`: the moves so far but for those of its target, then its own move.
  std::vector<Changed>& nextOf(Branch& w);
  std::optional<bool> follow(Branch& w, bool chosen, size_t step, const Instance& inst,
                             const std::shared_ptr<const Node>& left);
  const FirstStep* firstStep(const Instance& inst);
  const std::shared_ptr<const Rooms::Pinned>& pinned();
  static void logPin(const std::shared_ptr<const Rooms::Pinned>& p);
  // Kept steps are dropped where they stand on a pin whose states differ from the newest one's in
  // more nodes than a kept step stands on, every sweepPins pins made: their pins and the states
  // those hold stay alive for nothing otherwise.
  static constexpr size_t sweepPins = 32;
  static void dropStale();
  static bool diffAlongPins(const Rooms::Pinned& from, const Rooms::Pinned& to, std::vector<uint32_t>& pos);
  static bool differingStates(const Rooms::Pinned& from, const Rooms::Pinned& to, std::vector<uint32_t>& pos);
  const BaseDiff* baseDiff(const std::shared_ptr<const Rooms::Pinned>& from);
  bool differingFrom(const KeptStep& k);
  // A new stamp for `differing`, the stamps sized for the checker's nodes.
  uint64_t listStamp() const {
    Buffers& b = buffers();
    if (b.differingListed.size() < keys_.size()) b.differingListed.resize(keys_.size(), 0);
    return ++b.differingStamp;
  }
  bool withinKept(const KeptStep& k, const std::shared_ptr<const Instance>& record, size_t form,
                  const CVScorer::Scored& leaves, const CVScorer::Prefix& leavesPart, Scratch& sc);
#ifndef NDEBUG
  bool eachEstimatedGives(const std::vector<CVScorer::Scored>& tries, const std::vector<uint32_t>& targets,
                          const CVScorer::Scored& leaves, const CVScorer::Prefix& leavesPart, double reach,
                          const std::vector<uint32_t>& within) const;
#endif
  void keep(size_t step, const std::shared_ptr<const Instance>& record, const Scratch& sc, size_t nt,
            const Rooms::TryTable& table, uint64_t stamp, const CVScorer::Scored& leaves,
            const CVScorer::Prefix& leavesPart);
  std::optional<bool> from(size_t step);
};

void GlobalN1Checker::forgetKeptSteps() { MoveSearch::forgetKept(); }

// Where the search takes the runs still to place from: the node's runs made afresh, or a copy of
// the kept ones with the lookups sequenceAfter keeps with them.
std::vector<Run>& GlobalN1Checker::MoveSearch::tailOf(const GlobalN1Checker& c, size_t x,
                                                      const std::vector<Run>& sequence, std::vector<Run>& fresh) {
  Rooms& r = *c.rooms_;
  std::vector<Run>* tailAt = &buffers().freshTail;
  if (&sequence == &fresh) {
    buffers().freshTail = std::move(fresh);
    buffers().tailKnown.assign(buffers().freshTail.size(), RunsView::Known{});
  } else {
    // The kept runs are the node's (sequenceAt), so the copy is of them exactly when it pins them.
    if (buffers().tailCopies.size() < c.keys_.size()) buffers().tailCopies.resize(c.keys_.size());
    TailCopy& copy = buffers().tailCopies[x];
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
    const auto* kept = r.sequenceKnown.size() == c.keys_.size() ? &r.sequenceKnown[x] : nullptr;
    if (kept && kept->first == r.sequences[x] && kept->second.size() == tail.size())
      buffers().tailKnown.assign(kept->second.begin(), kept->second.end());
    else
      buffers().tailKnown.assign(tail.size(), RunsView::Known{});
  }
  return *tailAt;
}

// The node's shared instances into `shared` and `sharedAt`; false where a record is unknown or a
// shared one names another node.
bool GlobalN1Checker::MoveSearch::listShared(const GlobalN1Checker& c, size_t x,
                                             const std::pair<Container<Node>, Container<Instance>>& after,
                                             const Node& now) {
  // Sized for every primary and cut to the shared ones after: no call per instance.
  buffers().shared.resize(now.pList.size());
  buffers().sharedAt.resize(now.pList.size());
  size_t sharedCount = 0;
  auto take = [&](PrimaryKind kind, const Instance* in, uint32_t at) {
    if (kind == PrimaryKind::Unknown || kind == PrimaryKind::ForeignShared) return false;
    if (kind == PrimaryKind::OwnShared) {
      buffers().shared[sharedCount] = in;
      buffers().sharedAt[sharedCount++] = at;
    }
    return true;
  };
  // The node in the state this checker holds has its primaries' records listed, and the changed
  // cluster holds those very records where the candidate's came under a new index (none replaced).
  // A record unknown here may be the candidate's: left to the simulation, as a failed lookup is.
  // Their kinds were taken with the records, so no record is read here.
  if (&now == c.ptrs_[x].get() && after.second.size() > c.instances_.size()) {
    for (uint32_t k = c.primaryFrom_[x]; k < c.primaryFrom_[x + 1]; ++k)
      if (!take(c.primaryKinds_[k], c.primaries_[k], k)) return false;
  } else {
    // A changed node keeps the records it held (the candidate's adds one): those met in the
    // checker's order are its primaries, so their forms are the ones kept for them.
    uint32_t k = c.primaryFrom_[x];
    for (int64_t i : now.pList) {
      const Instance* in = after.second.lookup(i);
      const uint32_t at = in && k < c.primaryFrom_[x + 1] && c.primaries_[k] == in ? k++ : notPrimary;
      if (!take(primaryKindOf(in, now.idx), in, at)) return false;
    }
  }
  buffers().shared.resize(sharedCount);
  buffers().sharedAt.resize(sharedCount);
  return true;
}

// The group's scorer after the candidate's changes; none where it cannot hold them.
CVScorer* GlobalN1Checker::MoveSearch::groupScorer(const GlobalN1Checker& c, size_t x, uint32_t g,
                                                   const std::vector<Changed>& changed) {
  Rooms& r = *c.rooms_;
  Rooms::GroupScorer& gs = r.scorers[g];
  if (!gs.scorer) {
    const int64_t gid = c.ptrs_[x]->group;
    gs.scorer.emplace(c.nodes_.filter([&](const Node& n) { return n.group == gid; }));
    // Every search's winner is scored in a batch whose sums of a column on a grid need that grid:
    // without one kept, each batch after a replace walked the column for it, as each replace gives
    // the column a new version. Kept grids follow replace and its give-backs without a walk, and
    // give the very sums the walks would (see sumsOnGrid).
    gs.scorer->keepGrids();
    gs.of = 0;
    gs.owed.clear();
  }
  if (gs.of != c.gen_) {
    // The last candidate's nodes given back and this one's taken in one replace, this one's state
    // where both change a node: replace makes the statistics afresh from the states it holds, so
    // it leaves what the two one after the other would, and refuses exactly where one of them would.
    // The last search's moves still owed go back with them: each owed node's wanted state is the
    // last candidate's, which the give-back of its changes then corrects, so the one replace
    // reaches the states the owed one and then this one would (the owed states were held, so they
    // never change an offline flag: refusals are this replace's alone).
    std::vector<CVScorer::Change> to = gs.backTo(c.keys_, c.ptrs_);
    std::vector<std::shared_ptr<const Node>> was = std::move(gs.applied);  // held until replaced
    const std::vector<Rooms::GroupScorer::Owed> paid = std::move(gs.owed);  // held until replaced
    gs.owed.clear();
    gs.appliedAt.clear();
    gs.applied.clear();
    for (const Changed& ch : changed)
      if (c.groupOf_[ch.pos] == g) {
        putChange(to, c.keys_[ch.pos], ch.after);
        gs.appliedAt.push_back(ch.pos);
        gs.applied.push_back(ch.afterPtr);
      }
    gs.usable = to.empty() || gs.scorer->replace(to.data(), to.size());
    if (!gs.usable) gs.scorer.reset();  // built afresh next time
    gs.of = c.gen_;
  }
  if (!gs.usable || !gs.scorer) return nullptr;
  return &*gs.scorer;
}

const GlobalN1Checker::Rooms::TryTable& GlobalN1Checker::MoveSearch::withReps(Rooms::TryTable& t) {
  if (!t.members) t.members = membersOf(t.cls, group);
  if (t.reps) return t;
  const Rooms::TryTable::Members& members = *t.members;
  auto reps = std::make_shared<Rooms::TryTable::Reps>();
  reps->tries.reserve(members.size());  // held for the table's life: no slack past a class
  reps->at.reserve(members.size());
  reps->cls.reserve(members.size());
  for (size_t k = 0; k < members.size(); ++k) {
    const int32_t c = members[k].first;
    if (c == TryClasses::refuses) continue;
    const TryClasses::Class& cl = tc.at(c);
    reps->tries.push_back(CVScorer::Scored{keys_[members[k].second.front()], cl.post, &*cl.took->instanceMap});
    reps->at.push_back(static_cast<uint32_t>(k));
    reps->cls.push_back(c);
  }
  t.reps = std::move(reps);
  return t;
}

const GlobalN1Checker::Rooms::TryTable& GlobalN1Checker::MoveSearch::tableOf(size_t form) {
  for (Rooms::TryTable& t : r.tryTables)
    if (t.form == form && t.group == g && t.generation == tc.generation()) return withReps(t);
  std::erase_if(r.tryTables, [&](const Rooms::TryTable& t) { return t.generation != tc.generation(); });
  Rooms::TryTable& t = r.tryTables.emplace_back(Rooms::TryTable{tc.generation(), form, g, {}, {}});
  for (size_t k = 0; k < group.size(); ++k) t.cls.push_back(tc.classOf(ptrs_[group[k]], form));
  return withReps(t);
}

// The placement form of shared instance `step`. A primary record of this checker is never
// changed while the checker lives, so its form is kept for as long as form numbers keep their
// meaning, as the try tables are.
size_t GlobalN1Checker::MoveSearch::formAt(size_t step) {
  const uint32_t k = buffers().sharedAt[step];
  if (k == notPrimary) return tc.formOf(*buffers().shared[step]);
  if (r.primaryForms.size() != primaries_.size())
    r.primaryForms.assign(primaries_.size(), {std::numeric_limits<uint64_t>::max(), 0});
  auto& [generation, form] = r.primaryForms[k];
  if (generation != tc.generation()) {
    form = tc.formOf(*buffers().shared[step]);
    generation = tc.generation();
  }
  return form;
}

const std::shared_ptr<const Node>& GlobalN1Checker::MoveSearch::stateOf(size_t m) const {
  for (const Changed& c : moved)
    if (c.pos == m) return c.afterPtr;
  return ptrs_[m];
}

void GlobalN1Checker::MoveSearch::owe(int64_t idx, const std::shared_ptr<const Node>& want,
                                      const std::shared_ptr<const Node>& was) {
  for (size_t k = 0; k < owed.size(); ++k)
    if (owed[k].idx == idx) {
      if (owed[k].held == want)
        owed.erase(owed.begin() + static_cast<std::ptrdiff_t>(k));
      else
        owed[k].want = want;
      return;
    }
  owed.push_back({idx, want, was});
}

bool GlobalN1Checker::MoveSearch::settle() {
  if (owed.empty()) return true;
  // One change per node owed (owe keeps one each). The branch followed owes its moves, at most two
  // nodes a step, but the moves after failovers owe every node of the group their failovers
  // changed, and the last search's give-back stays owed with them: on dense nodes those are more
  // than a branch's, so past a branch's share the list goes to the heap.
  InlineList<CVScorer::Change, 2 * maxSteps + 2> ch;
  for (const Owed& o : owed) ch.push_back({o.idx, o.want.get()});
  const bool ok = scorer.replace(ch.data(), ch.size());
  owed.clear();
  return ok;
}

// The classes to try, each once, in the order they are met; estimated together. Written by
// position into lists that only grow (growing fills what they gain): the first ones, as many as
// returned, are this step's.
size_t GlobalN1Checker::MoveSearch::triesOf(const Rooms::TryTable& table, Scratch& sc, uint64_t stamp) {
  const std::vector<std::pair<int32_t, uint32_t>>& come = sc.come;
  std::vector<CVScorer::Scored>& tries = sc.tries;
  std::vector<int32_t>& triedCls = sc.triedCls;
  std::vector<uint32_t>& triedAt = sc.triedAt;
  const Rooms::TryTable::Reps& reps = *table.reps;
  if (tries.size() < reps.tries.size() + come.size()) {
    tries.resize(reps.tries.size() + come.size());
    triedCls.resize(reps.tries.size() + come.size());
    triedAt.resize(reps.tries.size() + come.size());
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
  for (size_t k = 0; k < reps.tries.size(); ++k) {
    const std::vector<uint32_t>& members = (*table.members)[reps.at[k]].second;
    int64_t key = reps.tries[k].idx;
    if (isGone(members.front(), stamp)) {
      const auto stays =
          std::find_if(members.begin(), members.end(), [&](uint32_t m) { return !isGone(m, stamp); });
      if (stays == members.end()) continue;
      key = keys_[*stays];
    }
    tries[nt] = reps.tries[k];
    tries[nt].idx = key;
    triedAt[nt] = reps.at[k];
    triedCls[nt++] = reps.cls[k];
  }
  for (const auto& [c, m] : come)
    if (std::find(triedCls.begin(), triedCls.begin() + static_cast<std::ptrdiff_t>(nt), c) ==
        triedCls.begin() + static_cast<std::ptrdiff_t>(nt))
      tryClass(c, m);
  return nt;
}

// The targets within reach of the lowest score into `sc.within`: true when there are some (at
// most maxWithin), false when no target takes the instance, none where an estimate is unknown or
// too many are within reach.
std::optional<bool> GlobalN1Checker::MoveSearch::inReach(const Rooms::TryTable& table, Scratch& sc, size_t nt,
                                                         const CVScorer::Scored& leaves,
                                                         const CVScorer::Prefix& leavesPart, uint64_t stamp) {
  std::vector<std::pair<double, double>>& estimates = sc.estimates;
  if (estimates.size() < nt) {
    estimates.resize(nt);
    sc.ruled.resize(nt);
    sc.ruledLow.resize(nt);
  }
  // A class ruled out lies out of reach, with a finite estimate: skipping it changes neither the
  // reach nor the targets within it.
  scorer.estimateWithin(leaves, leavesPart, sc.tries.data(), nt, estimates.data(), sc.ruled.data(),
                        sc.ruledLow.data());
  std::vector<Reach>& tried = sc.tried;
  tried.clear();
  for (size_t k = 0; k < nt; ++k) {
    if (sc.ruled[k]) continue;
    const auto [e, err] = estimates[k];
    if (!std::isfinite(e) || !std::isfinite(err)) return std::nullopt;
    tried.push_back({sc.triedCls[k], sc.triedAt[k], e - err, e + err});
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
        if (!isGone(m, stamp)) within.push_back(m);
    for (const auto& [c, m] : sc.come)
      if (c == t.cls) within.push_back(m);
    if (within.size() > maxWithin) return std::nullopt;
  }
  return true;
}

// The simulation's choice: the lone target within reach (every other one scores above its upper
// bound), or the lowest exact score among them, the highest index of equal ones; those are the
// scores the simulation compares, bit for bit. Unknown (npos) where one is NaN, which changes how
// it chooses.
size_t GlobalN1Checker::MoveSearch::winner(std::span<Branch> ways, const CVScorer::Scored& leaves,
                                           const std::shared_ptr<const Node>& left) {
  if (ways.size() == 1) return 0;
  std::vector<double>& scores = buffers().scores;
  scores.resize(ways.size());
  // Several ways: the scorer takes the node's own change first, as the branch followed makes it
  // anyway (owed back), and scores the targets in one batch, whose running sums meet over targets
  // alike; each score is the changed cluster's, bit for bit, as exact() gives it. Where the flag of
  // the node's state changes, replace would refuse: exact() scores them one by one.
  if (ways.size() >= minBatch && left->offline == self->offline) {
    owe(now.idx, left, self);
    if (!settle()) {
      broken = true;
      return npos;
    }
    owe(now.idx, self, left);
    std::vector<CVScorer::Scored>& tries = buffers().batch;
    tries.resize(ways.size());
    for (size_t k = 0; k < ways.size(); ++k) tries[k] = CVScorer::scored(keys_[ways[k].m], *ways[k].post);
    scorer.exactBatchAlone(tries.data(), tries.size(), scores.data());
  } else {
    for (size_t k = 0; k < ways.size(); ++k) {
      // The node's own change as `leaves` already holds it: what exact() takes from the states.
      const std::array<CVScorer::Scored, 2> ch{leaves, CVScorer::scored(keys_[ways[k].m], *ways[k].post)};
      scores[k] = scorer.exact(ch.data(), ch.size());
    }
  }
  size_t win = npos;
  double best = 0.0;
  for (size_t k = 0; k < ways.size(); ++k) {
    const double score = scores[k];
    if (std::isnan(score)) return npos;
    if (win == npos || score < best || (score == best && keys_[ways[k].m] > keys_[ways[win].m])) {
      win = k;
      best = score;
    }
  }
  return win;
}

// The state counted for the move of `record` to `was`: that of an instance of the same demand moved
// there before, else the move's own. A forced failover takes the same memory, disk, spindles and
// tags for instances of the same demand and leaves every other figure as it was, so the two states
// differ in their instance lists alone, which neither the room counts nor the migration check
// read, and one is refused exactly where the other is. Kept across the asks of a candidate, whose
// nodes' first moves go to a few states, so their rooms are counted once, not once per record.
const std::shared_ptr<const Node>& GlobalN1Checker::MoveSearch::alikeAfter(
    const std::shared_ptr<const Node>& was, const std::shared_ptr<const Instance>& record) {
  std::vector<AlikeMove>& slots = buffers().alikeMoves;
  // Made anew when the taken table grows: any slot may hold any move (each is checked in full), so
  // the slots' number changes no state counted, only how often one is found.
  if (const size_t want = alikeSlotsFor(taken); slots.size() != want) slots.assign(want, AlikeMove{});
  // Records of one demand have the same memory, disk and processors, so they share a slot.
  const uint64_t demand = static_cast<uint64_t>(record->mem) * 0xc2b2ae3d27d4eb4full ^
                          static_cast<uint64_t>(record->dsk) * 0x165667b19e3779f9ull ^
                          static_cast<uint64_t>(record->vcpus);
  const uint64_t at = ((reinterpret_cast<uintptr_t>(was.get()) >> 4) + demand) * 0x9e3779b97f4a7c15ull;
  const int bits = std::countr_zero(slots.size());
  AlikeMove& a = slots[bits == 0 ? 0 : static_cast<size_t>(at >> (64 - bits))];
  if (a.was == was && a.post && (a.record == record || sameDemand(*a.record, *record))) return a.post;
  std::shared_ptr<const Node> post = taken.after(was, record);
  if (!post) {
    static const std::shared_ptr<const Node> none;
    return none;
  }
  a = {was, record, std::move(post)};
  return a.post;
}

// The move's own state for the branch, where the scores or a deeper step read it.
bool GlobalN1Checker::MoveSearch::madePost(Branch& w, const std::shared_ptr<const Instance>& record) {
  if (!w.post) w.post = taken.after(*w.was, record);
  return w.post != nullptr;
}

std::vector<GlobalN1Checker::Changed>& GlobalN1Checker::MoveSearch::nextOf(Branch& w) {
  if (w.nextMade) return w.next;
  w.nextMade = true;
  for (const Changed& c : moved)
    if (c.pos != w.m) w.next.push_back(c);
  w.next.push_back({w.m, w.counted, w.counted.get()});
  return w.next;
}

// The branch where the move goes to this target, as the simulation would make it; `chosen`: the
// simulation's own move.
std::optional<bool> GlobalN1Checker::MoveSearch::follow(Branch& w, bool chosen, size_t step, const Instance& inst,
                                                        const std::shared_ptr<const Node>& left) {
  // The scorer holds every node of the group, these two among them, each in a state of its
  // own online flag: replace would refuse the move exactly where a state changes that flag.
  if (left->offline != self->offline || w.post->offline != (*w.was)->offline) return std::nullopt;
  // The deeper steps read the moved cluster itself: the move's own state, not the alike one.
  nextOf(w).back() = {w.m, w.post, w.post.get()};
  owe(now.idx, left, self);
  owe(keys_[w.m], w.post, *w.was);
  // Only along moves that were all the simulation's is the cluster reached its own.
  const bool stays = chosen && onPath;
  if (path && stays && path->size() == step) path->emplace_back(inst.idx, keys_[w.m]);
  std::swap(moved, w.next);
  std::shared_ptr<const Node> before = self;
  self = left;
  const bool wasOnPath = onPath;
  onPath = stays;
  std::optional<bool> rest = from(step + 1);
  onPath = wasOnPath;
  self = before;
  std::swap(moved, w.next);
  if (broken) return std::nullopt;
  owe(now.idx, self, left);
  owe(keys_[w.m], *w.was, w.post);
  return rest;
}

// The first step's kept parts for the node, made where none are kept for these very inputs; none
// where the runs are not the kept ones the copy pins or the record is not the checker's own.
const GlobalN1Checker::MoveSearch::FirstStep* GlobalN1Checker::MoveSearch::firstStep(const Instance& inst) {
  if (front != 0 || tail.empty() || x >= buffers().tailCopies.size() || &tail != &buffers().tailCopies[x].runs) return nullptr;
  if (buffers().firstSteps.size() < keys_.size()) buffers().firstSteps.resize(keys_.size());
  FirstStep& f = buffers().firstSteps[x];
  const std::shared_ptr<const std::vector<Run>>& runs = buffers().tailCopies[x].of;
  if (!runs) return nullptr;
  if (!f.left || f.inst.get() != &inst) {
    f = FirstStep{};
    std::shared_ptr<const Instance> pin = checker.instances_.lookupPtr(inst.idx);
    if (pin.get() != &inst) return nullptr;
    f.inst = std::move(pin);
  }
  if (f.self != self) {
    f.record = recordCopies().of(inst);
    f.left = leftStates().without(self, f.record);
    if (!f.left) {
      f = FirstStep{};
      return nullptr;
    }
    f.self = self;
    f.leaves = CVScorer::scored(now.idx, *f.left);
  }
  // The kept runs are the unchanged node's, whose first run starts with a copy of this very record,
  // so the check reads the record alone; taken again for new runs all the same, so that the memo
  // rests on its inputs and not on that.
  if (f.runs != runs) {
    f.runs = runs;
    f.sameDemand = sameDemand(inst, tail.front().inst);
  }
  return &f;
}

const std::shared_ptr<const GlobalN1Checker::Rooms::Pinned>& GlobalN1Checker::MoveSearch::pinned() {
  static std::atomic<uint64_t> serials{0};
  if (!r.pinned) {
    const std::shared_ptr<const Rooms::Pinned>& last = buffers().lastPin;
    std::shared_ptr<const std::vector<int64_t>> keys =
        last && *last->keys == keys_ ? last->keys : std::make_shared<const std::vector<int64_t>>(keys_);
    r.pinned = std::make_shared<const Rooms::Pinned>(Rooms::Pinned{std::move(keys), ptrs_, ++serials});
    logPin(r.pinned);
  }
  return r.pinned;
}

void GlobalN1Checker::MoveSearch::logPin(const std::shared_ptr<const Rooms::Pinned>& p) {
  Buffers& b = buffers();
  PinStep step{p->serial, true, {}};
  if (b.lastPin) step.many = !differingStates(*b.lastPin, *p, step.pos);
  b.pinSteps.push_back(std::move(step));
  if (b.pinSteps.size() > keptPinSteps) b.pinSteps.pop_front();
  b.lastPin = p;
  ++b.pinsSinceSweep;
}

// A step kept on a pin that differs from the newest in more than maxDiffering nodes is never read
// again but where those nodes went back to the very states the pin holds: baseDiff finds it
// unknown against the newest pin, and the pins after it differ from it in those nodes too.
// Dropping a kept step only means searching that step afresh, which is always exact.
void GlobalN1Checker::MoveSearch::dropStale() {
  Buffers& b = buffers();
  if (b.pinsSinceSweep < sweepPins || !b.lastPin) return;
  b.pinsSinceSweep = 0;
  const Rooms::Pinned& now = *b.lastPin;
  b.staleBases.clear();
  for (auto& steps : b.kept)
    for (std::unique_ptr<KeptStep>& k : steps) {
      if (!k || !k->base || k->base.get() == &now) continue;
      auto [at, added] = b.staleBases.try_emplace(k->base.get(), false);
      if (added) {
        std::vector<uint32_t>& pos = b.stalePos;
        const bool known = diffAlongPins(*k->base, now, pos) ? pos.size() <= maxDiffering
                                                             : differingStates(*k->base, now, pos);
        at->second = !known;
      }
      if (at->second) k.reset();
    }
}

// The positions whose states differ between two pins into `pos`, in order, as a pass over every
// node finds them: a state the pins between them never changed is the same in both. False where
// the pins between them are not all known here or change the keys or too many states.
bool GlobalN1Checker::MoveSearch::diffAlongPins(const Rooms::Pinned& from, const Rooms::Pinned& to,
                                                std::vector<uint32_t>& pos) {
  Buffers& b = buffers();
  const auto bySerial = [](const PinStep& s, uint64_t v) { return s.serial < v; };
  const auto f = std::lower_bound(b.pinSteps.begin(), b.pinSteps.end(), from.serial, bySerial);
  const auto t = std::lower_bound(f, b.pinSteps.end(), to.serial, bySerial);
  if (f == b.pinSteps.end() || f->serial != from.serial || t == b.pinSteps.end() || t->serial != to.serial) return false;
  std::vector<uint32_t>& maybe = b.maybeDiffering;
  maybe.clear();
  for (auto s = f + 1; s <= t; ++s) {
    if (s->many) return false;
    maybe.insert(maybe.end(), s->pos.begin(), s->pos.end());
    if (maybe.size() > 4 * maxDiffering) return false;
  }
  std::sort(maybe.begin(), maybe.end());
  maybe.erase(std::unique(maybe.begin(), maybe.end()), maybe.end());
  pos.clear();
  for (uint32_t m : maybe)
    if (from.ptrs[m] != to.ptrs[m]) pos.push_back(m);
  return true;
}

const GlobalN1Checker::MoveSearch::BaseDiff* GlobalN1Checker::MoveSearch::baseDiff(
    const std::shared_ptr<const Rooms::Pinned>& from) {
  const std::shared_ptr<const Rooms::Pinned>& to = pinned();
  Buffers& b = buffers();
  for (const BaseDiff& d : b.diffs)
    if (d.from == from && d.to == to) return d.known ? &d : nullptr;
  BaseDiff& d = b.diffs[b.nextDiff];
  b.nextDiff = (b.nextDiff + 1) % b.diffs.size();
  d.from = from;
  d.to = to;
  d.pos.clear();
  if (diffAlongPins(*from, *to, d.pos)) {
    d.known = d.pos.size() <= maxDiffering;
    return d.known ? &d : nullptr;
  }
  d.known = differingStates(*from, *to, d.pos);
  return d.known ? &d : nullptr;
}

// The positions whose states differ between two pins into `pos`, by a pass over every node; false
// where the keys differ or more than maxDiffering states do.
bool GlobalN1Checker::MoveSearch::differingStates(const Rooms::Pinned& from, const Rooms::Pinned& to,
                                                  std::vector<uint32_t>& pos) {
  pos.clear();
  if (from.keys != to.keys && *from.keys != *to.keys) return false;
  for (size_t m = 0; m < to.ptrs.size(); ++m)
    if (from.ptrs[m] != to.ptrs[m]) {
      pos.push_back(static_cast<uint32_t>(m));
      if (pos.size() > maxDiffering) return false;
    }
  return true;
}

// The members of the group but the node whose states differ between the kept step's cluster and
// this one into `differing`; false where they are too many, a state is not known there, a node
// joined or left a group, or one is online in one and offline in the other (the scorers then hold
// other nodes or count them apart).
bool GlobalN1Checker::MoveSearch::differingFrom(const KeptStep& k) {
  std::vector<uint32_t>& out = buffers().differing;
  out.clear();
  const BaseDiff* d = k.base == pinned() ? nullptr : baseDiff(k.base);
  if (k.base != pinned() && !d) return false;
  bool ok = true;
  // The states compared in place (both lists hold them for the whole call), and each position
  // listed once by its stamp: a kept step may stand on over a hundred changed nodes.
  auto stateIn = [](const std::vector<Changed>& changes, const std::shared_ptr<const Node>& otherwise, size_t m) {
    for (const Changed& c : changes)
      if (c.pos == m) return c.afterPtr.get();
    return otherwise.get();
  };
  const uint64_t stamp = listStamp();
  std::vector<uint64_t>& listed = buffers().differingListed;
  auto consider = [&](size_t m) {
    if (m == x || listed[m] == stamp) return;
    const Node* was = stateIn(k.moved, k.base->ptrs[m], m);
    const Node* is = stateIn(moved, ptrs_[m], m);
    if (was == is) return;
    if (!was || !is || was->group != is->group) {
      ok = false;
      return;
    }
    if (groupOf_[m] != g) return;
    if (was->offline != is->offline) ok = false;
    listed[m] = stamp;
    out.push_back(static_cast<uint32_t>(m));
  };
  if (d)
    for (uint32_t m : d->pos) consider(m);
  for (const Changed& c : k.moved) consider(c.pos);
  for (const Changed& c : moved) consider(c.pos);
  return ok && out.size() <= differingLimit(k.tried);
}

// The targets within reach of the lowest exact score into `sc.within` from the kept step, where it
// shows them: the kept targets within reach whose states stayed and every target whose state
// changed are tried afresh, and the floor of all the others, carried to this cluster, lies above the
// lowest upper end of those tries. Then every other target scores above the lowest exact score, so
// the simulation's choice is among those tried, and among them within reach of the lowest, as the
// whole search would find it; the tries kept are the very tries of the same states, as the class of
// a state does not depend on the cluster. False where the kept step does not show it.
bool GlobalN1Checker::MoveSearch::withinKept(const KeptStep& k, const std::shared_ptr<const Instance>& record,
                                             size_t form, const CVScorer::Scored& leaves,
                                             const CVScorer::Prefix& leavesPart, Scratch& sc) {
  if (k.key != keys_[x] || k.self != self || k.record != record || !k.floor.usable) return false;
  if (!differingFrom(k)) return false;
  const std::vector<uint32_t>& differing = buffers().differing;
  // The tries estimated in one batch (each as estimate() gives it alone, bit for bit), a kept
  // class's once, by its first member whose state stayed, as the whole search tries a class by one
  // member: its members estimate alike (see TryClasses). A kept try's instance map is pinned by the
  // kept step, a changed target's by its class. Each target names its try.
  std::vector<CVScorer::Scored>& tries = buffers().keptTries;
  std::vector<uint32_t>& targets = buffers().keptTargets;
  std::vector<uint32_t>& tryOf = buffers().keptTryOf;
  std::vector<uint32_t>& classTry = buffers().keptClassTry;
  tries.clear();
  targets.clear();
  tryOf.clear();
  classTry.assign(k.classes.size(), noMembers);
  const std::vector<uint64_t>& listed = buffers().differingListed;
  const uint64_t stamp = buffers().differingStamp;
  for (const KeptTry& t : k.within)
    if (listed[t.m] != stamp) {
      if (classTry[t.cls] == noMembers) {
        classTry[t.cls] = static_cast<uint32_t>(tries.size());
        tries.push_back(k.classes[t.cls].tried);
        tries.back().idx = t.idx;
      }
      targets.push_back(t.m);
      tryOf.push_back(classTry[t.cls]);
    }
  for (uint32_t m : differing) {
    const int32_t c = tc.classOf(stateOf(m), form);
    if (c == TryClasses::refuses) continue;
    const TryClasses::Class& cl = tc.at(c);
    tryOf.push_back(static_cast<uint32_t>(tries.size()));
    tries.push_back(CVScorer::Scored{keys_[m], cl.post, &*cl.took->instanceMap});
    targets.push_back(m);
  }
  if (tries.empty()) return false;
  std::vector<std::pair<double, double>>& est = buffers().keptEstimates;
  std::vector<uint8_t>& ruled = buffers().keptRuled;
  est.resize(tries.size());
  ruled.resize(tries.size());
  // A try ruled out has a finite estimate whose lower end lies above the lowest upper end of them
  // all, so it neither sets the reach nor lies within it: the reach and the targets within are
  // those of estimating every try, for less where most tries lie far above the lowest.
  scorer.estimateWithin(leaves, leavesPart, tries.data(), tries.size(), est.data(), ruled.data());
  double reach = std::numeric_limits<double>::infinity();
  for (size_t j = 0; j < tries.size(); ++j) {
    if (ruled[j]) continue;
    const auto [e, err] = est[j];
    if (!std::isfinite(e) || !std::isfinite(err)) return false;
    reach = std::min(reach, e + err);
  }
  const CVScorer::Floor carried = scorer.carry(k.floor, k.then);
  if (!carried.usable || !(carried.score > reach)) return false;
  sc.within.clear();
  for (size_t i = 0; i < targets.size(); ++i) {
    const uint32_t j = tryOf[i];
    if (!ruled[j] && est[j].first - est[j].second <= reach) sc.within.push_back(targets[i]);
  }
#ifndef NDEBUG
  if (!perturbedEstimates()) {
    std::vector<CVScorer::Scored> each;  // each target's own try, under its own key
    for (size_t i = 0; i < targets.size(); ++i) {
      each.push_back(tries[tryOf[i]]);
      each.back().idx = keys_[targets[i]];
    }
    assert(eachEstimatedGives(each, targets, leaves, leavesPart, reach, sc.within));
  }
#endif
  return true;
}

#ifndef NDEBUG
// Whether estimating every try, none ruled out, gives the same reach, bit for bit, and the same
// targets within it, in the same order.
bool GlobalN1Checker::MoveSearch::eachEstimatedGives(const std::vector<CVScorer::Scored>& tries,
                                                     const std::vector<uint32_t>& targets,
                                                     const CVScorer::Scored& leaves,
                                                     const CVScorer::Prefix& leavesPart, double reach,
                                                     const std::vector<uint32_t>& within) const {
  std::vector<std::pair<double, double>> each(tries.size());
  scorer.estimateEach(leaves, leavesPart, tries.data(), tries.size(), each.data());
  double all = std::numeric_limits<double>::infinity();
  for (const auto& [e, err] : each) {
    if (!std::isfinite(e) || !std::isfinite(err)) return false;
    all = std::min(all, e + err);
  }
  std::vector<uint32_t> in;
  for (size_t j = 0; j < tries.size(); ++j)
    if (each[j].first - each[j].second <= all) in.push_back(targets[j]);
  return std::bit_cast<uint64_t>(all) == std::bit_cast<uint64_t>(reach) && in == within;
}
#endif

// Keeps what the whole search of this step found (`sc` after inReach found targets within reach),
// on the cluster the scorer now holds. The nearest classes out of reach are kept with those within
// it, as many as their members fit in `nearMembers`, so that the floor of the others lies clear
// of the lowest score and stays above it while a few nodes change.
void GlobalN1Checker::MoveSearch::keep(size_t step, const std::shared_ptr<const Instance>& record, const Scratch& sc,
                                       size_t nt, const Rooms::TryTable& table, uint64_t stamp,
                                       const CVScorer::Scored& leaves, const CVScorer::Prefix& leavesPart) {
  std::unique_ptr<KeptStep>& slot = buffers().kept[x][step];
  if (!slot) slot = std::make_unique<KeptStep>();
  KeptStep& k = *slot;
  k.key = keys_[x];
  k.tried = nt;
  k.base = pinned();
  k.moved = moved;
  k.self = self;
  k.record = record;
  k.classes.clear();
  k.within.clear();
  k.then = scorer.baseStats();
  double reach = std::numeric_limits<double>::infinity();
  for (const Reach& t : sc.tried) reach = std::min(reach, t.hi);
  auto members = [&](size_t j, auto&& each) {
    const int32_t c = sc.triedCls[j];
    if (sc.triedAt[j] != noMembers)
      for (uint32_t m : (*table.members)[sc.triedAt[j]].second)
        if (!isGone(m, stamp)) each(m);
    for (const auto& [cc, m] : sc.come)
      if (cc == c) each(m);
  };
  auto keepTry = [&](size_t j) {
    const TryClasses::Class& cl = tc.at(sc.triedCls[j]);
    const auto c = static_cast<uint32_t>(k.classes.size());
    k.classes.push_back({CVScorer::Scored{0, cl.post, &*cl.took->instanceMap}, cl.took});
    members(j, [&](uint32_t m) { k.within.push_back({keys_[m], m, c}); });
  };
  // Each try out of reach with a floor of its own, the nearest kept apart, the rest merged. Each
  // class kept apart has a member at least: the nearest `room` + 1 are all that are read, and only
  // those are held with their floors while the tries are estimated.
  size_t room = std::min(nearMembers, nearKeptCap.load(std::memory_order_relaxed));
#ifndef NDEBUG
  const size_t roomAtFirst = room;
#endif
  NearestFloors& fold = buffers().nearest;
  fold.start(room + 1);
  const auto estimateInto = [&](NearestFloors& into, uint32_t j) {
    const std::array<CVScorer::Scored, 2> ch{leaves, sc.tries[j]};
    const auto [e, err] = scorer.estimate(ch.data(), ch.size(), into.next(), leavesPart);
    into.take(std::isfinite(e) && std::isfinite(err) ? e - err : -std::numeric_limits<double>::infinity(), j);
  };
  auto estimated = [&](uint32_t j) { estimateInto(fold, j); };
  // The tries ruled out, each with the bound that did it, which lies at most at its lower end:
  // only those that may be held are estimated, and the others' envelopes merged.
  std::vector<std::pair<double, uint32_t>>& ruled = buffers().ruledTries;
  ruled.clear();
  for (size_t j = 0; j < nt; ++j) {
    if (sc.ruled[j]) {
      ruled.push_back({sc.ruledLow[j], static_cast<uint32_t>(j)});
    } else if (sc.estimates[j].first - sc.estimates[j].second <= reach) {
      keepTry(j);
    } else {
      estimated(static_cast<uint32_t>(j));
    }
  }
  fold.takeBounded(ruled, buffers().envelopeOnly, estimated,
                   [&](const std::vector<uint32_t>& rest, CVScorer::Floor& into) {
                     scorer.addEnvelopes(leaves, leavesPart, sc.tries.data(), rest.data(), rest.size(), into);
                   });
  const std::vector<NearestFloors::Near>& nearest = fold.nearest();
  size_t near = 0;
  for (; near < nearest.size(); ++near) {
    size_t count = 0;
    members(nearest[near].j, [&](uint32_t) { ++count; });
    if (count > room) break;
    room -= count;
    keepTry(nearest[near].j);
  }
  k.floor = fold.mergeFrom(near);
  // Held until the node's step is kept again, one per node and step: no slack past the last try.
  k.classes.shrink_to_fit();
  k.within.shrink_to_fit();
#ifndef NDEBUG
  // The tries held apart and the floor merged are those of estimating every try out of reach, bit
  // for bit. With estimates moved, which tries are estimated may differ: the floor only bounds.
  if (!perturbedEstimates()) {
    NearestFloors literal;
    literal.start(roomAtFirst + 1);
    for (size_t j = 0; j < nt; ++j) {
      if (!sc.ruled[j] && sc.estimates[j].first - sc.estimates[j].second <= reach) continue;
      estimateInto(literal, static_cast<uint32_t>(j));
    }
    const std::vector<NearestFloors::Near>& all = literal.nearest();
    assert(all.size() >= near);
    for (size_t i = 0; i < near; ++i) assert(all[i].j == nearest[i].j);
    assert(CVScorer::sameFloor(literal.mergeFrom(near), k.floor));
  }
#endif
}

// The outcome from the move of shared instance `step` on, when every branch the scores may take
// settles it alike.
std::optional<bool> GlobalN1Checker::MoveSearch::from(size_t step) {
  if (step >= buffers().shared.size() || step >= maxSteps || ++branches > maxBranches) return std::nullopt;
  const Instance& inst = *buffers().shared[step];
  const FirstStep* first = step == 0 ? firstStep(inst) : nullptr;
  if (front == tail.size() || !(first ? first->sameDemand : sameDemand(inst, tail[front].inst))) return std::nullopt;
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
  size_t form;
  if (first && first->formGeneration == tc.generation()) {
    form = first->form;
  } else {
    form = formAt(step);
    if (first) {
      FirstStep& kept = buffers().firstSteps[x];
      kept.form = form;
      kept.formGeneration = tc.generation();
    }
  }
  Scratch& sc = buffers().scratch[step];
  // The record compared once for the step's moves, not once per target.
  const std::shared_ptr<const Instance> record = first ? first->record : recordCopies().of(inst);
  const std::shared_ptr<const Node> left = first ? first->left : leftStates().without(self, record);
  CVScorer::Scored leaves = first ? first->leaves : CVScorer::scored(now.idx, *left);
  leaves.idx = now.idx;
  // Every try of this step starts with the node's own change on the same scorer state (the
  // scorer moves only when a branch is followed, after the tries): its part is taken once.
  if (!settle()) {  // the moves of the branch followed, which the scorer reads from here
    broken = true;
    return std::nullopt;
  }
  const CVScorer::Prefix leavesPart = scorer.prefix(leaves);
  if (buffers().kept.size() < keys_.size()) buffers().kept.resize(keys_.size());
  const std::unique_ptr<KeptStep>& kept = buffers().kept[x][step];
  const bool fromKept = kept && withinKept(*kept, record, form, leaves, leavesPart, sc);
  if (!fromKept) {
    const Rooms::TryTable& table = tableOf(form);
    // The targets' classes: the table's, less the node itself and the nodes changed so far as they
    // were, with those as they are now.
    std::vector<std::pair<int32_t, uint32_t>>& come = sc.come;
    come.clear();
    const uint64_t stamp = ++stepNumber;
    if (buffers().goneIn.size() < keys_.size()) buffers().goneIn.resize(keys_.size(), 0);
    buffers().goneIn[x] = stamp;
    for (const Changed& c : moved)
      if (groupOf_[c.pos] == g && c.pos != x) {
        buffers().goneIn[c.pos] = stamp;
        come.emplace_back(tc.classOf(c.afterPtr, form), static_cast<uint32_t>(c.pos));
      }
    const size_t nt = triesOf(table, sc, stamp);
    if (const std::optional<bool> some = inReach(table, sc, nt, leaves, leavesPart, stamp); !some || !*some) return some;
    // A kept step tries its targets one by one, up to nearMembers of them beyond those within
    // reach: where the whole search tried no more classes than that, keeping costs more than the
    // search it would spare (clusters of many alike nodes, whose classes are few).
    const size_t least = keptFromTries.load(std::memory_order_relaxed);
    if (nt >= (least == std::numeric_limits<size_t>::max() ? nearMembers + 1 : least))
      keep(step, record, sc, nt, table, stamp, leaves, leavesPart);
    else
      buffers().kept[x][step].reset();
  }
  if (sc.ways.size() < sc.within.size()) sc.ways.resize(sc.within.size());
  const std::span<Branch> ways(sc.ways.data(), sc.within.size());
  for (size_t k = 0; k < sc.within.size(); ++k) {
    Branch& w = ways[k];
    w.m = sc.within[k];
    w.was = &stateOf(w.m);
    w.post = nullptr;
    w.counted = alikeAfter(*w.was, record);
    w.next.clear();
    w.nextMade = false;
    w.rest.reset();
    w.asked = false;
    if (!w.counted) return std::nullopt;
  }
  // The same runs and moves so far for every branch of this step.
  const std::span<const Run> toPlace(tail.data() + front, tail.size() - front);
  RunsView runsLeft{toPlace};
  runsLeft.carried = buffers().tailKnown.data() + front;
  runsLeft.base = &moved;
  if (sc.afterBase.size() < toPlace.size()) sc.afterBase.resize(toPlace.size());
  for (size_t j = 0; j < toPlace.size(); ++j) {
    sc.afterBase[j].cap = -1;
    sc.afterBase[j].counted = false;
  }
  runsLeft.afterBase = sc.afterBase.data();
  sc.outcomes.clear();
  auto ask = [&](Branch& w) {
    if (w.asked) return;
    w.asked = true;
    const bool keptAsWas =
        std::none_of(moved.begin(), moved.end(), [&](const Changed& c) { return c.pos == w.m; });
    auto decide = [&] {
      runsLeft.move = nextOf(w).back();
      return checker.decideSequenceAfter(x, w.next, now, runsLeft);
    };
    if (toPlace.empty()) {
      w.rest = true;
    } else if (!keptAsWas) {
      w.rest = decide();
    } else {
      // Exact: the step's moves so far are the base of every branch, and the counts after a move
      // to a target the base left as it was read that target only through its room in the two
      // states (the unchanged room taken back, the moved one added: SequenceDecision::branchDelta);
      // the searched node has no migration tags, so every member of the group counts, whatever
      // the target's tags. The rest of the group is the step's for every branch.
      w.rest = sc.outcomes.of(**w.was, *w.counted, decide);
    }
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
  for (Branch& w : ways)
    if (!madePost(w, record)) return std::nullopt;
  const size_t win = winner(ways, leaves, left);
  if (broken) return std::nullopt;
  // The kept targets hold the lowest exact score, but where one is NaN the simulation chooses
  // otherwise, maybe among targets they leave out.
  if (win == npos && fromKept) return std::nullopt;
  if (win != npos) {
    Branch& w = ways[win];
    ask(w);
    return w.rest ? w.rest : follow(w, true, step, inst, left);
  }
  bool open = false;
  for (Branch& w : ways) {
    ask(w);
    open = open || !w.rest;
  }
  // Many branches seldom agree, and cost more than the simulation they would spare.
  if (open && ways.size() > maxFollowed) return std::nullopt;
  for (Branch& w : ways) {
    if (!w.rest) w.rest = follow(w, false, step, inst, left);
    if (!w.rest) return std::nullopt;
  }
  return alike();
}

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
                                                    std::vector<std::pair<int64_t, int64_t>>* path,
                                                    const std::vector<Changed>* then) const {
  if (path) path->clear();
  if (!now.migTags->empty()) return std::nullopt;
  if (then) return firstMoveThen(x, after, changed, withMoves(changed, *then), *then, now, path);
  return firstMoveThen(x, after, changed, changed, {}, now, path);
}

std::vector<GlobalN1Checker::Changed> GlobalN1Checker::withMoves(const std::vector<Changed>& changed,
                                                                 const std::vector<Changed>& then) {
  std::vector<Changed> all = changed;
  for (const Changed& m : then) {
    auto at = std::find_if(all.begin(), all.end(), [&](const Changed& c) { return c.pos == m.pos; });
    if (at == all.end())
      all.push_back(m);
    else
      *at = m;
  }
  return all;
}

// firstMoveAfter from the candidate's changes `candidate` and the moves `then` made after them,
// `changed` both together.
std::optional<bool> GlobalN1Checker::firstMoveThen(size_t x, const std::pair<Container<Node>, Container<Instance>>& after,
                                                   const std::vector<Changed>& candidate,
                                                   const std::vector<Changed>& changed,
                                                   const std::vector<Changed>& then, const Node& now,
                                                   std::vector<std::pair<int64_t, int64_t>>* path) const {
  sizeMemosFor(keys_.size(), instances_.size(), askShare_);  // before the search holds any of them
  Rooms& r = *rooms_;
  bool selfChanged = false;
  for (const Changed& c : changed) selfChanged = selfChanged || c.pos == x;
  std::vector<Run> fresh;
  const std::vector<Run>& sequence =
      r.sequenceAt(x, keys_.size(), *ptrs_[x], instances_, selfChanged, now, after.second, fresh);
  if (sequence.empty()) return std::nullopt;
  std::vector<Run>& tail = MoveSearch::tailOf(*this, x, sequence, fresh);
  if (!MoveSearch::listShared(*this, x, after, now)) return std::nullopt;
  const uint32_t g = groupOf_[x];
  TryClasses& tc = tryClasses();
  tc.trim(keys_.size());
  CVScorer* scorer = MoveSearch::groupScorer(*this, x, g, candidate);
  if (!scorer) return std::nullopt;
  // The checker's own state, where the node is read as it holds it (then `after` holds it too, under
  // its index): no walk of the list.
  std::shared_ptr<const Node> self =
      &now == ptrs_[x].get() && now.idx == keys_[x] ? ptrs_[x] : after.first.lookupPtr(now.idx);
  if (!self) return std::nullopt;
  Rooms::GroupScorer& gs = r.scorers[g];
  MoveSearch search{.checker = *this,
                    .keys_ = keys_,
                    .ptrs_ = ptrs_,
                    .groupOf_ = groupOf_,
                    .primaries_ = primaries_,
                    .x = x,
                    .now = now,
                    .path = path,
                    .r = r,
                    .tail = tail,
                    .g = g,
                    .group = groupMembers_[g],
                    .tc = tc,
                    .taken = takenStates(),
                    .scorer = *scorer,
                    .moved = changed,
                    .self = std::move(self),
                    .owed = gs.owed};
  // The moves made after the candidate's changes (of the group, which the scorer holds) are owed to
  // it before the search reads it, and given back after, as the search's own moves are; the scorer
  // stays the candidate's, which every other node's search starts from.
  std::vector<std::pair<int64_t, std::pair<std::shared_ptr<const Node>, std::shared_ptr<const Node>>>> owedThen;
  for (const Changed& c : then) {
    if (groupOf_[c.pos] != g) continue;
    std::shared_ptr<const Node> held = ptrs_[c.pos];
    for (const Changed& d : candidate)
      if (d.pos == c.pos) held = d.afterPtr;
    if (held == c.afterPtr) continue;
    search.owe(keys_[c.pos], c.afterPtr, held);
    owedThen.push_back({keys_[c.pos], {c.afterPtr, std::move(held)}});
  }
  MoveSearch::dropStale();  // no kept step is read here
  const std::optional<bool> outcome = search.from(0);
  if (!search.broken)
    for (const auto& [idx, states] : owedThen) search.owe(idx, states.second, states.first);
  // The moves' give-back stays owed to the next read: the next search's first step, or the next
  // candidate's replace, pays it with whatever that one changes.
  if (search.broken) {
    gs.scorer.reset();
    gs.owed.clear();
  }
  // The search ends open only where it reached the last shared move along the simulation's own
  // choices with the locals left open, or gave up before: with every shared move known, the local
  // stage decides from the cluster they reach, without the simulation rebuilding it.
  if (!outcome && path && !MoveSearch::buffers().shared.empty() && path->size() == MoveSearch::buffers().shared.size())
    return localsAfterPath(after, now, *path);
  return outcome;
}

}  // namespace corvel::mirdex
