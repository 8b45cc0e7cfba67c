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
  EXPECT_EQ(getStatisticValue(st), 0.816496580927726);

  auto up = std::get<StdDevStatistics>(updateStatistics(st, {SimpleNumber{3.0}, SimpleNumber{5.0}}));
  EXPECT_EQ(up.n, 3.0);
  EXPECT_EQ(up.s, 8.0);
  EXPECT_EQ(up.v, 2.888888888888889);
  EXPECT_EQ(std::get<StdDevStatistics>(getStdDevStatistics(nums({1.0, 2.0, 5.0}))).v, 2.8888888888888893);

  auto same = std::get<StdDevStatistics>(updateStatistics(st, {SimpleNumber{2.0}, SimpleNumber{2.0}}));
  EXPECT_EQ(same.v, sd.v);
}

TEST(StatisticsTest, NegativeVarianceFromRoundingBecomesZero) {
  Statistics st = StdDevStatistics{2.0, 0.2, 1e-18};
  auto up = std::get<StdDevStatistics>(updateStatistics(st, {SimpleNumber{0.1}, SimpleNumber{0.1000001}}));
  EXPECT_GE(up.v, 0.0);
  Statistics neg = StdDevStatistics{1.0, 1.0, -0.5};
  EXPECT_EQ(std::get<StdDevStatistics>(updateStatistics(neg, {SimpleNumber{1.0}, SimpleNumber{1.0}})).v, 0.0);
}

TEST(StatisticsTest, EmptyBuilders) {
  EXPECT_EQ(getStatisticValue(getSumStatistics({})), 0.0);
  auto sd = std::get<StdDevStatistics>(getStdDevStatistics({}));
  EXPECT_EQ(sd.n, 0.0);
  EXPECT_TRUE(std::isnan(sd.v));
  EXPECT_TRUE(std::isnan(getStatisticValue(sd)));
  EXPECT_EQ(getStatisticValue(getMapStatistics({})), 0.0);
}

TEST(StatisticsTest, SumSkipsOtherComponentsAndUpdatesByDifference) {
  std::vector<AggregateComponent> xs = nums({1.5, 2.5});
  xs.push_back(spread({{{"a", "x"}, 1}}));
  auto st = getSumStatistics(xs);
  EXPECT_EQ(getStatisticValue(st), 4.0);
  EXPECT_EQ(getStatisticValue(updateStatistics(st, {SimpleNumber{1.5}, SimpleNumber{0.5}})), 3.0);
}

TEST(StatisticsTest, MapStatisticsKeepZeroCountKeys) {
  auto st = getMapStatistics({spread({{{"a", "x"}, 1}}), spread({{{"a", "x"}, 1}}), spread({{{"b", "y"}, 1}})});
  EXPECT_EQ(std::get<MapStatistics>(st).counts, (KeyCountMap{{{"a", "x"}, 2}, {{"b", "y"}, 1}}));
  EXPECT_EQ(getStatisticValue(st), 1.0);
  auto up = updateStatistics(st, {spread({{{"b", "y"}, 1}}), spread({})});
  EXPECT_EQ(std::get<MapStatistics>(up).counts, (KeyCountMap{{{"a", "x"}, 2}, {{"b", "y"}, 0}}));
  EXPECT_EQ(getStatisticValue(up), 0.0);
  auto single = updateStatistics(getMapStatistics({spread({{{"b", "y"}, 1}})}), {spread({{{"b", "y"}, 1}}), spread({})});
  EXPECT_EQ(getStatisticValue(single), -1.0);
  EXPECT_EQ(show(single), "MapStatistics (fromList [((\"b\",\"y\"),0)])");
}

TEST(StatisticsTest, MismatchedPairsLeaveTheStatisticUnchanged) {
  auto sum = getSumStatistics(nums({1.0}));
  auto map = getMapStatistics({spread({{{"a", "x"}, 1}})});
  EXPECT_EQ(updateStatistics(sum, {spread({}), spread({})}), sum);
  EXPECT_EQ(updateStatistics(map, {SimpleNumber{1.0}, SimpleNumber{2.0}}), map);
  EXPECT_EQ(updateStatistics(sum, {SimpleNumber{1.0}, spread({})}), sum);
  EXPECT_EQ(show(sum), "SumStatistics 1.0");
  EXPECT_EQ(show(getSumStatistics(nums({-1.0}))), "SumStatistics (-1.0)");
}
