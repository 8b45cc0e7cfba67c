/*
 * Drives group-aware placement on small made-up clusters: picking the best group, placing into a
 * named group, running a list of requests, and finding a secondary for an instance that is already
 * placed. Each test builds its own cluster, bends a node or group to force one outcome, then
 * checks the chosen nodes, the log lines or the exact error text. The cluster goes in as separate
 * group, node and instance containers, and a list run hands back new node and instance containers
 * that can feed the next call. A result can be a success and still hold no solution, so tests tell
 * an error apart from an empty solution.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"

using namespace corvel::mirdex;
using corvel::AllocPolicy;
using corvel::DiskTemplate;

namespace {

// Node indices run on across groups instead of restarting: with perGroup 3, group 0 holds nodes 0
// to 2 and group 1 holds 3 to 5. The tests rely on this when they adjust a node by its bare index.
// The cluster starts without instances, and an empty policy list gives one without groups or
// nodes.
afx::Cluster world(const std::vector<AllocPolicy>& policies, int64_t perGroup = 2) {
  std::vector<std::pair<int64_t, Group>> gs;
  std::vector<std::pair<int64_t, Node>> ns;
  for (size_t g = 0; g < policies.size(); ++g) {
    gs.emplace_back(g, afx::group(static_cast<int64_t>(g), "group" + corvel::show(g), policies[g]));
    for (int64_t k = 0; k < perGroup; ++k) {
      Node n = fx::node(static_cast<int64_t>(ns.size()));
      n.group = static_cast<int64_t>(g);
      ns.emplace_back(n.idx, n);
    }
  }
  return {Container<Group>::fromList(gs), Container<Node>::fromList(ns), Container<Instance>()};
}

// Index -1 and node indices of -1 mark an instance that has no place yet. The default template is
// mirrored and goes with a node count of 2; the tests pass DTRbd where one node is enough.
Instance newInst(DiskTemplate dt = DiskTemplate::DTDrbd8, int64_t mem = 1024) { return afx::inst(-1, dt, -1, -1, mem); }

// Needs a result that holds a solution, since asSolution is dereferenced unchecked. The group is
// read from the cluster as it was before the allocation.
int64_t chosenGroup(const afx::Cluster& w, const AllocSolution& s) { return w.nodes.at(s.asSolution->candInstance.pNode).group; }

}  // namespace

// Covers the order of choice: policy first, then score, and among equals the group with the higher
// index. The log opens with the selected group, followed by one line per group in index order.
TEST(MultiGroupTest, SelectionByPolicyThenScoreThenHighestIndex) {
  afx::Cluster same = world({AllocPolicy::AllocPreferred, AllocPolicy::AllocPreferred});
  auto r = tryMGAlloc(afx::noCapacity(), same.groups, same.nodes, same.instances, newInst(), 2);
  ASSERT_TRUE(r.isOk()) << r.error();
  // Both groups are built alike, so nothing but the tie rule can decide between them.
  EXPECT_EQ(chosenGroup(same, r.value()), 1);
  EXPECT_EQ(r.value().asLog[0], "Selected group: group1");
  ASSERT_EQ(r.value().asLog.size(), 3u);
  EXPECT_EQ(r.value().asLog[1].rfind("Group group0 (preferred): score: ", 0), 0u);
  EXPECT_EQ(r.value().asLog[2].rfind("Group group1 (preferred): score: ", 0), 0u);

  // A preferred group wins over a last-resort one with a better score.
  afx::Cluster pol = world({AllocPolicy::AllocLastResort, AllocPolicy::AllocPreferred});
  // Node 2 is the first node of group 1, as each group has two nodes here.
  pol.nodes = pol.nodes.adjust([](Node n) {
    n.nMem = 40000;  // the preferred group is fuller
    return n;
  }, 2);
  auto p = tryMGAlloc(afx::noCapacity(), pol.groups, pol.nodes, pol.instances, newInst(), 2);
  EXPECT_EQ(chosenGroup(pol, p.value()), 1);

  // Only an unallocable group can host the instance: failure with every group's lines.
  afx::Cluster un = world({AllocPolicy::AllocUnallocable, AllocPolicy::AllocPreferred});
  // With node 2 offline, group 1 keeps a single online node, one short of the two a mirrored
  // instance needs.
  un.nodes = un.nodes.adjust([](Node n) {
    n.offline = true;
    return n;
  }, 2);
  auto u = tryMGAlloc(afx::noCapacity(), un.groups, un.nodes, un.instances, newInst(), 2);
  ASSERT_TRUE(u.isBad());
  // The unallocable group was tried and even has a score, yet it may not be chosen, so its line
  // ends up in the error text.
  EXPECT_EQ(u.error().rfind("Group group0 (unallocable): score: ", 0), 0u) << u.error();
  EXPECT_NE(u.error().find(", Group group1: error Not enough online nodes"), std::string::npos) << u.error();
}

// Pins the full wording of errors, so a change to any message or to how a group list is printed
// shows here.
TEST(MultiGroupTest, FailureMessages) {
  afx::Cluster empty = world({});
  EXPECT_EQ(tryMGAlloc(afx::noCapacity(), empty.groups, empty.nodes, empty.instances, newInst(), 2).error(),
            "no groups for evacuation: allowed groups was Nothing, all groups: []");
  afx::Cluster w = world({AllocPolicy::AllocPreferred});
  // Neither 5 nor 7 exists in a cluster whose one group has index 0, so the filter leaves nothing
  // to try.
  auto none = findBestAllocGroup(afx::noCapacity(), w.groups, w.nodes, w.instances, std::vector<int64_t>{5, 7}, newInst(), 2);
  EXPECT_EQ(none.error().rfind("no groups for evacuation: allowed groups was Just [5,7], all groups: [Group {", 0), 0u)
      << none.error();
  Instance net = newInst();
  Nic backend;
  backend.network = "backend";
  net.setNics({backend});
  EXPECT_EQ(tryMGAlloc(afx::noCapacity(), w.groups, w.nodes, w.instances, net, 2).error(),
            "group group0 is not connected to a network required by instance inst-1");
  // Naming the group gives the same complaint with "The" in front; the two entry points word it
  // separately.
  EXPECT_EQ(tryGroupAlloc(afx::noCapacity(), w.groups, w.nodes, w.instances, "group0", net, 2).error(),
            "The group group0 is not connected to a network required by instance inst-1");
  EXPECT_EQ(tryGroupAlloc(afx::noCapacity(), w.groups, w.nodes, w.instances, "nosuch", newInst(), 2).error(),
            "Wrong number of elems found with name nosuch");
  // Connecting the group to the network is the sole change, which shows that the network alone
  // caused the errors above.
  w.groups = w.groups.adjust([](Group g) {
    g.networks = {"backend"};
    return g;
  }, 0);
  EXPECT_TRUE(tryMGAlloc(afx::noCapacity(), w.groups, w.nodes, w.instances, net, 2).isOk());
}

// Naming a group places into it even though its policy is unallocable, because the policy counts
// when a group is being chosen, not when the caller names one.
TEST(MultiGroupTest, GroupAllocScoresOnlyTheGroupAndKeepsTheCluster) {
  afx::Cluster w = world({AllocPolicy::AllocPreferred, AllocPolicy::AllocUnallocable}, 3);
  w.nodes = w.nodes.adjust([](Node n) {
    n.nMem = 20000;  // the other group is unbalanced, which a whole-cluster score would show
    return n;
  }, 0);
  auto r = tryGroupAlloc(afx::noCapacity(), w.groups, w.nodes, w.instances, "group1", newInst(), 2);
  ASSERT_TRUE(r.isOk()) << r.error();
  const AllocCandidate& c = *r.value().asSolution;
  // Compared exactly: the score must come from group 1's nodes alone. The next check shows that
  // the unbalanced node 0 would have given another value.
  EXPECT_EQ(c.candScore, compCV(c.candNodeList.filter([](const Node& n) { return n.group == 1; })));
  EXPECT_NE(c.candScore, compCV(c.candNodeList));
  // Every node of the cluster, the group's placed nodes as changed, the others as given.
  ASSERT_EQ(c.candNodeList.keys(), w.nodes.keys());
  for (int64_t k = 0; k < 6; ++k) {
    const bool used = k == c.candInstance.pNode || k == c.candInstance.sNode;
    EXPECT_EQ(c.candNodeList.at(k).group, k < 3 ? 0 : 1);
    // An unused node must keep both its free memory and its free disk, while a used one must
    // differ in at least one of them.
    EXPECT_EQ(c.candNodeList.at(k).fMem == w.nodes.at(k).fMem && c.candNodeList.at(k).fDsk == w.nodes.at(k).fDsk, !used)
        << k;
  }
  EXPECT_GE(c.candInstance.pNode, 3);
  // No "Selected group" line here, since no choice between groups was made.
  EXPECT_EQ(r.value().asLog.size(), 1u);
  EXPECT_EQ(r.value().asLog[0].rfind("Group group1 (unallocable): score: ", 0), 0u);

  // A multi-allocation into the group goes on with the whole cluster and sees the first placement.
  std::vector<AllocRequest> reqs{{newInst(), AllocDetails{2, std::string("group1")}},
                                 {newInst(), AllocDetails{2, std::nullopt}}};
  auto l = allocList(afx::noCapacity(), w.groups, w.nodes, w.instances, reqs, {});
  ASSERT_TRUE(l.isOk()) << l.error();
  const auto& [nl, il, pairs] = l.value();
  EXPECT_EQ(nl.size(), 6u);
  EXPECT_EQ(il.size(), 2u);
  // Results come newest first, so pairs[0] belongs to the second request. It named no group, and
  // with group1 unallocable it can only go to group0.
  EXPECT_EQ(pairs[0].second.asLog[0], "Selected group: group0");
}

// Checks the sort by policy and score where NaN makes two scores neither less nor equal: the later
// one then moves ahead, whichever side holds the NaN. Policy still comes first, so a preferred
// group with a NaN score stays ahead of a last-resort one with 0.5.
TEST(MultiGroupTest, ScoresThatCompareNeitherLessNorEqualPutTheSecondFirst) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const AllocPolicy pref = AllocPolicy::AllocPreferred, last = AllocPolicy::AllocLastResort;
  struct Case {
    std::vector<std::pair<AllocPolicy, double>> outcomes;  // named a, b, c in this order
    std::string sorted;
  } cases[] = {
      {{{pref, nan}, {pref, 1.0}}, "ba"},
      {{{pref, 1.0}, {pref, nan}}, "ba"},
      {{{pref, nan}, {pref, nan}}, "ba"},
      {{{pref, 1.0}, {pref, 1.0}}, "ab"},
      {{{pref, 2.0}, {pref, 1.0}}, "ba"},
      {{{last, 0.5}, {pref, 2.0}}, "ba"},
      {{{pref, nan}, {last, 0.5}}, "ab"},
      {{{pref, 3.0}, {pref, 1.0}, {pref, 2.0}}, "bca"},
      {{{pref, 1.0}, {pref, 1.0}, {pref, 0.5}}, "cab"},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<Group, AllocSolution>> in;
    for (const auto& [pol, score] : c.outcomes) {
      AllocSolution s;
      s.asSolution = AllocCandidate{};
      s.asSolution->candScore = score;
      // Letters follow the input order, so the joined names spell out the permutation: scores 1.0,
      // 1.0, 0.5 give "cab", where c has the least score and the tied a and b keep their order.
      in.emplace_back(afx::group(static_cast<int64_t>(in.size()), std::string(1, char('a' + in.size())), pol), s);
    }
    std::string got;
    for (const auto& o : sortMGResults([](double x, double y) { return x < y; }, in)) got += o.first.name;
    EXPECT_EQ(got, c.sorted) << c.outcomes.size() << " outcomes, first score " << c.outcomes[0].second;
  }

  // A node without memory makes every score NaN: the last group tried, which filtering puts
  // second, is chosen.
  afx::Cluster w = world({AllocPolicy::AllocPreferred, AllocPolicy::AllocPreferred}, 3);
  Node empty = setIdx(create("node5", 0.0, 0, 0, 1048576.0, 1048576, 16.0, 0, false, 12, 12, 1, false), 5);
  empty.pMem = nan;  // free memory over total memory, as loaded
  w.nodes = w.nodes.insert(5, empty);
  auto r = tryMGAlloc(afx::noCapacity(), w.groups, w.nodes, w.instances, newInst(DiskTemplate::DTRbd), 1);
  ASSERT_TRUE(r.isOk()) << r.error();
  EXPECT_TRUE(std::isnan(r.value().asSolution->candScore));
  // With equal real scores the higher index wins, as the first test shows; unordered scores swap
  // the pair, so group0 comes out instead.
  EXPECT_EQ(r.value().asLog[0], "Selected group: group0");
}

TEST(MultiGroupTest, AllocListCarriesPlacements) {
  afx::Cluster w = world({AllocPolicy::AllocPreferred}, 3);
  w.nodes = w.nodes.map([](const Node& n) {
    Node r = n;
    // Of the 40000 left free, one instance of 30000 leaves 10000, too little for a second.
    r.nMem = static_cast<int64_t>(n.tMem) - 40000;  // room for one instance each
    return r;
  });
  // The last request names its group: a group allocation without a place is still a success.
  std::vector<AllocRequest> reqs{{newInst(DiskTemplate::DTRbd, 30000), AllocDetails{1, std::nullopt}},
                                 {newInst(DiskTemplate::DTRbd, 30000), AllocDetails{1, std::string("group0")}},
                                 {newInst(DiskTemplate::DTRbd, 30000), AllocDetails{1, std::nullopt}},
                                 {newInst(DiskTemplate::DTRbd, 30000), AllocDetails{1, std::string("group0")}}};
  auto r = allocList(afx::noCapacity(), w.groups, w.nodes, w.instances, reqs, {});
  ASSERT_TRUE(r.isOk()) << r.error();
  const auto& [nl, il, pairs] = r.value();
  ASSERT_EQ(pairs.size(), 4u);
  // Three nodes take one each; the fourth finds no room and leaves the lists unchanged.
  EXPECT_FALSE(pairs[0].second.asSolution);
  std::set<int64_t> used;
  // Entries 1 to 3 are the first three requests in reverse. Three distinct primaries prove that
  // each request saw the memory taken by those before it.
  for (size_t k = 1; k < 4; ++k) used.insert(pairs[k].second.asSolution->candInstance.pNode);
  EXPECT_EQ(used.size(), 3u);
  EXPECT_EQ(il.size(), 3u);
  EXPECT_EQ(nl.at(0).pList.toVector().size() + nl.at(1).pList.toVector().size() + nl.at(2).pList.toVector().size(), 3u);

  // Starts from the lists the first run returned, so all three nodes are full. Without a named
  // group, finding no place is an error that ends the run, and the reasons count one memory
  // failure per node.
  auto full = allocList(afx::noCapacity(), w.groups, nl, il, {{newInst(DiskTemplate::DTRbd, 30000), AllocDetails{1, std::nullopt}}}, {});
  EXPECT_EQ(full.error(), "Group group0 (preferred): No valid allocation solutions, failure reasons: FailMem: 3");
  std::vector<AllocRequest> failing{{newInst(), AllocDetails{1, std::nullopt}},
                                    {newInst(), AllocDetails{1, std::string("nosuch")}}};
  // One unknown group name fails the whole list, although a plain request stands before it.
  EXPECT_EQ(allocList(afx::noCapacity(), w.groups, w.nodes, w.instances, failing, {}).error(),
            "Wrong number of elems found with name nosuch");
  auto none = allocList(afx::noCapacity(), w.groups, w.nodes, w.instances, {}, {});
  EXPECT_TRUE(std::get<2>(none.value()).empty());
}

// Gives a plain instance a mirror: the primary stays put, the template becomes DRBD, and the
// secondary is sought among the other nodes of the primary's group.
TEST(MultiGroupTest, SecondaryAllocation) {
  afx::Cluster w = world({AllocPolicy::AllocPreferred, AllocPolicy::AllocPreferred}, 3);
  std::vector<Node> ns = w.nodes.elems();
  auto [nl, il] = fx::place(ns, {afx::inst(0, DiskTemplate::DTPlain, 0, -1, 2048),
                                 afx::inst(1, DiskTemplate::DTDrbd8, 1, 2, 2048),
                                 afx::inst(2, DiskTemplate::DTPlain, 3, -1, 2048)});
  nl = nl.adjust([](Node n) {
    n.offline = true;
    return n;
  }, 2);
  EXPECT_EQ(tryAllocateSecondary(afx::noCapacity(), w.groups, nl, il, 1).error(), "Instance already has a secondary");
  auto r = tryAllocateSecondary(afx::noCapacity(), w.groups, nl, il, 0);
  ASSERT_TRUE(r.isOk()) << r.error();
  const AllocCandidate& c = *r.value().asSolution;
  EXPECT_EQ(c.candInstance.diskTemplate, DiskTemplate::DTDrbd8);
  EXPECT_EQ(c.candInstance.pNode, 0);
  EXPECT_TRUE(c.candInstance.sNode == 1 || c.candInstance.sNode == 2);
  // The instance is not counted twice on its primary.
  EXPECT_EQ(c.candNodeList.at(0).iMem, 2048);
  // Nodes 1 and 2 each end as an allocation or a failure, so the offline node 2 is tried and
  // counted rather than left out beforehand.
  EXPECT_EQ(r.value().asAllocs + static_cast<int64_t>(r.value().asFailures.size()), 2);
  // Other groups never offer a secondary, however free they are.
  auto own = tryAllocateSecondary(afx::noCapacity(), w.groups, nl.adjust([](Node n) {
    n.group = 1;
    return n;
  }, 1).adjust([](Node n) {
    n.group = 1;
    return n;
  }, 2), il, 0);
  // Moving nodes 1 and 2 to group 1 leaves the primary alone in its group. With no candidate to
  // try, the call succeeds with no solution and no failures.
  EXPECT_FALSE(own.value().asSolution);
  EXPECT_TRUE(own.value().asFailures.empty());
}
