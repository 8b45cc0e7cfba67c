#include "Corvel/Mirdex/Cluster/StepLog.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "Corvel/Mirdex/Node.hpp"

using namespace corvel::mirdex;

namespace {
constexpr int64_t hi32 = std::numeric_limits<int32_t>::max();
constexpr int64_t lo32 = std::numeric_limits<int32_t>::min();
}  // namespace

// Steps read back as pushed, in order, on either side of the 32-bit ends and across the change
// to whole indices, which keeps the steps before it; a cleared log starts narrow again.
TEST(StepLogTest, StepsReadBackAsPushed) {
  using Step = StepLog::Step;
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"narrow", {{0, 1}, {7, noSecondary}, {3, 2}}},
      {"32-bit ends", {{hi32, lo32}, {lo32, hi32}, {0, noSecondary}}},
      {"past the top later", {{1, 2}, {3, 4}, {hi32 + 1, 5}, {6, 7}}},
      {"past the bottom first", {{2, lo32 - 1}, {1, 0}}},
      {"far", {{int64_t{1} << 40, -(int64_t{1} << 40)}, {9, 8}}},
  };
  for (const Case& c : cases) {
    StepLog log;
    for (const Step& s : c.steps) log.push(s);
    ASSERT_EQ(log.size(), c.steps.size()) << c.name;
    for (size_t k = 0; k < c.steps.size(); ++k) EXPECT_EQ(log[k], c.steps[k]) << c.name << " step " << k;
    log.clear();
    EXPECT_EQ(log.size(), 0u) << c.name;
    log.push({4, 5});
    ASSERT_EQ(log.size(), 1u) << c.name;
    EXPECT_EQ(log[0], (Step{4, 5})) << c.name;
  }
}
