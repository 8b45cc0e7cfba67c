#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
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

// ---------------------------------------------------------------------------------------------
// GlobalN1Checker

namespace n1 {

LocalRunsCache& localRunsCache() {
  thread_local LocalRunsCache& cache = perThread<LocalRunsCache>();
  return cache;
}

}  // namespace n1

void capTryForms(size_t forms) { TryClasses::formsCap.store(forms, std::memory_order_relaxed); }

namespace n1 {

TryClasses& tryClasses() {
  thread_local TryClasses& classes = perThread<TryClasses>();
  return classes;
}

std::atomic<size_t> TryClasses::formsCap{std::numeric_limits<size_t>::max()};

namespace {

// The thread's memos of moved states and record copies, at least as large as sizeMemosFor last
// asked. Their working set follows the cluster: a few states per node (each node's shared instances
// taken off in turn, the targets' states with one more) and a copy per instance record. A table
// held to a fixed size is cleared before the nodes of one candidate come round again on the next,
// and then misses on nearly every state of large clusters. The left states are held to one per
// node: each holds a whole node, and four per node cost a tenth more memory on 1,000 nodes for no
// time saved on 4,000.
struct Memos {
  // The taken states a round of asks meets again: each node asked searches its shared moves,
  // each step moving the record to the targets within reach (a score or two apart, a dozen or more
  // on nodes filled alike), and the next candidate or call asks the same nodes of the same targets.
  // At four per node the table was cleared within each round and missed on nine moves in ten of
  // a 2,000-node group; at 64 it holds a round, for about 800 bytes an entry. The targets within
  // reach grow with the group, so a larger one needs more per node (at 64 a 4,000-node group
  // missed on two moves in three, at 128 on one in twelve): the table grows to that where it
  // thrashes (see MovedStates), and only there.
  static constexpr size_t takenPerNode = 64, mostTakenPerNode = 128;
  size_t nodes = 0, instances = 0;
  std::unique_ptr<TakenStates> taken = std::make_unique<TakenStates>();
  std::unique_ptr<LeftStates> left = std::make_unique<LeftStates>();
  std::unique_ptr<RecordCopies> copies = std::make_unique<RecordCopies>();
};

Memos& memos() {
  thread_local Memos& m = perThread<Memos>();
  return m;
}

}  // namespace

// Only memos of pure functions are made anew, which drops what they held and nothing else. The
// moved states are keyed by the records of the nodes asked: a thread that asks a share of the
// nodes meets that share of them, and its tables start at that share of the cluster's, free to
// grow to the whole cluster's where they thrash (see MovedStates).
void sizeMemosFor(size_t nodes, size_t instances, unsigned share) {
  Memos& m = memos();
  const size_t asked = (nodes + share - 1) / std::max(share, 1u);
  if (asked > m.nodes) {
    m.nodes = std::max(asked, 2 * m.nodes);
    m.taken = std::make_unique<TakenStates>(std::max(size_t{1} << 12, Memos::takenPerNode * m.nodes),
                                            Memos::mostTakenPerNode * std::max(nodes, m.nodes));
    m.left = std::make_unique<LeftStates>(std::max(size_t{1} << 10, m.nodes));
  }
  if (instances > m.instances) {
    m.instances = std::max(instances, 2 * m.instances);
    m.copies = std::make_unique<RecordCopies>(std::max<size_t>(1024, m.instances));
  }
}

TakenStates& takenStates() { return *memos().taken; }

LeftStates& leftStates() { return *memos().left; }

RecordCopies& recordCopies() { return *memos().copies; }

}  // namespace n1

namespace n1 {

// Node `idx` takes state `n` in one replace's changes, over any state they gave it already.
void putChange(std::vector<CVScorer::Change>& to, int64_t idx, const Node* n) {
  auto same = std::find_if(to.begin(), to.end(), [&](const CVScorer::Change& t) { return t.idx == idx; });
  if (same != to.end())
    same->node = n;
  else
    to.push_back({idx, n});
}

}  // namespace n1

namespace n1 {

}  // namespace n1

GlobalN1Checker::GlobalN1Checker(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                 const Container<Instance>& instances)
    : opts_(opts), nodes_(nodes), instances_(instances), rooms_(std::make_shared<Rooms>()) {
  static std::atomic<uint64_t> lineages{0};
  lineage_ = lineages.fetch_add(1, std::memory_order_relaxed) + 1;
  buildTables();
}

GlobalN1Checker::GlobalN1Checker(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                 const Container<Instance>& instances, const GlobalN1Checker& previous)
    : opts_(opts), nodes_(nodes), instances_(instances), rooms_(std::make_shared<Rooms>()) {
  // Enough for a thread's checker to catch up over the placements between two candidates whose
  // asks it shares, in a run that shares them at all.
  constexpr size_t keptClusters = 16;
  lineage_ = previous.lineage_;
  const size_t from = previous.history_.size() >= keptClusters ? previous.history_.size() - keptClusters + 1 : 0;
  history_.reserve(previous.history_.size() - from + 1);
  history_.insert(history_.end(), previous.history_.begin() + static_cast<std::ptrdiff_t>(from), previous.history_.end());
  history_.emplace_back(previous.nodes_, previous.instances_);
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
  margins_.assign(n, nullptr);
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

GlobalN1Checker::PrimaryKind GlobalN1Checker::primaryKindOf(const Instance* inst, int64_t node) {
  if (!inst) return PrimaryKind::Unknown;
  if (evacClass(inst->diskTemplate) != EvacClass::Shared) return PrimaryKind::Other;
  return inst->pNode == node ? PrimaryKind::OwnShared : PrimaryKind::ForeignShared;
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
    primaryKinds_.push_back(primaryKindOf(inst, node.idx));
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

namespace n1 {

// Whether the instance records `now` are those `before` but for some stored anew under the indices
// they had, as a group change leaves them (the moved instance's record names its new nodes), and
// the primaries' records `primaries` that the previous checker holds of the nodes but the
// `changed` ones (positions; node x's from `from[x]` on) include none of those: the tables of
// every other node read only its state and those records, which stayed the very same objects (an
// unknown one, null, stays unknown, as the indices are the same). Secondary lists are no part of
// the tables.
bool replacedOnlyFor(const Container<Instance>& now, const Container<Instance>& before,
                     const std::vector<const Instance*>& primaries, const std::vector<uint32_t>& from,
                     const std::vector<size_t>& changed) {
  constexpr size_t maxReplaced = 8;
  std::vector<const Instance*> replaced;
  const bool laidAlike =
      now.forEachStoredSince(before, [&](int64_t, const Instance& was, const Instance&) { replaced.push_back(&was); });
  if (!laidAlike || replaced.empty() || replaced.size() > maxReplaced) return false;
  for (size_t x = 0; x + 1 < from.size(); ++x) {
    if (std::find(changed.begin(), changed.end(), x) != changed.end()) continue;
    for (uint32_t k = from[x]; k < from[x + 1]; ++k)
      if (std::find(replaced.begin(), replaced.end(), primaries[k]) != replaced.end()) return false;
  }
  return true;
}

}  // namespace n1

// The tables of the previous checker with the few changed nodes' entries made anew, where the
// clusters differ only there: the same node indices in the same groups, and the instance records
// the same objects but for new ones or ones stored anew, each listed by changed nodes only. What
// the tables hold of a node reads only its state and its primaries' records, so the others'
// entries are what buildTables finds; false, with nothing changed, where the clusters differ
// otherwise.
bool GlobalN1Checker::takeTablesFrom(const GlobalN1Checker& prev) {
  std::vector<size_t> changed;
  bool sameGroups = true;
  const bool laidAlike = nodes_.forEachStoredSince(prev.nodes_, [&](int64_t k, const Node& before, const Node& now) {
    const size_t p = prev.posOf(k);
    if (changed.size() <= maxCarriedChanges && p != npos) changed.push_back(p);
    sameGroups = sameGroups && before.group == now.group;
  });
  if (!laidAlike || !sameGroups || changed.empty() || changed.size() > maxCarriedChanges) return false;
  // The new records: under indices the previous cluster has none for, named by changed nodes.
  // Besides them this cluster's instances must be the previous ones, every record the same object.
  std::vector<int64_t> added;
  for (size_t c : changed) {
    const Node& now = *nodes_.lookupPtr(prev.keys_[c]);
    for (const IndexList* list : {&now.pList, &now.sList})
      for (int64_t i : *list)
        if (!prev.instances_.lookup(i) && std::find(added.begin(), added.end(), i) == added.end()) added.push_back(i);
  }
  if (!grownBy(prev.instances_, instances_, added) &&
      !(added.empty() && replacedOnlyFor(instances_, prev.instances_, prev.primaries_, prev.primaryFrom_, changed)))
    return false;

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
  primaryKinds_.clear();
  primaryKinds_.reserve(prev.primaryKinds_.size() + added.size());
  for (size_t x = 0; x < n; ++x) {
    if (isChanged[x]) {
      classify(x, [&](int64_t i) { return instances_.lookup(i); });
      continue;
    }
    primaries_.insert(primaries_.end(), prev.primaries_.begin() + prev.primaryFrom_[x],
                      prev.primaries_.begin() + prev.primaryFrom_[x + 1]);
    primaryKinds_.insert(primaryKinds_.end(), prev.primaryKinds_.begin() + prev.primaryFrom_[x],
                         prev.primaryKinds_.begin() + prev.primaryFrom_[x + 1]);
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

namespace n1 {

}  // namespace n1

// Takes over what the few nodes that differ leave as it was, for the nodes whose state and
// primaries' records are the same objects in both clusters:
// - their runs, and their groups' rooms moved by the rooms of the nodes that changed: sums of
//   integers, the same whatever their order;
// - where no node their failovers read changed (the primaries and secondaries of their mirrored
//   instances): whether a failover fails, which reads nothing else;
// - with that, their proofs (see carryProofs);
// - their base answers, where none of their dependencies changed (the group counts only for
//   nodes with non-mirrored primaries) and the answer did not hang on the whole cluster's score.
namespace n1 {

// A try table's members per class from the classes of the group's members (aligned with `group`):
// the classes in the order their first members come, each with its members in the group's order.
std::shared_ptr<const TryMembers> membersOf(const std::vector<int32_t>& cls,
                                                                           const std::vector<uint32_t>& group) {
  auto out = std::make_shared<TryMembers>();
  auto& members = *out;
  // Class numbers are dense from `refuses` up: a table by number, kept on each thread and
  // cleared after use, finds each class's list; the lists are sized before they are filled.
  thread_local std::vector<uint32_t>& at = perThread<std::vector<uint32_t>>();
  thread_local std::vector<uint32_t>& sizes = perThread<std::vector<uint32_t>>();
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

}  // namespace n1

// carryFrom's working lists, kept on each thread: nothing there builds another checker.
struct GlobalN1Checker::CarryWork {
  std::vector<size_t> changed;    // positions of the nodes whose states differ
  std::vector<size_t> weakened;   // proven nodes of groups with changed nodes
  std::vector<size_t> unproven;   // and those whose proof failed
  std::vector<int> changedIn;     // per group position
  std::vector<char> readsChanged;  // per node: its failovers read a changed node
  // The changes of the groups' room sums, under the generation of the cache's class numbers.
  std::vector<Rooms::Delta> deltas;
  RoomCache* cache = nullptr;
  uint64_t generation = 0;
};

void GlobalN1Checker::carryFrom(const GlobalN1Checker& prev) {
  if (prev.keys_ != keys_ || prev.groupOf_ != groupOf_) return;
  thread_local CarryWork& work = perThread<CarryWork>();
  std::vector<size_t>& changed = work.changed;
  changed.clear();
  for (size_t x = 0; x < keys_.size(); ++x)
    if (ptrs_[x] != prev.ptrs_[x]) {
      changed.push_back(x);
      if (changed.size() > maxCarriedChanges) return;
    }
  takers_.carry(prev.takers_, changed, groupOf_, prev.ptrs_, ptrs_, {&roomCache(), &sharedRoomCache()});
  work.changedIn.assign(groupMembers_.size(), 0);
  for (size_t c : changed) ++work.changedIn[groupOf_[c]];
  // The nodes whose failovers read a changed node, as secondary (the nodes it holds mirrored
  // instances of) or as primary (a record naming another primary node than the one listing it).
  work.readsChanged.assign(keys_.size(), 0);
  for (size_t c : changed) {
    for (uint32_t d : dependents_[c]) work.readsChanged[d] = 1;
    for (uint32_t d : prev.dependents_[c]) work.readsChanged[d] = 1;
  }
  work.cache = &roomCache();
  work.deltas.clear();
  work.generation = work.cache->generation();
  work.weakened.clear();
  work.unproven.clear();
  // Taking over a node's kept sequence and margins touches their counts of holders, one scattered
  // block per node: fetched some nodes ahead, so that the walk does not wait on each in turn.
  constexpr size_t ahead = 8;
  const auto& prevSequences = prev.rooms_->sequences;
  for (size_t x = 0; x < keys_.size(); ++x) {
    if (x + ahead < prevSequences.size()) __builtin_prefetch(prevSequences[x + ahead].get(), 1);
    if (x + ahead < keys_.size()) __builtin_prefetch(prev.margins_[x + ahead].get(), 1);
    if (ptrs_[x] != prev.ptrs_[x] || !samePrimaries(prev, x)) continue;
    carryAnswers(prev, x, work);
    carrySequences(prev, x);
    carryRuns(prev, x, work);
  }
  carryLocalSums(prev, changed);
  if (!work.weakened.empty() || !work.unproven.empty()) carryProofs(prev, changed, work.weakened, work.unproven);
  carryScorersAndTables(prev, changed);
}

// Whether the node's primaries' records are the very ones `prev` has for it.
bool GlobalN1Checker::samePrimaries(const GlobalN1Checker& prev, size_t x) const {
  const size_t from = primaryFrom_[x], count = primaryFrom_[x + 1] - from;
  return count == prev.primaryFrom_[x + 1] - prev.primaryFrom_[x] &&
         std::equal(primaries_.begin() + from, primaries_.begin() + from + count,
                    prev.primaries_.begin() + prev.primaryFrom_[x]);
}

// The answers and proofs of an unchanged node with the same records, where what they read did not
// change; a proof that the group's changes may weaken is listed for carryProofs.
void GlobalN1Checker::carryAnswers(const GlobalN1Checker& prev, size_t x, CarryWork& w) {
  auto isChanged = [&](int64_t idx) {
    const size_t p = posOf(idx);
    return p != npos && std::find(w.changed.begin(), w.changed.end(), p) != w.changed.end();
  };
  // The records are the previous ones, so the flags classify drew from them hold; only a node
  // with a record naming another primary node needs its records read again.
  const bool groupBound = groupBound_[x];
  bool readsSame = !w.readsChanged[x];
  if (foreignMirror_[x])
    for (size_t k = primaryFrom_[x]; k < primaryFrom_[x + 1]; ++k) {
      const Instance* inst = primaries_[k];
      if (inst && evacClass(inst->diskTemplate) == EvacClass::Mirrored && inst->pNode != keys_[x])
        readsSame = readsSame && !isChanged(inst->pNode) && !isChanged(inst->sNode);
    }
  if (!readsSame) return;
  const int others = w.changedIn[groupOf_[x]];  // the node itself is not among them
  failsOver_[x] = prev.failsOver_[x];
  demands_[x] = prev.demands_[x];
  if (const std::optional<EvacuationProof>& p = prev.proofs_[x]) {
    if (p->failsOver || others == 0) {
      // What a fresh proof finds: it reads nothing that changed.
      proofs_[x] = *p;
      carriedProof_[x] = prev.carriedProof_[x];
      margins_[x] = prev.margins_[x];
    } else {
      (p->proven ? w.weakened : w.unproven).push_back(x);
    }
  }
  if (prev.base_[x] >= 0 && !prev.global_[x] && (others == 0 || !groupBound)) base_[x] = prev.base_[x];
}

// The shared-then-local sequence of an unchanged node with the same records: it reads only the
// node and its primaries' records.
void GlobalN1Checker::carrySequences(const GlobalN1Checker& prev, size_t x) {
  if (x >= prev.rooms_->sequences.size() || !prev.rooms_->sequences[x]) return;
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

// The runs of an unchanged node with the same records, and the rest of its group's room for each,
// moved by what the group's changed nodes change in it.
void GlobalN1Checker::carryRuns(const GlobalN1Checker& prev, size_t x, CarryWork& w) {
  const auto& runs = prev.rooms_->runs[x];
  if (!runs) return;
  rooms_->runs[x] = runs;
  const std::vector<int64_t>& rest = prev.rooms_->rest[x];
  if (rest.empty()) return;
  std::vector<int64_t>& now = rooms_->rest[x];
  now.assign(rest.size(), -1);
  for (size_t j = 0; j < rest.size(); ++j)
    if (rest[j] >= 0) now[j] = rest[j] + carriedDelta(prev, w, groupOf_[x], (*runs)[j].inst, (*runs)[j].n);
}

// How much the changed nodes of group `g` change its room for a run of `n` copies of `inst`,
// found once per class and cap.
int64_t GlobalN1Checker::carriedDelta(const GlobalN1Checker& prev, CarryWork& w, uint32_t g, const Instance& inst,
                                      int64_t n) const {
  RoomCache& cache = *w.cache;
  const size_t cls = cache.classOf(inst);
  if (cache.generation() != w.generation) {
    // Class numbers were given anew: the deltas kept under the old ones mean nothing now.
    w.deltas.clear();
    w.generation = cache.generation();
  }
  if (const Rooms::Delta* d = Rooms::findDelta(w.deltas, g, cls, n)) return d->by;
  int64_t by = 0;
  for (size_t c : w.changed)
    if (groupOf_[c] == g) by += cache.room(ptrs_[c], cls, inst, n) - cache.room(prev.ptrs_[c], cls, inst, n);
  w.deltas.push_back({g, cls, n, by});
  return by;
}

// The group scorers, the sequence sums and the try tables of `prev`, brought to this cluster,
// which differs from it in the nodes `changed`.
void GlobalN1Checker::carryScorersAndTables(const GlobalN1Checker& prev, const std::vector<size_t>& changed) {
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
    // Otherwise they are made when first asked: many a table is never asked again. The tries of
    // the classes follow from the members, their classes (numbers of this generation, each with
    // its fixed values and instance map) and the keys of their first members, which a carry keeps.
    if (sameClasses) {
      mine.members = t.members;
      mine.reps = t.reps;
    }
  }
}

// The classes of the nodes' instances, all under the class numbers of this moment: a class asked
// for the first time can give numbers anew, and then those taken before are taken again.
void GlobalN1Checker::takeDemands(const std::vector<size_t>& weakened, const std::vector<size_t>& unproven) {
  RoomCache& local = roomCache();
  RoomCache& shared = sharedRoomCache();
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
  takeDemands(weakened, unproven);
  // The weakened nodes of a group all see one list of changes: what it moves a class by is found
  // once for them.
  thread_local MarginMoves& moves = perThread<MarginMoves>();
  moves.restart(groupMembers_.size());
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
    if (carryMargins(prev, changed, x, moves)) continue;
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
    if (carryMargins(prev, changed, x, moves)) continue;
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

}  // namespace corvel::mirdex
