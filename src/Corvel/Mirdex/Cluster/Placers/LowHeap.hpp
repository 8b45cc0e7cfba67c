// A heap of items taken least `low` first, in exactly the order that std::push_heap and
// std::pop_heap with `a.low > b.low` give, ties included, and with the same array left behind:
// a search that takes its tasks from one may take them from the other and do the same steps.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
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
  // Its low must not be a NaN, which orders as no key does.
  void push(const T& item) {
    assert(!std::isnan(item.low));
    makeRoom();
    rise(size_++, item);
  }

  // Removes and returns the top as std::pop_heap and pop_back do: the hole at the top goes down
  // to a leaf by the child std::pop_heap takes (the right one unless its low is above the
  // left's), and the last item goes up from there. The child is chosen without a branch: which
  // one wins is a coin toss the processor cannot foresee, and a mispredicted branch per level
  // cost more than the rest of the pop. Each level waits on the comparison of two lows, so they
  // are compared as their keys (see keyOf), in a row of their own where siblings share a line;
  // the items follow, off that chain.
  T pop() {
    T* heap = items_.data();
    int64_t* key = keys();
    const T top = heap[0];
    const size_t len = --size_;  // what stays
    if (len == 0) return top;
    const T last = heap[len];
    size_t hole = 0, child = 0;
    while (child < (len - 1) / 2) {
      child = 2 * (child + 1);
      child -= static_cast<size_t>(key[child] > key[child - 1]);
      key[hole] = key[child];
      heap[hole] = heap[child];
      hole = child;
    }
    if (len % 2 == 0 && child == (len - 2) / 2) {
      child = 2 * (child + 1);
      key[hole] = key[child - 1];
      heap[hole] = heap[child - 1];
      hole = child - 1;
    }
    rise(hole, last);
    return top;
  }

  // Puts a popped item back at the end, outside the heap's order: after it, only the items are
  // read, no more are taken.
  void putBack(const T& item) {
    assert(!std::isnan(item.low));
    makeRoom();
    keys()[size_] = keyOf(item.low);
    items_[size_++] = item;
  }

  // A low as an integer that orders as the low does: of two lows that are not NaNs, one is above
  // the other exactly where its key is above the other's. The bits of a double not below zero
  // order as integers; below zero, the magnitude's bits order the other way, so they are turned
  // over but for the sign. Adding +0 makes a -0 the +0 it compares equal to; it leaves every
  // other double as it is.
  static int64_t keyOf(double low) {
    const auto bits = std::bit_cast<int64_t>(low + 0.0);
    return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
  }

 private:
  // The items' keys by place, one place in, so that the children 2i + 1 and 2i + 2 of any place
  // lie side by side in an aligned pair (the row's storage is aligned to a pair).
  int64_t* keys() { return keyRoom_.data() + 1; }
  // The room is kept from step to step and grown here alone, so a push makes no call.
  void makeRoom() {
    if (size_ == items_.size()) [[unlikely]] {
      items_.resize(std::max<size_t>(64, 2 * size_));
      keyRoom_.resize(items_.size() + 1);
    }
  }
  // `item` into the hole, up from there while the parent's low is above its own.
  void rise(size_t hole, const T& item) {
    T* heap = items_.data();
    int64_t* key = keys();
    const int64_t own = keyOf(item.low);
    while (hole > 0) {
      const size_t parent = (hole - 1) / 2;
      if (!(key[parent] > own)) break;
      key[hole] = key[parent];
      heap[hole] = heap[parent];
      hole = parent;
    }
    key[hole] = own;
    heap[hole] = item;
  }

  std::vector<T> items_;  // the first size_ are the heap
  std::vector<int64_t> keyRoom_;
  size_t size_ = 0;
};

}  // namespace corvel::mirdex::placers
