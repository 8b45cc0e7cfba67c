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
  int seeds;  // runs of other keys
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

// One run of the case: its steps on keys drawn of the seed, checked against a map after each,
// then every key dropped.
void runCase(const Case& c, int seed) {
  std::mt19937_64 rng(7 + c.pool + 1000 * static_cast<uint64_t>(seed));
  std::vector<uint64_t> pool(c.pool);
  for (uint64_t& k : pool) k = rng();
  // Keys that differ in their high bits alone, and zero.
  pool[0] = 0;
  if (pool.size() > 2) pool[1] = pool[2] ^ (uint64_t{1} << 63);
  HeadTable t;
  std::map<uint64_t, int32_t> model;
  const std::string run = c.label + " seed " + std::to_string(seed);
  for (size_t step = 0; step < c.steps; ++step) {
    const uint64_t k = pool[rng() % pool.size()];
    const bool held = model.count(k) > 0;
    if (held && static_cast<int>(rng() % 100) < c.dropPercent) {
      t.erase(k);
      model.erase(k);
    } else {
      int32_t& head = t.headSlot(k);
      ASSERT_EQ(head, held ? model[k] : -1) << run << " step " << step;
      head = static_cast<int32_t>(rng() % 1000);
      model[k] = head;
    }
    ASSERT_TRUE(headsAgree(t, pool, model)) << run << " step " << step;
  }
  // Dropped to the last key, in the pool's order.
  for (const uint64_t k : pool)
    if (model.erase(k)) {
      t.erase(k);
      ASSERT_TRUE(headsAgree(t, pool, model)) << run << " emptied";
    }
}

TEST(HeadTableTest, HoldsExactlyTheKeysAddedAndNotDropped) {
  const Case cases[] = {
      // A pool below the first growth: the table stays at 64 slots, its runs long and wrapping.
      // Many key sets, so that runs across the table's end meet holes before and after it.
      {"crowded", 31, 4000, 45, 40},
      // The table grows while keys are dropped between the growths.
      {"growing", 400, 6000, 30, 1},
      // Mostly drops once full: holes all along the runs.
      {"draining", 60, 8000, 55, 4},
  };
  for (const Case& c : cases)
    for (int seed = 0; seed < c.seeds; ++seed) {
      runCase(c, seed);
      if (HasFatalFailure()) return;
    }
}

}  // namespace head_table
