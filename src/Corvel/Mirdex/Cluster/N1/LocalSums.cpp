#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "Corvel/Mirdex/Cluster/RoomCache.hpp"
#include "Corvel/Mirdex/Cluster/N1/CheckerParts.hpp"
#include "Corvel/Utils/PerThread.hpp"

namespace corvel::mirdex {

using namespace n1;

namespace n1 {

void LocalSums::refresh() {
  const uint64_t g = roomCache().generation();
  if (generation_ == g) return;
  keys_.clear();
  index_.clear();
  terms_.clear();
  std::fill(from_.begin(), from_.end(), unmade);
  std::fill(count_.begin(), count_.end(), 0);
  live_ = 0;
  generation_ = g;
}

uint32_t LocalSums::keyOf(uint32_t group, size_t cls, int64_t cap, const std::vector<uint32_t>& members,
                          const std::vector<std::shared_ptr<const Node>>& ptrs) {
  const KeyId id{group, cls, cap};
  auto [it, added] = index_.try_emplace(id, static_cast<uint32_t>(keys_.size()));
  if (!added) return it->second;
  RoomCache& cache = roomCache();
  const Instance& inst = cache.instanceOf(cls);
  int64_t sum = 0;
  for (uint32_t m : members) sum += cache.room(ptrs[m], cls, inst, cap);
  keys_.push_back({id, sum});
  return it->second;
}

void LocalSums::make(size_t x, std::span<const Run> runs, uint32_t group, const std::vector<uint32_t>& members,
                     const std::vector<std::shared_ptr<const Node>>& ptrs) {
  RoomCache& cache = roomCache();
  thread_local std::vector<size_t>& cls = perThread<std::vector<size_t>>();
  cls.resize(runs.size());
  // The runs' class numbers and the keys' of one generation.
  for (;;) {
    refresh();
    const uint64_t g = cache.generation();
    for (size_t j = 0; j < runs.size(); ++j) cls[j] = cache.classOf(runs[j].inst);
    if (g == cache.generation()) break;
  }
  // Dropped terms are given back once they outnumber the live ones: each is copied once per drop.
  if (terms_.size() >= 2 * live_ + 16) compact();
  drop(x);
  from_[x] = static_cast<uint32_t>(terms_.size());
  count_[x] = static_cast<uint32_t>(runs.size());
  live_ += runs.size();
  int64_t before = 0;  // copies placed ahead of the run
  for (size_t j = 0; j < runs.size(); ++j) {
    const Run& run = runs[j];
    // decideRuns' need: the first run's length, a later one's room for one more than those
    // before it, each worth at most its length.
    const int64_t need = j == 0 ? run.n : (before + 1) * run.n;
    const int64_t own = cache.room(ptrs[x], cls[j], run.inst, run.n);
    terms_.push_back({keyOf(group, cls[j], run.n, members, ptrs), need + own});
    before += run.n;
  }
}

int LocalSums::slack(size_t x) const {
  int s = wantedSlack;
  for (uint32_t t = from_[x]; t < from_[x] + count_[x]; ++t) {
    const Key& k = keys_[terms_[t].key];
    const int64_t spare = k.sum - terms_[t].threshold;
    if (spare < 0) return -1;
    // A changed target's room counts between none and the run's length in the sum.
    s = static_cast<int>(std::min<int64_t>(s, spare / k.id.cap));
  }
  return s;
}

void LocalSums::drop(size_t x) {
  if (!made(x)) return;
  live_ -= count_[x];
  from_[x] = unmade;
  count_[x] = 0;
}

void LocalSums::move(const std::vector<size_t>& changed, const std::vector<uint32_t>& groupOf,
                     const std::vector<std::shared_ptr<const Node>>& was,
                     const std::vector<std::shared_ptr<const Node>>& now) {
  refresh();
  changes_.clear();
  ++stamp_;
  RoomCache& cache = roomCache();
  for (Key& k : keys_)
    for (size_t c : changed)
      if (groupOf[c] == k.id.group) {
        const Instance& inst = cache.instanceOf(k.id.cls);
        k.sum += cache.room(now[c], k.id.cls, inst, k.id.cap) - cache.room(was[c], k.id.cls, inst, k.id.cap);
      }
}

void LocalSums::setChanges(const std::vector<Change>& changes) {
  changes_ = changes;
  ++stamp_;
}

bool LocalSums::holdsAfter(size_t x) {
  RoomCache& cache = roomCache();
  refresh();
  if (!made(x)) return false;
  for (uint32_t t = from_[x]; t < from_[x] + count_[x]; ++t) {
    Key& k = keys_[terms_[t].key];
    if (k.deltaOf != stamp_) {
      // The same for every node of the group that the changes leave alone.
      k.delta = 0;
      for (const Change& c : changes_)
        if (c.group == k.id.group) {
          const Instance& inst = cache.instanceOf(k.id.cls);
          k.delta += cache.room(c.after, k.id.cls, inst, k.id.cap) - cache.room(c.before, k.id.cls, inst, k.id.cap);
        }
      k.deltaOf = stamp_;
    }
    if (k.sum + k.delta < terms_[t].threshold) return false;
  }
  return true;
}

void LocalSums::compact() {
  std::vector<uint32_t> keyAt(keys_.size(), unmade);
  std::vector<Key> keys;
  std::vector<Term> terms;
  terms.reserve(live_);
  for (size_t x = 0; x < from_.size(); ++x) {
    if (!made(x)) continue;
    const uint32_t from = static_cast<uint32_t>(terms.size());
    for (uint32_t t = from_[x]; t < from_[x] + count_[x]; ++t) {
      uint32_t& k = keyAt[terms_[t].key];
      if (k == unmade) {
        k = static_cast<uint32_t>(keys.size());
        keys.push_back(std::move(keys_[terms_[t].key]));
      }
      terms.push_back({k, terms_[t].threshold});
    }
    from_[x] = from;
  }
  keys_ = std::move(keys);
  terms_ = std::move(terms);
  index_.clear();
  for (size_t k = 0; k < keys_.size(); ++k) index_.emplace(keys_[k].id, static_cast<uint32_t>(k));
}

}  // namespace n1

namespace {

// The runs of the node state's local instances, its primaries' records `records` (of `il`), from
// the thread's memo.
const std::vector<Run>& memoRuns(const std::shared_ptr<const Node>& node, std::span<const Instance* const> records,
                                 const Container<Instance>& il) {
  LocalRunsCache& kept = localRunsCache();
  if (const std::vector<Run>* known = kept.find(node.get(), records.data(), records.size())) return *known;
  // The runs of sortLocals' order (larger memory first, list order among equals), read off the
  // records rather than copies of them.
  std::vector<const Instance*> locals(records.begin(), records.end());
  sortLocals(locals);
  return kept.add(node, il, runsOf(locals));
}

}  // namespace

const std::vector<Run>& GlobalN1Checker::unchangedRuns(size_t x) const {
  auto& cached = rooms_->runs[x];
  if (!cached) {
    const std::span<const Instance* const> records(primaries_.data() + primaryFrom_[x], primaryFrom_[x + 1] - primaryFrom_[x]);
    cached = std::make_shared<const std::vector<Run>>(memoRuns(ptrs_[x], records, instances_));
  }
  return *cached;
}

int GlobalN1Checker::localSlack(size_t x) const {
  std::shared_ptr<LocalSums>& sums = rooms_->localSums;
  if (!sums) sums = std::make_shared<LocalSums>(keys_.size());
  // The runs are read where they are kept and not kept with the checker: the terms stand for
  // them from one checker to the next.
  if (!sums->made(x)) {
    const std::vector<Run>* runs = rooms_->runs[x].get();
    const std::span<const Instance* const> records(primaries_.data() + primaryFrom_[x], primaryFrom_[x + 1] - primaryFrom_[x]);
    sums->make(x, runs ? *runs : memoRuns(ptrs_[x], records, instances_), groupOf_[x], groupMembers_[groupOf_[x]], ptrs_);
  }
  return sums->slack(x);
}

bool GlobalN1Checker::localsHoldAfter(size_t x, const std::vector<Changed>& changed,
                                      const std::vector<size_t>& holders) const {
  if (std::find(holders.begin(), holders.end(), x) != holders.end()) return false;
  for (const Changed& c : changed)
    if (c.pos == x) return false;
  if (localSlack(x) < 0) return false;
  LocalSums& sums = *rooms_->localSums;
  // The changes are set once per candidate: the nodes asked after them mostly share their groups.
  const std::vector<LocalSums::Change>& known = sums.changes();
  bool same = known.size() == changed.size();
  for (size_t i = 0; same && i < changed.size(); ++i)
    same = known[i].pos == changed[i].pos && known[i].after == changed[i].afterPtr &&
           known[i].before == ptrs_[changed[i].pos];
  if (!same) {
    thread_local std::vector<LocalSums::Change>& now = perThread<std::vector<LocalSums::Change>>();
    now.clear();
    for (const Changed& c : changed) now.push_back({c.pos, groupOf_[c.pos], ptrs_[c.pos], c.afterPtr});
    sums.setChanges(now);
    now.clear();
  }
  return sums.holdsAfter(x);
}

// Taken from `prev` rather than copied: the previous checker makes its own afresh if it is asked
// again. Its nodes and groups are this checker's (carryFrom asks no less), so only the changed
// states move the sums, and a node keeps its terms while its state and records stay.
void GlobalN1Checker::carryLocalSums(const GlobalN1Checker& prev, const std::vector<size_t>& changed) {
  std::shared_ptr<LocalSums>& from = prev.rooms_->localSums;
  if (!from || from->nodes() != keys_.size()) return;
  std::shared_ptr<LocalSums> sums = std::move(from);
  sums->move(changed, groupOf_, prev.ptrs_, ptrs_);
  for (size_t x = 0; x < keys_.size(); ++x)
    if (sums->made(x) && (!onlyLocal_[x] || ptrs_[x] != prev.ptrs_[x] || !samePrimaries(prev, x))) sums->drop(x);
  rooms_->localSums = std::move(sums);
}

}  // namespace corvel::mirdex
