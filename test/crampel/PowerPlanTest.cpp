// The power decision: reference instances, the candidates for powering off and on, the capacity
// test over online nodes, the choice of nodes and the changed, rebalanced cluster.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/ClusterText.hpp"
#include "Corvel/Mirdex/PowerPlan.hpp"

namespace {

using namespace corvel::mirdex;
using mirdex_test::cluster;
using mirdex_test::inst;
using mirdex_test::load;
using mirdex_test::node;

std::vector<std::string> names(const std::vector<Node>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.name);
  return out;
}

TEST(ReferenceInstance, ScaledAndRoundedDown) {
  const ISpec spec{1025, 3, 9999, 2, 2, 3};
  const Instance r = referenceInstance(2.5, spec);
  EXPECT_EQ(r.name, "targetInstance");
  EXPECT_EQ(r.alias(), "targetInstance");
  EXPECT_EQ(r.mem, 2562);
  EXPECT_EQ(r.vcpus, 7);
  EXPECT_EQ(r.spindleUse(), 7);
  EXPECT_EQ(r.dsk, 0);
  EXPECT_TRUE(r.disks().empty());
  EXPECT_EQ(r.diskTemplate, corvel::DiskTemplate::DTExt);
  EXPECT_TRUE(r.movable);
  EXPECT_FALSE(r.autoBalance);
  EXPECT_EQ(r.pNode, -1);
  EXPECT_EQ(r.sNode, -1);
  EXPECT_EQ(r.idx, -1);
  const Instance zero = referenceInstance(0.0, spec);
  EXPECT_EQ(zero.mem, 0);
  EXPECT_EQ(zero.vcpus, 0);
  EXPECT_EQ(zero.spindleUse(), 0);
}

TEST(Candidates, WhoMayGoOffAndWhoMayComeOn) {
  const std::string nodes = node("a", 40000) + node("b", 40000) + node("c", 40000) + node("m", 40000, "M") +
                            node("d", 40000) + node("e", 40000) + node("f", 40000, "Y", "uuid-g1", "mirdex:standby:x") +
                            node("g", 40000, "N", "uuid-g1", "mirdex:standby:auto") + node("h", 40000, "Y") +
                            node("p", 40000) + node("q", 40000, "Y", "uuid-g1", "other:tag,mirdex:standby:");
  const std::string instances = inst("a1", 100, "a", "", "rbd") + inst("a2", 100, "a", "", "ext") +
                                inst("a3", 100, "a", "", "diskless") + inst("c1", 100, "c", "", "diskless") +
                                inst("d1", 100, "d", "e", "drbd") + inst("p1", 100, "p", "", "plain") +
                                inst("m1", 100, "m", "", "rbd");
  const ClusterData cd = load(cluster(nodes, instances));
  // 3, 0 and 1 primaries at indices 0, 1, 2: most primaries first, index order among equals.
  EXPECT_EQ(names(offlineCandidates(cd.cdNodes, cd.cdInstances)), (std::vector<std::string>{"a", "c", "b", "g"}));
  EXPECT_EQ(names(onlineCandidates(cd.cdNodes)), (std::vector<std::string>{"f", "q"}));
}

TEST(Capacity, OnlyOnlineNodesAreAsked) {
  const Instance ref = referenceInstance(2.0, ISpec{1024, 1, 1024, 1, 1, 1});
  struct Case {
    const char* name;
    std::string nodes;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"room everywhere", node("a", 2049) + node("b", 40000), true},
      {"free memory must stay above zero", node("a", 2048) + node("b", 40000), false},
      // Offline nodes host nothing: a full standby node is no reason to expand.
      {"full offline standby", node("a", 40000) + node("s", 0, "Y", "uuid-g1", "mirdex:standby:auto"), true},
  };
  for (const auto& c : cases) {
    const ClusterData cd = load(cluster(c.nodes, inst("x", 100, "a", "", "rbd")));
    EXPECT_EQ(allNodesCanHost(ref, cd.cdNodes), c.expected) << c.name;
  }
}

TEST(Capacity, PrimariesOnOfflineNodes) {
  const ClusterData cd =
      load(cluster(node("a", 40000) + node("b", 40000) + node("c", 40000, "Y"), inst("x", 100, "a", "c", "drbd")));
  EXPECT_TRUE(allPrimariesOnline(cd.cdNodes, cd.cdInstances)) << "secondaries are not looked at";
  const corvel::mirdex::Container<Node> off = cd.cdNodes.insert(0, setOffline(cd.cdNodes.at(0), true));
  EXPECT_FALSE(allPrimariesOnline(off, cd.cdInstances));
}

TEST(PowerChange, NoNodeAndNoImprovingStepGivesTheLoadedCluster) {
  const ClusterData cd = load(cluster(node("a", 40000) + node("b", 40000), inst("x", 100, "a", "", "rbd") +
                                                                                 inst("y", 100, "b", "", "rbd")));
  const PowerChange c = applyPowerChange(true, {}, cd.cdNodes, cd.cdInstances);
  EXPECT_EQ(c.pcNodes, cd.cdNodes);
  EXPECT_EQ(c.pcInstances, cd.cdInstances);
  EXPECT_TRUE(c.pcMoves.empty());
}

TEST(PowerChange, OfflineNodeIsEmptiedNewestMoveFirst) {
  const ClusterData cd = load(cluster(node("a", 40000) + node("b", 40000) + node("c", 40000),
                                      inst("x", 1000, "c", "", "rbd") + inst("y", 2000, "c", "", "rbd")));
  const PowerChange c = applyPowerChange(true, {2}, cd.cdNodes, cd.cdInstances);
  EXPECT_TRUE(c.pcNodes.at(2).offline);
  EXPECT_TRUE(c.pcNodes.at(2).pList.empty());
  EXPECT_TRUE(allPrimariesOnline(c.pcNodes, c.pcInstances));
  ASSERT_EQ(c.pcMoves.size(), 2u);
  // Same final containers as the trial form, which builds no moves.
  const Table t = balancedAfterChange(true, {2}, cd.cdNodes, cd.cdInstances);
  EXPECT_EQ(t.tableNodes, c.pcNodes);
  EXPECT_EQ(t.tableInstances, c.pcInstances);
  ASSERT_EQ(t.tablePlacements.size(), 2u);
  // The last step's move comes first.
  EXPECT_EQ(c.pcMoves[0].pmInstance, t.tablePlacements[0].psInstance);
  EXPECT_EQ(c.pcMoves[1].pmInstance, t.tablePlacements[1].psInstance);
  EXPECT_EQ(c.pcInstances.at(c.pcMoves[0].pmInstance).pNode, t.tablePlacements[0].psPrimary);
}

TEST(PowerOff, FewestPrimariesTriedFirstAndAFailedTrialDropped) {
  // The master has room for the reference instance but not for one more instance as well; "one"
  // can only be emptied onto "empty". Tried first, "empty" goes off; "one" then has nowhere to go.
  const std::string nodes = node("one", 40000) + node("empty", 40000) + node("m", 3000, "M");
  const ClusterData cd = load(cluster(nodes, inst("x", 20000, "one", "", "rbd")));
  const Instance target = referenceInstance(2.0, ISpec{1024, 1, 1024, 1, 1, 1});
  const auto candidates = offlineCandidates(cd.cdNodes, cd.cdInstances);
  ASSERT_EQ(names(candidates), (std::vector<std::string>{"one", "empty"}));
  // Each alone could go.
  EXPECT_TRUE(capacityAfterChange(true, target, cd.cdNodes, cd.cdInstances, {candidates[0]}));
  EXPECT_TRUE(capacityAfterChange(true, target, cd.cdNodes, cd.cdInstances, {candidates[1]}));
  EXPECT_FALSE(capacityAfterChange(true, target, cd.cdNodes, cd.cdInstances, candidates));
  EXPECT_EQ(names(nodesToPowerOff(target, cd.cdNodes, cd.cdInstances, candidates)),
            (std::vector<std::string>{"empty"}));
  // Equal counts: the higher index is tried first. Either node alone can go, its instance moving
  // to the other; the master has no room for either.
  const ClusterData twins = load(cluster(node("p", 40000) + node("q", 40000) + node("m", 2500, "M"),
                                         inst("x", 3000, "p", "", "rbd") + inst("y", 3000, "q", "", "rbd")));
  const auto pair = offlineCandidates(twins.cdNodes, twins.cdInstances);
  ASSERT_EQ(names(pair), (std::vector<std::string>{"p", "q"}));
  EXPECT_TRUE(capacityAfterChange(true, target, twins.cdNodes, twins.cdInstances, {pair[0]}));
  EXPECT_EQ(names(nodesToPowerOff(target, twins.cdNodes, twins.cdInstances, pair)), (std::vector<std::string>{"q"}));
}

TEST(PowerOn, ShortestLeadingPart) {
  const Instance minimal = referenceInstance(2.0, ISpec{1024, 1, 1024, 1, 1, 1});
  // Rebalancing alone makes room on "full": the empty part passes.
  const ClusterData movable =
      load(cluster(node("full", 1500) + node("roomy", 40000) + node("s", 40000, "Y", "uuid-g1", "mirdex:standby:a"),
                   inst("x", 2000, "full", "", "rbd")));
  EXPECT_FALSE(allNodesCanHost(minimal, movable.cdNodes));
  auto none = nodesToPowerOn(minimal, movable.cdNodes, movable.cdInstances, onlineCandidates(movable.cdNodes));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // The instance fits on "ok" only by leaving it too little room; the first standby node gives it.
  const ClusterData stuck =
      load(cluster(node("full", 1500) + node("ok", 3000) + node("s1", 40000, "Y", "uuid-g1", "mirdex:standby:a") +
                       node("s2", 40000, "Y", "uuid-g1", "mirdex:standby:a"),
                   inst("x", 2000, "full", "", "rbd")));
  auto one = nodesToPowerOn(minimal, stuck.cdNodes, stuck.cdInstances, onlineCandidates(stuck.cdNodes));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(names(*one), (std::vector<std::string>{"s1"}));
  // Two full nodes, and each standby node has room for one of their instances: every standby
  // node is needed.
  const ClusterData both =
      load(cluster(node("full1", 1500) + node("full2", 1500) + node("s1", 4500, "Y", "uuid-g1", "mirdex:standby:a") +
                       node("s2", 4500, "Y", "uuid-g1", "mirdex:standby:a"),
                   inst("x", 2000, "full1", "", "rbd") + inst("y", 2000, "full2", "", "rbd")));
  auto all = nodesToPowerOn(minimal, both.cdNodes, both.cdInstances, onlineCandidates(both.cdNodes));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(names(*all), (std::vector<std::string>{"s1", "s2"}));
}

TEST(Decision, Outcomes) {
  const ISpec spec{1024, 1, 1024, 1, 1, 1};
  // No candidate can go: no action.
  const ClusterData busy = load(cluster(node("m", 40000, "M") + node("a", 40000) + node("b", 40000),
                                        inst("x", 100, "a", "b", "drbd") + inst("y", 100, "b", "a", "drbd")));
  EXPECT_TRUE(std::holds_alternative<PowerNoAction>(decidePowerChange(busy.cdNodes, busy.cdInstances, spec, 2, 2)));
  // An empty spare node goes off.
  const ClusterData spare = load(cluster(node("m", 40000, "M") + node("a", 40000) + node("b", 40000),
                                         inst("x", 100, "a", "m", "drbd")));
  auto condense = decidePowerChange(spare.cdNodes, spare.cdInstances, spec, 2, 2);
  ASSERT_TRUE(std::holds_alternative<PowerCondense>(condense));
  EXPECT_EQ(names(std::get<PowerCondense>(condense).pcdNodes), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(std::get<PowerCondense>(condense).pcdChange.pcNodes.at(2).offline);
  // Full online nodes and a standby node without room: all candidates, and the fallback noted.
  const ClusterData full = load(cluster(node("m", 1000, "M") + node("s", 1000, "Y", "uuid-g1", "mirdex:standby:auto"),
                                        inst("x", 100, "m", "", "rbd")));
  auto expand = decidePowerChange(full.cdNodes, full.cdInstances, spec, 2, 2);
  ASSERT_TRUE(std::holds_alternative<PowerExpand>(expand));
  const auto& e = std::get<PowerExpand>(expand);
  EXPECT_EQ(names(e.peNodes), (std::vector<std::string>{"s"}));
  EXPECT_TRUE(e.peFallback);
  EXPECT_FALSE(e.peChange.pcNodes.at(1).offline);
  // Expanding with no candidates at all.
  const ClusterData lone = load(cluster(node("m", 1000, "M"), inst("x", 100, "m", "", "rbd")));
  auto bare = decidePowerChange(lone.cdNodes, lone.cdInstances, spec, 2, 2);
  ASSERT_TRUE(std::holds_alternative<PowerExpand>(bare));
  EXPECT_TRUE(std::get<PowerExpand>(bare).peNodes.empty());
  EXPECT_TRUE(std::get<PowerExpand>(bare).peFallback);
}

TEST(Decision, AnExpansionNotWantedSkipsOnlyTheBalancingOfNoNodesToPowerOn) {
  const ISpec spec{1024, 1, 1024, 1, 1, 1};
  // Full online nodes; the last node of the first cluster is a standby node, of the second an
  // online one that balancing fills.
  const std::string full = node("m", 1500, "M") + node("a", 1500);
  const std::string insts = inst("x", 800, "m", "a", "drbd") + inst("y", 700, "a", "", "rbd");
  const ClusterData standby = load(cluster(full + node("s", 9000, "Y", "uuid-g1", "mirdex:standby:auto"), insts));
  const ClusterData none = load(cluster(full + node("s", 9000), insts));
  struct Case {
    const char* name;
    const ClusterData& cd;
    bool wanted, balanced;
  };
  for (const Case& c : {Case{"standby, wanted", standby, true, true}, Case{"standby, not wanted", standby, false, true},
                        Case{"none, wanted", none, true, true}, Case{"none, not wanted", none, false, false}}) {
    const PowerOutcome got = decidePowerChange(c.cd.cdNodes, c.cd.cdInstances, spec, 2, 2, 1, c.wanted);
    const PowerOutcome all = decidePowerChange(c.cd.cdNodes, c.cd.cdInstances, spec, 2, 2, 1);
    ASSERT_TRUE(std::holds_alternative<PowerExpand>(got)) << c.name;
    const auto& e = std::get<PowerExpand>(got);
    EXPECT_EQ(names(e.peNodes), names(std::get<PowerExpand>(all).peNodes)) << c.name;
    EXPECT_EQ(e.peBalanced, c.balanced) << c.name;
    // The balancing moves something in both clusters.
    EXPECT_EQ(e.peChange.pcMoves.empty(), !c.balanced) << c.name;
    if (c.balanced) {
      EXPECT_EQ(e.peFallback, std::get<PowerExpand>(all).peFallback) << c.name;
    }
  }
}

}  // namespace
