// The pair placer's table of chain heads by hash: every key held is found, and none else, across
// long runs of keys added and dropped, whose probe runs wrap around the table's end and fill
// it to the load where it grows.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Corvel/Mirdex/Cluster/Placers/Common.hpp"

using corvel::mirdex::placers::HeadTable;

namespace head_table {

struct Case {
  std::string label;
  size_t pool;   // distinct keys drawn from
  size_t steps;  // adds, moves and drops
  int dropPercent;
};

// Whether every key of the pool has the head the model gives, -1 where it holds none.
testing::AssertionResult headsAgree(const HeadTable& t, const std::vector<uint64_t>& pool,
                                    const std::map<uint64_t, int32_t>& model) {
  for (const uint64_t k : pool) {
    const auto it = model.find(k);
    const int32_t want = it == model.end() ? -1 : it->second;
    if (t.head(k) != want) return testing::AssertionFailure() << "key " << k << " head " << t.head(k) << ", not " << want;
  }
  if (t.live != model.size()) return testing::AssertionFailure() << t.live << " live, not " << model.size();
  return testing::AssertionSuccess();
}

TEST(HeadTableTest, HoldsExactlyTheKeysAddedAndNotDropped) {
  const Case cases[] = {
      // A pool below the first growth: the table stays at 64 slots, its runs long and wrapping.
      {"crowded", 31, 20000, 45},
      // The table grows while keys are dropped between the growths.
      {"growing", 400, 6000, 30},
      // Mostly drops once full: holes all along the runs.
      {"draining", 60, 8000, 55},
  };
  for (const Case& c : cases) {
    std::mt19937_64 rng(7 + c.pool);
    std::vector<uint64_t> pool(c.pool);
    for (uint64_t& k : pool) k = rng();
    // Keys that differ in their high bits alone, and zero.
    pool[0] = 0;
    if (pool.size() > 2) pool[1] = pool[2] ^ (uint64_t{1} << 63);
    HeadTable t;
    std::map<uint64_t, int32_t> model;
    for (size_t step = 0; step < c.steps; ++step) {
      const uint64_t k = pool[rng() % pool.size()];
      const bool held = model.count(k) > 0;
      const std::string at = c.label + " step " + std::to_string(step);
      if (held && static_cast<int>(rng() % 100) < c.dropPercent) {
        t.erase(k);
        model.erase(k);
      } else {
        int32_t& head = t.headSlot(k);
        ASSERT_EQ(head, held ? model[k] : -1) << at;
        head = static_cast<int32_t>(rng() % 1000);
        model[k] = head;
      }
      ASSERT_TRUE(headsAgree(t, pool, model)) << at;
    }
    // Dropped to the last key, in the pool's order.
    for (const uint64_t k : pool)
      if (model.erase(k)) {
        t.erase(k);
        ASSERT_TRUE(headsAgree(t, pool, model)) << c.label << " emptied";
      }
  }
}

}  // namespace head_table
