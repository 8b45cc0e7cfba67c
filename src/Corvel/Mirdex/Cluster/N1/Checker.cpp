#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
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

// The node that last refused a candidate: asked first, it usually refuses the next one too. Only
// the order of the checks depends on it, never their outcome.
thread_local int64_t lastRefusing = -1;

namespace {

// The last few nodes that refused a candidate, the latest first. As a run of placements fills a
// group, the nodes that refuse take turns: a candidate the last refuser accepts is nearly always
// refused by one of the few before it, found otherwise only after hundreds of asks of nodes that
// accept. Like lastRefusing, they order the asks only.
constexpr size_t keptRefusers = 32;
thread_local std::array<int64_t, keptRefusers> recentRefusers = [] {
  std::array<int64_t, keptRefusers> none;
  none.fill(-1);
  return none;
}();

void keepRefuser(int64_t idx) {
  auto at = std::find(recentRefusers.begin(), recentRefusers.end(), idx);
  if (at == recentRefusers.end()) at = recentRefusers.end() - 1;
  std::rotate(recentRefusers.begin(), at, at + 1);
  recentRefusers.front() = idx;
}

}  // namespace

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

}  // namespace n1

// Whether the node evacuates in the cluster as the candidate leaves it (`changed` its nodes, of which
// `holders` list the record the candidate replaced): by the cheapest stage that settles it, the
// simulation last.
bool GlobalN1Checker::evacuatesAfter(size_t p, const std::pair<Container<Node>, Container<Instance>>& after,
                                     const std::vector<Changed>& changed, const std::vector<size_t>& holders,
                                     MarginMoves& moves, bool keptCells) const {
  // As localsAfter settles it first, without looking the node up.
  if (onlyLocal_[p] && localsHoldAfter(p, changed, holders)) return true;
  const Node* state = nullptr;
  if (keptCells) {
    state = ptrs_[p].get();
    for (const Changed& ch : changed)
      if (ch.pos == p) state = ch.after;
  }
  const Node& now = state ? *state : *after.first.lookupPtr(keys_[p]);
  // It lists the candidate's instance in the replaced record's place, maybe as another node's
  // primary or twice, which the tables, proofs and counts do not read: only the simulation does.
  if (std::find(holders.begin(), holders.end(), p) != holders.end()) return evacuate(after, now, nullptr);
  // Its list held such a record already, from an earlier placement that replaced one.
  const std::vector<size_t>& others = listingOthersShared();
  if (std::binary_search(others.begin(), others.end(), p)) return evacuate(after, now, nullptr);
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
  // A proof the changes leave standing settles it before the room sums do, for less: in a full
  // group most nodes are proven with no slack, on classes whose takers the candidate leaves alone.
  std::optional<bool> proven;
  const bool marginsAsked = margins_[p] && margins_[p]->proven;
  if (marginsAsked)
    if ((proven = provenByMargins(p, now, changed, &moves)) && *proven) return true;
  std::vector<std::pair<int64_t, int64_t>> path;
  // The first move asked before the sums where they left the node's last asks open (movesFirst):
  // a node without shared runs has no move either, and one left open keeps the path it found.
  const bool moveFirst = movesFirst(p);
  if (moveFirst) {
    if (auto decided = firstMoveAfter(p, after, changed, now, &path)) return *decided;
    noteMoveFirst(p, true, false);
  }
  bool counted = false;
  if (auto decided = sequenceAfter(p, after, changed, now, &counted)) {
    noteMoveFirst(p, false, false);
    return *decided;
  }
  if (counted && !moveFirst) {
    const std::optional<bool> decided = firstMoveAfter(p, after, changed, now, &path);
    noteMoveFirst(p, true, decided.has_value());
    if (decided) return *decided;
  }
  const auto takers = [&](RoomCache& cache, size_t cls, int64_t cap, const FailoverRooms& fo) {
    return countedTakersAfter(p, changed, fo.after, cache, cls, cap);
  };
  if (!marginsAsked) proven = provenByMargins(p, now, changed, &moves);
  if (proven ? *proven : proveEvacuationWith(after.first, after.second, now, 0, takers).proven) return true;
  if (auto decided = afterFailovers(p, after, changed, now, &path)) return *decided;
  return evacuate(after, now, nullptr, counted, &path);
}

// The nodes a candidate marks to be asked again: exactly those stamped with its number. Beyond a
// few they are read off the stamps in position order at the end, cheaper than listing and sorting
// them; the list keeps the checker's buffer from candidate to candidate.
struct GlobalN1Checker::Marks {
  const GlobalN1Checker& ck;
  std::vector<size_t> list;
  const size_t maxListed;
  bool overflow = false;
  explicit Marks(const GlobalN1Checker& c) : ck(c), list(std::move(c.affected_)), maxListed(c.keys_.size() / 8) {
    list.clear();
  }
  ~Marks() {
    list.clear();
    ck.affected_ = std::move(list);
  }
  Marks(const Marks&) = delete;
  Marks& operator=(const Marks&) = delete;
  bool marked(size_t p) const { return ck.stamp_[p] == ck.gen_; }
  void mark(size_t p) {
    if (marked(p)) return;
    ck.stamp_[p] = ck.gen_;
    if (list.size() < maxListed)
      list.push_back(p);
    else
      overflow = true;
  }
};

void GlobalN1Checker::nextCandidate() const {
  if (++gen_ == 0) {
    std::fill(stamp_.begin(), stamp_.end(), 0);
    rooms_->deltasOf = 0;
    rooms_->scorers.clear();  // they name candidates by number
    gen_ = 1;
  }
}

bool GlobalN1Checker::accepts(const AllocCandidate& cand) const {
  nextCandidate();
  Marks marks(*this);
  if (!markAffected(cand, marks)) return allocGlobalN1Fallback(cand);
  // Redundancy needs every node, so the order of the checks is free: the one that refused last
  // time first, then the unaffected nodes (they answer as in the unchanged cluster), then the rest.
  const size_t hint = posOf(lastRefusing);
  if (unaffectedAccept(hint, marks) && affectedAccept(cand, hint, marks)) return true;
  keepRefuser(lastRefusing);
  return false;
}

// Marks the candidate's nodes, the nodes depending on them, the holders of the record it replaces
// and the group dependents whose proofs do not cover its changes; false where a node of the
// candidate is unknown to the checker.
bool GlobalN1Checker::markAffected(const AllocCandidate& cand, Marks& marks) const {
  for (const Node& used : cand.candNodes) {
    size_t p = posOf(used.idx);
    if (p == npos) return false;
    marks.mark(p);
    for (uint32_t d : dependents_[p]) marks.mark(d);
  }
  // The placement replaces the record under its index (the list's number of entries, which a list
  // with gaps may hold): the nodes listing it are asked again, though their states stay.
  for (size_t h : replacedHolders()) marks.mark(h);
  // So are the nodes listing a shared record that is not plainly their own, for every candidate:
  // their proofs take each shared instance as leaving the node once, under its tags, and so tell
  // neither their answer nor which changes reach them.
  for (size_t h : listingOthersShared()) marks.mark(h);
  for (const Node& used : cand.candNodes) {
    const uint32_t g = groupOf_[posOf(used.idx)];
    int changedHere = 0;
    for (const Node& other : cand.candNodes) changedHere += groupOf_[posOf(other.idx)] == g ? 1 : 0;
    // A node whose evacuation is proven with room to spare for every changed target of its group
    // evacuates in the changed cluster too, and so answers as in the unchanged one.
    if (changedHere >= 1 && changedHere <= wantedSlack) {
      for (uint32_t d : mustAskIn(g, changedHere))
        if (!marks.marked(d)) marks.mark(d);
    } else {
      for (uint32_t d : groupDeps_[g])
        if (!marks.marked(d) && (onlyLocal_[d] || !provenWith(d, changedHere))) marks.mark(d);
    }
  }
  return true;
}

// Whether every unmarked node that counts accepts, as in the unchanged cluster, the last refuser
// first; an answer that hangs on the whole cluster's score is marked to be asked of the changed one.
bool GlobalN1Checker::unaffectedAccept(size_t hint, Marks& marks) const {
  if (hint != npos && counts_[hint] && !marks.marked(hint) && !baseResult(hint) && !global_[hint]) return false;
  for (size_t p = 0; p < keys_.size(); ++p) {
    if (marks.marked(p) || !counts_[p]) continue;
    const bool ok = baseResult(p);
    if (global_[p]) {
      marks.mark(p);
    } else if (!ok) {
      lastRefusing = keys_[p];
      return false;
    }
  }
  return true;
}

// Whether every marked node that counts evacuates in the cluster as the candidate leaves it.
bool GlobalN1Checker::affectedAccept(const AllocCandidate& cand, size_t hint, Marks& marks) const {
  const std::vector<size_t>& holders = replacedHolders();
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
  // Where the candidate's list shares every cell but the changed nodes' with the checker's, each
  // node's state is the checker's own at its position: no walk of the tree per node asked.
  bool storedElsewhere = false;
  const bool alike = after.first.forEachStoredSince(nodes_, [&](int64_t k, const Node&, const Node&) {
    bool known = false;
    for (const Changed& ch : changed) known = known || keys_[ch.pos] == k;
    storedElsewhere = storedElsewhere || !known;
  });
  const bool keptCells = alike && !storedElsewhere;
  // The candidate's changes of a group move a class's takers alike for every node of the group.
  thread_local MarginMoves& moves = perThread<MarginMoves>();
  moves.restart(groupMembers_.size());
  const Asked asked{after, changed, holders, moves, keptCells};
  auto check = [&](size_t p) { return evacuatesAfter(p, after, changed, holders, moves, keptCells); };
  // The candidate's own nodes took the new instance: after the last refuser, the likeliest to refuse.
  std::vector<size_t> first;
  if (hint != npos && counts_[hint] && marks.marked(hint)) first.push_back(hint);
  for (const Changed& ch : changed)
    if (counts_[ch.pos] && std::find(first.begin(), first.end(), ch.pos) == first.end()) first.push_back(ch.pos);
  // Then the marked nodes that refused lately: each is asked anyway where the candidate passes.
  for (int64_t idx : recentRefusers) {
    const size_t p = idx < 0 ? npos : posOf(idx);
    if (p != npos && counts_[p] && marks.marked(p) && std::find(first.begin(), first.end(), p) == first.end())
      first.push_back(p);
  }
  for (size_t p : first)
    if (!check(p)) {
      lastRefusing = keys_[p];
      return false;
    }
  // The rest in position order. Past the list's size they are read off the stamps only here: most
  // candidates are refused by the nodes above, and no check stamps.
  thread_local std::vector<size_t>& asks = perThread<std::vector<size_t>>();
  asks.clear();
  auto ask = [&](size_t p) {
    if (counts_[p] && std::find(first.begin(), first.end(), p) == first.end()) asks.push_back(p);
  };
  if (marks.overflow) {
    for (size_t p = 0; p < keys_.size(); ++p)
      if (marks.marked(p)) ask(p);
  } else {
    std::sort(marks.list.begin(), marks.list.end());
    for (size_t p : marks.list) ask(p);
  }
  return asksAccept(asks, asked);
}

// The checker's own cluster is a candidate's that changes no node and replaces no record: the
// stages of evacuatesAfter judge it as the simulation does, and the scorers it asks hold no
// candidate's changes once given a number of their own. Only for a node whose records all name it
// as their primary node, each listed once: the room sums take every instance as leaving the node
// it is listed on, once, and only the simulation follows one listed elsewhere or twice (a cluster
// where a placement replaced a record that nodes still list).
bool GlobalN1Checker::evacuates(int64_t idx) const {
  const std::pair<Container<Node>, Container<Instance>> here{nodes_, instances_};
  const size_t p = posOf(idx);
  if (p == npos || misKeyed_ > 0) return evacuate(here, nodes_.at(idx), nullptr);
  std::vector<int64_t> listed;
  uint32_t k = primaryFrom_[p];
  for (int64_t i : ptrs_[p]->pList) {
    const Instance* inst = primaries_[k++];
    if (!inst || inst->pNode != keys_[p] || std::find(listed.begin(), listed.end(), i) != listed.end())
      return evacuate(here, *ptrs_[p], nullptr);
    listed.push_back(i);
  }
  nextCandidate();
  static const std::vector<Changed> none;
  static const std::vector<size_t> noHolders;
  thread_local MarginMoves& moves = perThread<MarginMoves>();
  moves.restart(groupMembers_.size());
  return evacuatesAfter(p, here, none, noHolders, moves, true);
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
        after.first, after.second, now, 0, [&](RoomCache& cache, size_t cls, int64_t cap, const FailoverRooms& fo) {
          return countedTakersAfter(p, changed, fo.after, cache, cls, cap);
        });
    const EvacuationProof fresh = proveEvacuation(after.first, after.second, now, 0);
    if (counted.proven != fresh.proven || counted.failsOver != fresh.failsOver || counted.slack != fresh.slack)
      return false;
    if (const std::optional<bool> byMargins = provenByMargins(p, now, changed); byMargins && *byMargins != fresh.proven)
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

// Such a record comes of a placement that replaced a record which nodes still list: they list the
// new instance as another node's primary, or its own node lists it twice. The simulation moves it
// from where its record says, under that node's tags, as the literal check does; the proofs and
// the room sums move it off the listing node, once for each time it is listed.
const std::vector<size_t>& GlobalN1Checker::listingOthersShared() const {
  if (listingOthersShared_) return *listingOthersShared_;
  listingOthersShared_.emplace();
  // Read off the kinds and records the tables keep for every primary, without walking the lists:
  // asked of every checker a run makes. An index is listed twice where its record is met twice.
  std::vector<const Instance*> own;
  for (size_t x = 0; x < keys_.size(); ++x) {
    own.clear();
    bool plain = true;
    for (uint32_t k = primaryFrom_[x]; k < primaryFrom_[x + 1] && plain; ++k) {
      plain = primaryKinds_[k] != PrimaryKind::ForeignShared;
      if (primaryKinds_[k] == PrimaryKind::OwnShared) own.push_back(primaries_[k]);
    }
    if (plain && own.size() >= 2) {
      std::sort(own.begin(), own.end(), std::less<>());
      plain = std::adjacent_find(own.begin(), own.end()) == own.end();
    }
    if (!plain) listingOthersShared_->push_back(x);
  }
  return *listingOthersShared_;
}

bool GlobalN1Checker::allocGlobalN1Fallback(const AllocCandidate& cand) const {
  return allocGlobalN1(opts_, nodes_, instances_, cand);
}

}  // namespace corvel::mirdex
