// Which nodes the redundancy tracker knows to pass, each for as long as what its answer read stays
// as it was, so that a call asks again only the nodes a placement can have changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace corvel::mirdex::n1 {

// A node's yes, once watched, stands while its own state stays (the caller reports every node
// stored anew), and while each thing it read stays: the states of some nodes, any node of the
// cluster at all, a room sum within bounds, or a sum's drift (the total of the changes of its
// members' rooms) below a mark. Anything else about a node is pending: the caller asks it and
// watches it again. Nodes are positions of one layout, sums are slots the caller numbers.
class YesWatches {
 public:
  static constexpr int64_t open = std::numeric_limits<int64_t>::max();

  // n nodes, all pending, nothing watched.
  void reset(size_t n);
  // The nodes to ask, in no order, maybe some twice or known since: see known.
  std::vector<uint32_t>& pending() { return pending_; }
  bool known(uint32_t x) const { return !queued_[x]; }
  // x is to be asked again.
  void queue(uint32_t x);

  // x's yes known from now on; the watches after it, until x is started again, are what it read.
  void start(uint32_t x);
  void watchState(uint32_t x, uint32_t q);
  void watchWhole(uint32_t x);
  // Stands while lo <= sum <= hi (-open and open: no bound).
  void watchSum(uint32_t x, size_t slot, int64_t lo, int64_t hi);
  // Stands while the slot's drift is below `until`.
  void watchDrift(uint32_t x, size_t slot, int64_t until);

  // Node q stored anew: q and every yes that read its state pending.
  void stored(uint32_t q);
  // Some node stored anew: every yes that read the whole cluster pending.
  void anyStored();
  // The slot's sum and drift now: every yes they leave outside its bounds pending.
  void sumMoved(size_t slot, int64_t sum, int64_t drift);
  // The slot's sum taken afresh: every yes that read it pending.
  void sumLost(size_t slot);
  // Whether some yes rests on the slot.
  bool watched(size_t slot) const { return slot < slots_.size() && slots_[slot].live > 0; }

 private:
  struct Entry {
    int64_t key;
    uint32_t x, stamp;
  };
  // A watch without a key (a state's, the whole cluster's): half an entry, and the most numerous.
  struct Mark {
    uint32_t x, stamp;
  };
  struct Slot {
    std::vector<Entry> low;    // fails once the sum is below the key: the largest key on top
    std::vector<Entry> high;   // fails once the sum is above the key: the smallest on top
    std::vector<Entry> drift;  // may fail once the drift reaches the key: the smallest on top
    size_t live = 0;           // watches of known nodes' yeses
  };
  template <class E>
  bool live(const E& e) const {
    return stamp_[e.x] == e.stamp && !queued_[e.x];
  }
  template <class E>
  void fire(const E& e) {
    if (live(e)) queue(e.x);
  }
  template <class Less>
  void push(std::vector<Entry>& heap, Entry e, Less less);
  template <class Fails, class Less>
  void fireWhile(std::vector<Entry>& heap, Fails fails, Less less);
  template <class E>
  void fireAll(std::vector<E>& list);
  Slot& slot(uint32_t x, size_t s);

  std::vector<uint32_t> stamp_;  // per node: bumped at each start, so older watches stand for nothing
  std::vector<char> queued_;     // per node: pending
  std::vector<uint32_t> pending_;
  std::vector<std::vector<uint32_t>> slotsOf_;  // per known node: the slots it watches, once per watch
  std::vector<std::vector<Mark>> ofState_;  // per node: the yeses that read its state
  std::vector<Mark> whole_;
  std::vector<Slot> slots_;
};

}  // namespace corvel::mirdex::n1
