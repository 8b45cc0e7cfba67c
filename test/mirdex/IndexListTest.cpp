#include "Corvel/Mirdex/Persistent.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <random>
#include <vector>

using namespace corvel::mirdex;

namespace {

// Every cell's length, read by taking the head off one cell at a time: removing the first element
// hands back the tail itself, so each size seen is a stored one. A removal that gives back the
// list it was asked of ends the walk rather than repeating forever.
std::vector<size_t> storedLengths(IndexList l) {
  std::vector<size_t> out;
  while (!l.empty() && out.size() <= 64) {
    out.push_back(l.size());
    l = l.removeFirst(l.front());
  }
  return out;
}

std::vector<size_t> lengthsOf(const std::vector<int64_t>& v) {
  std::vector<size_t> out;
  for (size_t n = v.size(); n > 0; --n) out.push_back(n);
  return out;
}

}  // namespace

// Lists grown and cut from one another at random, with many repeated values, against vectors: each
// list keeps its contents and stored lengths after the lists made from it, and a removal takes the
// first occurrence only, or nothing when the value is absent.
TEST(IndexListTest, RemoveFirstAndConsAgreeWithVectorsAcrossSharedVersions) {
  std::mt19937 rng(7);
  std::vector<std::pair<IndexList, std::vector<int64_t>>> pool{{IndexList{}, {}}};
  size_t removed = 0, absent = 0, deep = 0;
  for (int step = 0; step < 4000; ++step) {
    const auto& [from, model] = pool[rng() % pool.size()];
    const int64_t x = static_cast<int64_t>(rng() % 6);
    IndexList made;
    std::vector<int64_t> want = model;
    if (rng() % 3 != 0) {
      made = from.cons(x);
      want.insert(want.begin(), x);
    } else {
      made = from.removeFirst(x);
      auto it = std::find(want.begin(), want.end(), x);
      if (it == want.end()) {
        ++absent;
      } else {
        ++removed;
        deep += it != want.begin() && it + 1 != want.end() ? 1 : 0;
        want.erase(it);
      }
    }
    ASSERT_EQ(made.toVector(), want) << "step " << step;
    ASSERT_EQ(storedLengths(made), lengthsOf(want)) << "step " << step;
    // Lists stay short enough to be cut in their middle often.
    if (want.size() < 12) pool.emplace_back(std::move(made), std::move(want));
  }
  for (const auto& [l, model] : pool) {
    EXPECT_EQ(l.toVector(), model);
    EXPECT_EQ(storedLengths(l), lengthsOf(model));
  }
  EXPECT_GT(removed, 500u);
  EXPECT_GT(absent, 100u);
  EXPECT_GT(deep, 200u);
}

TEST(IndexListTest, RemoveFirstCases) {
  struct Case {
    std::vector<int64_t> list;
    int64_t x;
    std::vector<int64_t> want;
  };
  const Case cases[] = {
      {{}, 1, {}},
      {{4}, 4, {}},
      {{4, 7, 4, 9}, 4, {7, 4, 9}},
      {{4, 7, 4, 9}, 9, {4, 7, 4}},
      {{4, 7, 4, 9}, 7, {4, 4, 9}},
      {{7, 5, 7, 5}, 5, {7, 7, 5}},
      {{4, 7, 4, 9}, 3, {4, 7, 4, 9}},
  };
  for (const Case& c : cases) {
    const IndexList l(c.list);
    const IndexList r = l.removeFirst(c.x);
    EXPECT_EQ(r.toVector(), c.want) << c.x;
    EXPECT_EQ(storedLengths(r), lengthsOf(c.want)) << c.x;
    EXPECT_EQ(l.toVector(), c.list) << c.x;
  }
}

// A handle's length follows its list through every way of making, copying and moving one; a list
// moved from is empty.
TEST(IndexListTest, LengthFollowsCopiesAndMoves) {
  auto counted = [](const IndexList& l) { return static_cast<size_t>(std::distance(l.begin(), l.end())); };
  const IndexList three{4, 5, 6};
  struct Case {
    const char* what;
    std::function<IndexList()> make;
    size_t len;
  } cases[] = {
      {"empty", [] { return IndexList(); }, 0},
      {"from a vector", [] { return IndexList(std::vector<int64_t>{1, 2}); }, 2},
      {"cons", [&] { return three.cons(9); }, 4},
      {"removeFirst", [&] { return three.removeFirst(5); }, 2},
      {"removeFirst of an absent one", [&] { return three.removeFirst(7); }, 3},
      {"copy", [&] { return IndexList(three); }, 3},
      {"copy assigned", [&] {
         IndexList l{1};
         l = three;
         return l;
       }, 3},
      {"copy assigned empty", [&] {
         IndexList l = three;
         l = IndexList();
         return l;
       }, 0},
      {"move built", [&] {
         IndexList from = three;
         IndexList to(std::move(from));
         EXPECT_EQ(from.size(), 0u);  // a list moved from is left empty
         EXPECT_TRUE(from.empty());
         return to;
       }, 3},
      {"move assigned", [&] {
         IndexList from = three.cons(1);
         IndexList to{8};
         to = std::move(from);
         EXPECT_EQ(from.size(), 0u);  // a list moved from is left empty
         return to;
       }, 4},
  };
  for (const auto& c : cases) {
    const IndexList l = c.make();
    EXPECT_EQ(l.size(), c.len) << c.what;
    EXPECT_EQ(counted(l), c.len) << c.what;
  }
}
