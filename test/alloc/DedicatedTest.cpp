/*
 * Checks placement on nodes with exclusive storage, where a candidate is scored by how many copies
 * of the policy's minimal instances the nodes can no longer take, and then by the free disk left.
 * The first tests pin down the parts of that score: its order, the test instances drawn from a
 * policy and the copies a node has room for. The later ones run whole allocations on small
 * clusters of two-node groups, for one request or several. Two of them recompute the answer the
 * slow way, copy by copy or pair by pair, and require the same result.
 */
#include <gtest/gtest.h>

#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/Dedicated.hpp"

using namespace corvel::mirdex;
using corvel::AllocPolicy;
using corvel::DiskTemplate;

namespace {

ISpec spec(int64_t mem, int64_t cpu, int64_t dsk, int64_t spindles = 1) { return ISpec{mem, cpu, dsk, 1, 1, spindles}; }

// Each minimum gets its own min-max entry under one very wide maximum, so the minimums alone shape
// the test instances. The default entries are cleared first, as their minimums would add elements
// to the vectors the tests compare.
IPolicy policyWithMins(const std::vector<ISpec>& mins) {
  IPolicy p = defIPolicy;
  p.iPolicyMinMaxISpecs.clear();
  for (const auto& m : mins) p.iPolicyMinMaxISpecs.push_back(MinMaxISpecs{m, spec(1 << 20, 64, 1 << 24, 64)});
  p.iPolicyDiskTemplates = {DiskTemplate::DTPlain, DiskTemplate::DTDrbd8};
  return p;
}

// Two nodes per policy, with indices running on across the groups: group 0 holds nodes 0 and 1,
// group 1 holds nodes 2 and 3. The tests name nodes and groups by these numbers.
afx::Cluster world(const std::vector<AllocPolicy>& policies, const IPolicy& pol) {
  std::vector<std::pair<int64_t, Group>> gs;
  std::vector<std::pair<int64_t, Node>> ns;
  for (size_t g = 0; g < policies.size(); ++g) {
    gs.emplace_back(g, afx::group(static_cast<int64_t>(g), "group" + corvel::show(g), policies[g]));
    for (int k = 0; k < 2; ++k) {
      Node n = setPolicy(pol, fx::node(static_cast<int64_t>(ns.size())));
      n.group = static_cast<int64_t>(g);
      n.exclStorage = true;
      ns.emplace_back(n.idx, n);
    }
  }
  return {Container<Group>::fromList(gs), Container<Node>::fromList(ns), Container<Instance>()};
}

}  // namespace

// The lost counts compare element by element before the free disk is looked at, so {0, 5} with 9
// free beats {1} with 0 free. A vector that is a prefix of another is the smaller, and equal
// metrics are not less than each other, which the tie rules of the searches rely on.
TEST(DedicatedTest, MetricOrderAndText) {
  auto m = [](std::vector<int64_t> v, int64_t d) { return DedicatedMetric{std::move(v), d}; };
  EXPECT_TRUE(m({1}, 9) < m({1, 0}, 0));
  EXPECT_TRUE(m({0, 5}, 9) < m({1}, 0));
  EXPECT_TRUE(m({1, 2}, 5) < m({1, 2}, 6));
  EXPECT_FALSE(m({1, 2}, 6) < m({1, 2}, 6));
  EXPECT_EQ(showDedicatedMetric(m({2, 0, 1}, 40960)), "([2,0,1],40960)");
  EXPECT_EQ(showDedicatedMetric(m({-1}, 0)), "([-1],0)");
}

TEST(DedicatedTest, TestInstancesAndVectors) {
  IPolicy pol = policyWithMins({spec(1024, 1, 1024), spec(2048, 1, 4096), spec(512, 1, 4096), spec(0, 0, 0, 0)});
  auto tests = testInstances(pol);
  // By decreasing disk, equal disks in policy order; the minimum that uses nothing is left out.
  ASSERT_EQ(tests.size(), 3u);
  // The memory sizes tell the instances apart: 2048 and 512 both have 4096 of disk and keep their
  // policy order, while 1024 has the least disk and moves from first to last.
  EXPECT_EQ(tests[0].mem, 2048);
  EXPECT_EQ(tests[1].mem, 512);
  EXPECT_EQ(tests[2].mem, 1024);
  EXPECT_EQ(tests[0].name, "minimalspecinstance");
  EXPECT_EQ(tests[0].diskTemplate, DiskTemplate::DTPlain);
  EXPECT_FALSE(tests[0].movable);

  Node n = fx::node(0);
  n.nMem = static_cast<int64_t>(n.tMem) - 4096;  // room for 4096 MiB
  // The copy that would use up the last of the memory is refused, so each count is one below the
  // plain quotient: 4096/2048 gives 1, 4096/512 gives 7 and 4096/1024 gives 3.
  EXPECT_EQ(allocationVector(tests, n), (std::vector<int64_t>{1, 7, 3}));
  // A node that refuses the first copy counts 0; no test instances give an empty vector.
  n.nMem = static_cast<int64_t>(n.tMem);
  EXPECT_EQ(allocationVector(tests, n), (std::vector<int64_t>{0, 0, 0}));
  EXPECT_TRUE(allocationVector({}, n).empty());
  // A test instance that takes nothing is cut off at the cap instead of counting forever.
  Instance nothing = minimallyCompliantInstance(spec(0, 0, 0, 0));
  EXPECT_EQ(allocationVector({nothing}, fx::node(1)), (std::vector<int64_t>{maxAllocationCount}));
}

TEST(DedicatedTest, LostAllocations) {
  IPolicy pol = policyWithMins({spec(1024, 1, 1024)});
  auto tests = testInstances(pol);
  Node n = fx::node(0);
  n.nMem = static_cast<int64_t>(n.tMem) - 4096;
  Instance big = afx::inst(-1, DiskTemplate::DTPlain, -1, -1, 2048, 2048);
  auto r = lostAllocationsMetric(defaultOptions, tests, big, n);
  ASSERT_TRUE(r.isOk());
  // With 4096 MiB free the node has room for 3 copies of 1024; once the 2048 MiB instance is on
  // it, for only 1. The loss is 3 - 1 = 2, and the free disk is what remains after the placement.
  EXPECT_EQ(r.value().first.lost, (std::vector<int64_t>{2}));
  EXPECT_EQ(r.value().first.freeDisk, n.fDsk - 2048);
  // An instance that does not fit has no metric: the reason the node refuses it is passed on.
  Instance huge = afx::inst(-1, DiskTemplate::DTPlain, -1, -1, 8192, 2048);
  EXPECT_EQ(lostAllocationsMetric(defaultOptions, tests, huge, n).error(), FailMode::FailMem);
}

TEST(DedicatedTest, IsDedicated) {
  IPolicy pol = policyWithMins({spec(1024, 1, 1024)});
  afx::Cluster w = world({AllocPolicy::AllocPreferred, AllocPolicy::AllocUnallocable}, pol);
  EXPECT_TRUE(isDedicated(w.groups, w.nodes, std::nullopt));
  // Node 2 is also set offline, to show that this does not excuse it: naming group1 still finds a
  // node without exclusive storage. With no name given, the unallocable group is left out and the
  // answer stays true.
  auto shared = w.nodes.adjust([](Node n) {
    n.exclStorage = false;
    n.offline = true;
    return n;
  }, 2);  // group 1, unallocable
  EXPECT_TRUE(isDedicated(w.groups, shared, std::nullopt));
  EXPECT_FALSE(isDedicated(w.groups, shared, std::string("group1")));
  EXPECT_TRUE(isDedicated(w.groups, shared, std::string("group0")));
  // An unknown name selects no nodes, and with no node to object the answer is true, as for an
  // empty cluster.
  EXPECT_TRUE(isDedicated(w.groups, shared, std::string("nosuch")));
  EXPECT_TRUE(isDedicated(w.groups, Container<Node>(), std::nullopt));
}

TEST(DedicatedTest, ChoosesFewestLostAllocationsThenLeastDisk) {
  IPolicy pol = policyWithMins({spec(1024, 1, 1024)});
  afx::Cluster w = world({AllocPolicy::AllocLastResort, AllocPolicy::AllocPreferred}, pol);
  // Node 1 is nearly full: placing there costs no more future copies than elsewhere? No: it has
  // room for fewer copies, and the instance takes the same share everywhere. Equal metrics go to
  // the later node; the preferred group wins whatever its metric.
  Instance i = afx::inst(-1, DiskTemplate::DTPlain, -1, -1, 1024, 1024);
  // All four nodes start alike, so within group 1 nodes 2 and 3 tie and the later one, 3, is
  // taken.
  auto r = dedicatedAllocate(defaultOptions, w.groups, w.nodes, w.instances, i, AllocDetails{1, std::nullopt},
                             std::nullopt);
  ASSERT_TRUE(r.isOk()) << r.error();
  ASSERT_TRUE(r.value().best);
  EXPECT_EQ(r.value().best->candInstance.pNode, 3);
  EXPECT_EQ(r.value().lines[0], "Selected group: group1");
  // Candidates carry the whole cluster.
  EXPECT_EQ(r.value().best->candNodeList.size(), 4u);
  EXPECT_EQ(r.value().lines.size(), 3u);
  // One future copy is lost, and 1047552 is the node's free disk less the 1024 of the instance.
  // Both nodes of the group accepted it, hence two successes.
  EXPECT_EQ(r.value().lines[2], "Group group1 (preferred): score: ([1],1047552), successes 2, failures 0 () for node(s) node3");

  // A named group is used whatever its policy; a restriction in the options wins.
  AlgorithmOptions only0 = defaultOptions;
  only0.algRestrictToNodes = std::vector<std::string>{"node0"};
  auto named = dedicatedAllocate(only0, w.groups, w.nodes, w.instances, i, AllocDetails{1, std::string("group0")},
                                 std::vector<std::string>{"node1"});
  // The argument names node1, and an unrestricted tie would go to node1 as well, so index 0 can
  // only come from the restriction in the options.
  EXPECT_EQ(named.value().best->candInstance.pNode, 0);
  // When every group fails, the error joins the groups' messages in order. The text is compared
  // exactly, double space included.
  EXPECT_EQ(dedicatedAllocate(defaultOptions, w.groups, w.nodes, w.instances, i, AllocDetails{3, std::nullopt},
                              std::nullopt)
                .error(),
            "Group group0: error Unsupported number of nodes, only one or two  supported, "
            "Group group1: error Unsupported number of nodes, only one or two  supported");
  // Unlike in isDedicated, a group name that matches nothing is an error here.
  EXPECT_EQ(dedicatedAllocate(defaultOptions, w.groups, w.nodes, w.instances, i, AllocDetails{1, std::string("x")},
                              std::nullopt)
                .error(),
            "Wrong number of elems found with name x");
}

// The same unplaced instance is requested three times, twice in a named group and once in
// whichever group is chosen. The cluster starts without instances, so three in the result show
// that the entries did not overwrite each other.
TEST(DedicatedTest, MultiAllocationSeesEarlierEntriesAcrossGroups) {
  IPolicy pol = policyWithMins({spec(1024, 1, 1024)});
  afx::Cluster w = world({AllocPolicy::AllocPreferred, AllocPolicy::AllocPreferred}, pol);
  Instance i = afx::inst(-1, DiskTemplate::DTDrbd8, -1, -1, 1024, 1024);
  std::vector<std::pair<Instance, AllocDetails>> entries{{i, AllocDetails{2, std::string("group0")}},
                                                         {i, AllocDetails{2, std::string("group1")}},
                                                         {i, AllocDetails{2, std::nullopt}}};
  auto r = dedicatedMultiAllocate(defaultOptions, w.groups, w.nodes, w.instances, entries);
  ASSERT_TRUE(r.isOk()) << r.error();
  ASSERT_EQ(r.value().done.size(), 3u);
  for (const auto& d : r.value().done) ASSERT_TRUE(d.second.asSolution);
  EXPECT_EQ(w.nodes.at(r.value().done[1].second.asSolution->candInstance.pNode).group, 1);
  EXPECT_EQ(r.value().instances.size(), 3u);
  // Primaries are counted over the final nodes of both groups. A later entry that started from the
  // original nodes would drop the earlier placements, and the sum would fall below 3.
  int64_t placedEverywhere = 0;
  r.value().nodes.forEach([&](int64_t, const Node& n) { placedEverywhere += static_cast<int64_t>(n.pList.size()); });
  EXPECT_EQ(placedEverywhere, 3);
}

namespace {

// Copies of t placed one after another until the node refuses one, up to the cap.
int64_t plainCount(const Instance& t, Node n) {
  int64_t count = 0;
  while (count < maxAllocationCount) {
    auto r = addPriEx(false, n, t);
    if (r.isBad()) break;
    n = std::move(r).value();
    ++count;
  }
  return count;
}

}  // namespace

TEST(DedicatedTest, CountsAgreeWithPlacingCopyAfterCopy) {
  const IPolicy pol = policyWithMins({spec(1024, 1, 1024)});
  auto exclusive = [&](Node n) {
    n = setPolicy(pol, n);
    n.exclStorage = true;
    return n;
  };
  const Node plain = setPolicy(pol, fx::node(0));
  const Node excl = exclusive(fx::node(1));
  Node full = excl;
  // No memory is free, so even an instance that asks for none is refused.
  full.nMem = static_cast<int64_t>(full.tMem);
  Node n1Refuses = excl;  // taking no memory still leaves the node short of its N+1 reserve
  n1Refuses.rMem = 1 << 20;
  Node n1Broken = n1Refuses;  // ... which a node that already breaks N+1 does not check
  n1Broken.failN1 = true;
  Instance spindleOnly = minimallyCompliantInstance(spec(0, 0, 0, 1));
  Instance diskSpindles = spindleOnly;  // exclusive storage counts the spindles of the disks
  diskSpindles.setDisks({Disk{0, 1}});
  struct Case {
    const char* what;
    Instance t;
    Node node;
    // Whether placing goes on up to the cap. It is checked against the plain count as well, so
    // that a change to the fixtures cannot quietly turn an unbounded case into an ordinary one.
    bool unbounded;
  } cases[] = {
      {"ordinary minimum", minimallyCompliantInstance(spec(1024, 1, 1024)), excl, false},
      {"spindles on a shared-storage node", spindleOnly, plain, false},
      {"spindles on an exclusive-storage node", spindleOnly, excl, true},
      {"no memory left", spindleOnly, full, false},
      {"N+1 reserve refuses the first copy", spindleOnly, n1Refuses, false},
      {"N+1 already broken", spindleOnly, n1Broken, true},
      {"disk spindles on an exclusive-storage node", diskSpindles, excl, false},
      {"CPUs only", minimallyCompliantInstance(spec(0, 1, 0, 0)), excl, false},
  };
  for (const auto& c : cases) {
    const int64_t expected = plainCount(c.t, c.node);
    EXPECT_EQ(expected == maxAllocationCount, c.unbounded) << c.what;
    EXPECT_EQ(allocationVector({c.t}, c.node), std::vector<int64_t>{expected}) << c.what;
  }
}

TEST(DedicatedTest, PairSearchScoresEachPairAsOnItsOwn) {
  // Two policies in one group: a node's counts depend on the primary's test instances too.
  const IPolicy one = policyWithMins({spec(1024, 1, 1024)});
  const IPolicy two = policyWithMins({spec(512, 1, 4096), spec(4096, 2, 1024)});
  std::vector<std::pair<int64_t, Node>> ns;
  // Nodes 1 and 3 share a policy and have equal free memory, so pairs that differ only in which of
  // the two they use tie, and the tie rule is tested along with the scores.
  const int64_t freeMem[] = {6144, 30000, 12288, 30000};
  for (int64_t k = 0; k < 4; ++k) {
    Node n = setPolicy(k % 2 ? two : one, fx::node(k));
    n.exclStorage = true;
    n.nMem = static_cast<int64_t>(n.tMem) - freeMem[k];
    ns.emplace_back(k, n);
  }
  const auto nodes = Container<Node>::fromList(ns);
  const auto groups = Container<Group>::fromList({{0, afx::group(0, "group0")}});
  Instance i = afx::inst(-1, DiskTemplate::DTDrbd8, -1, -1, 4096, 4096);
  i.vcpus = 2;  // within both policies
  // Every two nodes on their own, then the whole group: each search shares the counts of its nodes.
  std::vector<std::vector<int64_t>> searches;
  for (int64_t a = 0; a < 4; ++a)
    for (int64_t b = a + 1; b < 4; ++b) searches.push_back({a, b});
  searches.push_back({0, 1, 2, 3});
  for (const auto& only : searches) {
    AlgorithmOptions opts = defaultOptions;
    // The list has to exist before names are added to it. It then limits the search to the nodes
    // that the loops below go through.
    opts.algRestrictToNodes = std::vector<std::string>{};
    for (int64_t k : only) opts.algRestrictToNodes->push_back(nodes.at(k).name);
    auto found = dedicated::findAllocation(opts, groups, nodes, 0, i, 2);
    ASSERT_TRUE(found.isOk()) << found.error();
    const DedicatedSolution& sol = found.value().first;
    std::optional<DedicatedCandidate> best;
    int64_t accepted = 0;
    for (int64_t p : only)
      for (int64_t s : only) {
        // Both orders of two nodes are tried, since the score depends on which of them is the
        // primary.
        if (p == s) continue;
        auto c = dedicated::allocateOnPair(opts, nodes, i, p, s);
        if (c.isBad()) continue;
        ++accepted;
        // A candidate replaces the best unless the best is strictly smaller, so the last of equal
        // pairs stays. The loops run by primary and then by secondary, and that order decides
        // which pair is the later one.
        if (!best || !(best->candScore < c.value().candScore)) best = c.value();
      }
    const std::string what = corvel::show(only);
    ASSERT_TRUE(best && sol.asSolution) << what;
    EXPECT_EQ(sol.asAllocs, accepted) << what;
    EXPECT_EQ(showDedicatedMetric(sol.asSolution->candScore), showDedicatedMetric(best->candScore)) << what;
    EXPECT_EQ(sol.asSolution->candInstance.pNode, best->candInstance.pNode) << what;
    EXPECT_EQ(sol.asSolution->candInstance.sNode, best->candInstance.sNode) << what;
  }
}

// Node 2 is moved out of group 1, and nodes 0 and 1 each lose 4096 of free disk. Naming group0 in
// the request keeps node 3, alone in group 1, out of the choice.
TEST(DedicatedTest, PairsByLostAllocationsThenFreeDiskThenTheLaterPair) {
  IPolicy pol = policyWithMins({spec(1024, 1, 1024)});
  afx::Cluster w = world({AllocPolicy::AllocPreferred, AllocPolicy::AllocPreferred}, pol);
  // Nodes 0, 1 and 2 in group 0, node 2 with more free disk: only the pairs of nodes 0 and 1 have
  // the least free disk, and of those two equal pairs the later, (1, 0), wins.
  w.nodes = w.nodes.adjust([](Node n) {
    n.group = 0;
    return n;
  }, 2);
  for (int64_t k : {0, 1})
    w.nodes = w.nodes.adjust([](Node n) {
      n.fDsk -= 4096;
      return n;
    }, k);
  Instance i = afx::inst(-1, DiskTemplate::DTDrbd8, -1, -1, 1024, 1024);
  auto r = dedicatedAllocate(defaultOptions, w.groups, w.nodes, w.instances, i, AllocDetails{2, std::string("group0")},
                             std::nullopt);
  ASSERT_TRUE(r.isOk()) << r.error();
  ASSERT_TRUE(r.value().best);
  EXPECT_EQ(r.value().best->candInstance.pNode, 1);
  EXPECT_EQ(r.value().best->candInstance.sNode, 0);
}
