// The targets a step searches for an instance: every target of the searched blocks and the
// changed targets elsewhere, each once, in ascending order, and the failover with the first block.
#include <gtest/gtest.h>

#include <algorithm>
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
  BlockTargets::Marks scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const BlockTargets targets{c.search, c.changed, starts, false, &c.searchKinds, &c.changedKinds, &members, &scratch};
    EXPECT_EQ(visitedOf(targets, online), c.visited);
  }
}

// Random blocks of scattered members over up to 300 online nodes (several words of marks, and
// blocks that end on a word's edge), searched in random kinds with random changed targets, inside
// and outside the searched blocks: the targets come as a plain sort by position gives them, each
// once with the kinds of its block and its change joined. One buffer of marks serves every case,
// as a thread's does its searches, from larger clusters to smaller ones.
TEST(BlockTargetsTest, ScatteredMembersMatchASortByPosition) {
  std::mt19937_64 rng(95);
  BlockTargets::Marks scratch;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const size_t n = 1 + rng() % (round % 2 ? 300 : 70);
    std::vector<int64_t> online(n);
    for (size_t i = 0; i < n; ++i) online[i] = static_cast<int64_t>(3 * i + 1);
    std::vector<uint32_t> members(n);
    std::iota(members.begin(), members.end(), 0u);
    std::shuffle(members.begin(), members.end(), rng);
    std::vector<size_t> starts{0};
    while (starts.back() < n) starts.push_back(std::min(n, starts.back() + 1 + rng() % 5));
    for (size_t b = 0; b + 1 < starts.size(); ++b)
      std::sort(members.begin() + static_cast<long>(starts[b]), members.begin() + static_cast<long>(starts[b + 1]));
    std::vector<size_t> search, changed;
    std::vector<uint8_t> searchKinds, changedKinds;
    for (size_t b = 0; b + 1 < starts.size(); ++b)
      if (rng() % 3 == 0) {
        search.push_back(b);
        searchKinds.push_back(static_cast<uint8_t>(rng() % 64));
      }
    for (size_t at = 0; at < n; ++at)
      if (rng() % 4 == 0) {
        changed.push_back(at);
        changedKinds.push_back(static_cast<uint8_t>(rng() % 64));
      }
    std::map<uint32_t, uint8_t> plain;
    for (size_t k = 0; k < search.size(); ++k)
      for (size_t at = starts[search[k]]; at < starts[search[k] + 1]; ++at) plain[members[at]] |= searchKinds[k];
    for (size_t k = 0; k < changed.size(); ++k) plain[static_cast<uint32_t>(changed[k])] |= changedKinds[k];
    std::vector<std::pair<int64_t, uint8_t>> expected;
    for (const auto& [at, kinds] : plain) expected.emplace_back(online[at], kinds);
    const BlockTargets targets{search, changed, starts, false, &searchKinds, &changedKinds, &members, &scratch};
    EXPECT_EQ(visitedOf(targets, online), expected);
  }
}

}  // namespace block_targets_test
