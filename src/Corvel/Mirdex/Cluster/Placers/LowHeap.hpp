// A heap of items taken least `low` first, in exactly the order that std::push_heap and
// std::pop_heap with `a.low > b.low` give, ties included, and with the same array left behind:
// a search that takes its tasks from one may take them from the other and do the same steps.
#pragma once

#include <cstddef>
#include <vector>

namespace corvel::mirdex::placers {

// Adds `item` as std::push_heap does: up from the end while the parent's low is above its own.
template <class T>
void pushLow(std::vector<T>& heap, const T& item) {
  heap.push_back(item);
  size_t hole = heap.size() - 1;
  while (hole > 0) {
    const size_t parent = (hole - 1) / 2;
    if (!(heap[parent].low > item.low)) break;
    heap[hole] = heap[parent];
    hole = parent;
  }
  heap[hole] = item;
}

// Removes and returns the top as std::pop_heap and pop_back do: the hole at the top goes down to
// a leaf by the child std::pop_heap takes (the right one unless its low is above the left's),
// and the last item goes up from there. The child is chosen without a branch: which one wins is
// a coin toss the processor cannot foresee, and a mispredicted branch per level cost more than
// the rest of the pop.
template <class T>
T popLow(std::vector<T>& heap) {
  const T top = heap[0];
  const size_t len = heap.size() - 1;  // what stays
  if (len > 0) {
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
    while (hole > 0) {
      const size_t parent = (hole - 1) / 2;
      if (!(heap[parent].low > last.low)) break;
      heap[hole] = heap[parent];
      hole = parent;
    }
    heap[hole] = last;
  }
  heap.pop_back();
  return top;
}

}  // namespace corvel::mirdex::placers
