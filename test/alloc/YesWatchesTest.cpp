// The tracker's watches: a yes goes pending exactly when something it read moves, and a watch
// taken before the node's yes was started again stands for nothing.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Corvel/Mirdex/Cluster/N1/TrackerWatches.hpp"

using corvel::mirdex::n1::YesWatches;

namespace {

// Watches over four nodes with every node's yes known.
YesWatches allKnown() {
  YesWatches w;
  w.reset(4);
  for (uint32_t x = 0; x < 4; ++x) w.start(x);
  w.pending().clear();
  return w;
}

std::vector<uint32_t> pendingOf(YesWatches& w) {
  std::vector<uint32_t> p;
  for (uint32_t x : w.pending())
    if (!w.known(x)) p.push_back(x);
  std::sort(p.begin(), p.end());
  p.erase(std::unique(p.begin(), p.end()), p.end());
  return p;
}

TEST(YesWatches, StateWatchesFireTheWatcherOnly) {
  // Many watches on one state, past the sizes at which a list is compacted.
  YesWatches w = allKnown();
  for (int k = 0; k < 70; ++k) w.watchState(k % 2 == 0 ? 1 : 2, 3);
  w.stored(3);
  EXPECT_EQ(pendingOf(w), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_TRUE(w.known(0));
}

TEST(YesWatches, WatchesOfAnEarlierStartStandForNothing) {
  struct Case {
    std::string name;
    bool restart;  // node 1's yes started again after it watched
    std::vector<uint32_t> pending;
  };
  const Case cases[] = {{"current", false, {1, 2}}, {"restarted", true, {2}}};
  for (const Case& c : cases) {
    YesWatches w = allKnown();
    w.watchState(1, 2);
    w.watchWhole(1);
    if (c.restart) w.start(1);
    w.stored(2);
    EXPECT_EQ(pendingOf(w), c.pending) << c.name << ": a state's watch";
    w = allKnown();
    w.watchWhole(1);
    if (c.restart) w.start(1);
    w.anyStored();
    std::vector<uint32_t> want = c.pending;
    want.erase(std::remove(want.begin(), want.end(), 2u), want.end());
    EXPECT_EQ(pendingOf(w), want) << c.name << ": a whole cluster's watch";
  }
}

TEST(YesWatches, CompactionKeepsTheLiveWatches) {
  // Node 1 watches node 3 once, live; then 63 stale watches of node 2 (started again after each)
  // bring the list to the size that compacts it.
  YesWatches w = allKnown();
  w.watchState(1, 3);
  for (int k = 0; k < 63; ++k) {
    w.watchState(2, 3);
    w.start(2);
  }
  w.stored(3);
  EXPECT_EQ(pendingOf(w), (std::vector<uint32_t>{1, 3}));
}

}  // namespace
