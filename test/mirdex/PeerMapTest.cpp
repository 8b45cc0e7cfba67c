#include "Corvel/Mirdex/PeerMap.hpp"

#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::mirdex;

namespace {
PeerElem plus(PeerElem a, PeerElem b) { return a + b; }
PeerMap pm(std::vector<PeerMap::Pair> v) { return PeerMap(std::move(v)); }
}  // namespace

TEST(PeerMapTest, EmptyMap) {
  EXPECT_EQ(find(3, emptyPeerMap), 0);
  EXPECT_EQ(maxElem(emptyPeerMap), 0);
  EXPECT_EQ(sumElems(emptyPeerMap), 0);
  EXPECT_EQ(accumArray(plus, {}), emptyPeerMap);
  EXPECT_EQ(remove(4, pm({{1, 2}})), pm({{1, 2}}));
}

TEST(PeerMapTest, InsertionKeepsDescendingOrder) {
  struct Case {
    PeerMap start;
    PeerKey k;
    PeerElem v;
    bool additive;
    PeerMap expected;
  } cases[] = {
      {pm({{1, 10}}), 2, 10, false, pm({{2, 10}, {1, 10}})},  // the later of equal values first
      {pm({{1, 17}, {2, 5}}), 1, 3, false, pm({{2, 5}, {1, 3}})},
      {pm({{2, 5}}), 2, 4, true, pm({{2, 9}})},
      {pm({{2, 4096}, {5, 1024}}), 5, 3072, false, pm({{2, 4096}, {5, 3072}})},
  };
  for (const auto& c : cases) {
    PeerMap got = c.additive ? addWith(plus, c.k, c.v, c.start) : add(c.k, c.v, c.start);
    EXPECT_EQ(got, c.expected) << show(got);
  }
  EXPECT_EQ(maxElem(pm({{3, -5}})), -5);
  EXPECT_EQ(sumElems(pm({{1, 3}, {2, 4}})), 7);
}

// A node state keeps its map as long as it lives: a map grown a pair at a time, or with a pair
// re-placed, holds no more room than its pairs.
TEST(PeerMapTest, AddedMapsHoldNoSpareRoom) {
  PeerMap m;
  for (PeerKey k = 0; k < 40; ++k) {
    m = add(k, (k * 37) % 11, m);
    ASSERT_EQ(m.pairs().capacity(), m.pairs().size()) << "after " << k;
    m = addWith(plus, k / 2, 5, m);
    ASSERT_EQ(m.pairs().capacity(), m.pairs().size()) << "after " << k;
  }
  EXPECT_EQ(m.size(), 40u);
}

TEST(PeerMapTest, AccumArrayFoldsFromTheLast) {
  EXPECT_EQ(show(accumArray(plus, {{1, 10}, {2, 5}, {1, 7}})), "[(1,17),(2,5)]");
  EXPECT_EQ(find(1, accumArray([](PeerElem old, PeerElem n) { return old - n; }, {{1, 10}, {1, 7}})), -3);
}

// The maps' key filter must never hide a key: operations on maps with keys that share their low
// bits (k, k + 256, negative keys) or lie far apart against the plain scan of a list kept the
// literal way.
TEST(PeerMapTest, KeyFilterNeverHidesAKey) {
  using List = std::vector<PeerMap::Pair>;
  auto scan = [](const List& l, PeerKey k) -> PeerElem {
    for (const auto& [key, v] : l)
      if (key == k) return v;
    return 0;
  };
  auto put = [](List& l, PeerKey k, PeerElem v) {
    l.erase(std::remove_if(l.begin(), l.end(), [&](const auto& q) { return q.first == k; }), l.end());
    l.insert(std::find_if(l.begin(), l.end(), [&](const auto& q) { return q.second <= v; }), {k, v});
  };
  const std::vector<PeerKey> keys{0,    1,    63,   64,   65,   127,  128,     255,       256,
                                     257,  511,  512,  3999, 4095, -1,   -2,      -255,      -256,
                                     -257, 1023, 2048, 2049, 3072, 3583, 1 << 20, INT64_MAX, INT64_MIN};
  uint64_t seed = 12345;
  auto next = [&](uint64_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % n;
  };
  for (int run = 0; run < 200; ++run) {
    PeerMap m;
    List l;
    for (int op = 0; op < 40; ++op) {
      const PeerKey k = keys[next(keys.size())];
      const auto v = static_cast<PeerElem>(next(5) * 1024);
      switch (next(3)) {
        case 0:
          m = add(k, v, m);
          put(l, k, v);
          break;
        case 1:
          m = addWith(plus, k, v, m);
          put(l, k, scan(l, k) + v);
          break;
        default:
          m = remove(k, m);
          l.erase(std::remove_if(l.begin(), l.end(), [&](const auto& q) { return q.first == k; }), l.end());
      }
      ASSERT_EQ(m.pairs(), l) << show(m);
      for (PeerKey q : keys) ASSERT_EQ(find(q, m), scan(l, q)) << q << " in " << show(m);
    }
  }
}
