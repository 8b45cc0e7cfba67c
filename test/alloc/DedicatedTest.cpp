#include <gtest/gtest.h>

#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/Dedicated.hpp"

using namespace corvel::mirdex;
using corvel::AllocPolicy;
using corvel::DiskTemplate;

namespace {

ISpec spec(int64_t mem, int64_t cpu, int64_t dsk, int64_t spindles = 1) { return ISpec{mem, cpu, dsk, 1, 1, spindles}; }

IPolicy policyWithMins(const std::vector<ISpec>& mins) {
  IPolicy p = defIPolicy;
  p.iPolicyMinMaxISpecs.clear();
  for (const auto& m : mins) p.iPolicyMinMaxISpecs.push_back(MinMaxISpecs{m, spec(1 << 20, 64, 1 << 24, 64)});
  p.iPolicyDiskTemplates = {DiskTemplate::DTPlain, DiskTemplate::DTDrbd8};
  return p;
}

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
  EXPECT_EQ(tests[0].mem, 2048);
  EXPECT_EQ(tests[1].mem, 512);
  EXPECT_EQ(tests[2].mem, 1024);
  EXPECT_EQ(tests[0].name, "minimalspecinstance");
  EXPECT_EQ(tests[0].diskTemplate, DiskTemplate::DTPlain);
  EXPECT_FALSE(tests[0].movable);

  Node n = fx::node(0);
  n.nMem = static_cast<int64_t>(n.tMem) - 4096;  // room for 4096 MiB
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
  EXPECT_EQ(r.value().first.lost, (std::vector<int64_t>{2}));
  EXPECT_EQ(r.value().first.freeDisk, n.fDsk - 2048);
  Instance huge = afx::inst(-1, DiskTemplate::DTPlain, -1, -1, 8192, 2048);
  EXPECT_EQ(lostAllocationsMetric(defaultOptions, tests, huge, n).error(), FailMode::FailMem);
}

TEST(DedicatedTest, IsDedicated) {
  IPolicy pol = policyWithMins({spec(1024, 1, 1024)});
  afx::Cluster w = world({AllocPolicy::AllocPreferred, AllocPolicy::AllocUnallocable}, pol);
  EXPECT_TRUE(isDedicated(w.groups, w.nodes, std::nullopt));
  auto shared = w.nodes.adjust([](Node n) {
    n.exclStorage = false;
    n.offline = true;
    return n;
  }, 2);  // group 1, unallocable
  EXPECT_TRUE(isDedicated(w.groups, shared, std::nullopt));
  EXPECT_FALSE(isDedicated(w.groups, shared, std::string("group1")));
  EXPECT_TRUE(isDedicated(w.groups, shared, std::string("group0")));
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
  auto r = dedicatedAllocate(defaultOptions, w.groups, w.nodes, w.instances, i, AllocDetails{1, std::nullopt},
                             std::nullopt);
  ASSERT_TRUE(r.isOk()) << r.error();
  ASSERT_TRUE(r.value().best);
  EXPECT_EQ(r.value().best->candInstance.pNode, 3);
  EXPECT_EQ(r.value().lines[0], "Selected group: group1");
  // Candidates carry the whole cluster.
  EXPECT_EQ(r.value().best->candNodeList.size(), 4u);
  EXPECT_EQ(r.value().lines.size(), 3u);
  EXPECT_EQ(r.value().lines[2], "Group group1 (preferred): score: ([1],1047552), successes 2, failures 0 () for node(s) node3");

  // A named group is used whatever its policy; a restriction in the options wins.
  AlgorithmOptions only0 = defaultOptions;
  only0.algRestrictToNodes = std::vector<std::string>{"node0"};
  auto named = dedicatedAllocate(only0, w.groups, w.nodes, w.instances, i, AllocDetails{1, std::string("group0")},
                                 std::vector<std::string>{"node1"});
  EXPECT_EQ(named.value().best->candInstance.pNode, 0);
  EXPECT_EQ(dedicatedAllocate(defaultOptions, w.groups, w.nodes, w.instances, i, AllocDetails{3, std::nullopt},
                              std::nullopt)
                .error(),
            "Group group0: error Unsupported number of nodes, only one or two  supported, "
            "Group group1: error Unsupported number of nodes, only one or two  supported");
  EXPECT_EQ(dedicatedAllocate(defaultOptions, w.groups, w.nodes, w.instances, i, AllocDetails{1, std::string("x")},
                              std::nullopt)
                .error(),
            "Wrong number of elems found with name x");
}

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
  int64_t placedEverywhere = 0;
  r.value().nodes.forEach([&](int64_t, const Node& n) { placedEverywhere += static_cast<int64_t>(n.pList.size()); });
  EXPECT_EQ(placedEverywhere, 3);
}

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
