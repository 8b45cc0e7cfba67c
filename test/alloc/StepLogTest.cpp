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
constexpr int64_t hi16 = std::numeric_limits<int16_t>::max();
constexpr int64_t lo16 = std::numeric_limits<int16_t>::min();
}  // namespace

// Steps read back as pushed, in order, on either side of the 16- and 32-bit ends and across each
// change to wider indices, which keeps the steps before it; a cleared log starts narrow again.
TEST(StepLogTest, StepsReadBackAsPushed) {
  using Step = StepLog::Step;
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"narrow", {{0, 1}, {7, noSecondary}, {3, 2}}},
      {"16-bit ends", {{hi16, lo16}, {lo16, hi16}, {0, noSecondary}}},
      {"past 16 bits later", {{1, 2}, {hi16 + 1, 3}, {4, lo16 - 1}, {5, 6}}},
      {"past 16 bits at the bottom first", {{0, lo16 - 1}, {hi16, 1}}},
      {"past 16 then 32 bits", {{1, 2}, {hi16 + 1, 3}, {4, lo32 - 1}, {5, hi32}}},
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
