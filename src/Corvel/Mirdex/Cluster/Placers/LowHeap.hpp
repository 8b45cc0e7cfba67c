// A heap of items taken least `low` first, in exactly the order that std::push_heap and
// std::pop_heap with `a.low > b.low` give, ties included, and with the same array left behind:
// a search that takes its tasks from one may take them from the other and do the same steps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace corvel::mirdex::placers {

template <class T>
class LowHeap {
 public:
  void clear() { size_ = 0; }
  bool empty() const { return size_ == 0; }
  // The items in the array's order.
  const T* begin() const { return items_.data(); }
  const T* end() const { return items_.data() + size_; }

  // Adds `item` as std::push_heap does: up from the end while the parent's low is above its own.
  void push(const T& item) {
    makeRoom();
    rise(size_++, item);
  }

  // Removes and returns the top as std::pop_heap and pop_back do: the hole at the top goes down
  // to a leaf by the child std::pop_heap takes (the right one unless its low is above the
  // left's), and the last item goes up from there. The child is chosen without a branch: which
  // one wins is a coin toss the processor cannot foresee, and a mispredicted branch per level
  // cost more than the rest of the pop.
  T pop() {
    T* heap = items_.data();
    const T top = heap[0];
    const size_t len = --size_;  // what stays
    if (len == 0) return top;
    const T last = heap[len];
    size_t hole = 0, child = 0;
    while (child < (len - 1) / 2) {
      child = 2 * (child + 1);
      child -= static_cast<size_t>(heap[child].low > heap[child - 1].low);
      heap[hole] = heap[child];
      hole = child;
    }
    if (len % 2 == 0 && child == (len - 2) / 2) {
      child = 2 * (child + 1);
      heap[hole] = heap[child - 1];
      hole = child - 1;
    }
    rise(hole, last);
    return top;
  }

  // Puts a popped item back at the end, outside the heap's order: after it, only the items are
  // read, no more are taken.
  void putBack(const T& item) {
    makeRoom();
    items_[size_++] = item;
  }

 private:
  // The room is kept from step to step and grown here alone, so a push makes no call.
  void makeRoom() {
    if (size_ == items_.size()) [[unlikely]]
      items_.resize(std::max<size_t>(64, 2 * size_));
  }
  // `item` into the hole, up from there while the parent's low is above its own.
  void rise(size_t hole, const T& item) {
    T* heap = items_.data();
    while (hole > 0) {
      const size_t parent = (hole - 1) / 2;
      if (!(heap[parent].low > item.low)) break;
      heap[hole] = heap[parent];
      hole = parent;
    }
    heap[hole] = item;
  }

  std::vector<T> items_;  // the first size_ are the heap
  size_t size_ = 0;
};

}  // namespace corvel::mirdex::placers
