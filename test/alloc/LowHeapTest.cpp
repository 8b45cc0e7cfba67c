// The pair placer's task heap takes its tasks in the order std::push_heap and std::pop_heap give,
// ties included, and leaves the same array behind (the tasks not taken are read in its order).
// Many ties, heaps of every size, odd and even, and runs that empty them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "Corvel/Mirdex/Cluster/Placers/LowHeap.hpp"

using namespace corvel::mirdex::placers;

namespace low_heap {

struct Item {
  double low;
  uint32_t id;
  bool operator==(const Item&) const = default;
};

bool sameItems(const LowHeap<Item>& mine, const std::vector<Item>& ref) {
  return std::equal(mine.begin(), mine.end(), ref.begin(), ref.end());
}

// `keys` distinct lows (few: many ties), pushes and pops mixed so the heap grows and shrinks.
void compareRun(uint32_t seed, int keys, int ops) {
  std::mt19937 rng(seed);
  const auto after = [](const Item& a, const Item& b) { return a.low > b.low; };
  LowHeap<Item> mine;
  std::vector<Item> ref;
  uint32_t next = 0;
  for (int op = 0; op < ops; ++op) {
    // Phases that mostly push, then mostly pop.
    const bool pushing = (op / 300) % 2 == 0 ? rng() % 4 != 0 : rng() % 4 == 0;
    if (pushing || ref.empty()) {
      // Zeros of both signs, which tie, and lows below zero, whose keys turn their bits over.
      const auto k = static_cast<int>(rng() % static_cast<uint32_t>(keys + 4));
      const double low = k == keys       ? -std::numeric_limits<double>::infinity()
                         : k == keys + 1 ? std::numeric_limits<double>::infinity()
                         : k == keys + 2 ? -0.0
                         : k == keys + 3 ? 0.0
                                         : static_cast<double>(k - keys / 2) * 0.75;
      const Item it{low, next++};
      mine.push(it);
      ref.push_back(it);
      std::push_heap(ref.begin(), ref.end(), after);
    } else {
      std::pop_heap(ref.begin(), ref.end(), after);
      const Item want = ref.back();
      ref.pop_back();
      ASSERT_EQ(mine.pop(), want) << "seed " << seed << " op " << op;
    }
    ASSERT_TRUE(sameItems(mine, ref)) << "seed " << seed << " op " << op;
  }
  // The search puts back the task it stopped at, then reads them all.
  const Item stop{-1.0, next};
  mine.putBack(stop);
  ref.push_back(stop);
  ASSERT_TRUE(sameItems(mine, ref));
}

TEST(LowHeapTest, TakesAndLeavesWhatTheStandardHeapDoes) {
  struct Case {
    int keys, ops;
  };
  for (const Case c : {Case{1, 4000}, Case{2, 20000}, Case{5, 20000}, Case{40, 20000}, Case{100000, 20000}})
    for (uint32_t seed = 1; seed <= 6; ++seed) compareRun(seed * 7919 + static_cast<uint32_t>(c.keys), c.keys, c.ops);
}

// The keys the heap compares order as the lows do, ties (the zeros of both signs) included.
TEST(LowHeapTest, KeysOrderAsTheLows) {
  constexpr double inf = std::numeric_limits<double>::infinity(), least = std::numeric_limits<double>::denorm_min();
  const double lows[] = {-inf, -1e308, -2.5, -1.0, -least, -0.0, 0.0, least, 1.0, 2.5, 1e308, inf};
  for (const double a : lows)
    for (const double b : lows)
      EXPECT_EQ(LowHeap<Item>::keyOf(a) > LowHeap<Item>::keyOf(b), a > b) << a << " " << b;
}

TEST(LowHeapTest, SmallHeapsEveryOrder) {
  // Every arrangement of up to seven lows with ties, pushed in that order, then popped to empty.
  const auto after = [](const Item& a, const Item& b) { return a.low > b.low; };
  for (size_t n = 1; n <= 7; ++n) {
    std::vector<int> lows(n);
    for (size_t i = 0; i < n; ++i) lows[i] = static_cast<int>(i / 2);
    do {
      LowHeap<Item> mine;
      std::vector<Item> ref;
      for (size_t i = 0; i < n; ++i) {
        const Item it{static_cast<double>(lows[i]), static_cast<uint32_t>(i)};
        mine.push(it);
        ref.push_back(it);
        std::push_heap(ref.begin(), ref.end(), after);
      }
      while (!ref.empty()) {
        std::pop_heap(ref.begin(), ref.end(), after);
        const Item want = ref.back();
        ref.pop_back();
        ASSERT_EQ(mine.pop(), want);
        ASSERT_TRUE(sameItems(mine, ref));
      }
    } while (std::next_permutation(lows.begin(), lows.end()));
  }
}

}  // namespace low_heap
