// The order the N+1 check places a node's local instances in, larger memory first and list order
// among equals, decides the verdict where a greedy first choice spoils the room of a later one: the
// room counts must reason about that very order, or they settle an evacuation the simulation fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AllocFixtures.hpp"
#include "LiteralN1.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace {

constexpr int64_t largeDisk = 600000;  // beyond the small-disk targets' free disk

void setFree(Node& n, int64_t freeMem, int64_t freeDisk = -1) {
  n.nMem += 64512 - freeMem;
  if (freeDisk >= 0) n.fDsk = n.fDskForth = freeDisk;
}

// Node 0's evacuation with its local instances in `order` (its shared ones first, in list order,
// as the literal check moves them): whether it succeeds.
bool evacuatesInOrder(const Cluster& c, const std::vector<Instance>& order) {
  const Node& x = c.first.at(0);
  std::vector<int64_t> targets;
  c.first.forEach([&](int64_t k, const Node& n) {
    if (k != 0 && n.group == x.group) targets.push_back(k);
  });
  Cluster cur = c;
  for (int64_t i : x.pList)
    if (isShared(c.second.at(i).diskTemplate)) {
      const LiteralRelocation r = literalRelocate(cur, cur.second.at(i), x.group, targets);
      if (!r.error.empty()) return false;
      cur = r.after;
    }
  return evacuateLocalsLiteral(cur.first, cur.second, order, targets);
}

struct OrderCase {
  std::string name;
  bool shared;       // node 0 holds a shared instance ahead of its local ones
  int64_t dMem;      // memory of the large-disk local instance D
  int64_t lMem;      // of the small-disk one L, never below D's
};

// Group 0: node 0 evacuated; its local instances are a small-disk one L and a large-disk one D,
// placed so that the simulation takes L first (larger, or listed first among equals). L fits every
// target with room for it; D only the large-disk ones. The scores send L to the large-disk target
// D needed, so D finds none, while D first would have left L a place; counted in that other
// order, the rooms would settle the evacuation as a success without simulating it. Node 5 (group 0) and nodes
// 6, 7 (group 1) take nothing of node 0's. With a shared instance S ahead, S fills node 1 (the only
// one with room for it) and L goes to node 3, the large-disk one of three alike.
Cluster orderCluster(const OrderCase& oc) {
  std::vector<Node> ns = afx::nodes(8);
  ns[6].group = ns[7].group = 1;
  std::vector<Instance> is;
  const int64_t smallDisk = 10240;
  if (!oc.shared) {
    setFree(ns[1], 20000);          // L or D, not both
    setFree(ns[2], 18000, 100000);  // L only
    for (int k : {3, 4}) setFree(ns[k], 4000, 100000);
  } else {
    setFree(ns[1], 32000);  // S, then neither L nor D
    setFree(ns[2], 18000, 100000);
    setFree(ns[3], 20000);  // L or D, not both
    setFree(ns[4], 18000, 100000);
    is.push_back(fx::shared(2, 0, 24576));
  }
  setFree(ns[5], 4000, 100000);
  // Listed first: D when it is the smaller, L among equals.
  const Instance d = afx::inst(0, DiskTemplate::DTPlain, 0, -1, oc.dMem, largeDisk);
  const Instance l = afx::inst(1, DiskTemplate::DTPlain, 0, -1, oc.lMem, smallDisk);
  // A node lists its latest primary first.
  if (oc.dMem < oc.lMem) {
    is.push_back(l);
    is.push_back(d);
  } else {
    is.push_back(d);
    is.push_back(l);
  }
  return fx::place(ns, is);
}

}  // namespace

// The verdict on node 0 and so on every candidate, in the unchanged cluster (a candidate in
// another group), with a neighbour of its group changed, and with node 0 itself changed: the
// checker, the tracker and the allocator answer as the literal check does, although the other
// order of node 0's local instances would evacuate it.
TEST(LocalOrderTest, LocalInstancesGoLargerFirstThenInListOrder) {
  const OrderCase cases[] = {
      {"smaller listed first", false, 8192, 16384},
      {"equal, small disk listed first", false, 16384, 16384},
      {"shared ahead, smaller listed first", true, 8192, 16384},
      {"shared ahead, equal, small disk listed first", true, 16384, 16384},
  };
  AlgorithmOptions place = defaultOptions;
  place.algCapacity = false;
  for (const OrderCase& oc : cases) {
    SCOPED_TRACE(oc.name);
    const Cluster c = orderCluster(oc);
    const Node& x = c.first.at(0);
    std::vector<Instance> locals;
    for (int64_t i : x.pList)
      if (isLocal(c.second.at(i).diskTemplate)) locals.push_back(c.second.at(i));
    ASSERT_EQ(locals.size(), 2u);
    ASSERT_EQ(locals[0].dsk, oc.dMem < oc.lMem ? largeDisk : 10240) << "list order";
    // The simulation's order: the small-disk instance first.
    std::vector<Instance> sorted = locals;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Instance& a, const Instance& b) { return a.mem > b.mem; });
    ASSERT_EQ(sorted[0].dsk, 10240);
    ASSERT_EQ(sorted[1].dsk, largeDisk);
    std::vector<Instance> bySortLocals = locals;
    sortLocals(bySortLocals);
    EXPECT_EQ(bySortLocals[0].idx, sorted[0].idx);
    // That order fails, the other one would not: the order decides.
    ASSERT_FALSE(evacuatesInOrder(c, sorted));
    ASSERT_TRUE(evacuatesInOrder(c, {sorted[1], sorted[0]}));
    ASSERT_FALSE(literalEvacuates(c, x));
    EXPECT_FALSE(canEvacuateNode(c, x));

    const GlobalN1Checker checker(defaultOptions, c.first, c.second);
    struct Target {
      int64_t node;
      DiskTemplate dt;
    };
    // Elsewhere, beside node 0, and on node 0 itself.
    std::vector<Target> targets{{6, DiskTemplate::DTPlain}, {5, DiskTemplate::DTPlain}, {5, DiskTemplate::DTRbd}};
    if (!oc.shared) targets.push_back({0, DiskTemplate::DTPlain});
    for (const Target& t : targets) {
      SCOPED_TRACE("candidate on node " + corvel::show(t.node));
      Instance newcomer = afx::inst(-1, t.dt, -1, -1, 1024, 1024);
      const auto cand = allocateOnSingle(place, c.first, newcomer, t.node);
      ASSERT_TRUE(cand.isOk());
      const Cluster then = after(c, cand.value());
      ASSERT_FALSE(literalRedundant(defaultOptions, then));
      EXPECT_FALSE(checker.accepts(cand.value()));
      RedundancyTracker tracker(defaultOptions);
      EXPECT_FALSE(tracker.redundant(then.first, then.second));
      EXPECT_FALSE(redundant(defaultOptions, then.first, then.second));
      const auto alloc = tryAlloc(defaultOptions, c.first, c.second, newcomer, AllocTargets::single({t.node}));
      ASSERT_TRUE(alloc.isOk());
      EXPECT_FALSE(alloc.value().asSolution.has_value());
    }
  }
}
