/*
 * Builds statistics from a list of components, then updates them by swapping one old component for
 * a new one without the full list. The update must be given the component that was really counted
 * before, because only the difference is applied. Many doubles are compared exactly, so
 * rearranging the arithmetic into a mathematically equal form can break these tests.
 */
#include "Corvel/Utils/Statistics.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace corvel;

namespace {
std::vector<AggregateComponent> nums(std::initializer_list<double> xs) {
  std::vector<AggregateComponent> out;
  for (double x : xs) out.push_back(SimpleNumber{x});
  return out;
}
AggregateComponent spread(KeyCountMap m) { return SpreadValues{std::move(m)}; }
}  // namespace

TEST(StatisticsTest, StdDevUpdateFollowsItsOwnOrderOfOperations) {
  auto st = getStdDevStatistics(nums({1.0, 2.0, 3.0}));
  const auto& sd = std::get<StdDevStatistics>(st);
  EXPECT_EQ(sd.n, 3.0);
  EXPECT_EQ(sd.s, 6.0);
  EXPECT_EQ(sd.v, 0.6666666666666666);
  // Population deviation of 1, 2, 3: the mean is 2, the squared distances add up to 2, and the
  // root of 2/3 is 0.816.
  EXPECT_EQ(getStatisticValue(st), 0.816496580927726);

  auto up = std::get<StdDevStatistics>(updateStatistics(st, {SimpleNumber{3.0}, SimpleNumber{5.0}}));
  EXPECT_EQ(up.n, 3.0);
  EXPECT_EQ(up.s, 8.0);
  EXPECT_EQ(up.v, 2.888888888888889);
  // A rebuild from 1, 2, 5 differs from the update in the last digits. Both stand for 26/9, and
  // each path has to keep its own rounding.
  EXPECT_EQ(std::get<StdDevStatistics>(getStdDevStatistics(nums({1.0, 2.0, 5.0}))).v, 2.8888888888888893);

  auto same = std::get<StdDevStatistics>(updateStatistics(st, {SimpleNumber{2.0}, SimpleNumber{2.0}}));
  EXPECT_EQ(same.v, sd.v);
}

TEST(StatisticsTest, NegativeVarianceFromRoundingBecomesZero) {
  Statistics st = StdDevStatistics{2.0, 0.2, 1e-18};
  auto up = std::get<StdDevStatistics>(updateStatistics(st, {SimpleNumber{0.1}, SimpleNumber{0.1000001}}));
  EXPECT_GE(up.v, 0.0);
  // Swapping 1 for 1 changes nothing, so the negative start would remain if it were not raised to
  // 0; its square root would be NaN.
  Statistics neg = StdDevStatistics{1.0, 1.0, -0.5};
  EXPECT_EQ(std::get<StdDevStatistics>(updateStatistics(neg, {SimpleNumber{1.0}, SimpleNumber{1.0}})).v, 0.0);
}

TEST(StatisticsTest, EmptyBuilders) {
  EXPECT_EQ(getStatisticValue(getSumStatistics({})), 0.0);
  auto sd = std::get<StdDevStatistics>(getStdDevStatistics({}));
  EXPECT_EQ(sd.n, 0.0);
  // No input gives NaN for the deviation, while the sum and the map statistic give 0.
  EXPECT_TRUE(std::isnan(sd.v));
  EXPECT_TRUE(std::isnan(getStatisticValue(sd)));
  EXPECT_EQ(getStatisticValue(getMapStatistics({})), 0.0);
}

TEST(StatisticsTest, SumSkipsOtherComponentsAndUpdatesByDifference) {
  std::vector<AggregateComponent> xs = nums({1.5, 2.5});
  // A component of another kind is passed over, leaving 1.5 + 2.5 = 4.
  xs.push_back(spread({{{"a", "x"}, 1}}));
  auto st = getSumStatistics(xs);
  EXPECT_EQ(getStatisticValue(st), 4.0);
  // 4 - 1.5 + 0.5 = 3.
  EXPECT_EQ(getStatisticValue(updateStatistics(st, {SimpleNumber{1.5}, SimpleNumber{0.5}})), 3.0);
}

TEST(StatisticsTest, MapStatisticsKeepZeroCountKeys) {
  auto st = getMapStatistics({spread({{{"a", "x"}, 1}}), spread({{{"a", "x"}, 1}}), spread({{{"b", "y"}, 1}})});
  EXPECT_EQ(std::get<MapStatistics>(st).counts(), (KeyCountMap{{{"a", "x"}, 2}, {{"b", "y"}, 1}}));
  // The value is the sum of the counts minus the number of keys: 2 + 1 - 2 = 1.
  EXPECT_EQ(getStatisticValue(st), 1.0);
  auto up = updateStatistics(st, {spread({{{"b", "y"}, 1}}), spread({})});
  EXPECT_EQ(std::get<MapStatistics>(up).counts(), (KeyCountMap{{{"a", "x"}, 2}, {{"b", "y"}, 0}}));
  // The key that fell to 0 still counts as a key, so this is 2 + 0 - 2 = 0; dropping it would give
  // 1.
  EXPECT_EQ(getStatisticValue(up), 0.0);
  auto single = updateStatistics(getMapStatistics({spread({{{"b", "y"}, 1}})}), {spread({{{"b", "y"}, 1}}), spread({})});
  // One key with count 0 gives 0 - 1 = -1.
  EXPECT_EQ(getStatisticValue(single), -1.0);
  EXPECT_EQ(show(single), "MapStatistics (fromList [((\"b\",\"y\"),0)])");
}

TEST(StatisticsTest, MismatchedPairsLeaveTheStatisticUnchanged) {
  auto sum = getSumStatistics(nums({1.0}));
  auto map = getMapStatistics({spread({{{"a", "x"}, 1}})});
  EXPECT_EQ(updateStatistics(sum, {spread({}), spread({})}), sum);
  EXPECT_EQ(updateStatistics(map, {SimpleNumber{1.0}, SimpleNumber{2.0}}), map);
  // One matching half is not enough: the old 1.0 is not subtracted when its partner is of the
  // wrong kind.
  EXPECT_EQ(updateStatistics(sum, {SimpleNumber{1.0}, spread({})}), sum);
  EXPECT_EQ(show(sum), "SumStatistics 1.0");
  EXPECT_EQ(show(getSumStatistics(nums({-1.0}))), "SumStatistics (-1.0)");
}

TEST(StatisticsTest, ManyMapUpdatesAgreeWithARebuild) {
  // Contributions of 50 nodes over 200 keys; every move replaces one node's contribution.
  std::vector<KeyCountMap> nodes(50);
  for (int n = 0; n < 50; ++n)
    for (int j = 0; j < 3; ++j) nodes[n][{"k" + std::to_string((n * 7 + j * 13) % 200), "x"}] = 1 + j;
  std::vector<AggregateComponent> comps;
  for (const auto& m : nodes) comps.push_back(spread(m));
  Statistics st = getMapStatistics(comps);
  // Kept to show after all updates that they did not reach the statistic they started from.
  Statistics start = st;
  const KeyCountMap startCounts = std::get<MapStatistics>(st).counts();
  for (int step = 0; step < 500; ++step) {
    // 31 and 50 share no factor, so every 50 steps visit each node once and the 500 steps replace
    // each contribution ten times.
    int n = (step * 31) % 50;
    KeyCountMap next{{{"k" + std::to_string((step * 17) % 200), "x"}, 1 + step % 3}};
    st = updateStatistics(st, {spread(nodes[n]), spread(next)});
    // Must follow the update, which needs the old contribution; the next visit to this node then
    // subtracts what was added here.
    nodes[n] = next;
  }
  std::vector<AggregateComponent> now;
  for (const auto& m : nodes) now.push_back(spread(m));
  auto rebuilt = std::get<MapStatistics>(getMapStatistics(now)).counts();
  auto updated = std::get<MapStatistics>(st).counts();
  // Keys that fell to 0 stay in the updated statistic; all others agree.
  for (const auto& [k, c] : rebuilt) EXPECT_EQ(updated.at(k), c);
  for (const auto& [k, c] : updated) {
    // A key missing from the rebuild can only be one whose contributions have all been taken away.
    if (!rebuilt.count(k)) {
      EXPECT_EQ(c, 0);
    }
  }
  std::int64_t total = 0;
  for (const auto& [k, c] : updated) total += c;
  // Uses the size of the updated map, zero counts included; the rebuilt map may have fewer keys
  // and so a different value.
  EXPECT_EQ(getStatisticValue(st), static_cast<double>(total - static_cast<std::int64_t>(updated.size())));
  EXPECT_EQ(std::get<MapStatistics>(start).counts(), startCounts);  // updates leave their argument as it was
}
