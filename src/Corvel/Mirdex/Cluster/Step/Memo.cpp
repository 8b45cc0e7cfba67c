// The memo a run of steps carries: the nodes changed from step to step, the entries of the
// instances still as they were, the instances a step moves, and their floors carried forward.
#include "Corvel/Mirdex/Cluster/Step/Internal.hpp"

#include <cassert>
#include <cmath>

namespace corvel::mirdex::step {

void StepMemo::begin(const AlgorithmOptions& opts, const Table& t, const std::vector<int64_t>& offline) {
  std::vector<int64_t> changed;
  const bool fresh = changedNodes(opts, t, changed);
  if (fresh || changed.size() > nodePtrs_.size() / 8 || epochs_.size() > 4096) {
    scorer_.emplace(t.tableNodes);
    // No entry outlives the order: its blocks' floors are of the blocks this order makes.
    blockOrder_ = blockOrderOf(t.tableNodes);
    ++life_;
    entries_.clear();
    epochs_.clear();
    changedAt_.clear();
    changed.clear();
  } else {
    scorer_->rebase(t.tableNodes);
  }
  const bool entriesKept = !entries_.empty();
  nodes_ = t.tableNodes;
  nodePtrs_.clear();
  nodes_.forEach([&](int64_t k, const Node& n) { nodePtrs_.emplace_back(k, &n); });
  std::vector<std::pair<int64_t, const Instance*>> stored;
  bool diffed = false;
  dropStaleEntries(t, stored, diffed);
  // The instances moved: the previous step's, with the records stored anew chosen again, while
  // the options and the offline nodes stay.
  if (diffed && selectedFor_ && sameOptions(opts) && offline == offline_)
    updateSelected(opts, stored, offline, entriesKept);
  else
    selectAfresh(opts, t, offline);
  selectedFor_ = true;
  offline_ = offline;
  instances_ = t.tableInstances;
  opts_ = opts;
  epochs_.push_back(scorer_->baseStats());
  // Most entries were searched by the step before and carry their floors from its base.
  carryBase_ = epochs_.size() >= 2 ? scorer_->carryBase(epochs_[epochs_.size() - 2]) : CVScorer::CarryBase{};
  changedAt_.push_back(std::move(changed));
  takeSinceBack();
}

// Most entries were searched a step or a few ago: their changed targets are one of these lists,
// taken once a step rather than gathered into each entry's own.
void StepMemo::takeSinceBack() {
  sinceBack_.clear();
  std::vector<int64_t> since;
  for (size_t k = epochs_.size() - 1; k > 0; --k) {
    since.insert(since.end(), changedAt_[k].begin(), changedAt_[k].end());
    std::sort(since.begin(), since.end());
    since.erase(std::unique(since.begin(), since.end()), since.end());
    if (since.size() > maxSince) return;
    sinceBack_.push_back(since);
  }
}

// The nodes changed since the previous step into `changed`; true when the memo must start afresh
// (no step before, other options, other nodes, or a node gone on- or offline).
bool StepMemo::changedNodes(const AlgorithmOptions& opts, const Table& t, std::vector<int64_t>& changed) const {
  bool fresh = !scorer_ || !sameOptions(opts) || t.tableNodes.size() != nodePtrs_.size();
  size_t i = 0;
  if (!fresh) {
    t.tableNodes.forEach([&](int64_t k, const Node& n) {
      if (fresh) return;
      const auto& [key, old] = nodePtrs_[i++];
      if (k != key || n.offline != old->offline)
        fresh = true;
      else if (&n != old)
        changed.push_back(k);
    });
  }
  return fresh;
}

// Drops the entries whose instance's record changed. Records of the previous table are still held
// here, so an equal address is the same record. Mostly a step moved one instance: only the records
// stored anew are looked at, into `stored`, and `diffed` says they could be.
void StepMemo::dropStaleEntries(const Table& t, std::vector<std::pair<int64_t, const Instance*>>& stored,
                                bool& diffed) {
  diffed = t.tableInstances.forEachStoredSince(
      instances_, [&](int64_t k, const Instance&, const Instance& now) { stored.emplace_back(k, &now); });
  if (diffed) {
    for (const auto& [k, now] : stored) {
      const Entry* e = entries_.find(k);
      if (e && e->inst != now) entries_.erase(k);
    }
  } else {
    entries_.eraseIf([&](int64_t k, const Entry& e) { return t.tableInstances.lookup(k) != e.inst; });
  }
}

StepMemo::Entry* StepMemo::Entries::find(int64_t k) {
  if (k >= 0 && static_cast<size_t>(k) < byKey_.size() && byKey_[static_cast<size_t>(k)] != 0)
    return &slot(byKey_[static_cast<size_t>(k)] - 1);
  if (sparse_.empty()) return nullptr;
  const auto it = sparse_.find(k);
  return it == sparse_.end() ? nullptr : &slot(it->second);
}

StepMemo::Entry& StepMemo::Entries::operator[](int64_t k) {
  if (Entry* e = find(k)) return *e;
  size_t at;
  if (!free_.empty()) {
    at = free_.back();
    free_.pop_back();
  } else {
    if (used_ == chunks_.size() * chunkSize) chunks_.push_back(std::make_unique<Entry[]>(chunkSize));
    at = used_++;
  }
  ++live_;
  if (dense(k)) {
    if (static_cast<size_t>(k) >= byKey_.size()) byKey_.resize(static_cast<size_t>(k) + 1, 0);
    byKey_[static_cast<size_t>(k)] = static_cast<uint32_t>(at + 1);
  } else {
    sparse_.emplace(k, static_cast<uint32_t>(at));
  }
  return slot(at);
}

void StepMemo::Entries::erase(int64_t k) {
  size_t at;
  if (k >= 0 && static_cast<size_t>(k) < byKey_.size() && byKey_[static_cast<size_t>(k)] != 0) {
    at = byKey_[static_cast<size_t>(k)] - 1;
    byKey_[static_cast<size_t>(k)] = 0;
  } else {
    const auto it = sparse_.find(k);
    if (it == sparse_.end()) return;
    at = it->second;
    sparse_.erase(it);
  }
  slot(at) = Entry{};  // frees what it holds; a slot without a record is free
  free_.push_back(static_cast<uint32_t>(at));
  --live_;
}

void StepMemo::Entries::clear() {
  chunks_.clear();
  used_ = live_ = 0;
  free_.clear();
  byKey_.clear();
  sparse_.clear();
}

void StepMemo::updateSelected(const AlgorithmOptions& opts,
                              const std::vector<std::pair<int64_t, const Instance*>>& stored,
                              const std::vector<int64_t>& offline, bool entriesKept) {
  for (const auto& [k, now] : stored) {
    const auto at = std::lower_bound(selected_.begin(), selected_.end(), k,
                                     [](const Instance* i, int64_t key) { return i->idx < key; });
    const auto pos = at - selected_.begin();
    const bool was = at != selected_.end() && (*at)->idx == k, is = isSelected(opts, *now, offline);
    if (was && is) {
      *at = now;
      selectedEntries_[static_cast<size_t>(pos)] = &entry(*now);
    } else if (was) {
      selected_.erase(at);
      selectedEntries_.erase(selectedEntries_.begin() + pos);
    } else if (is) {
      selected_.insert(at, now);
      selectedEntries_.insert(selectedEntries_.begin() + pos, &entry(*now));
    }
  }
  if (!entriesKept)
    for (size_t i = 0; i < selected_.size(); ++i) selectedEntries_[i] = &entry(*selected_[i]);
}

void StepMemo::selectAfresh(const AlgorithmOptions& opts, const Table& t, const std::vector<int64_t>& offline) {
  selected_ = selectInstances(opts, t, offline);
  selectedEntries_.resize(selected_.size());
  for (size_t i = 0; i < selected_.size(); ++i) selectedEntries_[i] = &entry(*selected_[i]);
}

StepMemo::Entry& StepMemo::entry(const Instance& inst) {
  Entry& e = entries_[inst.idx];
  if (e.inst != &inst) {
    e = Entry{};
    e.inst = &inst;
    e.epoch = epoch();
  }
  return e;
}

void StepMemo::carryFloor(Entry& e, std::vector<int64_t>& since, uint32_t& sharedBack) const {
  sharedBack = 0;
  const auto none = [&] {
    CVScorer::FloorHead& h = e.floorHead();
    h.usable = false;
    h.score = -std::numeric_limits<double>::infinity();
  };
  e.own.reset();
  e.ownKinds.reset();
  if (!e.searched || !e.floorHead().usable) return none();
  since.clear();
  // Too many targets to search one by one (no list that far back), or both own nodes changed.
  static const std::vector<int64_t> noneChanged;
  const size_t back = epoch() - e.epoch;
  if (back > sinceBack_.size()) return none();
  const std::vector<int64_t>& changed = back == 0 ? noneChanged : sinceBack_[back - 1];
  const bool priChanged = std::binary_search(changed.begin(), changed.end(), e.inst->pNode);
  const bool secChanged = std::binary_search(changed.begin(), changed.end(), e.inst->sNode);
  if (priChanged && secChanged) return none();
  // With every block floored by its spans, a changed target lies in a block passed over whole or
  // in one searched whole: the entry's own list, which each visit would walk, stays empty.
  if (priChanged || secChanged)
    since = changed;
  else if (e.unfloored != 0)
    sharedBack = static_cast<uint32_t>(back);
  if ((priChanged || secChanged) && !ownChange(e, priChanged, since)) return none();
  // In place: a floor with no candidate, most entries' on dense nodes, then reads and writes only
  // its head, where a copy per step missed the cache on all of its lines. A floor held as its head
  // alone is boxed only where the carry reads its envelope, which then holds a candidate's bounds.
#ifndef NDEBUG
  const CVScorer::Floor expected = carried(e);
#endif
  if (e.floorBox || !scorer_->carryHeadInPlace(e.head, e.own.get())) {
    if (!e.floorBox && e.envelope)
      carryPacked(e);
    else
      scorer_->carryInPlace(e.boxedFloor(), epochs_[e.epoch], e.own.get(), &carryBase_);
  }
  // The floor kept in place, with what its step shares taken once, is the one carried.
#ifndef NDEBUG
  CVScorer::Floor scratch;
  assert(CVScorer::sameFloor(e.wholeFloor(scratch), expected));
#endif
}

// A packed envelope is carried whole where it stands and packed again, without a box.
void StepMemo::carryPacked(Entry& e) const {
  // Unpacking writes every bound: the scratch floor is made once a thread, not once a carry.
  thread_local CVScorer::Floor f;
  static_cast<CVScorer::FloorHead&>(f) = e.head;
  CVScorer::unpackEnvelope(*e.envelope, f);
  scorer_->carryInPlace(f, epochs_[e.epoch], e.own.get(), &carryBase_);
  e.head = f;
  if (!CVScorer::packEnvelope(f, *e.envelope)) {
    e.envelope.reset();
    e.floorBox = std::make_unique<CVScorer::Floor>(f);
  }
}

void StepMemo::Entry::holdFloor(const CVScorer::Floor& f) {
  CVScorer::PackedEnvelope packed;
  if (CVScorer::emptyEnvelope(f)) {
    head = f;  // before the box goes: `f` may be its floor
    floorBox.reset();
    envelope.reset();
  } else if (unfloored == 0 && CVScorer::packEnvelope(f, packed)) {
    // No block measured: the envelope holds the failover's bounds at most, which stay at rest
    // packed until a search or a carry reads them.
    head = f;
    floorBox.reset();
    if (envelope)
      *envelope = packed;
    else
      envelope = std::make_unique<CVScorer::PackedEnvelope>(packed);
  } else if (!floorBox) {
    envelope.reset();
    floorBox = std::make_unique<CVScorer::Floor>(f);
  } else if (&f != floorBox.get()) {
    *floorBox = f;
  }
}

void StepMemo::searched(Entry& e, const CVScorer::Floor& f, double lowest, bool nodesKept) {
  e.holdFloor(f);
  markSearched(e, lowest, nodesKept);
}

void StepMemo::searched(Entry& e, double lowest, bool nodesKept) {
  e.settleFloor();
  markSearched(e, lowest, nodesKept);
}

void StepMemo::markSearched(Entry& e, double lowest, bool nodesKept) {
  // A finite floor comes of some candidate, whose bounds its envelope holds: a floor held as its
  // head alone carried as one would leave it unusable, and its instance searched in full.
  assert(e.floorBox || e.envelope || !std::isfinite(lowest));
  e.floorHead().score = lowest;
  e.searched = true;
  e.epoch = epoch();
  e.ownKinds.reset();
  if (!nodesKept) {
    e.pri = nodes_.lookupPtr(e.inst->pNode);
    e.sec = e.inst->sNode == noSecondary ? nullptr : nodes_.lookupPtr(e.inst->sNode);
  }
  e.own.reset();
}

}  // namespace corvel::mirdex::step
