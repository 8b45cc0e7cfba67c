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
#include "Corvel/Mirdex/Cluster/N1/CheckerParts.hpp"
#include "Corvel/Utils/PerThread.hpp"

namespace corvel::mirdex {

using namespace n1;

namespace n1 {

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

namespace {

// What one failover of an instance of class `firstCls` of `shared` to the target takes off its
// room for class `cls` of `cache` (each room counted at most `cap`): 0 where the target refuses
// the instance, so that no failover goes there; -1 where its room says it takes one and the
// failover fails all the same. The failover is the forced addition the evacuation makes, and a
// class's rooms (of the state before and after) are those of every instance of its demand, so
// the class's own instance stands for the node's.
int64_t failoverDrop(RoomCache& shared, RoomCache& cache, const std::shared_ptr<const Node>& target, size_t firstCls,
                     size_t cls, int64_t cap) {
  const Instance& first = shared.instanceOf(firstCls);
  if (shared.room(target, firstCls, first, 1) < 1) return 0;
  auto took = addPriEx(true, *target, first);
  if (took.isBad()) return -1;
  const Instance& inst = cache.instanceOf(cls);
  const int64_t before = cache.room(target, cls, inst, cap);
  // Counted as the cache counts, without keeping a state that no search asks for.
  const int64_t after = roomFor(took.value(), inst, cap, cache.asksPolicy());
  return std::max<int64_t>(before - after, 0);
}

}  // namespace

}  // namespace n1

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
      if (!was.used && was.idle >= maxIdleSums) continue;
      const bool byNode = key.which == 2;
      if (byNode && std::find(changed.begin(), changed.end(), key.at) != changed.end()) continue;
      const uint32_t g = byNode ? groupOf[key.at] : key.at;
      const std::vector<uint32_t>& group = members[g];
      SequenceSum e;
      e.rooms = was.rooms;
      e.idle = was.used ? 0 : static_cast<uint8_t>(was.idle + 1);
      // The group's changed members, found from the changes (both lists ascend, so the rooms are
      // asked in the members' order), not by a look through the changes per member of the group.
      for (size_t m : changed) {
        if (groupOf[m] != g) continue;
        const size_t i = static_cast<size_t>(std::lower_bound(group.begin(), group.end(), m) - group.begin());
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
  // The drops, likewise: a pure function of the member's state, the classes and the cap.
  RoomCache& shared = sharedRoomCache();
  RoomCache& local = roomCache();
  if (prev.dropGenerations[0] != local.generation() || prev.dropGenerations[1] != shared.generation() ||
      !dropSums.empty())
    return;
  dropGenerations[0] = local.generation();
  dropGenerations[1] = shared.generation();
  for (const auto& [key, at] : prev.dropIndex) {
    const DropSum& was = prev.dropSums[at];
    if (!was.used && was.idle >= maxIdleSums) continue;
    DropSum e = was;
    e.used = false;
    e.idle = was.used ? 0 : static_cast<uint8_t>(was.idle + 1);
    const std::vector<uint32_t>& group = members[key.group];
    for (size_t c : changed) {
      if (groupOf[c] != key.group) continue;
      const size_t i = static_cast<size_t>(std::lower_bound(group.begin(), group.end(), c) - group.begin());
      const int64_t old = e.drops[i];
      --(old < 0 ? e.unknown : e.counts[static_cast<size_t>(old)]);
      const int64_t now = failoverDrop(shared, key.local ? local : shared, ptrs[c], key.firstCls, key.cls, key.cap);
      e.drops[i] = now;
      ++(now < 0 ? e.unknown : e.counts[static_cast<size_t>(now)]);
    }
    dropIndex.emplace(key, static_cast<uint32_t>(dropSums.size()));
    dropSums.push_back(std::move(e));
  }
}

namespace {

// Per node position, the asks this thread still takes the first move first for. On a full group of
// alike nodes nearly every ask leaves the sums open and the first move settles it, so the sums cost
// a decision per ask for nothing; every so often the usual order is asked again, so that a node
// whose sums settle it once more goes back to them, the cheaper stage.
std::vector<uint8_t>& moveFirstAsks() {
  thread_local std::vector<uint8_t>& asks = perThread<std::vector<uint8_t>>();
  return asks;
}
constexpr uint8_t moveFirstRun = 15;

}  // namespace

bool GlobalN1Checker::movesFirst(size_t pos) {
  std::vector<uint8_t>& asks = moveFirstAsks();
  if (pos >= asks.size() || asks[pos] == 0) return false;
  --asks[pos];
  return true;
}

void GlobalN1Checker::noteMoveFirst(size_t pos, bool sumsOpen, bool moveSettled) {
  std::vector<uint8_t>& asks = moveFirstAsks();
  if (pos >= asks.size()) {
    if (!(sumsOpen && moveSettled)) return;
    asks.resize(pos + 1, 0);
  }
  asks[pos] = sumsOpen && moveSettled ? moveFirstRun : 0;
}

// Asked only of a node whose shared records all name it and are each listed once, as the room
// sums take them: evacuatesAfter simulates the others, and afterFailovers leaves them to it.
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

// One decision of decideSequenceAfter: the node at `x` (state `now`) with its runs still to place,
// judged from the unchanged cluster's room sums and the changes on top of them.
struct GlobalN1Checker::SequenceDecision {
  const GlobalN1Checker& ck;
  Rooms& r;
  const size_t x;
  const std::vector<Changed>& changed;
  const Node& now;
  const RunsView& view;
  const std::span<const Run> runs = view.runs;
  const uint32_t g = ck.groupOf_[x];
  const bool tagged = !now.migTags->empty();
  const std::span<RunsView::Known> knownRuns = view.knownOf();
  // The thread's caches, found once for the decision rather than at every lookup.
  RoomCache& localCache = roomCache();
  RoomCache& sharedCache = sharedRoomCache();

  RoomCache& cacheOf(bool sh) const { return sh ? sharedCache : localCache; }
  Rooms::SequenceSum& sumOf(const RunsView::Known& k, bool sh) const { return r.sequenceSums[sh ? 1 : 0][k.entry]; }

  // The run's class number and its unchanged cluster's sums, looked up when first asked under
  // this generation, cap and kind of targets.
  RunsView::Known& knownOf(const Run& run, bool sh, int64_t cap) const {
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
    if (added) addSum(r.sequenceSums[c].emplace_back(), cache, k.cls, run.inst, cap, byNode);
    k.entry = it->second;
    r.sequenceSums[c][k.entry].used = true;
    // A group's sum counts the node itself, which is no target: its room there is the one the
    // sum added for it, the cache's for the same state, class and cap.
    k.selfRoom = byNode ? 0 : r.sequenceSums[c][k.entry].rooms[r.memberAt[x]];
    k.cap = cap;
    k.byNode = byNode;
    return k;
  }
  // The unchanged cluster's rooms of the group's members (byNode: of the node's migration
  // targets only) for the class, and their sum, into the new entry `e`.
  void addSum(Rooms::SequenceSum& e, RoomCache& cache, size_t cls, const Instance& inst, int64_t cap,
              bool byNode) const {
    const std::vector<uint32_t>& members = ck.groupMembers_[g];
    e.rooms.assign(members.size(), -1);
    for (size_t i = 0; i < members.size(); ++i) {
      const uint32_t m = members[i];
      if (!byNode || (m != x && mayMigrate(now, *ck.ptrs_[m]))) {
        e.rooms[i] = cache.room(ck.ptrs_[m], cls, inst, cap);
        e.sum += e.rooms[i];
      }
    }
  }
  // The unchanged cluster's room of node position `pos` of the group for the run: counted afresh,
  // it is the one its sum added where it counted it (the cache's for the same state, class and
  // cap), and a few integer steps on the few changed nodes' states, which stay in cache from one
  // decision to the next, cost less than reading it back from a sum's row of the whole group.
  int64_t unchangedRoom(const Run& run, bool sh, const RunsView::Known& k, size_t pos) const {
    return cacheOf(sh).room(ck.ptrs_[pos], k.cls, run.inst, k.cap);
  }
  // Whether a change of node position `pos` to `after` changes the targets' room for the run.
  bool counted(size_t pos, const Node& after, bool sh) const {
    return pos != x && ck.groupOf_[pos] == g && (!sh || mayMigrate(now, after));
  }
  // The unchanged cluster's room counts of the targets that take the run, into `out`.
  void unchangedCounts(bool sh, const RunsView::Known& k, RoomCounts& out) const {
    Rooms::SequenceSum& e = sumOf(k, sh);
    if (!e.counts) {
      e.counts.emplace(k.cap);
      for (int64_t room : e.rooms)
        if (room >= 0) e.counts->add(room);
    }
    out.count.assign(e.counts->count.begin(), e.counts->count.end());
    out.sum = e.counts->sum;
    if (!k.byNode) out.add(k.selfRoom, -1);
  }
  // A step's sums and counts after its moves so far, for run j, taken when first asked.
  RunsView::AfterBase& afterBase(const Run& run, bool sh, const RunsView::Known& k) const {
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
  }
  // A branch's change to a step's sum or counts: the base's entries at the move's node taken
  // back, the move made; `apply(room, by)` is given each room with the times it is added. The
  // node's unchanged room is added once per entry taken back and taken off once for the move,
  // so a lone entry there and the move cancel in it and it is not asked for.
  template <class Apply>
  void branchDelta(const Run& run, bool sh, const RunsView::Known& k, Apply&& apply) const {
    RoomCache& cache = cacheOf(sh);
    const size_t m = view.move.pos;
    int64_t unchangedBy = 0;
    for (const Changed& c : *view.base)
      if (c.pos == m && counted(m, *c.after, sh)) {
        apply(cache.room(c.afterPtr, k.cls, run.inst, k.cap), -1);
        ++unchangedBy;
      }
    // The move's state is one target with the node's instance added.
    if (counted(m, *view.move.after, sh)) {
      apply(cache.room(view.move.afterPtr, k.cls, run.inst, k.cap), 1);
      --unchangedBy;
    }
    if (unchangedBy != 0) apply(unchangedRoom(run, sh, k, m), unchangedBy);
  }
  // The targets' room for the run after the changes.
  int64_t total(const Run& run, int64_t cap) const {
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
  }
  // The same rooms counted by size: the unchanged cluster's kept, the candidate's changes applied,
  // in counts kept on the thread, so no decision sees another's changes and no allocation is made
  // once they have grown to the largest cap.
  int64_t spare(const Run& run, int64_t cap, int64_t kk) const {
    thread_local RoomCounts& counts = perThread<RoomCounts>(0);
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
    const int64_t left = counts.spare(kk);
    if (kk != 1 || left >= cap) return left;
    return std::max(left, afterOneCopy(sh, k, counts));
  }
  // Asked with one copy placed ahead of the run: so it is the second run and the first is that
  // one copy, a shared one (a node has runs here only with a shared instance, and the shared runs
  // come first). The least room the targets keep for the run once the copy failed over to any of
  // them, from `counts` (the run's rooms after the changes); -1 where it is not known. The copy
  // goes to one target that takes it and changes that target alone, so the rest keep their rooms
  // and that one loses its drop (failoverDrop); a target refusing the copy loses none, as no
  // failover goes there. So the sum less the largest drop among the targets bounds the room left
  // from below, wherever the scores send the copy. The drops are kept per group, every member but
  // the node itself: with migration tags the node's targets are some of them, and the largest drop
  // of them all is no less than theirs.
  int64_t afterOneCopy(bool sh, const RunsView::Known& k, const RoomCounts& counts) const {
    RoomCache& cache = cacheOf(sh);
    const RunsView::Known& k0 = knownOf(runs[0], true, 1);
    // Either lookup may have given class numbers anew, which leaves the other's stale.
    if (k.generation != cache.generation() || k0.generation != sharedCache.generation()) return -1;
    if (r.dropGenerations[0] != localCache.generation() || r.dropGenerations[1] != sharedCache.generation()) {
      r.dropIndex.clear();
      r.dropSums.clear();
      r.stateDrops.clear();
      r.dropGenerations[0] = localCache.generation();
      r.dropGenerations[1] = sharedCache.generation();
    }
    const Rooms::DropKey key{g, !sh, k.cls, k0.cls, k.cap};
    auto [it, added] = r.dropIndex.try_emplace(key, static_cast<uint32_t>(r.dropSums.size()));
    if (added) {
      Rooms::DropSum& fresh = r.dropSums.emplace_back();
      const std::vector<uint32_t>& members = ck.groupMembers_[g];
      fresh.drops.resize(members.size());
      fresh.counts.assign(static_cast<size_t>(k.cap) + 1, 0);
      for (size_t i = 0; i < members.size(); ++i) {
        const int64_t d = failoverDrop(sharedCache, cache, ck.ptrs_[members[i]], k0.cls, k.cls, k.cap);
        fresh.drops[i] = d;
        ++(d < 0 ? fresh.unknown : fresh.counts[static_cast<size_t>(d)]);
      }
    }
    const uint32_t entry = it->second;
    Rooms::DropSum& e = r.dropSums[entry];
    e.used = true;
    // The group's drops less the node's own (no target) and the changed members' unchanged ones,
    // with theirs after the changes.
    const auto stored = [&](size_t pos) { return e.drops[r.memberAt[pos]]; };
    InlineList<std::pair<int64_t, int64_t>, 4> moved;  // (unchanged, after) per changed member
    int64_t unknown = e.unknown - (stored(x) < 0 ? 1 : 0);
    for (const Changed& ch : changed)
      if (ch.pos != x && ck.groupOf_[ch.pos] == g) {
        moved.push_back({stored(ch.pos), stateDrop(ch.afterPtr, entry, key)});
        unknown += (moved[moved.size() - 1].second < 0 ? 1 : 0) - (stored(ch.pos) < 0 ? 1 : 0);
      }
    if (unknown > 0) return -1;
    int64_t largest = 0;
    for (int64_t v = k.cap; v > 0; --v) {
      int64_t members = e.counts[static_cast<size_t>(v)] - (stored(x) == v ? 1 : 0);
      for (const auto& [was, now] : moved) members += (now == v ? 1 : 0) - (was == v ? 1 : 0);
      if (members > 0) {
        largest = v;
        break;
      }
    }
    return counts.sum - largest;
  }
  // The drop of a changed target's state for the entry's classes and cap, kept for the states the
  // candidates' changes make (pinned), which every node's decision of a candidate asks again.
  int64_t stateDrop(const std::shared_ptr<const Node>& state, uint32_t entry, const Rooms::DropKey& key) const {
    for (const Rooms::StateDrop& d : r.stateDrops)
      if (d.state == state && d.entry == entry) return d.drop;
    if (r.stateDrops.size() >= maxStateDrops) r.stateDrops.clear();
    const int64_t d = failoverDrop(sharedCache, cacheOf(!key.local), state, key.firstCls, key.cls, key.cap);
    r.stateDrops.push_back({state, entry, d});
    return d;
  }
  // A candidate changes a few nodes: room for the drops of several candidates' states.
  static constexpr size_t maxStateDrops = 32;
};

std::optional<bool> GlobalN1Checker::decideSequenceAfter(size_t x, const std::vector<Changed>& changed,
                                                         const Node& now, const RunsView& view) const {
  Rooms& r = *rooms_;
  if (r.memberAt.size() != keys_.size()) {
    r.memberAt.assign(keys_.size(), 0);
    for (const auto& members : groupMembers_)
      for (size_t i = 0; i < members.size(); ++i) r.memberAt[members[i]] = static_cast<uint32_t>(i);
  }
  const SequenceDecision d{*this, r, x, changed, now, view};
  auto total = [&](const Run& run, int64_t cap, int64_t) { return d.total(run, cap); };
  auto spare = [&](const Run& run, int64_t cap, int64_t k) { return d.spare(run, cap, k); };
  // No history ranges: asked of every node for every candidate, they cost more than the
  // simulations they spare, as they seldom settle what the counts leave open.
  auto range = [](size_t) { return std::optional<RoomRange>(); };
  return decideRuns(view.runs, total, range, spare);
}

}  // namespace corvel::mirdex
