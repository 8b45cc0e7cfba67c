#include "Corvel/Mirdex/Cluster/SharedStack.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

using namespace corvel::mirdex;

// Versions pushed onto at random, copied, replaced and dropped, against vectors: each keeps what it
// held whatever the versions made from it push, across block ends, and round-trips a vector.
TEST(SharedStackTest, VersionsAgreeWithVectors) {
  std::mt19937 rng(5);
  std::vector<std::pair<SharedStack<int>, std::vector<int>>> pool(1);
  size_t crossed = 0;
  for (int step = 0; step < 6000; ++step) {
    const size_t from = rng() % pool.size();
    const int x = static_cast<int>(rng() % 1000);
    SharedStack<int> made = pool[from].first;
    std::vector<int> want = pool[from].second;
    made.push(x);
    want.insert(want.begin(), x);
    crossed += want.size() % SharedStack<int>::blockSize == 1 ? 1 : 0;
    ASSERT_EQ(made.size(), want.size()) << step;
    ASSERT_EQ(made.toVector(), want) << step;
    if (rng() % 4 == 0) {
      pool[from] = {std::move(made), std::move(want)};  // the version pushed from is gone
    } else if (rng() % 8 == 0 && pool.size() > 1) {
      pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(from));
      pool.emplace_back(std::move(made), std::move(want));
    } else if (pool.size() < 40) {
      pool.emplace_back(std::move(made), std::move(want));
    }
  }
  for (const auto& [s, model] : pool) {
    ASSERT_EQ(s.toVector(), model);
    EXPECT_EQ(SharedStack<int>::fromVector(model).toVector(), model);
  }
  EXPECT_GT(crossed, 10u);
}

// A batch that a run drops leaves entries past the end of the state it started from; the next push
// from that state lets them go, as it does those of a version still alive only when that version
// goes.
TEST(SharedStackTest, EntriesOfDroppedVersionsAreLetGo) {
  SharedStack<std::shared_ptr<int>> start;
  for (int k = 0; k < 5; ++k) start.push(std::make_shared<int>(k));
  std::weak_ptr<int> dropped;
  {
    SharedStack<std::shared_ptr<int>> batch = start;
    auto p = std::make_shared<int>(100);
    dropped = p;
    batch.push(std::move(p));
  }
  EXPECT_FALSE(dropped.expired());  // still in the block, past the start's end
  start.push(std::make_shared<int>(5));
  EXPECT_TRUE(dropped.expired());
  std::vector<int> got;
  for (const auto& p : start.toVector()) got.push_back(*p);
  EXPECT_EQ(got, (std::vector<int>{5, 4, 3, 2, 1, 0}));

  SharedStack<std::shared_ptr<int>> kept = start;
  auto q = std::make_shared<int>(200);
  std::weak_ptr<int> alive = q;
  kept.push(std::move(q));
  start.push(std::make_shared<int>(6));
  EXPECT_FALSE(alive.expired());
  EXPECT_EQ(*kept.toVector().front(), 200);
  EXPECT_EQ(*start.toVector().front(), 6);
  EXPECT_EQ(*start.toVector()[1], 5);
}
