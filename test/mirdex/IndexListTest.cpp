#include "Corvel/Mirdex/Persistent.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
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

// Long lists, as busy nodes hold, edited at random against vectors: additions, removals at every
// depth (with few distinct values, so that removals meet duplicates, and with many, so that most
// of them reach deep or miss), and lists made from the versions of one another, so that edits
// start inside shared runs of indices. Every version keeps its contents, length, first index and
// equality with the list built afresh from its vector.
TEST(IndexListTest, LongListsAgreeWithVectorsOverRandomEdits) {
  struct Case {
    const char* name;
    int64_t values;  // drawn from 0 .. values-1
    size_t longest;  // versions longer than this are not edited further
  };
  const Case cases[] = {
      {"many duplicates", 4, 40},
      {"mostly distinct", 60, 40},
      {"long", 200, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(11);
    std::vector<std::pair<IndexList, std::vector<int64_t>>> pool{{IndexList{}, {}}};
    size_t removedDeep = 0, absent = 0, duplicateLeft = 0;
    for (int step = 0; step < 3000; ++step) {
      // One of the newest versions, so that lists grow to their longest and stay there; the older
      // ones are read again at the end.
      const size_t from = pool.size() - 1 - rng() % std::min<size_t>(pool.size(), 4);
      const IndexList base = pool[from].first;
      std::vector<int64_t> want = pool[from].second;
      const int64_t x = static_cast<int64_t>(rng() % static_cast<uint32_t>(c.values));
      IndexList made;
      if (rng() % 5 < 3) {
        made = base.cons(x);
        want.insert(want.begin(), x);
      } else {
        made = base.removeFirst(x);
        const auto it = std::find(want.begin(), want.end(), x);
        if (it == want.end()) {
          ++absent;
        } else {
          removedDeep += it - want.begin() >= 8 ? 1 : 0;
          duplicateLeft += std::find(it + 1, want.end(), x) != want.end() ? 1 : 0;
          want.erase(it);
        }
      }
      ASSERT_EQ(made.toVector(), want) << "step " << step;
      ASSERT_EQ(made.size(), want.size()) << "step " << step;
      ASSERT_EQ(static_cast<size_t>(std::distance(made.begin(), made.end())), want.size()) << "step " << step;
      if (!want.empty()) {
        ASSERT_EQ(made.front(), want.front()) << "step " << step;
      }
      ASSERT_TRUE(made == IndexList(want)) << "step " << step;
      ASSERT_EQ(IndexList(want).toVector(), want) << "step " << step;
      // The list edited from is left as it was.
      ASSERT_EQ(base.toVector(), pool[from].second) << "step " << step;
      if (want.size() <= c.longest) pool.emplace_back(std::move(made), std::move(want));
    }
    for (const auto& [l, model] : pool) ASSERT_EQ(l.toVector(), model);
    EXPECT_GT(removedDeep, 100u);
    EXPECT_GT(absent, 20u);
    if (c.values < 10) {
      EXPECT_GT(duplicateLeft, 100u);
    }
  }
}

// Lists unequal by one index anywhere, or by their length, compare unequal; lists of one content
// made in different ways compare equal.
TEST(IndexListTest, EqualityReadsEveryIndex) {
  std::vector<int64_t> v(20);
  for (size_t k = 0; k < v.size(); ++k) v[k] = static_cast<int64_t>(k);
  const IndexList l(v);
  for (size_t k = 0; k < v.size(); ++k) {
    std::vector<int64_t> w = v;
    w[k] += 100;
    EXPECT_FALSE(l == IndexList(w)) << k;
  }
  EXPECT_FALSE(l == l.removeFirst(19));
  EXPECT_FALSE(l.removeFirst(19) == l);
  EXPECT_TRUE(l.removeFirst(7).cons(7) == IndexList(v).removeFirst(7).cons(7));
  IndexList grown;
  for (auto it = v.rbegin(); it != v.rend(); ++it) grown = grown.cons(*it);
  EXPECT_TRUE(grown == l);
  EXPECT_TRUE(grown.cons(3).removeFirst(3) == l);
}

namespace {

size_t cellsOf(const IndexList& l) { return l.cells(); }

}  // namespace

// A list prepended to after a trial prepending to it (a placement tried, then another chosen) keeps
// its indices about eight to a cell, and a trial and a placement of the same index share a slot;
// the trials keep their own contents.
TEST(IndexListTest, ListsPrependedAfterTrialsFillTheirCells) {
  IndexList l{1, 2, 3};
  std::vector<int64_t> want{1, 2, 3};
  std::vector<std::pair<IndexList, std::vector<int64_t>>> trials;
  auto trial = [&](int64_t x) {
    std::vector<int64_t> v = want;
    v.insert(v.begin(), x);
    trials.emplace_back(l.cons(x), std::move(v));
  };
  size_t shared = 0;
  for (int64_t i = 0; i < 64; ++i) {
    // On odd steps the index chosen is tried first, then another.
    std::optional<IndexList> same;
    if (i % 2 == 1) same = l.cons(i);
    trial(1000 + i);
    if (i % 3 == 0) trial(2000 + i);
    l = l.cons(i);
    shared += same && l.begin() == same->begin() ? 1 : 0;
    want.insert(want.begin(), i);
    ASSERT_EQ(l.toVector(), want) << i;
  }
  EXPECT_LE(cellsOf(l), want.size() / 8 + 2);
  // All but those that start a cell of their own, one in eight.
  EXPECT_GE(shared, 24u);
  for (const auto& [t, v] : trials) EXPECT_EQ(t.toVector(), v);
}

// Indices are kept in 32 bits: the ends of that range and negative ones read back as given, in
// lists long enough to span cells; an index beyond it stops the run rather than being cut, and is
// never found in a list.
TEST(IndexListTest, IndicesAtTheEndsOfTheStoredRange) {
  const int64_t lowest = int64_t{INT32_MIN} + 1, highest = INT32_MAX;
  const std::vector<int64_t> kept{lowest, -1, 0, highest, lowest, highest, -7, 3, highest, lowest, 5};
  IndexList built(kept), consed;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) consed = consed.cons(*it);
  EXPECT_EQ(built.toVector(), kept);
  EXPECT_EQ(consed.toVector(), kept);
  EXPECT_EQ(built.removeFirst(highest).toVector(),
            (std::vector<int64_t>{lowest, -1, 0, lowest, highest, -7, 3, highest, lowest, 5}));
  for (const int64_t bad : {int64_t{INT32_MIN}, int64_t{INT32_MAX} + 1, lowest - 2, INT64_MIN, INT64_MAX,
                            int64_t{1} << 32}) {
    EXPECT_THROW((void)built.cons(bad), corvel::ProgrammingError) << bad;
    EXPECT_THROW((void)IndexList({1, bad}), corvel::ProgrammingError) << bad;
    EXPECT_EQ(built.removeFirst(bad).toVector(), kept) << bad;
  }
  // A cut index would read as another: 2^32 + 5 as 5.
  EXPECT_EQ(built.removeFirst((int64_t{1} << 32) + 5).toVector(), kept);
}

// A node's lists with and without forthcoming instances start as one list and take every
// placement in a row: when a trial has taken the free slot, or the cell is full, the second
// prepend takes the cell the first made, so the two lists keep sharing every cell. A like
// prepend from another position of the same cell, or of another index, or from a cell that took
// the address of one since freed, makes a list of its own.
TEST(IndexListTest, LikePrependsInARowShareTheirNewCell) {
  IndexList plain{1, 2, 3};
  IndexList forth = plain;
  std::vector<int64_t> want{1, 2, 3};
  std::vector<IndexList> trials;
  for (int64_t i = 0; i < 40; ++i) {
    if (i % 2 == 0) trials.push_back(plain.cons(1000 + i));
    plain = plain.cons(i);
    forth = forth.cons(i);
    want.insert(want.begin(), i);
    ASSERT_TRUE(plain.begin() == forth.begin()) << i;
    ASSERT_EQ(forth.toVector(), want) << i;
  }

  // One cell, lists from two of its positions: m from slot 5, l from slot 6, and both slots
  // before them taken by other indices.
  const IndexList l{1, 2, 3};
  const IndexList m = l.cons(7);
  const IndexList taken = m.cons(8);
  EXPECT_EQ(m.cons(9).toVector(), (std::vector<int64_t>{9, 7, 1, 2, 3}));
  EXPECT_EQ(l.cons(9).toVector(), (std::vector<int64_t>{9, 1, 2, 3}));
  EXPECT_EQ(m.cons(9).toVector(), (std::vector<int64_t>{9, 7, 1, 2, 3}));
  EXPECT_EQ(m.cons(4).toVector(), (std::vector<int64_t>{4, 7, 1, 2, 3}));

  // Cells dropped between prepends, so that the next cell may take a freed address: full ones,
  // and ones whose free slot a trial took.
  for (int64_t k = 0; k < 4; ++k) {
    const std::vector<int64_t> full(9, k);
    std::vector<int64_t> grown = full;
    grown.insert(grown.begin(), 50);
    EXPECT_EQ(IndexList(full).cons(50).toVector(), grown) << k;
  }
  for (int64_t k = 0; k < 4; ++k) {
    const IndexList base{k, k, k};
    const IndexList trial = base.cons(60);
    EXPECT_EQ(base.cons(50).toVector(), (std::vector<int64_t>{50, k, k, k})) << k;
  }
}
