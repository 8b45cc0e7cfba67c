#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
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
#include "Corvel/Mirdex/Cluster/N1/TrackerWatches.hpp"

namespace corvel::mirdex {

using namespace n1;

namespace n1 {

// Whether `now` holds `before`'s records, every one the same object under its index, and besides
// them just the records under `added` (indices `before` lacks). Both callers reuse what they read
// of records by index only, so how either tree is laid out does not matter; compared in place,
// with no tree built for the comparison.
bool grownBy(const Container<Instance>& before, const Container<Instance>& now, std::vector<int64_t> added) {
  std::sort(added.begin(), added.end());
  if (std::adjacent_find(added.begin(), added.end()) != added.end()) return false;
  return now.grownFrom(before, added);
}

// Set by tests; the largest size_t: as many room sums as the cluster needs.
std::atomic<size_t> trackerSumsCap{std::numeric_limits<size_t>::max()};
// Set by tests; the largest size_t: what a kept read's narrow values hold.
std::atomic<size_t> trackerReadsWidest{std::numeric_limits<size_t>::max()};

bool takesPart(const AlgorithmOptions& opts, const Node& n) {
  if (opts.algAcceptExisting && n.offline) return false;
  const auto& ig = opts.algCapacityIgnoreGroups;
  return std::find(ig.begin(), ig.end(), n.group) == ig.end();
}

}  // namespace n1

void capTrackerSums(size_t sums) { trackerSumsCap.store(sums, std::memory_order_relaxed); }
void capTrackerReads(size_t widest) { trackerReadsWidest.store(widest, std::memory_order_relaxed); }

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
  // The checker of the cluster a call asks about: its stages settle most nodes whose room sums
  // leave them open without simulating. Each takes over from the one before, which gives the
  // answers of a checker built afresh.
  const AlgorithmOptions* opts = nullptr;
  std::optional<GlobalN1Checker> checker;
  std::optional<Container<Node>> checkerNodes;  // the nodes of the checker's cluster
  uint64_t wholeCall = 0;                       // the last call that needed a whole evacuation
  RedundancyTracker::WholeCounts counts;        // for tests
  const GlobalN1Checker& checkerOf(const Container<Node>& nodes, const Container<Instance>& il) {
    if (checker && checker->isFor(nodes, il)) return *checker;
    if (checker) {
      const GlobalN1Checker previous(std::move(*checker));
      checker.emplace(*opts, nodes, il, previous);
    } else {
      checker.emplace(*opts, nodes, il);
    }
    checkerNodes = nodes;
    ++counts.checkers;
    return *checker;
  }
  // Whether the checker's cluster and `nodes` differ in so few nodes that a new checker takes
  // its tables over from it for less than one simulation (see maxChangesForOneAsk).
  bool carriesCheaply(const Container<Node>& nodes) const {
    if (!checker || !checkerNodes) return false;
    size_t changed = 0;
    const bool laidAlike =
        nodes.forEachStoredSince(*checkerNodes, [&](int64_t, const Node&, const Node&) { ++changed; });
    return laidAlike && changed > 0 && changed <= RedundancyTracker::maxChangesForOneAsk;
  }
  // Whether the node at position x evacuates where its room sums leave it open, by the checker
  // or by `simulate`, which give the same answer. A checker built afresh costs the whole cluster,
  // more than one simulation: a call whose batch changed many nodes simulates its first such node,
  // and only a second one in the same call pays for the checker, which settles the rest.
  template <class Simulate>
  bool evacuatesWhole(const Container<Node>& nodes, const Container<Instance>& il, uint32_t x,
                      Simulate&& simulate) {
    const bool again = wholeCall == call;
    wholeCall = call;
    ++counts.whole;
    wentWhole[x] = 1;
    // Asked ahead of its turn of this very cluster's checker.
    if (ahead[x].first == call) {
      ++counts.ahead;
      return ahead[x].second == 1;
    }
    if (!again && !(checker && checker->isFor(nodes, il)) && !carriesCheaply(nodes)) {
      ++counts.simulated;
      return simulate();
    }
    const GlobalN1Checker& ck = checkerOf(nodes, il);
    if (GlobalN1Checker::asksAhead() && askAhead(ck, x)) return ahead[x].second == 1;
    return ck.evacuates(keys[x]);
  }
  // Whole evacuations of a large cluster take a millisecond or more each, and a call asks
  // hundreds of them where its batch touched a group of nodes whose sums leave them open: those
  // the call will ask next are asked of the checker ahead of their turn, where threads may share
  // them. They are the nodes pending after x in the order asked, whose last check needed a whole
  // evacuation; the scan asks them in its own order and state as ever, and takes a node's answer
  // from here where its turn asks the checker, whose answer that is (a function of the cluster and
  // the node, which is the checker's own here). A wrong guess costs an ask, never an answer.
  // False where none is asked ahead, x included.
  bool askAhead(const GlobalN1Checker& ck, uint32_t x) {
    if (!upcoming) return false;
    aheadPos.assign(1, x);
    for (size_t j = upcomingFrom + 1; j < upcoming->size(); ++j) {
      const uint32_t y = (*upcoming)[j];
      if (wentWhole[y] && !watches.known(y) && answered[y] != call && ahead[y].first != call &&
          !ptrs[y]->pList.empty() && takesPart(*opts, *ptrs[y]))
        aheadPos.push_back(y);
    }
    if (aheadPos.size() < 2) return false;
    aheadKeys.clear();
    for (uint32_t y : aheadPos) aheadKeys.push_back(keys[y]);
    ck.evacuatesEach(aheadKeys, aheadAnswers);
    for (size_t j = 0; j < aheadPos.size(); ++j)
      if (aheadAnswers[j] >= 0) ahead[aheadPos[j]] = {call, aheadAnswers[j]};
    return ahead[x].first == call;
  }
  // The nodes the scan asks next (from position upcomingFrom of the list on, the one it asks
  // now), while it asks them; none otherwise.
  const std::vector<uint32_t>* upcoming = nullptr;
  size_t upcomingFrom = 0;
  // Per position: whether the node's last check needed a whole evacuation, and its answer asked
  // ahead of its turn, with the call it is of.
  std::vector<char> wentWhole;
  std::vector<std::pair<uint64_t, int8_t>> ahead;
  std::vector<uint32_t> aheadPos;  // buffers kept from call to call
  std::vector<int64_t> aheadKeys;
  std::vector<int8_t> aheadAnswers;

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

  // A group's rooms, one per member, each counted at most the sum's cap and never below zero: a
  // byte each where the cap fits in one (the proofs' sums are of cap 1, and a sum is kept for
  // every class a run asks of), eight bytes otherwise.
  class MemberRooms {
   public:
    void assign(size_t n, int64_t cap) {
      narrow_ = cap >= 0 && cap <= std::numeric_limits<uint8_t>::max();
      if (narrow_) {
        bytes_.assign(n, 0);
        std::vector<int64_t>().swap(wide_);
      } else {
        wide_.assign(n, 0);
        std::vector<uint8_t>().swap(bytes_);
      }
    }
    int64_t operator[](size_t k) const { return narrow_ ? bytes_[k] : wide_[k]; }
    // `room` lies between 0 and the cap given to assign.
    void set(size_t k, int64_t room) {
      if (narrow_)
        bytes_[k] = static_cast<uint8_t>(room);
      else
        wide_[k] = room;
    }
    size_t size() const { return narrow_ ? bytes_.size() : wide_.size(); }
    size_t bytes() const { return narrow_ ? bytes_.size() : wide_.size() * sizeof(int64_t); }

   private:
    bool narrow_ = true;
    std::vector<uint8_t> bytes_;
    std::vector<int64_t> wide_;
  };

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
    MemberRooms rooms;  // the members' rooms in `at`, in members order
    int64_t drift = 0;  // how much the members' rooms moved, all changes added up, since taken
  };
  struct Sums {
    RoomCache& rooms;
    uint64_t generation;
    std::vector<Sum> all;
    std::map<std::tuple<uint32_t, size_t, int64_t>, uint32_t> index;
    size_t roomBytes = 0;  // of the rooms the sums hold
  };
  Sums localSums{roomCache(), roomCache().generation(), {}, {}};
  Sums sharedSums{sharedRoomCache(), sharedRoomCache().generation(), {}, {}};

  // What a node's answer read of the room sums, and the values of it that answer alike: the room
  // counts compare it only with these bounds.
  // Held in 32 bits, as rooms and caps are counts of instances: a read whose values do not fit
  // is not kept (see addRead), so the narrow ones are exact. No bound is the narrow type's end.
  struct Read {
    bool shared, spare;
    uint32_t sum;
    int32_t own, k, lo, hi;
    int64_t low() const { return lo == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int64_t>::min() : lo; }
    int64_t high() const { return hi == std::numeric_limits<int32_t>::max() ? std::numeric_limits<int64_t>::max() : hi; }
  };
  // Whether a read's values were too wide to keep while the answer being checked was computed:
  // that answer is then not kept.
  bool readLost = false;
  void addRead(std::vector<Read>& reads, bool shared, bool spare, uint32_t sum, int64_t own, int64_t k, int64_t lo,
               int64_t hi) {
    using Narrow = std::numeric_limits<int32_t>;
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min(), highest = std::numeric_limits<int64_t>::max();
    // Short of the narrow type's ends, which a bound would read as none.
    const int64_t widest = static_cast<int64_t>(
        std::min<size_t>(trackerReadsWidest.load(std::memory_order_relaxed), size_t{Narrow::max() - 1}));
    auto fits = [&](int64_t v) { return -widest <= v && v <= widest; };
    if (!fits(own) || !fits(k) || !(lo == lowest || fits(lo)) || !(hi == highest || fits(hi))) {
      readLost = true;
      return;
    }
    reads.push_back({shared, spare, sum, static_cast<int32_t>(own), static_cast<int32_t>(k),
                     lo == lowest ? Narrow::min() : static_cast<int32_t>(lo),
                     hi == highest ? Narrow::max() : static_cast<int32_t>(hi)});
  }
  // What the proof of a node of mirrored primaries beside others found of the nodes its
  // failovers read, for the next proof of the node in the same state to replay the failovers only
  // onto those that changed: whether the node's own state after them has no migration tags, and
  // per class the proof asked, whether each group member among the reads takes a copy in its
  // state after them (bit m for the m-th, in the order of the reads). Only a proof whose
  // failovers all succeeded puts every read in `fixed`, in their order.
  struct MovedTakes {
    uint64_t takes;
    uint32_t cls;
    bool shared;
  };
  // Held in place, for the few classes a proof mostly asks: no allocation per node, which a
  // large cluster's kept answers would scatter over the heap. A class past them is replayed.
  struct OtherTakes {
    static constexpr size_t most = 4;
    bool selfUntagged = false;
    uint8_t count = 0;
    std::array<MovedTakes, most> takes{};
    const MovedTakes* of(bool shared, size_t cls) const {
      for (size_t j = 0; j < count; ++j)
        if (takes[j].shared == shared && takes[j].cls == cls) return &takes[j];
      return nullptr;
    }
    void add(const MovedTakes& t) {
      if (count < most) takes[count++] = t;
    }
  };
  // A node state an answer read: the one at position q while its stamp there is `stamp` (see
  // stateStamp). A stamp, not the state itself: holding the state would pin it past its node's
  // change, and a kept answer reads a few dozen states.
  struct Fixed {
    uint32_t q, stamp;
  };
  // Per position: bumped whenever the state there is replaced by another, so that a state read at
  // stamp s is the one there while the stamp stays s.
  std::vector<uint32_t> stateStamp;
  bool sameState(const Fixed& f) const { return stateStamp[f.q] == f.stamp; }
  Fixed fixedAt(uint32_t q) const { return {q, stateStamp[q]}; }
  // A node's answer with what it read, computed with the node in state `self`.
  struct Kept {
    std::shared_ptr<const Node> self;
    int8_t answer = -1;
    uint64_t epoch = 0;
    bool whole = false;  // it read the group's or the cluster's node states: kept for `version` only
    uint64_t version = 0;
    std::vector<Read> reads;
    // Other node states it read, by position, which must be the very same for it to stand.
    std::vector<Fixed> fixed;
    OtherTakes other;
  };
  std::vector<Kept> kept;
  // The nodes whose yes stands at the cluster last seen, with what would change it; the others
  // are asked. A placement changes few nodes and moves few sums past what an answer compared them
  // with, so a call asks few nodes.
  YesWatches watches;
  std::vector<uint64_t> answered;  // per position: the last call that asked the node
  std::vector<uint32_t> work, later;  // buffers kept from call to call
  std::vector<const std::shared_ptr<const Node>*> rangeTargets;
  // The groups whose members were stored anew since the watched sums were last brought up to
  // date (see syncWatched).
  std::vector<uint32_t> touchedGroups;
  std::vector<Read> taken;  // a check's reads while it runs: swapped with its kept ones, buffers reused
  std::vector<Fixed> fixedTaken;  // the same for `fixed`
  OtherTakes otherTaken;                                                      // and for `other`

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
          if (slot != p) bumpStamp(storedPos.back());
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
    stateStamp.assign(keys.size(), 0);
    wentWhole.assign(keys.size(), 0);
    ahead.assign(keys.size(), {0, -1});
    lastInfo.assign(keys.size(), nullptr);
    answered.assign(keys.size(), 0);
    ++version;
    seen = nodes;
  }

  // A stamp that wrapped around could name an older state again: every kept state read is
  // forgotten then, which only asks those answers again.
  void bumpStamp(uint32_t q) {
    if (++stateStamp[q] != 0) return;
    for (Kept& kp : kept) {
      kp.answer = -1;
      kp.fixed.clear();
    }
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
      s->roomBytes = 0;
      s->generation = s->rooms.generation();
    }
    ++epoch;  // kept reads name sums by position
    watches.reset(keys.size());
    touchedGroups.clear();
  }

  // The group's sum, up to date for this call; sums are named by their position.
  uint32_t sumOf(Sums& s, uint32_t g, size_t cls, const Instance& inst, int64_t cap, const Container<Node>& nodes) {
    // Class numbers given anew: sums kept under the old ones mean nothing now.
    if (s.generation != s.rooms.generation()) {
      clearSums();
    } else if (sumsFull(s)) {
      // As many as are kept: all are numbered afresh.
      ++counts.sumsDropped;
      clearSums();
    }
    auto [it, added] = s.index.try_emplace({g, cls, cap}, static_cast<uint32_t>(s.all.size()));
    if (added) {
      Sum& e = s.all.emplace_back(Sum{g, groupIds[g], cls, cap, inst, 0, std::nullopt, nodes, call, {}});
      e.sum = groupRoom(s, e);
      s.roomBytes += e.rooms.bytes();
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
      bool moved = false;
      for (uint32_t x : *stored) {
        if (groupOf[x] != e.g) continue;
        const int64_t a = e.rooms[memberAt[x]];
        const int64_t b = s.rooms.room(ptrs[x], e.cls, e.inst, e.cap);
        if (a == b) continue;
        e.sum += b - a;
        e.drift += std::abs(b - a);
        moved = true;
        if (e.counts) {
          e.counts->add(a, -1);
          e.counts->add(b);
        }
        e.rooms.set(memberAt[x], b);
      }
      if (moved) watches.sumMoved(slotOf(s, e), e.sum, e.drift);
    } else {
      e.counts.reset();
      e.sum = groupRoom(s, e);
      watches.sumLost(slotOf(s, e));
    }
    e.at = nodes;
    e.synced = call;
  }
  // Watch slots: the two kinds of sums interleaved by position.
  size_t slotOf(const Sums& s, const Sum& e) const {
    return 2 * static_cast<size_t>(&e - s.all.data()) + (&s == &sharedSums ? 1 : 0);
  }
  // The rooms of a whole group summed. In a large group they are counted in parallel with
  // roomFor itself, which is what the cache gives and reads one node only; integer sums do not
  // depend on their order.
  int64_t groupRoom(Sums& s, Sum& e) {
    const std::vector<uint32_t>& ms = members[e.g];
    int64_t sum = 0;
    MemberRooms& rooms = e.rooms;
    rooms.assign(ms.size(), e.cap);
    const unsigned threads = ms.size() >= minParallelRooms ? std::min(maxRoomThreads, usableCores()) : 1;
    if (threads > 1) {
      const bool policy = s.rooms.asksPolicy();
      try {
        WorkerPool::shared().forEachRange(threads, ms.size(), [&](size_t begin, size_t end) {
          for (size_t k = begin; k < end; ++k) rooms.set(k, roomFor(*ptrs[ms[k]], e.inst, e.cap, policy));
        });
        for (size_t k = 0; k < rooms.size(); ++k) sum += rooms[k];
        return sum;
      } catch (...) {
        // Counted in turn again, so that whatever is raised is raised as there.
      }
    }
    // The sum keeps each member's room itself.
    for (size_t k = 0; k < ms.size(); ++k) {
      const int64_t r = s.rooms.room(ptrs[ms[k]], e.cls, e.inst, e.cap);
      rooms.set(k, r);
      sum += r;
    }
    return sum;
  }
  RoomCounts& countsOf(Sum& e) {
    if (!e.counts) {
      e.counts.emplace(e.cap);
      // Asked only of a sum brought up to date for this call.
      for (size_t k = 0; k < e.rooms.size(); ++k) e.counts->add(e.rooms[k]);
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
    return r.low() <= v && v <= r.high();
  }
  // The sums kept before all are numbered afresh (see sumOf). A sum is a group, a class and a
  // cap: where every node differs, the classes of the mirrored instances a run fails over grow with
  // the nodes (some 3,000 sums on 4,000 nodes). Held to 512, they were all dropped every few hundred
  // asks, each drop making every node's yes pending again and every sum asked after it a walk of its
  // group: most of a capacity run on 4,000 nodes. Dropping them costs only time: a sum taken afresh
  // is the same count, and every answer that read the old ones is asked again. So at least
  // leastSums are kept, and up to sumsPerNode per node of the cluster while the rooms they hold (one
  // per member of the sum's group) take less than sumRoomBytes.
  static constexpr size_t leastSums = 512, sumsPerNode = 2;
  static constexpr size_t sumRoomBytes = size_t{32} << 20;
  bool sumsFull(const Sums& s) const {
    const size_t set = trackerSumsCap.load(std::memory_order_relaxed);
    if (set != std::numeric_limits<size_t>::max()) return s.all.size() >= set;
    return s.all.size() >= leastSums && (s.all.size() >= sumsPerNode * keys.size() || s.roomBytes >= sumRoomBytes);
  }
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
  // `prior`, where given, is the node's last proof: where it serves (see replays), only the reads
  // whose states changed since are failed over onto, the others' terms taken from it. What this
  // proof finds for the next is put into `found`, where given.
  std::optional<bool> provenOther(size_t x, const Container<Node>& nodes, const Container<Instance>& il,
                                  std::vector<Read>* reads,
                                  std::vector<Fixed>* fixed, const Kept* prior = nullptr, OtherTakes* found = nullptr) {
    if (misKeyed > 0) return std::nullopt;
    const Node& node = *ptrs[x];
    EvacuatedInstances ev;
    if (!classifyPrimaries(il, node, ev) || ev.mirrored.empty()) return std::nullopt;
    const std::vector<int64_t> fr = failoverReads(il, ev.mirrored);
    const bool replay = prior && replays(*prior, x, node, il, ev, fr);
    std::vector<const Node*>& after = afterRead;  // by read: its state after the failovers, where made
    after.assign(fr.size(), nullptr);
    replayed.clear();
    replayed.reserve(fr.size());
    // Not the memo: a kept answer spares most of these, and each entry would pin node states that
    // the checker's proofs need the room for.
    FailoverOutcome fo;
    bool untagged = false;  // the node's own state after them has no migration tags
    if (replay) {
      ++counts.replays;
      if (!replayChanged(*prior, node, il, ev, fr)) return false;
      untagged = prior->other.selfUntagged;
    } else {
      fo = runFailovers(nodes, il, ev.mirrored, fr);
      if (!fo.ok) return false;
      for (size_t k = 0; k < fr.size(); ++k) after[k] = fo.after[k].second.get();
      const std::shared_ptr<const Node>* selfAfter = fo.stateOf(node.idx);
      untagged = (selfAfter ? **selfAfter : node).migTags->empty();
    }
    if (found) found->selfUntagged = untagged;
    if (!ev.shared.empty() && !untagged) return std::nullopt;
    const uint32_t g = groupOf[x];
    std::vector<std::pair<uint32_t, size_t>>& moved = movedReads;  // (position, read)
    moved.clear();
    for (size_t k = 0; k < fr.size(); ++k) {
      const auto at = std::lower_bound(keys.begin(), keys.end(), fr[k]);
      // Failovers that succeed read only nodes of the cluster.
      if (at == keys.end() || *at != fr[k]) continue;
      const auto q = static_cast<uint32_t>(at - keys.begin());
      if (fixed) fixed->push_back(fixedAt(q));
      if (q != x && groupOf[q] == g) moved.emplace_back(q, k);
    }
    // A member's term is 0 or 1: one bit each.
    const bool fits = moved.size() <= 64;
    const FailoverRooms succeeded;
    const EvacuationProof p = proveWith(ev, succeeded, 0, [&](bool shared, size_t cls, const Instance& inst, int64_t cap) {
      Sums& s = shared ? sharedSums : localSums;
      const uint32_t at = sumOf(s, g, cls, inst, 1, nodes);
      const Sum& e = s.all[at];
      // Kept terms name classes by the numbering they were taken under, which sumOf renews.
      const MovedTakes* was = replay && epoch == prior->epoch ? prior->other.of(shared, cls) : nullptr;
      int64_t own = e.rooms[memberAt[x]];
      uint64_t takes = 0;
      for (size_t m = 0; m < moved.size(); ++m) {
        const auto [q, k] = moved[m];
        int64_t t = 0;
        if (was && !after[k]) {
          t = static_cast<int64_t>((was->takes >> m) & 1);
        } else {
          // Replayed where no kept term tells: it succeeded on this very state before.
          if (!after[k]) after[k] = replayRead(node, il, ev, fr[k], q);
          // The failovers' states are made afresh for this one proof: counted directly, as the
          // memo would only pin them, never to be asked again, and crowd out the cluster's own states.
          t = roomFor(*after[k], inst, 1, s.rooms.asksPolicy());
        }
        own += e.rooms[memberAt[q]] - t;
        if (fits) takes |= static_cast<uint64_t>(t) << m;
      }
      if (found && fits) found->add({takes, static_cast<uint32_t>(cls), shared});
      const int64_t v = e.sum - own;
      // The proof compares the count only with its cap: it holds from there up.
      if (reads)
        addRead(*reads, shared, false, at, own, 0, v >= cap ? cap : std::numeric_limits<int64_t>::min(),
                v >= cap ? std::numeric_limits<int64_t>::max() : cap - 1);
      return std::min(v, cap);
    });
    return p.proven;
  }
  // Whether `prior`, node x's last proof, lets this one fail over onto the reads that changed
  // state alone: each failover reads of the node only what no move changes (see failoverOnto), and
  // the node's side of them reads only its own state and the records, so where the node is in the
  // state it had then (which fixes its records), its primaries all name it and none repeats, and
  // every failover succeeded then, the node's side and every unchanged read's side end as they
  // did. The reads are then the same nodes in the same order, all in `fixed` where that proof
  // got as far as the sums (positions laid out afresh leave no kept answer), and their kept
  // terms are taken only of classes numbered as then.
  bool replays(const Kept& prior, size_t x, const Node& node, const Container<Instance>& il,
               const EvacuatedInstances& ev, const std::vector<int64_t>& fr) const {
    if (prior.self != ptrs[x] || prior.fixed.size() != fr.size()) return false;
    for (size_t a = 0; a < ev.mirrored.size(); ++a) {
      if (il.at(ev.mirrored[a]).pNode != node.idx) return false;
      for (size_t b = 0; b < a; ++b)
        if (ev.mirrored[a] == ev.mirrored[b]) return false;
    }
    return true;
  }
  // The failovers onto each read whose state changed since `prior`, into `afterRead`; false where
  // one fails, which fails the whole run of them.
  bool replayChanged(const Kept& prior, const Node& node, const Container<Instance>& il,
                     const EvacuatedInstances& ev, const std::vector<int64_t>& fr) {
    for (size_t k = 0; k < fr.size(); ++k) {
      if (sameState(prior.fixed[k])) continue;
      const uint32_t q = prior.fixed[k].q;
      afterRead[k] = replayRead(node, il, ev, fr[k], q);
      if (!afterRead[k]) return false;
    }
    return true;
  }
  // The state of the read `idx`, at position q, after the node's failovers onto it, as they run
  // in order on its state alone; none where one fails.
  const Node* replayRead(const Node& node, const Container<Instance>& il, const EvacuatedInstances& ev, int64_t idx,
                         uint32_t q) {
    Node& state = replayed.emplace_back(*ptrs[q]);
    for (int64_t i : ev.mirrored) {
      const Instance& inst = il.at(i);
      if (inst.sNode == idx && failoverOnto(true, node, state, inst, state)) return nullptr;
    }
    return &state;
  }
  // provenOther's buffers, kept from call to call; `replayed` holds at most a state per read (the
  // reserve keeps them in place).
  std::vector<const Node*> afterRead;
  std::vector<Node> replayed;
  std::vector<std::pair<uint32_t, size_t>> movedReads;

  struct Pass;

  // What the nodes stored anew since the last call change of the watched yeses (see watches):
  // their own, and those that read their states or any node's; the sums they moved follow in
  // syncWatched. Sums are numbered afresh where the room caches' classes were.
  void noteChanges() {
    if (localSums.generation != localSums.rooms.generation() ||
        sharedSums.generation != sharedSums.rooms.generation()) {
      clearSums();
      return;
    }
    if (!storedKnown || storedPos.empty()) return;
    for (uint32_t x : storedPos) watches.stored(x);
    watches.anyStored();
    for (uint32_t x : storedPos) touchedGroups.push_back(groupOf[x]);
  }
  // The watched sums of the groups touched since they were last brought up to date, brought up
  // to date: the yeses whose bounds they now leave pending. A sum moves only with its own group's
  // members. Putting it off until a yes is taken as known is exact: a sum's value is that of the
  // members' states, whenever it is taken, and the change of a room since a yes was watched is at
  // most what it changed from sync to sync, added up.
  void syncWatched(const Container<Node>& nodes) {
    std::vector<uint32_t>& groups = touchedGroups;
    if (groups.empty()) return;
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    for (Sums* s : {&localSums, &sharedSums})
      for (Sum& e : s->all)
        if (watches.watched(slotOf(*s, e)) && std::binary_search(groups.begin(), groups.end(), e.g))
          sync(*s, e, nodes);
    groups.clear();
  }

  // Watches the yes node x just gave, as what it read lets it stand (see Pass::check); false
  // where nothing lets it stand without asking it again.
  bool watchYes(uint32_t x) {
    const std::shared_ptr<const Node>& p = ptrs[x];
    if (p->pList.empty()) {
      watches.start(x);
      return true;
    }
    const Kept& kp = kept[x];
    if (kp.answer == 1 && kp.self == p && kp.epoch == epoch) {
      for (const Read& r : kp.reads)
        if ((r.shared ? sharedSums : localSums).all[r.sum].synced != call) return false;
      watches.start(x);
      if (kp.whole) watches.watchWhole(x);
      for (const Fixed& f : kp.fixed) watches.watchState(x, f.q);
      for (const Read& r : kp.reads) watchRead(x, r);
      return true;
    }
    // A node of mirrored instances only: its answer is kept with its info, for the secondaries'
    // states it was computed with.
    const auto it = infos.find(p.get());
    if (it == infos.end() || it->second.kind != Kind::Mirrored || it->second.answer != 1) return false;
    watches.start(x);
    for (const auto& [sdx, state] : it->second.secondaries) {
      const auto at = std::lower_bound(keys.begin(), keys.end(), sdx);
      if (at != keys.end() && *at == sdx) watches.watchState(x, static_cast<uint32_t>(at - keys.begin()));
    }
    return true;
  }
  // A read holds while its value stays within its bounds. The targets' room is the sum less a
  // room that stays; the room less the k largest moves by at most what the members' rooms moved
  // (it sums all rooms but the largest, and one room moving by d moves that sum by at most d).
  void watchRead(uint32_t x, const Read& r) {
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min(), highest = std::numeric_limits<int64_t>::max();
    Sums& s = r.shared ? sharedSums : localSums;
    const Sum& e = s.all[r.sum];
    if (!r.spare) {
      watches.watchSum(x, slotOf(s, e), r.low() == lowest ? -YesWatches::open : r.low() + r.own,
                       r.high() == highest ? YesWatches::open : r.high() + r.own);
      return;
    }
    const int64_t v = valueOf(s, r.sum, true, r.own, r.k);
    const int64_t margin =
        std::min(r.low() == lowest ? highest : v - r.low(), r.high() == highest ? highest : r.high() - v);
    if (margin != highest) watches.watchDrift(x, slotOf(s, e), e.drift + margin + 1);
  }

  // Asks the nodes not known to pass. Every node must pass, so the order is free: the one that
  // refused last time first, then by position. A refusal ends the scan, and the nodes not asked
  // stay pending; a node asked already in this call is not asked again, only watched from the
  // next one.
  bool askPending(Pass& pass, const AlgorithmOptions& opts, const Container<Node>& nodes);
  // Asks node x, not asked yet in this call, and watches its yes; false where it refuses.
  bool askOne(Pass& pass, const AlgorithmOptions& opts, uint32_t x);

  // Forgets the states the last call did not see, so that a long simulation keeps only the live ones.
  // Each info pins its node state and copies of its instances, and the dead states are most of
  // what nothing else holds of a filled cluster's past (on MX4000 a dead info pinned 1.5 KB):
  // sweeping once they pass a quarter of the live ones keeps them below that, at a cost of a
  // lookup per node for each quarter of the nodes' worth of new states.
  void sweep() {
    if (infos.size() < ptrs.size() + ptrs.size() / 4 + 64) return;
    // A node whose kept answer stood was not looked up, yet its state lives on.
    for (const std::shared_ptr<const Node>& p : ptrs)
      if (auto it = infos.find(p.get()); it != infos.end()) it->second.seen = call;
    std::erase_if(infos, [&](const auto& e) { return e.second.seen != call; });
  }
};

// One call's check of the nodes: what the node's answers read while they are computed (`reads`,
// `fixed`, `whole`), for the answers to be kept with it.
struct RedundancyTracker::State::Pass {
  State& st;
  const Container<Node>& nodes;
  const Container<Instance>& instances;
  const std::vector<int64_t>& keys;
  const std::vector<std::shared_ptr<const Node>>& ptrs;
  const std::vector<uint32_t>& groupOf;
  const std::vector<std::vector<uint32_t>>& members;
  const std::pair<Container<Node>, Container<Instance>> cluster{nodes, instances};
  // The room counts of a node's runs, recording what they read into `reads` while `reads` is set:
  // a target room compared only with the run's size and its need, or a spare one only with the
  // size, answers alike for every value between the same bounds.
  std::vector<State::Read>* reads = nullptr;
  bool whole = false;
  std::vector<State::Fixed>* fixed = nullptr;
  // The node's last answer, and what its proof finds for the next, while `reads` is set.
  const State::Kept* prior = nullptr;
  State::OtherTakes* other = nullptr;

  void record(bool shared, uint32_t at, bool spare, int64_t own, int64_t k, int64_t v,
              std::initializer_list<int64_t> bounds);
  int64_t ofTargets(bool shared, size_t x, size_t cls, const Instance& inst, int64_t cap, int64_t need);
  int64_t spareOfTargets(bool shared, size_t x, size_t cls, const Instance& inst, int64_t cap, int64_t k);
  bool compute(size_t x, State::Info& info);
  bool computeSequence(size_t x, State::Info& info);
  bool computeMirrored(size_t x, State::Info& info);
  bool computeLocal(size_t x, State::Info& info);
  bool failsAsBefore(size_t x);
  bool check(size_t x);
  // The other members of x's group, in key order, as the states `ptrs` holds: the group's
  // targets, which the ranges read without looking them up.
  const std::vector<const std::shared_ptr<const Node>*>& targetsOf(size_t x) {
    std::vector<const std::shared_ptr<const Node>*>& targets = st.rangeTargets;
    targets.clear();
    for (uint32_t m : members[groupOf[x]])
      if (m != x) targets.push_back(&ptrs[m]);
    return targets;
  }
};

void RedundancyTracker::State::Pass::record(bool shared, uint32_t at, bool spare, int64_t own, int64_t k, int64_t v,
                                            std::initializer_list<int64_t> bounds) {
  if (!reads) return;
  int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
  for (int64_t b : bounds) {
    if (b <= v) lo = std::max(lo, b);
    if (b > v) hi = std::min(hi, b - 1);
  }
  st.addRead(*reads, shared, spare, at, own, k, lo, hi);
}

// The targets' room, the group's less the node's own, for a run of `cls` counted at most `cap`.
int64_t RedundancyTracker::State::Pass::ofTargets(bool shared, size_t x, size_t cls, const Instance& inst, int64_t cap,
                                                  int64_t need) {
  State::Sums& s = shared ? st.sharedSums : st.localSums;
  const uint32_t at = st.sumOf(s, groupOf[x], cls, inst, cap, nodes);
  // The sum is up to date and x one of its members: its kept room is the node's (instances of
  // one class have one room).
  const int64_t own = s.all[at].rooms[st.memberAt[x]];
  const int64_t v = st.valueOf(s, at, false, own, 0);
  record(shared, at, false, own, 0, v, {cap, need});
  return v;
}

// The same less its k largest rooms.
int64_t RedundancyTracker::State::Pass::spareOfTargets(bool shared, size_t x, size_t cls, const Instance& inst,
                                                       int64_t cap, int64_t k) {
  State::Sums& s = shared ? st.sharedSums : st.localSums;
  const uint32_t at = st.sumOf(s, groupOf[x], cls, inst, cap, nodes);
  // The sum is up to date and x one of its members: its kept room is the node's (instances of
  // one class have one room).
  const int64_t own = s.all[at].rooms[st.memberAt[x]];
  const int64_t v = st.valueOf(s, at, true, own, k);
  record(shared, at, true, own, k, v, {cap});
  return v;
}

bool RedundancyTracker::State::Pass::compute(size_t x, State::Info& info) {
  switch (info.kind) {
    case State::Kind::Empty:
      return true;
    case State::Kind::Other:
      if (!info.simulated && !failsAsBefore(x) &&
          st.provenOther(x, nodes, instances, reads, fixed, prior, other).value_or(false))
        return true;
      whole = true;
      return st.evacuatesWhole(nodes, instances, static_cast<uint32_t>(x), [&] { return canEvacuateNode(cluster, *ptrs[x]); });
    case State::Kind::Shared:
    case State::Kind::Mixed:
      return computeSequence(x, info);
    case State::Kind::Mirrored:
      return computeMirrored(x, info);
    case State::Kind::Local:
      break;
  }
  return computeLocal(x, info);
}

// Whether node x's last proof, which failed, fails again, read as it was: then what it read and
// found is taken over as the new proof's, which would read and find the very same, and the node
// goes to the whole evacuation, which gives its answer either way. That proof got as far as the
// sums (its failovers' reads, all in `fixed`, were met), so it is a function of the node's state,
// the states of those reads (the failovers and their takes) and its reads' values within their
// bounds, each compared only with its cap, class by class in the order it asked them (see
// provenOther): the same state, the same reads' states and every read holding, it fails at the
// same class again. Sums numbered afresh leave the reads naming nothing.
bool RedundancyTracker::State::Pass::failsAsBefore(size_t x) {
  if (!prior || !reads || !fixed || !other) return false;
  const State::Kept& kp = *prior;
  if (kp.answer < 0 || !kp.whole || kp.fixed.empty() || kp.self != ptrs[x] || kp.epoch != st.epoch || st.misKeyed > 0)
    return false;
  for (const State::Fixed& f : kp.fixed)
    if (!st.sameState(f)) return false;
  for (const State::Read& r : kp.reads)
    if (!st.holds(r, nodes)) return false;
  reads->assign(kp.reads.begin(), kp.reads.end());
  fixed->assign(kp.fixed.begin(), kp.fixed.end());
  *other = kp.other;
  ++st.counts.failedAgain;
  return true;
}

bool RedundancyTracker::State::Pass::computeSequence(size_t x, State::Info& info) {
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
    return historyRange(targetsOf(x), info.runs, j, &self);
  };
  if (auto decided = decideRuns(info.runs, total, range, spare)) return *decided;
  whole = true;
  return st.evacuatesWhole(nodes, instances, static_cast<uint32_t>(x), [&] { return evacuate(cluster, *ptrs[x], nullptr, true); });
}

bool RedundancyTracker::State::Pass::computeMirrored(size_t x, State::Info& info) {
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

bool RedundancyTracker::State::Pass::computeLocal(size_t x, State::Info& info) {
  const std::vector<size_t>& classes = info.classesOfRuns();
  auto total = [&](const Run& run, int64_t cap, int64_t need) {
    const size_t cls = classes[static_cast<size_t>(&run - info.runs.data())];
    return ofTargets(false, x, cls, run.inst, cap, need);
  };
  auto range = [&](size_t j) {
    whole = true;
    return historyRange(targetsOf(x), info.runs, j);
  };
  if (auto decided = decideRuns(info.runs, total, range)) return *decided;
  whole = true;
  return canEvacuateNode(cluster, *ptrs[x]);
}

bool RedundancyTracker::State::Pass::check(size_t x) {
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
    for (size_t k = 0; same && k < kp.fixed.size(); ++k) same = st.sameState(kp.fixed[k]);
    for (size_t r = 0; same && r < kp.reads.size(); ++r) same = st.holds(kp.reads[r], nodes);
    if (same) return kp.answer == 1;
  }
  st.wentWhole[x] = 0;
  State::Info& info = st.infoOf(ptrs[x], instances, x);
  // Failovers are kept with the node's info, by the secondaries' states.
  if (info.kind == State::Kind::Empty || info.kind == State::Kind::Mirrored) return compute(x, info);
  std::vector<State::Read>& taken = st.taken;
  taken.clear();
  reads = &taken;
  st.fixedTaken.clear();
  fixed = &st.fixedTaken;
  st.otherTaken.count = 0;
  other = &st.otherTaken;
  st.readLost = false;
  prior = &kp;
  whole = false;
  const uint64_t epoch = st.epoch;
  const bool ok = compute(x, info);
  reads = nullptr;
  fixed = nullptr;
  other = nullptr;
  prior = nullptr;
  // Sums numbered afresh halfway leave reads that name nothing: not kept; nor is an answer
  // whose reads could not all be kept.
  if (st.epoch == epoch && !st.readLost) {
    kp.self = ptrs[x];
    kp.answer = ok ? 1 : 0;
    kp.epoch = epoch;
    kp.whole = whole;
    kp.version = st.version;
    kp.reads.swap(taken);
    kp.fixed.swap(st.fixedTaken);
    std::swap(kp.other, st.otherTaken);
  } else {
    kp.answer = -1;
  }
  return ok;
}

bool RedundancyTracker::State::askOne(Pass& pass, const AlgorithmOptions& opts, uint32_t x) {
  answered[x] = call;
  if (!takesPart(opts, *ptrs[x])) {
    watches.start(x);
    return true;
  }
  if (!pass.check(x)) {
    lastRefusing = keys[x];
    return false;
  }
  if (!watchYes(x)) later.push_back(x);
  return true;
}

bool RedundancyTracker::State::askPending(Pass& pass, const AlgorithmOptions& opts, const Container<Node>& nodes) {
  const auto hint = std::lower_bound(keys.begin(), keys.end(), lastRefusing);
  const bool hinted = hint != keys.end() && *hint == lastRefusing;
  const auto h = static_cast<uint32_t>(hint - keys.begin());
  // The node that refused last time, where it is pending, is asked before the watched sums are
  // brought up to date: its refusal needs none of them.
  bool ok = !hinted || watches.known(h) || askOne(pass, opts, h);
  if (ok) syncWatched(nodes);
  // Asking may put nodes back (a sum numbered afresh halfway): until none is left.
  while (ok && !watches.pending().empty()) {
    work.swap(watches.pending());
    watches.pending().clear();
    std::sort(work.begin(), work.end());
    work.erase(std::unique(work.begin(), work.end()), work.end());
    if (const auto at = std::lower_bound(work.begin(), work.end(), h); hinted && at != work.end() && *at == h)
      std::rotate(work.begin(), at, at + 1);
    for (size_t k = 0; k < work.size(); ++k) {
      const uint32_t x = work[k];
      if (watches.known(x)) continue;
      if (answered[x] == call) {
        later.push_back(x);
        continue;
      }
      upcoming = &work;
      upcomingFrom = k;
      const bool yes = askOne(pass, opts, x);
      upcoming = nullptr;
      if (!yes) {
        ok = false;
        watches.pending().insert(watches.pending().end(), work.begin() + static_cast<std::ptrdiff_t>(k), work.end());
        break;
      }
    }
  }
  watches.pending().insert(watches.pending().end(), later.begin(), later.end());
  later.clear();
  return ok;
}

RedundancyTracker::RedundancyTracker(const AlgorithmOptions& opts) : opts_(opts), st_(std::make_unique<State>()) {}
RedundancyTracker::~RedundancyTracker() = default;

bool RedundancyTracker::redundant(const Container<Node>& nodes, const Container<Instance>& instances) {
  State& st = *st_;
  if (st.last && st.last->nodes.sameCells(nodes) && st.last->instances.sameCells(instances)) return st.last->answer;
  st.opts = &opts_;
  ++st.call;
  st.follow(nodes);
  st.followInstances(nodes, instances);
  st.noteChanges();
  State::Pass pass{st, nodes, instances, st.keys, st.ptrs, st.groupOf, st.members};
  const bool ok = st.askPending(pass, opts_, nodes);
  // Only a complete scan has seen every live state.
  if (ok) st.sweep();
  st.last = State::Answer{nodes, instances, ok};
  return ok;
}

RedundancyTracker::WholeCounts RedundancyTracker::wholeCounts() const { return st_->counts; }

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
    // would stand now, the proof must hold now. One that did read them, with a proof that got as
    // far as the sums, rests on a proof that failed: where that one would be taken over now (see
    // failsAsBefore), the proof must fail now.
    const State::Kept& kp = st.kept[x];
    if (kp.answer < 0 || kp.fixed.empty() || kp.self != st.ptrs[x] || kp.epoch != st.epoch) continue;
    if (!kp.whole && kp.answer != 1) continue;
    bool stands = st.misKeyed == 0 || !kp.whole;
    for (const State::Fixed& f : kp.fixed) stands = stands && st.sameState(f);
    for (const State::Read& r : kp.reads) stands = stands && st.holds(r, nodes);
    if (stands && proveEvacuation(nodes, instances, *st.ptrs[x], 0).proven == kp.whole) return false;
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

}  // namespace corvel::mirdex
