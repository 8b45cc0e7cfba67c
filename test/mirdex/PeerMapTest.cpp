#include "Corvel/Mirdex/PeerMap.hpp"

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

TEST(PeerMapTest, AccumArrayFoldsFromTheLast) {
  EXPECT_EQ(show(accumArray(plus, {{1, 10}, {2, 5}, {1, 7}})), "[(1,17),(2,5)]");
  EXPECT_EQ(find(1, accumArray([](PeerElem old, PeerElem n) { return old - n; }, {{1, 10}, {1, 7}})), -3);
}
