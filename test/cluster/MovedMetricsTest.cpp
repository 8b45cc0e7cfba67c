#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "Corvel/Mirdex/Cluster/Scorer/Steps.hpp"

using namespace corvel::mirdex;

namespace {

using Row = std::array<double, cvMetricCount>;

// The rule as it reads: a metric of the changed node's set whose value's bits differ.
uint32_t plainMoved(bool offline, const Row& before, const Row& after) {
  uint32_t moved = 0;
  for (size_t m = 0; m < cvMetricCount; ++m)
    if (scorer::cvTable[m].online != offline &&
        std::bit_cast<uint64_t>(before[m]) != std::bit_cast<uint64_t>(after[m]))
      moved |= 1u << m;
  return moved;
}

Row filled(double x) {
  Row r;
  r.fill(x);
  return r;
}

}  // namespace

// Edge values on either side of one metric at a time and of whole rows: the signs of zero and
// NaNs count by their bits, not by comparison.
TEST(MovedMetricsTest, MatchesThePlainRuleOnEdgeValues) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const double otherNan = std::bit_cast<double>(std::bit_cast<uint64_t>(nan) | 1u);
  const std::vector<std::pair<double, double>> values = {
      {0.0, 0.0},       {0.0, -0.0},     {nan, nan},   {nan, otherNan}, {inf, inf},
      {inf, -inf},      {1e300, 1e300},  {1.0, std::nextafter(1.0, 2.0)}, {5e-324, 0.0},
      {4.0e18, 4.0e18}, {4.0e18, 4.0e18 + 1024.0}};
  std::vector<std::pair<Row, Row>> rows;
  for (auto [x, y] : values) {
    rows.push_back({filled(x), filled(y)});  // an empty node (all 0), a whole row of NaNs, ...
    for (size_t m = 0; m < cvMetricCount; ++m) {
      Row before = filled(0.5), after = before;
      before[m] = x;
      after[m] = y;
      rows.push_back({before, after});
    }
  }
  for (bool offline : {false, true})
    for (const auto& [before, after] : rows)
      EXPECT_EQ(scorer::movedMetrics(offline, before.data(), after.data()), plainMoved(offline, before, after))
          << "offline " << offline << " before[0] " << before[0] << " after[0] " << after[0];
}

TEST(MovedMetricsTest, EachNodeSetMovesItsOwnMetrics) {
  const Row before = filled(0.0), after = filled(1.0);
  // offline_all_cnt and offline_pri_cnt are the offline nodes' metrics.
  constexpr uint32_t all = (1u << cvMetricCount) - 1, offlineOnes = (1u << 4) | (1u << 5);
  EXPECT_EQ(scorer::movedMetrics(false, before.data(), after.data()), all & ~offlineOnes);
  EXPECT_EQ(scorer::movedMetrics(true, before.data(), after.data()), offlineOnes);
  EXPECT_EQ(scorer::movedMetrics(false, before.data(), before.data()), 0u);
  Row zeroSign = before;
  zeroSign[19] = -0.0;
  EXPECT_EQ(scorer::movedMetrics(false, before.data(), zeroSign.data()), 1u << 19);
}
