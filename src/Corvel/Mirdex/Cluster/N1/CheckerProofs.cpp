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

size_t GlobalN1Checker::posOf(int64_t idx) const {
  auto it = std::lower_bound(keys_.begin(), keys_.end(), idx);
  if (it == keys_.end() || *it != idx) return npos;
  return static_cast<size_t>(it - keys_.begin());
}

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
  static const FailoverRooms none;
  const auto fo = ev.mirrored.empty() ? nullptr : failoverMemo().outcome(nodes_, instances_, node, ev.mirrored);
  const std::vector<uint32_t>& members = groupMembers_[groupOf_[pos]];
  const FailoverRooms& out = fo ? *fo : none;
  auto margins = std::make_shared<ProofMargins>();
  bool walked = false;
  p = proveAfter(
      ev, out, nodes_, node, wantedSlack,
      [&](auto&& f) {
        walked = true;
        for (uint32_t m : members)
          if (ptrs_[m]->idx != node.idx && !f(keys_[m], ptrs_[m])) return;
      },
      [&](RoomCache& cache, size_t cls, int64_t cap) {
        // Counted in full: the proof reads a count only up to its cap (the class's last position
        // plus wantedSlack), so the one beyond changes nothing in it.
        const int64_t n = countedTakers(pos, out.after, cache, cls, std::numeric_limits<int64_t>::max());
        if (n >= 0) margins->of.push_back({&cache == &sharedRoomCache(), cls, n - (cap - wantedSlack)});
        return n;
      });
  failsOver_[pos] = p->failsOver;
  carriedProof_[pos] = false;
  margins_[pos].reset();
  if (!p->failsOver && !walked) {
    margins->sharedGeneration = sharedRoomCache().generation();
    margins->localGeneration = roomCache().generation();
    margins->proven = p->proven;
    margins_[pos] = std::move(margins);
  }
  return *p;
}

// A node's count of a class, in a cluster where only the targets `changed` (positions, with their
// states there and before) differ, moves by the targets of its group among them that take one now
// and did not, or no longer do: the node, its records and its failovers' reads being the same, the
// count has the same terms for every other member. Without migration tags of the node's, which
// margins never have, every target counts; a target moved to another group or index is left to a
// fresh count.
std::optional<std::pair<std::shared_ptr<const GlobalN1Checker::ProofMargins>, int64_t>>
GlobalN1Checker::movedMargins(const ProofMargins& was, const std::vector<StatePair>& changes, bool keep,
                              MarginMoves* moves) {
  for (const auto& [b, a] : changes)
    if (!*a || (*a)->idx != (*b)->idx || (*a)->group != (*b)->group) return std::nullopt;
  thread_local std::vector<int64_t>& by = perThread<std::vector<int64_t>>();
  by.clear();
  int64_t least = wantedSlack;
  bool moved = false;
  auto delta = [&](const ProofMargins::Margin& m) {
    RoomCache& cache = m.shared ? sharedRoomCache() : roomCache();
    int64_t d = 0;
    for (const auto& [b, a] : changes) d += (cache.takes(*a, m.cls) ? 1 : 0) - (cache.takes(*b, m.cls) ? 1 : 0);
    return d;
  };
  for (const ProofMargins::Margin& m : was.of) {
    int64_t d;
    if (moves) {
      std::vector<MarginMoves::Known>& of = moves->of[m.shared ? 1 : 0];
      if (of.size() <= m.cls) of.resize(m.cls + 1);
      MarginMoves::Known& k = of[m.cls];
      if (k.stamp != moves->stamp) k = {moves->stamp, delta(m)};
      d = k.by;
    } else {
      d = delta(m);
    }
    // Takers gained (only an instance of negative size raises a room) are left to a fresh proof:
    // so the margins only fall, and a failed proof stays failed.
    if (d > 0) return std::nullopt;
    moved = moved || d != 0;
    by.push_back(m.by + d);
    least = std::min(least, m.by + d);
  }
  if (!moved || !keep) return std::make_pair(nullptr, least);
  auto now = std::make_shared<ProofMargins>(was);
  for (size_t k = 0; k < by.size(); ++k) now->of[k].by = by[k];
  return std::make_pair(std::move(now), least);
}

bool GlobalN1Checker::carryMargins(const GlobalN1Checker& prev, const std::vector<size_t>& changed, size_t x,
                                   MarginMoves& moves) {
  const ProofMargins* was = prev.margins_[x].get();
  // Class numbers given anew mean other classes; a node not stored under its own index is no
  // target of its own count.
  if (!was || was->sharedGeneration != sharedRoomCache().generation() ||
      was->localGeneration != roomCache().generation() || misKeyed_ > 0 || prev.misKeyed_ > 0)
    return false;
  thread_local std::vector<StatePair>& inGroup = perThread<std::vector<StatePair>>();
  inGroup.clear();
  for (size_t t : changed)
    if (groupOf_[t] == groupOf_[x]) inGroup.emplace_back(&prev.ptrs_[t], &ptrs_[t]);
  moves.forGroup(groupOf_[x]);
  const auto moved = movedMargins(*was, inGroup, true, &moves);
  if (!moved) return false;
  const auto& [now, least] = *moved;
  if (was->proven) {
    // A class short of takers fails the proof; left to a fresh one, as rare as it is.
    if (least < 0) return false;
    proofs_[x] = EvacuationProof{true, false, static_cast<int>(least)};
  } else {
    // Still short, as margins only fall: the fresh proof fails as this one did.
    if (least >= 0) return false;
    proofs_[x] = *prev.proofs_[x];
  }
  carriedProof_[x] = false;
  margins_[x] = now ? now : prev.margins_[x];
  return true;
}

std::optional<bool> GlobalN1Checker::provenByMargins(size_t p, const Node& now, const std::vector<Changed>& changed,
                                                     MarginMoves* moves) const {
  const ProofMargins* m = margins_[p].get();
  if (!m || &now != ptrs_[p].get() || m->sharedGeneration != sharedRoomCache().generation() ||
      m->localGeneration != roomCache().generation() || misKeyed_ > 0)
    return std::nullopt;
  // The failovers read their instances' two nodes: none of them may be changed. A shared
  // primary's kind says so without reading its record.
  for (uint32_t k = primaryFrom_[p]; k < primaryFrom_[p + 1]; ++k) {
    const PrimaryKind kind = primaryKinds_[k];
    if (kind == PrimaryKind::OwnShared || kind == PrimaryKind::ForeignShared) continue;
    const Instance* inst = primaries_[k];
    if (!inst) return std::nullopt;
    if (evacClass(inst->diskTemplate) != EvacClass::Mirrored) continue;
    for (const Changed& ch : changed)
      if (keys_[ch.pos] == inst->pNode || keys_[ch.pos] == inst->sNode) return std::nullopt;
  }
  thread_local std::vector<StatePair>& inGroup = perThread<std::vector<StatePair>>();
  inGroup.clear();
  for (size_t k = 0; k < changed.size(); ++k) {
    const Changed& ch = changed[k];
    if (ch.pos == p) return std::nullopt;
    // A change listed twice would count twice.
    for (size_t j = 0; j < k; ++j)
      if (changed[j].pos == ch.pos) return std::nullopt;
    if (groupOf_[ch.pos] == groupOf_[p]) inGroup.emplace_back(&ptrs_[ch.pos], &ch.afterPtr);
  }
  // Every node of the group but the changed ones sees the same list here.
  if (moves) moves->forGroup(groupOf_[p]);
  const auto moved = movedMargins(*m, inGroup, false, moves);
  if (!moved) return std::nullopt;
  if (moved->second < 0) return false;
  if (!m->proven) return std::nullopt;
  return true;
}


// The walk counts the group's members but the node (the only one stored under its index where
// every node is stored under its own), each in the state the failovers left it in, or else in its
// own: the group's count, less the node's own term, with the terms of the nodes the failovers
// changed swapped for those of their new states. Each index's first state is the one stateOf
// finds. The walk stops at `cap`, where the count is clipped.
int64_t GlobalN1Checker::countedTakers(size_t pos, const std::vector<FailedOverNode>& after, RoomCache& cache,
                                       size_t cls, int64_t cap) const {
  // The changed cluster's count with no change: every state is the checker's own.
  static const std::vector<Changed> none;
  return countedTakersAfter(pos, none, after, cache, cls, cap);
}

// The same in the cluster after the changes, which differs from the checker's only at their
// positions: the group's count is first moved by their terms, and the failovers' states then
// replace those of the changed cluster. The walk there skips the node's index and lists the
// group's members by their states' groups, which the changes must keep.
int64_t GlobalN1Checker::countedTakersAfter(size_t pos, const std::vector<Changed>& changed,
                                            const std::vector<FailedOverNode>& after, RoomCache& cache, size_t cls,
                                            int64_t cap) const {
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
    const int64_t idx = after[k].idx;
    bool first = true;
    for (size_t j = 0; j < k && first; ++j) first = after[j].idx != idx;
    const size_t q = first ? posOf(idx) : npos;
    if (q == npos || q == pos || groupOf_[q] != g) continue;
    n += (cache.takes(after[k].room, cls) ? 1 : 0) - term(stateAt(q));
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
// changes only when their proofs are taken. A node of local instances only is asked unless its
// group's sums settle its stage with that many targets changed (localSlack), fixed for the
// checker's life as well.
const std::vector<uint32_t>& GlobalN1Checker::mustAskIn(uint32_t group, int slack) const {
  const size_t at = size_t{group} * wantedSlack + static_cast<size_t>(slack - 1);
  if (mustAsk_.size() != groupMembers_.size() * wantedSlack) {
    mustAsk_.assign(groupMembers_.size() * wantedSlack, {});
    mustAskMade_.assign(groupMembers_.size() * wantedSlack, false);
  }
  std::vector<uint32_t>& list = mustAsk_[at];
  if (!mustAskMade_[at]) {
    for (uint32_t d : groupDeps_[group])
      if (onlyLocal_[d] ? localSlack(d) < slack : !provenWith(d, slack)) list.push_back(d);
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
  // Settled by the sums, as localsAfter settles it first.
  if (base_[pos] < 0 && onlyLocal_[pos] && localSlack(pos) >= 0) base_[pos] = 1;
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
    runs = &unchangedRuns(x);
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

}  // namespace corvel::mirdex
