// The lazy walk over a scan's placements yields them in the order of the stable sort by exact
// score over the newest-first list, whatever its bounds let it skip: the least score first, NaN
// last, the later trial first among equal scores; and it scores every placement at most once.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "Corvel/Mirdex/Cluster/OrderedWalk.hpp"

using namespace corvel::mirdex;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct Trial {
  double est, err, exact;  // exact lies within est ± err where both are finite
};

// The order the walk must give, worked out by sorting.
std::vector<int64_t> sortedOrder(const std::vector<Trial>& trials) {
  std::vector<int64_t> order(trials.size());
  for (size_t i = 0; i < trials.size(); ++i) order[i] = static_cast<int64_t>(trials.size() - 1 - i);
  std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
    return ScoreOrder<double>()(trials[static_cast<size_t>(a)].exact, trials[static_cast<size_t>(b)].exact);
  });
  return order;
}

std::vector<int64_t> walkedOrder(const std::vector<Trial>& trials) {
  std::vector<OrderedWalk::Item> items;
  for (size_t i = 0; i < trials.size(); ++i) items.push_back(OrderedWalk::item(static_cast<int64_t>(i), trials[i].est, trials[i].err));
  std::vector<int> scored(trials.size(), 0);
  OrderedWalk walk(std::move(items), [&](const int64_t* ts, size_t count, double* out) {
    for (size_t i = 0; i < count; ++i) {
      ++scored[static_cast<size_t>(ts[i])];
      out[i] = trials[static_cast<size_t>(ts[i])].exact;
    }
  });
  std::vector<int64_t> order;
  while (auto nx = walk.next()) {
    EXPECT_EQ(std::bit_cast<uint64_t>(nx->second), std::bit_cast<uint64_t>(trials[static_cast<size_t>(nx->first)].exact));
    order.push_back(nx->first);
  }
  for (size_t i = 0; i < trials.size(); ++i) EXPECT_EQ(scored[i], 1) << "trial " << i;
  return order;
}

TEST(OrderedWalkTest, YieldsTheStableSortByExactScore) {
  const struct {
    const char* what;
    std::vector<Trial> trials;
  } cases[] = {
      // The second trial's estimate lies almost its whole error above its exact score, above the
      // first trial's upper bound, yet it scores less.
      {"estimate far above its exact score", {{10.0, 1.0, 10.875}, {11.75, 1.0, 10.8125}, {20.0, 1.0, 20.5}}},
      {"equal exact scores: the later trial first", {{5.0, 1.0, 5.0}, {5.5, 1.0, 5.0}, {4.5, 1.0, 5.0}}},
      {"unknown bounds and NaN scores last", {{nan, 0.0, nan}, {3.0, inf, 2.5}, {2.0, 0.5, 2.25}, {nan, 0.5, nan}}},
      {"all bounds unknown", {{nan, 1.0, 7.0}, {1.0, inf, 3.0}, {nan, nan, 3.0}}},
      {"a single trial", {{1.0, 0.0, 1.0}}},
      {"none", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(walkedOrder(c.trials), sortedOrder(c.trials));
  }
}

// Many trials whose exact scores sit anywhere in their bounds, often at an end, with ties.
TEST(OrderedWalkTest, RandomBoundsGiveTheSortedOrder) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 200; ++round) {
    std::vector<Trial> trials(1 + rng() % 60);
    for (Trial& t : trials) {
      t.est = static_cast<double>(rng() % 40) / 4.0;
      t.err = static_cast<double>(rng() % 12) / 8.0;
      const int where = static_cast<int>(rng() % 4);
      t.exact = where == 0 ? t.est - t.err : where == 1 ? t.est + t.err : t.est - t.err * static_cast<double>(rng() % 9) / 8.0;
    }
    SCOPED_TRACE(round);
    ASSERT_EQ(walkedOrder(trials), sortedOrder(trials));
  }
}

}  // namespace
