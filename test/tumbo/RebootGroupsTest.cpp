// Planning reboot groups: clearing the nodes of a colour class, splitting it when they cannot all
// be cleared at once, full evacuation, the choice among the colourings and the printed groups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/ClusterText.hpp"
#include "Corvel/Mirdex/RebootGroups.hpp"

namespace {

using namespace corvel::mirdex;
using mirdex_test::cluster;
using mirdex_test::inst;
using mirdex_test::load;
using mirdex_test::node;

// Reduces a state to (primary, secondary) pairs in the container's iteration order, with -1 for no
// secondary. The instance index is dropped, so a pair is identified by its position.
std::vector<std::pair<int64_t, int64_t>> placements(const PlanState& s) {
  std::vector<std::pair<int64_t, int64_t>> out;
  s.planInstances.forEach([&](int64_t, const Instance& i) { out.emplace_back(i.pNode, i.sNode); });
  return out;
}

// Shortens the calls below; with the defaults, non-redundant instances have to be moved and
// mirrored ones stay put.
corvel::Result<std::vector<GroupPlan>> plan(const ClusterData& cd, std::vector<std::vector<int64_t>> classes,
                                    bool ignoreNonRedundant = false, bool full = false) {
  return planEvacuation(classes, cd.cdNodes, cd.cdInstances, ignoreNonRedundant, full);
}

TEST(PlanEvacuation, SplitsAClassWhoseLaterNodeTakesAnEarlierNodesInstance) {
  // a's plain instance fits only on b; b cannot then be emptied in the same group.
  const ClusterData cd = load(cluster(node("a", 100) + node("b", 1500), inst("i1", 1000, "a", "", "plain")));
  // Clearing a moves i1, which needs 1000, to b with 1500. Clearing b next would need a to take i1
  // back, and a has 100, so the class {0,1} comes out as two plans.
  auto r = plan(cd, {{0, 1}});
  ASSERT_TRUE(r.isOk()) << r.error();
  const auto& plans = r.value();
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[0].gpNodes, (std::vector<int64_t>{0}));
  EXPECT_EQ(placements(plans[0].gpState), (std::vector<std::pair<int64_t, int64_t>>{{1, -1}}));
  // A move has to show on both sides: in the instance's pNode and in the pList of the old and the
  // new node.
  EXPECT_EQ(plans[0].gpState.planNodes.at(1).pList.toVector(), (std::vector<int64_t>{0}));
  EXPECT_TRUE(plans[0].gpState.planNodes.at(0).pList.empty());
  // In the loaded state b hosts nothing, so clearing it moves nothing and the second plan equals
  // the input. Had it continued from the first plan, i1 would be on b.
  EXPECT_EQ(plans[1].gpNodes, (std::vector<int64_t>{1}));
  EXPECT_EQ(plans[1].gpState.planInstances, cd.cdInstances) << "planned again from the starting state";
  EXPECT_EQ(plans[1].gpState.planNodes, cd.cdNodes);
}

TEST(PlanEvacuation, FirstOnlineNodeOfTheSameGroupInIndexOrderWins) {
  // b is in another group, c offline; d and e both have room: d, the lower index, takes both.
  const ClusterData cd =
      load(cluster(node("a", 100) + node("b", 50000, "N", "uuid-g2") + node("c", 50000, "Y") + node("d", 5000) +
                       node("e", 50000),
                   inst("i1", 1000, "a", "", "plain") + inst("i2", 2000, "a", "", "diskless")));
  // The instances need 1000 and 2000, together 3000, so d with 5000 still has room for the second
  // after taking the first.
  auto r = plan(cd, {{0}});
  ASSERT_TRUE(r.isOk()) << r.error();
  ASSERT_EQ(r.value().size(), 1u);
  EXPECT_EQ(placements(r.value()[0].gpState), (std::vector<std::pair<int64_t, int64_t>>{{3, -1}, {3, -1}}));
}

TEST(PlanEvacuation, ForcedChecksIgnoreCpuRatioAndReserve) {
  // 200 vCPUs exceed b's CPU ratio; an ordinary placement refuses, the planning does not.
  const ClusterData cd = load(cluster(node("a", 100) + node("b", 50000), inst("big", 1000, "a", "", "plain", 1024, 200)));
  // This check gives the case its meaning: if an ordinary placement accepted the instance too, the
  // plan's success would say nothing about relaxed checks.
  EXPECT_TRUE(addPri(cd.cdNodes.at(1), cd.cdInstances.at(0)).isBad());
  auto r = plan(cd, {{0}});
  ASSERT_TRUE(r.isOk()) << r.error();
  EXPECT_EQ(r.value()[0].gpState.planInstances.at(0).pNode, 1);

  // An exclusion-tag clash with what b already hosts refuses an ordinary placement only.
  auto tagged = [](std::string line) { return line.replace(line.find("|plain||"), 8, "|plain|role:web|"); };
  // Both instances carry role:web, so putting w1 beside w2 on b is a clash. The tagged helper
  // needs a line containing "|plain||"; on any other text find returns npos and replace throws.
  const ClusterData ex = load(cluster(node("a", 100) + node("b", 50000),
                                      tagged(inst("w1", 1000, "a", "", "plain")) + tagged(inst("w2", 1000, "b", "", "plain")),
                                      "mirdex:iextags:role\n"));
  EXPECT_TRUE(addPri(ex.cdNodes.at(1), ex.cdInstances.at(0)).isBad());
  auto e = plan(ex, {{0}});
  ASSERT_TRUE(e.isOk()) << e.error();
  EXPECT_EQ(e.value()[0].gpState.planInstances.at(0).pNode, 1);

  // A new secondary: a is the lowest candidate but the instance's own primary; c lacks the memory
  // an N+1 reserve would need and still takes it.
  const ClusterData m = load(cluster(node("a", 50000) + node("b", 50000) + node("c", 100),
                                     inst("web", 4000, "a", "b", "drbd")));
  EXPECT_TRUE(addSec(m.cdNodes.at(2), m.cdInstances.at(0), 0).isBad());
  // b is the secondary here, so clearing it needs no failover: the primary stays at 0 and the
  // other half of the pair goes from 1 to 2.
  auto s = plan(m, {{1}}, false, true);
  ASSERT_TRUE(s.isOk()) << s.error();
  ASSERT_EQ(s.value().size(), 1u);
  EXPECT_EQ(placements(s.value()[0].gpState), (std::vector<std::pair<int64_t, int64_t>>{{0, 2}}));
}

TEST(PlanEvacuation, FullEvacuationFailsOverThenMovesTheSecondary) {
  const ClusterData cd =
      load(cluster(node("a", 50000) + node("b", 50000) + node("c", 50000), inst("web", 4000, "a", "b", "drbd")));
  // web starts as (0,1). Failing over makes b the primary and a the secondary, (1,0); a must then
  // lose the secondary as well, and c is the one node left for it, which gives (1,2).
  auto r = plan(cd, {{0}}, false, true);
  ASSERT_TRUE(r.isOk()) << r.error();
  ASSERT_EQ(r.value().size(), 1u);
  const PlanState& s = r.value()[0].gpState;
  EXPECT_EQ(placements(s), (std::vector<std::pair<int64_t, int64_t>>{{1, 2}}));
  EXPECT_TRUE(s.planNodes.at(0).pList.empty());
  // This is the check that a failover alone would not pass, since it leaves the instance in a's
  // sList.
  EXPECT_TRUE(s.planNodes.at(0).sList.empty());
  EXPECT_EQ(s.planNodes.at(1).pList.toVector(), (std::vector<int64_t>{0}));
  EXPECT_EQ(s.planNodes.at(2).sList.toVector(), (std::vector<int64_t>{0}));
  // Without full evacuation nothing "drbd" moves.
  auto plain = plan(cd, {{0}});
  ASSERT_TRUE(plain.isOk());
  EXPECT_EQ(plain.value()[0].gpState.planInstances, cd.cdInstances);
}

TEST(PlanEvacuation, StageFailures) {
  const std::string full = "Not enough capacity to move non-redundant instances";
  const std::string failover = "Failed to migrate instances off nodes";
  const std::string secondaries = "Not enough capacity to move secondaries";
  // i1 needs 5000 and no node has more than 100, so it cannot leave a unless non-redundant
  // instances are ignored.
  const ClusterData stuck =
      load(cluster(node("a", 100) + node("b", 100) + node("c", 100), inst("i1", 5000, "a", "", "plain")));
  // Two different shortages: b has 100 where web needs 4000, so a failover from a is refused; c
  // has plenty of that, but its last argument, 100, is below web's 5000, so clearing b finds no
  // new secondary.
  const ClusterData mirrored =
      load(cluster(node("a", 50000) + node("b", 100) + node("c", 50000, "N", "uuid-g1", "", 100),
                   inst("web", 4000, "a", "b", "drbd", 5000)));
  // Both variants replace the instance at index 0 and leave the node table as loaded: -1 stands
  // for no secondary, 99 is an index that no node has.
  ClusterData orphan = mirrored;
  orphan.cdInstances = orphan.cdInstances.insert(0, setSec(orphan.cdInstances.at(0), -1));
  ClusterData unknown = mirrored;
  unknown.cdInstances = unknown.cdInstances.insert(0, setSec(unknown.cdInstances.at(0), 99));
  // An empty expected text means that planning has to succeed. The cd pointers refer to the locals
  // above, which must outlive the table.
  struct Case {
    const char* name;
    const ClusterData* cd;
    std::vector<std::vector<int64_t>> classes;
    bool ignore, fullEvac;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // b and c could be cleared, a cannot: the whole planning fails.
      {"non-redundant", &stuck, {{0, 1, 2}}, false, false, full},
      {"non-redundant ignored", &stuck, {{0, 1, 2}}, true, false, ""},
      {"failover refused", &mirrored, {{0}}, false, true, failover},
      {"no secondary", &orphan, {{0}}, false, true, failover},
      {"unknown secondary", &unknown, {{0}}, false, true, failover},
      {"secondary has no room", &mirrored, {{1}}, false, true, secondaries},
      {"failover not planned", &mirrored, {{0}}, false, false, ""},
  };
  for (const auto& c : cases) {
    auto r = planEvacuation(c.classes, c.cd->cdNodes, c.cd->cdInstances, c.ignore, c.fullEvac);
    // The error is read after isBad has confirmed there is one, so an unexpected success shows up
    // as "ok" against the wanted message.
    if (c.expected.empty())
      EXPECT_TRUE(r.isOk()) << c.name;
    else
      EXPECT_EQ(r.isBad() ? r.error() : "ok", c.expected) << c.name;
  }
}

TEST(PlanEvacuation, NoClassesAndIgnoredInstances) {
  const ClusterData cd = load(cluster(node("a", 100) + node("b", 1500), inst("i1", 1000, "a", "", "plain")));
  // With no class to plan, the result is a success with an empty list, whatever the two flags say.
  for (bool ignore : {false, true})
    for (bool fullEvac : {false, true}) {
      auto r = plan(cd, {}, ignore, fullEvac);
      ASSERT_TRUE(r.isOk());
      EXPECT_TRUE(r.value().empty());
    }
  // This is the cluster whose class {0,1} is split when i1 has to move. Ignored, i1 stays on a and
  // takes no room on b, so the class stays whole. Index 2 belongs to no loaded node, yet its class
  // still yields a plan.
  auto r = plan(cd, {{0, 1}, {2}}, true, false);
  ASSERT_TRUE(r.isOk());
  ASSERT_EQ(r.value().size(), 2u);
  EXPECT_EQ(r.value()[0].gpNodes, (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(r.value()[1].gpNodes, (std::vector<int64_t>{2}));
  EXPECT_EQ(r.value()[0].gpState.planInstances, cd.cdInstances);
}

// The position of a class in the list becomes its colour, counted from 0.
NamedColoring colouring(const std::string& name, std::vector<std::vector<int64_t>> classes) {
  NamedColoring c{name, {}};
  for (std::size_t i = 0; i < classes.size(); ++i) c.ncClasses[static_cast<int64_t>(i)] = classes[i];
  return c;
}

TEST(Colourings, ChoiceAndSummary) {
  struct Case {
    std::vector<NamedColoring> colourings;
    std::string chosen, summary;
  };
  // The fewest classes win, and a draw goes to the colouring listed first: in the third case
  // Dsatur and Dcolor both have 3, and Dsatur is chosen although the summary opens with Dcolor.
  // The summary goes from fewest to most classes, with the class sizes in colour order in
  // brackets, TIE between equal counts and LOOSE where the count rises.
  const std::vector<Case> cases = {
      {{colouring("LF", {{0, 1}, {2}}), colouring("Dsatur", {{0}, {1, 2}}), colouring("Dcolor", {{0, 2}, {1}})},
       "LF",
       "Dcolor: 2 (2,1) TIE Dsatur: 2 (1,2) TIE LF: 2 (2,1)"},
      {{colouring("LF", {{0}, {1}, {2, 3}}), colouring("Dsatur", {{0, 3}, {1, 2}}),
        colouring("Dcolor", {{0}, {1, 3}, {2}})},
       "Dsatur",
       "Dsatur: 2 (2,2) LOOSE Dcolor: 3 (1,2,1) TIE LF: 3 (1,1,2)"},
      {{colouring("LF", {{0}, {1}, {2}, {3}}), colouring("Dsatur", {{0}, {1}, {2, 3}}),
        colouring("Dcolor", {{0}, {1}, {2, 3}})},
       "Dsatur",
       "Dcolor: 3 (1,1,2) TIE Dsatur: 3 (1,1,2) LOOSE LF: 4 (1,1,1,1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(minimumColoring(c.colourings).ncName, c.chosen);
    EXPECT_EQ(coloringSummary(c.colourings), c.summary);
  }
}

TEST(Colourings, NamedInOrderWithIsolatedVerticesInClassZero) {
  // Vertices 2..5, an edge between 2 and 5: 3 and 4 are isolated.
  const Graph g{2, 5, {{5}, {}, {}, {2}}};
  // The adjacency rows are offset by the lower bound: row 0 is vertex 2 and row 3 is vertex 5.
  const auto cs = namedColorings(g);
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[0].ncName, "LF");
  EXPECT_EQ(cs[1].ncName, "Dsatur");
  EXPECT_EQ(cs[2].ncName, "Dcolor");
  for (const auto& c : cs) {
    ASSERT_EQ(c.ncClasses.size(), 2u);
    const auto& zero = c.ncClasses.at(0);
    EXPECT_NE(std::find(zero.begin(), zero.end(), 3), zero.end());
    EXPECT_NE(std::find(zero.begin(), zero.end(), 4), zero.end());
  }
  EXPECT_EQ(colorClasses(minimumColoring(cs)).size(), 2u);
  // Class 0 holds 3, 4 and one end of the edge, the other end is alone in class 1, hence (3,1).
  // Which end goes where is left open.
  EXPECT_EQ(coloringSummary(cs), "Dcolor: 2 (3,1) TIE Dsatur: 2 (3,1) TIE LF: 2 (3,1)");
}

TEST(RebootGroups, LargestFirstMasterGroupLastWithMasterNameLast) {
  std::string nodes;
  for (const char* n : {"n0", "n1", "n2", "n3", "n4"}) nodes += node(n, 50000);
  nodes += node("n5", 50000, "M") + node("n6", 50000) + node("n7", 50000);
  const ClusterData cd = load(cluster(nodes, inst("x", 100, "n0", "", "plain")));
  // n7 is left out of the selection but still has a plan below, so that its group ends up without
  // names.
  const Container<Node> selected = cd.cdNodes.filterWithKey([](int64_t k, const Node&) { return k != 7; });
  const PlanState s{cd.cdNodes, cd.cdInstances};
  const std::vector<GroupPlan> plans = {
      {{0, 1}, s}, {{5, 6}, s}, {{7}, s}, {{2, 3, 4}, s}};
  const auto groups = buildRebootGroups(cd.cdInstances, plans, selected);
  std::vector<std::vector<std::string>> names;
  for (const auto& g : groups) names.push_back(g.rgNodeNames);
  // The group of three leads. {0,1} and {5,6} are equal in size, but the second holds the master
  // n5 and goes last, even behind the empty group of n7. Inside it n5 follows n6 despite its lower
  // index.
  EXPECT_EQ(names, (std::vector<std::vector<std::string>>{{"n2", "n3", "n4"}, {"n0", "n1"}, {}, {"n6", "n5"}}));
}

TEST(RebootGroups, MovesComparedWithTheLoadedPlacement) {
  const ClusterData cd = load(cluster(node("a", 50000) + node("b", 50000) + node("c", 50000),
                                      inst("swapped", 100, "a", "b", "drbd") + inst("resecond", 100, "a", "b", "drbd") +
                                          inst("moved", 100, "a", "", "plain") + inst("still", 100, "b", "a", "drbd") +
                                          inst("failover", 100, "a", "b", "drbd")));
  Container<Instance> planned = cd.cdInstances;
  // Indices follow the order of the instances above. Index 3, "still", is left alone; 0 merely
  // exchanges its two nodes; 1, 2 and 4 each end on a node they did not use before.
  planned = planned.insert(0, setBoth(planned.at(0), 1, 0));
  planned = planned.insert(1, setSec(planned.at(1), 2));
  planned = planned.insert(2, setPri(planned.at(2), 2));
  planned = planned.insert(4, setBoth(planned.at(4), 1, 2));
  const auto moves = groupMoves(cd.cdInstances, PlanState{cd.cdNodes, planned});
  // An entry holds the name, the new primary and the new secondary, with nullopt where there is
  // none. "swapped" is absent because (a,b) to (b,a) uses the same two nodes.
  EXPECT_EQ(moves, (std::vector<GroupMove>{{"resecond", "a", "c"}, {"moved", "c", std::nullopt}, {"failover", "b", "c"}}));
}

}  // namespace
