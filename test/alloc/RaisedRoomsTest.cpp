// Instances of negative size load with a warning, and placing one raises a target's room for the
// instances placed after it: an evacuation whose later run finds too little room on the untouched
// targets may still succeed once an earlier run has gone there.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AllocFixtures.hpp"
#include "LiteralN1.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

namespace {

using namespace corvel::mirdex;
using corvel::DiskTemplate;

// Node 0 holds `held`, and `request` once placed, which its evacuation then moves first; every
// other node leaves `freeMem` unallocated and 20 GiB of disk free.
struct RaisedCase {
  std::string what;
  Instance held;
  Instance request;
  int64_t nodes;
  int64_t freeMem;
};

std::vector<Node> raisedNodes(const RaisedCase& k) {
  std::vector<Node> ns = afx::nodes(k.nodes);
  // A loaded policy's figures may be negative too: this one lets a local instance of negative disk
  // be placed.
  IPolicy pol = *ns[0].iPolicy;
  pol.iPolicyMinMaxISpecs.at(0).minMaxISpecsMinSpec.iSpecDiskSize = -65536;
  for (Node& n : ns) n = setPolicy(pol, n);
  for (size_t n = 1; n < ns.size(); ++n) {
    ns[n].nMem += unallocatedMem(ns[n]) - k.freeMem;
    ns[n].fDsk = 20480;
  }
  return ns;
}

// The instance with its negative sizes raised to zero.
Instance unraised(Instance i) {
  i.mem = std::max<int64_t>(i.mem, 0);
  i.dsk = std::max<int64_t>(i.dsk, 0);
  std::vector<Disk> disks = i.disks();
  for (Disk& d : disks) d.dskSize = std::max<int64_t>(d.dskSize, 0);
  i.setDisks(std::move(disks));
  return i;
}

}  // namespace

// Each case's node 0 evacuates only because an instance of negative size goes first to a target
// that then takes the other one, which no untouched target takes: with the negative size raised to
// zero it does not evacuate. The checks decide as the literal one, the request already there or
// placed by a candidate.
TEST(RaisedRoomsTest, ARunAfterANegativeSizeFindsTheRoomItRaised) {
  const auto rbd = DiskTemplate::DTRbd, plain = DiskTemplate::DTPlain;
  const RaisedCase cases[] = {
      {"local after shared", afx::inst(0, plain, 0, -1, 4096), afx::inst(1, rbd, 0, -1, -8192), 2, 2048},
      {"shared before local", afx::inst(0, rbd, 0, -1, -8192), afx::inst(1, plain, 0, -1, 4096), 2, 2048},
      {"shared after shared", afx::inst(0, rbd, 0, -1, 4096), afx::inst(1, rbd, 0, -1, -8192), 2, 2048},
      {"local after local", afx::inst(0, plain, 0, -1, 4096, 30720), afx::inst(1, plain, 0, -1, 8192, -40960), 2, 65536},
      {"three targets", afx::inst(0, plain, 0, -1, 4096), afx::inst(1, rbd, 0, -1, -8192), 4, 2048},
  };
  for (const RaisedCase& k : cases) {
    SCOPED_TRACE(k.what);
    const Cluster before = fx::place(raisedNodes(k), {k.held});
    const Cluster placed = fx::place(raisedNodes(k), {k.held, k.request});
    ASSERT_TRUE(literalRedundant(defaultOptions, placed));
    ASSERT_FALSE(literalRedundant(defaultOptions, fx::place(raisedNodes(k), {unraised(k.held), unraised(k.request)})));
    EXPECT_TRUE(redundant(defaultOptions, placed.first, placed.second));
    RedundancyTracker tracker(defaultOptions);
    EXPECT_EQ(tracker.redundant(before.first, before.second), literalRedundant(defaultOptions, before));
    EXPECT_TRUE(tracker.redundant(placed.first, placed.second));
    // A request of negative memory is below the policy's minimum: only a loaded instance has one.
    Instance request = k.request;
    request.pNode = -1;
    auto cand = allocateOnSingle(afx::noCapacity(), before.first, request, 0);
    ASSERT_EQ(cand.isOk(), request.mem >= 0);
    if (cand.isBad()) continue;
    ASSERT_TRUE(literalRedundant(defaultOptions, after(before, cand.value())));
    EXPECT_TRUE(GlobalN1Checker(defaultOptions, before.first, before.second).accepts(cand.value()));
  }
}
