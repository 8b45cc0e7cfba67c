// Instances of equal memory, total disk and everything else may still differ in their disk lists,
// which the policy (disk count, each disk's size) and exclusive storage (each disk's spindles)
// read: such instances are of different room classes and form different runs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AllocFixtures.hpp"
#include "LiteralN1.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Cluster/RoomCache.hpp"

namespace {

using namespace corvel::mirdex;
using corvel::DiskTemplate;

// Local instances of 4096 MiB and 10240 MiB of disk, in one disk or in two.
Instance oneDisk(int64_t idx) { return afx::inst(idx, DiskTemplate::DTPlain, 0, -1, 4096); }
Instance twoDisks(int64_t idx) {
  Instance i = oneDisk(idx);
  i.setDisks({Disk{5120, 1}, Disk{5120, 1}});
  return i;
}

// Targets that take one of the two lists and not the other, or fewer copies of it.
struct ListTarget {
  std::string what;
  int64_t maxDiskCount = 16, maxDiskSize = 1 << 20;
  bool exclStorage = false;
  int64_t freeSpindles = 12;
};

const ListTarget listTargets[] = {
    {"one disk at most", 1},
    {"disks of 6000 at most", 16, 6000},
    {"two spindles free on exclusive storage", 16, 1 << 20, true, 2},
};

Node listTarget(const ListTarget& t, int64_t idx) {
  Node n = fx::node(idx);
  IPolicy pol = *n.iPolicy;
  for (MinMaxISpecs& mm : pol.iPolicyMinMaxISpecs) {
    mm.minMaxISpecsMinSpec.iSpecDiskCount = 1;
    mm.minMaxISpecsMaxSpec.iSpecDiskCount = t.maxDiskCount;
    mm.minMaxISpecsMaxSpec.iSpecDiskSize = t.maxDiskSize;
    mm.minMaxISpecsMaxSpec.iSpecSpindleUse = 12;
  }
  n = setPolicy(pol, n);
  n.exclStorage = t.exclStorage;
  n.fSpindles = t.freeSpindles;
  return n;
}

}  // namespace

// Asked in either order, each list gets its own room, as counted without the memo.
TEST(DiskListClassTest, RoomsTellTheDiskListsApart) {
  for (const ListTarget& t : listTargets) {
    SCOPED_TRACE(t.what);
    const auto p = std::make_shared<const Node>(listTarget(t, 1));
    const Instance a = oneDisk(0), b = twoDisks(1);
    ASSERT_NE(roomFor(*p, a, 4), roomFor(*p, b, 4));
    for (bool oneFirst : {true, false}) {
      RoomCache cache;
      const Instance& first = oneFirst ? a : b;
      const Instance& second = oneFirst ? b : a;
      EXPECT_EQ(cache.room(p, first, 4), roomFor(*p, first, 4));
      EXPECT_EQ(cache.room(p, second, 4), roomFor(*p, second, 4));
      EXPECT_NE(cache.classOf(first), cache.classOf(second));
    }
  }
}

// Node 0 holds one list and a candidate places the other beside it; the other nodes are targets
// of one kind. The checks judge as the literal one, which both outcomes meet.
TEST(DiskListClassTest, EvacuationsTellTheDiskListsApart) {
  bool sawTrue = false, sawFalse = false;
  for (const ListTarget& t : listTargets)
    for (int64_t targets : {1, 2})
      for (bool oneHeld : {true, false}) {
        SCOPED_TRACE(t.what + (oneHeld ? ", one disk held" : ", two disks held") + ", targets " + corvel::show(targets));
        std::vector<Node> ns{fx::node(0)};
        for (int64_t k = 1; k <= targets; ++k) ns.push_back(listTarget(t, k));
        const Cluster before = fx::place(ns, {oneHeld ? oneDisk(0) : twoDisks(0)});
        Instance request = oneHeld ? twoDisks(1) : oneDisk(1);
        request.pNode = -1;
        auto cand = allocateOnSingle(afx::noCapacity(), before.first, request, 0);
        ASSERT_TRUE(cand.isOk());
        const Cluster placed = after(before, cand.value());
        const bool literal = literalRedundant(defaultOptions, placed);
        (literal ? sawTrue : sawFalse) = true;
        EXPECT_EQ(redundant(defaultOptions, placed.first, placed.second), literal);
        RedundancyTracker tracker(defaultOptions);
        EXPECT_EQ(tracker.redundant(before.first, before.second), literalRedundant(defaultOptions, before));
        EXPECT_EQ(tracker.redundant(placed.first, placed.second), literal);
        EXPECT_EQ(GlobalN1Checker(defaultOptions, before.first, before.second).accepts(cand.value()), literal);
      }
  EXPECT_TRUE(sawTrue);
  EXPECT_TRUE(sawFalse);
}
