// The information printer's group summaries and group table.
#include <gtest/gtest.h>

#include "../cluster/Fixtures.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Program/Morit.hpp"

namespace {

using namespace corvel::mirdex;
using namespace corvel::mirdex::program::morit;

TEST(Morit, GroupTableAlignsEveryColumnToItsWidestCell) {
  const std::vector<GroupInfo> infos = {{"default", 3, 5, 1, 2, false, 2.5}, {"rack-b", 12, 40, 0, 0, true, 0.75}};
  EXPECT_EQ(groupTable(infos),
            "   Group   Nodes Instances Bad_Nodes Bad_Instances N+1        Score\n"
            "   default     3         5         1             2 False 2.50000000\n"
            "   rack-b     12        40         0             0 True  0.75000000\n");
  EXPECT_EQ(groupTable({}), "   Group Nodes Instances Bad_Nodes Bad_Instances N+1 Score\n");
}

// Nodes 0 and 1 in group 0, nodes 2 and 3 in group 1. inst0 lies on 0/1, inst1 on 2/1 (split),
// inst2 on 2/3, inst3 on 0/1.
struct TwoGroups {
  Container<Node> nodes;
  Container<Instance> instances;
  Container<Group> groups;

  TwoGroups() {
    std::vector<Node> ns = {fx::node(0), fx::node(1), fx::node(2), fx::node(3)};
    ns[2].group = 1;
    ns[3].group = 1;
    auto [nl, il] = fx::place(ns, {fx::drbd(0, 0, 1), fx::drbd(1, 2, 1), fx::drbd(2, 2, 3), fx::drbd(3, 0, 1)});
    nodes = nl;
    instances = il;
    Group a;
    a.name = "alpha";
    a.idx = 0;
    Group b;
    b.name = "beta";
    b.idx = 1;
    groups = Container<Group>::fromList({{0, a}, {1, b}});
  }
  Container<Node> flagged(int64_t idx, bool failN1, bool offline) const {
    Node n = nodes.at(idx);
    n.failN1 = failN1;
    n.offline = offline;
    return nodes.insert(idx, n);
  }
  Container<Node> groupNodes(const Container<Node>& nl, int64_t g) const {
    return nl.filter([&](const Node& n) { return n.group == g; });
  }
  Container<Instance> groupInsts(const Container<Node>& nl, int64_t g) const {
    return instances.filter([&](const Instance& i) { return nl.at(i.pNode).group == g; });
  }
};

TEST(Morit, CollectGroupInfoCountsBadNodesAndTheirDistinctInstances) {
  const TwoGroups c;
  struct Case {
    const char* name;
    int64_t node;
    bool failN1, offline;
    int64_t group;
    int64_t badNodes, badInsts;
  };
  const std::vector<Case> cases = {
      {"no bad node", 0, false, false, 0, 0, 0},
      // node1 is secondary of inst0, inst1 (primary in group 1) and inst3.
      {"secondary of an instance of another group", 1, true, false, 0, 1, 3},
      // node0 holds inst0 and inst3 as primary only.
      {"primaries only", 0, true, false, 0, 1, 2},
      {"an offline node is never bad", 1, true, true, 0, 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const Container<Node> nl = c.flagged(k.node, k.failN1, k.offline);
    const GroupInfo gi = collectGroupInfo(k.group, c.groupNodes(nl, k.group), c.groupInsts(nl, k.group), c.groups);
    EXPECT_EQ(gi.giName, "alpha");
    EXPECT_EQ(gi.giNodeCount, 2);
    EXPECT_EQ(gi.giInstCount, 2);
    EXPECT_EQ(gi.giBadNodes, k.badNodes);
    EXPECT_EQ(gi.giBadInsts, k.badInsts);
    EXPECT_EQ(gi.giN1Status, k.badNodes == 0);
    EXPECT_EQ(gi.giScore, compCV(c.groupNodes(nl, k.group)));
  }
}

TEST(Morit, AnInstanceOnTwoBadNodesOfTheGroupCountsOnce) {
  const TwoGroups c;
  Container<Node> nl = c.flagged(0, true, false);
  Node n1 = nl.at(1);
  n1.failN1 = true;
  nl = nl.insert(1, n1);
  const GroupInfo gi = collectGroupInfo(0, c.groupNodes(nl, 0), c.groupInsts(nl, 0), c.groups);
  EXPECT_EQ(gi.giBadNodes, 2);
  EXPECT_EQ(gi.giBadInsts, 3);  // inst0, inst1, inst3
  EXPECT_FALSE(gi.giN1Status);
}

TEST(Morit, GroupInfoRowCells) {
  EXPECT_EQ(groupInfoRow({"g", 1, 0, 0, 0, true, 0.0}),
            (std::vector<std::string>{"g", "1", "0", "0", "0", "True", "0.00000000"}));
  EXPECT_EQ(groupInfoRow({"g", 10, 3, 2, 7, false, 1.234567891}),
            (std::vector<std::string>{"g", "10", "3", "2", "7", "False", "1.23456789"}));
}

}  // namespace
