// The targets a step searches for an instance: every target of the searched blocks and the
// changed targets elsewhere, each once, in ascending order, and the failover with the first block.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "Corvel/Mirdex/Cluster/BlockTargets.hpp"

namespace block_targets_test {

using corvel::mirdex::BlockTargets;

// A case of targets with the kinds selected per searched block and per changed target.
struct KindsCase {
  const char* what;
  std::vector<size_t> search, changed;
  std::vector<uint8_t> searchKinds, changedKinds;
  std::vector<std::pair<int64_t, uint8_t>> visited;
};

std::vector<std::pair<int64_t, uint8_t>> visitedOf(const BlockTargets& targets, const std::vector<int64_t>& online) {
  std::vector<std::pair<int64_t, uint8_t>> visited;
  targets.forEach(online, [&](int64_t t, uint8_t kinds) { visited.emplace_back(t, kinds); });
  return visited;
}

TEST(BlockTargetsTest, SearchedBlocksAndChangedTargetsInOrder) {
  // Nine online nodes with indices 10, 20, ..., 90 in four blocks: {10, 20}, {30, 40}, {50, 60},
  // {70, 80, 90}.
  const std::vector<int64_t> online{10, 20, 30, 40, 50, 60, 70, 80, 90};
  const std::vector<size_t> starts{0, 2, 4, 6, 9};
  struct Case {
    const char* what;
    std::vector<size_t> search, changed;  // blocks; positions among the online nodes
    std::vector<int64_t> visited;
    bool failover;
  };
  const Case cases[] = {
      {"nothing", {}, {}, {}, false},
      {"changed targets only", {}, {1, 4, 8}, {20, 50, 90}, false},
      {"one block", {1}, {}, {30, 40}, false},
      {"the first block holds the failover", {0}, {}, {10, 20}, true},
      {"changed before, inside and after a searched block", {2}, {0, 3, 4, 7}, {10, 40, 50, 60, 80}, false},
      {"changed between searched blocks", {0, 3}, {3, 5}, {10, 20, 40, 60, 70, 80, 90}, true},
      {"changed inside searched blocks only", {1, 2}, {2, 5}, {30, 40, 50, 60}, false},
      {"every block", {0, 1, 2, 3}, {0, 8}, {10, 20, 30, 40, 50, 60, 70, 80, 90}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const BlockTargets targets{c.search, c.changed, starts};
    std::vector<int64_t> visited;
    targets.forEach(online, [&](int64_t t, uint8_t kinds) {
      visited.push_back(t);
      EXPECT_EQ(kinds, corvel::mirdex::everyMoveKind);
    });
    EXPECT_EQ(visited, c.visited);
    EXPECT_EQ(targets.failover(), c.failover);
  }
}

// Each target comes with the kinds selected for it: its searched block's, a changed target's own,
// and both for a changed target inside a searched block.
TEST(BlockTargetsTest, EachTargetTakesTheKindsOfItsBlockAndItsChange) {
  const std::vector<int64_t> online{10, 20, 30, 40, 50, 60, 70, 80, 90};
  const std::vector<size_t> starts{0, 2, 4, 6, 9};
  const KindsCase cases[] = {
      {"blocks in their own kinds", {0, 3}, {}, {0x04, 0x30}, {}, {{10, 0x04}, {20, 0x04}, {70, 0x30}, {80, 0x30}, {90, 0x30}}},
      {"changed targets apart", {}, {1, 8}, {}, {0x08, 0x3C}, {{20, 0x08}, {90, 0x3C}}},
      {"a changed target inside a searched block takes both",
       {1},
       {0, 3, 5},
       {0x04},
       {0x10, 0x08, 0x20},
       {{10, 0x10}, {30, 0x04}, {40, 0x0C}, {60, 0x20}}},
      {"a changed target at a block's start and end", {2, 3}, {4, 8}, {0x04, 0x02}, {0x08, 0x10}, {{50, 0x0C}, {60, 0x04}, {70, 0x02}, {80, 0x02}, {90, 0x12}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(visitedOf(BlockTargets{c.search, c.changed, starts, false, &c.searchKinds, &c.changedKinds}, online),
              c.visited);
  }
}

// Blocks whose members are no runs of positions (as ordered by their values) still give their
// targets in ascending order, each once with the kinds of its block and its change: among
// candidates of equal scores the first in that order wins.
TEST(BlockTargetsTest, BlocksOfScatteredMembersGiveTheirTargetsInOrder) {
  const std::vector<int64_t> online{10, 20, 30, 40, 50, 60, 70, 80, 90};
  // Blocks {80, 90}, {10, 50}, {30, 40}, {20, 60, 70}, by position.
  const std::vector<uint32_t> members{7, 8, 0, 4, 2, 3, 1, 5, 6};
  const std::vector<size_t> starts{0, 2, 4, 6, 9};
  const KindsCase cases[] = {
      {"one block", {1}, {}, {0x04}, {}, {{10, 0x04}, {50, 0x04}}},
      {"blocks interleaved", {0, 1, 3}, {}, {0x01, 0x02, 0x04},
       {}, {{10, 0x02}, {20, 0x04}, {50, 0x02}, {60, 0x04}, {70, 0x04}, {80, 0x01}, {90, 0x01}}},
      {"a changed target inside and outside the searched blocks", {0, 2}, {3, 5, 7}, {0x04, 0x02}, {0x08, 0x10, 0x20},
       {{30, 0x02}, {40, 0x0A}, {60, 0x10}, {80, 0x24}, {90, 0x04}}},
      {"changed targets only", {}, {2, 6}, {}, {0x08, 0x01}, {{30, 0x08}, {70, 0x01}}},
  };
  std::vector<BlockTargets::Target> scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const BlockTargets targets{c.search, c.changed, starts, false, &c.searchKinds, &c.changedKinds, &members, &scratch};
    EXPECT_EQ(visitedOf(targets, online), c.visited);
  }
}

// A search of many targets marks them per position instead of sorting them: the same targets, each
// once with the kinds of its block and its change, in ascending order, and every mark cleared
// after, on random blocks of scattered members with searches of few to all blocks.
TEST(BlockTargetsTest, ManyTargetsMarkedComeAsSorted) {
  std::mt19937_64 rng(7);
  const size_t n = 300;
  std::vector<int64_t> online(n);
  for (size_t p = 0; p < n; ++p) online[p] = static_cast<int64_t>(3 * p + 1);
  std::vector<uint32_t> members(n);
  std::iota(members.begin(), members.end(), 0u);
  std::shuffle(members.begin(), members.end(), rng);
  std::vector<size_t> starts;
  for (size_t at = 0; at < n; at += 1 + rng() % 7) starts.push_back(at);
  starts.push_back(n);
  for (size_t b = 0; b + 1 < starts.size(); ++b)
    std::sort(members.begin() + static_cast<std::ptrdiff_t>(starts[b]),
              members.begin() + static_cast<std::ptrdiff_t>(starts[b + 1]));
  const size_t blocks = starts.size() - 1;
  std::vector<BlockTargets::Target> scratch;
  std::vector<uint8_t> marks(n, 0);
  size_t marked = 0;
  for (const double share : {0.0, 0.02, 0.2, 0.5, 0.9, 1.0}) {
    for (int round = 0; round < 20; ++round) {
      KindsCase c{"random", {}, {}, {}, {}, {}};
      std::map<int64_t, uint8_t> expected;
      for (size_t b = 0; b < blocks; ++b) {
        if (std::uniform_real_distribution<double>(0.0, 1.0)(rng) >= share) continue;
        c.search.push_back(b);
        c.searchKinds.push_back(static_cast<uint8_t>(1 + rng() % 0x3F));
        for (size_t at = starts[b]; at < starts[b + 1]; ++at) expected[online[members[at]]] |= c.searchKinds.back();
      }
      for (size_t p = 0; p < n; ++p) {
        if (rng() % 10 != 0) continue;
        c.changed.push_back(p);
        c.changedKinds.push_back(static_cast<uint8_t>(1 + rng() % 0x3F));
        expected[online[p]] |= c.changedKinds.back();
      }
      c.visited.assign(expected.begin(), expected.end());
      const BlockTargets sorted{c.search, c.changed, starts, false, &c.searchKinds, &c.changedKinds, &members, &scratch};
      BlockTargets byMarks = sorted;
      byMarks.marks = &marks;
      ASSERT_EQ(visitedOf(sorted, online), c.visited);
      ASSERT_EQ(visitedOf(byMarks, online), c.visited);
      ASSERT_EQ(std::count(marks.begin(), marks.end(), 0), static_cast<std::ptrdiff_t>(n));
      marked += c.visited.size() > 64 && 16 * c.visited.size() >= n;
    }
  }
  EXPECT_GT(marked, 60u);  // most searches took the marks
}

}  // namespace block_targets_test
