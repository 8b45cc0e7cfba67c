/*
 * Turns reports of stored nodes and moved sums into a list of nodes to ask again. Queueing a node
 * never hunts down its watches: they go dead where they lie, and are dropped when their list
 * fires, pops them or is compacted. Keyed watches sit in heaps per slot, so a moved sum touches
 * only the entries at the top that fail.
 */
#include "Corvel/Mirdex/Cluster/N1/TrackerWatches.hpp"

#include <algorithm>
#include <bit>
#include <numeric>

namespace corvel::mirdex::n1 {

namespace {

// A watch list is cleared of the watches that stand for nothing whenever it doubles from 64 on:
// at most half its entries are dead after that, for work in proportion to the entries added.
bool timeToCompact(size_t size) { return size >= 64 && std::has_single_bit(size); }

// Heap orders: the entry that fails first on top.
struct LargestKey {
  template <class E>
  bool operator()(const E& a, const E& b) const { return a.key < b.key; }
};
struct SmallestKey {
  template <class E>
  bool operator()(const E& a, const E& b) const { return a.key > b.key; }
};

}  // namespace

void YesWatches::reset(size_t n) {
  stamp_.assign(n, 0);
  queued_.assign(n, 1);
  pending_.resize(n);
  std::iota(pending_.begin(), pending_.end(), uint32_t{0});
  ofState_.assign(n, {});
  slotsOf_.assign(n, {});
  whole_.clear();
  slots_.clear();
}

void YesWatches::queue(uint32_t x) {
  // Without this a node hit by several watches would be listed again at each one.
  if (queued_[x]) return;
  queued_[x] = 1;
  pending_.push_back(x);
  // A slot stands here once per watch, so a node with a sum and a drift watch on one slot lowers
  // its count by two.
  for (uint32_t s : slotsOf_[x]) --slots_[s].live;
  slotsOf_[x].clear();
}

// Expects x pending, as queue has then already taken its older watches off the slots' counts.
void YesWatches::start(uint32_t x) {
  ++stamp_[x];
  queued_[x] = 0;
}

void YesWatches::watchState(uint32_t x, uint32_t q) {
  std::vector<Mark>& list = ofState_[q];
  list.push_back({x, stamp_[x]});
  if (timeToCompact(list.size())) std::erase_if(list, [&](const Mark& e) { return !live(e); });
}

void YesWatches::watchWhole(uint32_t x) {
  whole_.push_back({x, stamp_[x]});
  if (timeToCompact(whole_.size())) std::erase_if(whole_, [&](const Mark& e) { return !live(e); });
}

template <class Less>
void YesWatches::push(std::vector<Entry>& heap, Entry e, Less less) {
  heap.push_back(e);
  std::push_heap(heap.begin(), heap.end(), less);
  if (timeToCompact(heap.size())) {
    std::erase_if(heap, [&](const Entry& d) { return !live(d); });
    // Erasing from the middle breaks the heap order, which later pushes and pops rely on.
    std::make_heap(heap.begin(), heap.end(), less);
  }
}

void YesWatches::watchSum(uint32_t x, size_t s, int64_t lo, int64_t hi) {
  Slot& sl = slot(x, s);
  if (lo != -open) push(sl.low, {lo, x, stamp_[x]}, LargestKey{});
  if (hi != open) push(sl.high, {hi, x, stamp_[x]}, SmallestKey{});
}

void YesWatches::watchDrift(uint32_t x, size_t s, int64_t until) {
  push(slot(x, s).drift, {until, x, stamp_[x]}, SmallestKey{});
}

template <class E>
void YesWatches::fireAll(std::vector<E>& list) {
  // Firing changes the pending list and slot counts but never this list, so the loop's iterators
  // hold.
  for (const E& e : list) fire(e);
  list.clear();
}

void YesWatches::stored(uint32_t q) {
  queue(q);
  fireAll(ofState_[q]);
}

void YesWatches::anyStored() { fireAll(whole_); }

template <class Fails, class Less>
void YesWatches::fireWhile(std::vector<Entry>& heap, Fails fails, Less less) {
  // With low keys 10, 7 and 3, a sum of 5 pops 10 and 7 and stops at 3.
  while (!heap.empty() && fails(heap.front().key)) {
    fire(heap.front());
    std::pop_heap(heap.begin(), heap.end(), less);
    heap.pop_back();
  }
}

void YesWatches::sumMoved(size_t s, int64_t sum, int64_t drift) {
  if (s >= slots_.size()) return;
  Slot& sl = slots_[s];
  if (sl.live == 0) {
    sl = Slot{};  // every entry stands for nothing
    return;
  }
  fireWhile(sl.low, [&](int64_t key) { return sum < key; }, LargestKey{});
  fireWhile(sl.high, [&](int64_t key) { return sum > key; }, SmallestKey{});
  fireWhile(sl.drift, [&](int64_t key) { return drift >= key; }, SmallestKey{});
}

void YesWatches::sumLost(size_t s) {
  if (s >= slots_.size()) return;
  Slot& sl = slots_[s];
  fireAll(sl.low);
  fireAll(sl.high);
  fireAll(sl.drift);
}

// The slot x watches once more.
YesWatches::Slot& YesWatches::slot(uint32_t x, size_t s) {
  // Growth may move the slots, so a returned reference holds only until the next call.
  if (s >= slots_.size()) slots_.resize(s + 1);
  ++slots_[s].live;
  slotsOf_[x].push_back(static_cast<uint32_t>(s));
  return slots_[s];
}

}  // namespace corvel::mirdex::n1
