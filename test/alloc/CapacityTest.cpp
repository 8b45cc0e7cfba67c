#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "AllocFixtures.hpp"
#include "PlainCapacity.hpp"
#include "Corvel/Mirdex/Cluster/Capacity.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Cluster/N1/Internal.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace {

// Nodes with the given unallocated memory each.
Container<Node> nodesWithFree(const std::vector<int64_t>& free) {
  std::vector<std::pair<int64_t, Node>> v;
  for (size_t i = 0; i < free.size(); ++i) {
    Node n = fx::node(static_cast<int64_t>(i));
    n.nMem = static_cast<int64_t>(n.tMem) - free[i];
    v.emplace_back(n.idx, n);
  }
  return Container<Node>::fromList(v);
}

Instance tmpl(int64_t mem, DiskTemplate dt = DiskTemplate::DTRbd, int64_t dsk = 1024) {
  return afx::inst(-1, dt, -1, -1, mem, dsk);
}

}  // namespace

TEST(CapacityTest, BatchSize) {
  EXPECT_EQ(allocBatchSize(true, nodesWithFree({8192, 8192, 8192, 8192}), tmpl(512)), 60);
  EXPECT_EQ(allocBatchSize(true, nodesWithFree({1024, 1024, 1024, 1024}), tmpl(1024)), 20);
  EXPECT_EQ(allocBatchSize(false, nodesWithFree({8192, 8192, 8192, 8192}), tmpl(512)), 10);
  // A template without memory has no size in memory units: the fixed size, no division.
  EXPECT_EQ(allocBatchSize(true, nodesWithFree({8192}), tmpl(0)), 10);
}

// The batch size of a cluster asked before, of one a few nodes changed since, of one laid out
// otherwise, in the order a capacity run asks: each as summed afresh.
TEST(CapacityTest, BatchSizeFollowsTheClusterAskedBefore) {
  const Container<Node> four = nodesWithFree({8192, 8192, 8192, 8192});
  auto freed = [](Container<Node> c, int64_t k, int64_t free) {
    Node n = c.at(k);
    n.nMem = static_cast<int64_t>(n.tMem) - free;
    return c.insert(k, n);
  };
  const Container<Node> oneLess = freed(four, 1, 1024);
  const Container<Node> twoLess = freed(oneLess, 3, 2048);
  const Container<Node> five = nodesWithFree({8192, 8192, 8192, 8192, 4096});
  const std::pair<const Container<Node>*, int64_t> asked[] = {
      {&four, 60}, {&four, 60}, {&oneLess, 46}, {&twoLess, 34}, {&four, 60},
      {&five, 67}, {&twoLess, 34}, {&oneLess, 46},
  };
  for (const auto& [nodes, size] : asked) EXPECT_EQ(allocBatchSize(true, *nodes, tmpl(512)), size);
}

TEST(CapacityTest, OneByOneNamesIndicesAndLimits) {
  auto nodes = nodesWithFree({10000, 10000});
  std::vector<std::pair<int64_t, Instance>> iv{{0, afx::inst(0, DiskTemplate::DTRbd, 0, -1, 100)}};
  auto insts = Container<Instance>::fromList(iv);
  const auto targets = AllocTargets::single({0, 1});
  // Room for 2 copies of 4000 per node: 4 copies in all, indexed after the one instance.
  auto r = iterateAlloc(afx::noCapacity(), nodes, insts, std::nullopt, tmpl(4000), targets, {}, {}).value();
  ASSERT_EQ(r.placed.size(), 4u);
  EXPECT_EQ(r.placed.back().name, "new-0");
  EXPECT_EQ(r.placed.front().name, "new-3");
  EXPECT_EQ(r.placed.front().alias(), "new-3");
  EXPECT_EQ(r.instances.at(4).name, "new-3");
  EXPECT_EQ(r.instances.size(), 5u);
  EXPECT_EQ(r.totals.size(), 4u);
  EXPECT_EQ(r.failures[0], std::make_pair(FailMode::FailMem, int64_t{2}));

  struct Case {
    std::optional<int64_t> limit;
    size_t placed;
  } cases[] = {{3, 3}, {0, 0}, {-1, 4}, {10, 4}};
  for (const auto& c : cases) {
    auto x = iterateAlloc(afx::noCapacity(), nodes, insts, c.limit, tmpl(4000), targets, {}, {}).value();
    EXPECT_EQ(x.placed.size(), c.placed) << (c.limit ? *c.limit : -99);
  }
  // A limit of 0 still makes one attempt, and reports its (successful) counts.
  auto zero = iterateAlloc(afx::noCapacity(), nodes, insts, 0, tmpl(4000), targets, {}, {}).value();
  for (const auto& [m, n] : zero.failures) EXPECT_EQ(n, 0) << corvel::show(m);

  EXPECT_EQ(iterateAlloc(afx::noCapacity(), nodes, insts, std::nullopt, tmpl(4000), AllocTargets::single({}), {}, {}).error(),
            "No online nodes");
  EXPECT_EQ(tieredAlloc(afx::noCapacity(), nodes, insts, std::nullopt, tmpl(4000), AllocTargets::pairs({}), {}, {}).error(),
            "Not enough online nodes");
}

TEST(CapacityTest, CapacityModeMatchesStepByStepOnARedundantCluster) {
  // Four nodes in one group: copies of a shared-storage template until N+1 would break.
  auto nodes = nodesWithFree({20000, 20000, 20000, 20000});
  const auto targets = AllocTargets::single({0, 1, 2, 3});
  auto batched = iterateAlloc(defaultOptions, nodes, Container<Instance>(), std::nullopt, tmpl(3000), targets, {}, {});
  auto stepwise = allocOneByOne(defaultOptions, nodes, Container<Instance>(), std::nullopt, tmpl(3000), targets, {}, {});
  ASSERT_TRUE(batched.isOk());
  ASSERT_TRUE(stepwise.isOk());
  EXPECT_GT(batched.value().placed.size(), 0u);
  EXPECT_EQ(batched.value().placed.size(), stepwise.value().placed.size());
}

TEST(CapacityTest, TieredLimitCountsThisCallsCopiesOnly) {
  // One node: three full copies fit, then one shrunk copy. With 4 earlier copies and a limit of 5,
  // counting the earlier ones would stop after the three full copies.
  auto nodes = nodesWithFree({64512});
  const auto targets = AllocTargets::single({0});
  std::vector<Instance> earlier(4, tmpl(1));
  std::vector<CStats> totals(4);
  auto r = tieredAlloc(afx::noCapacity(), nodes, Container<Instance>(), 5, tmpl(20000), targets, earlier, totals).value();
  ASSERT_EQ(r.placed.size(), 8u);
  EXPECT_EQ(r.placed[4].mem, 1);  // the earlier copies stay at the end
  EXPECT_EQ(r.placed[3].mem, 20000);
  EXPECT_EQ(r.placed[1].mem, 20000);
  EXPECT_EQ(r.placed[0].mem, 20000 - 243 * 64);
  EXPECT_EQ(r.placed[0].name, "new-7");
  EXPECT_EQ(r.totals.size(), 8u);
}

TEST(CapacityTest, TieredShrinksTheLaterDeclaredOfEqualModes) {
  // Node 0 lacks memory, node 1 lacks disk for a local instance: FailMem and FailDisk tie, and the
  // disk is shrunk.
  auto nodes = nodesWithFree({5000, 64512});
  nodes = nodes.adjust([](Node n) {
    n.fDsk = 100000;
    return n;
  }, 1);
  const auto targets = AllocTargets::single({0, 1});
  auto r = tieredAlloc(afx::noCapacity(), nodes, Container<Instance>(), 1, tmpl(10000, DiskTemplate::DTPlain, 100000),
                       targets, {}, {})
               .value();
  ASSERT_EQ(r.placed.size(), 1u);
  EXPECT_EQ(r.placed[0].mem, 10000);
  EXPECT_EQ(r.placed[0].dsk, 100000 - 256);
  EXPECT_EQ(r.placed[0].pNode, 1);
}

TEST(CapacityTest, FindShrunkFit) {
  auto nodes = nodesWithFree({5000});
  const auto targets = AllocTargets::single({0});
  auto fit = findShrunkFit(afx::noCapacity(), nodes, Container<Instance>(), targets, tmpl(5100), FailMode::FailMem);
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->mem, 5100 - 128);
  // Shrinking the disk does not address a lack of memory.
  EXPECT_FALSE(findShrunkFit(afx::noCapacity(), nodes, Container<Instance>(), targets, tmpl(5100), FailMode::FailDisk));
  // A template that cannot be shrunk at all gives no candidate.
  EXPECT_FALSE(findShrunkFit(afx::noCapacity(), nodes, Container<Instance>(), targets, tmpl(10), FailMode::FailMem));
}

// Whole tiered and standard runs with the N+1 test, where batches are rejected and redone and
// tiers follow each other on one cluster, equal the plain recursion: the step-by-step placers
// kept from batch to batch and tier to tier, and the failure summaries computed on demand, change
// nothing.
namespace {

// A tiered run of one template on a random cluster.
struct TieredCase {
  uint64_t seed;
  int64_t count;  // nodes per target: 1 or 2
  DiskTemplate dt;
  int64_t mem, dsk;
};

}  // namespace

TEST(CapacityTest, RunsEqualThePlainRecursion) {
  // Seed 0: empty alike nodes, where batches are dropped and redone with ties everywhere.
  const TieredCase cases[] = {
      {3, 1, DiskTemplate::DTPlain, 6000, 40960},
      {4, 1, DiskTemplate::DTRbd, 9000, 20480},
      {5, 2, DiskTemplate::DTDrbd8, 6000, 40960},
      {6, 2, DiskTemplate::DTDrbd8, 3000, 300000},
      {7, 1, DiskTemplate::DTPlain, 3500, 10240},
      {0, 1, DiskTemplate::DTPlain, 5000, 40960},
      {0, 2, DiskTemplate::DTDrbd8, 5000, 40960},
  };
  afx::Cluster alike;
  alike.groups = Container<Group>::fromList({{0, afx::group(0, "default")}});
  std::vector<std::pair<int64_t, Node>> ns;
  for (const Node& n : afx::nodes(6)) ns.emplace_back(n.idx, n);
  alike.nodes = Container<Node>::fromList(ns);
  int64_t tiersSeen = 0;
  for (const TieredCase& c : cases) {
    const auto cl = c.seed == 0 ? alike : afx::random(c.seed, 6, 1, 2);
    const auto targets = genAllocNodes(defaultOptions, cl.groups, cl.nodes, c.count, true).value();
    const Instance t = afx::inst(-1, c.dt, -1, -1, c.mem, c.dsk);
    const afx::PlainRun start{{}, cl.nodes, cl.instances, {}};
    for (std::optional<int64_t> limit : {std::optional<int64_t>(), std::optional<int64_t>(25)}) {
      const std::string where = "seed " + corvel::show(c.seed) + (limit ? " limited" : "");
      const afx::PlainRun want = afx::plainTiered(defaultOptions, start, limit, t, targets);
      const auto got = tieredAlloc(defaultOptions, cl.nodes, cl.instances, limit, t, targets, {}, {}).value();
      // A run gives back the failover outcomes it kept of its clusters.
      EXPECT_EQ(n1::failoverMemo().size(), size_t{0}) << where;
      EXPECT_EQ(got.placed, want.placed) << where;
      EXPECT_EQ(got.nodes, want.nodes) << where;
      EXPECT_EQ(got.failures, want.failures) << where;
      std::set<int64_t> mems;
      for (const Instance& i : got.placed) mems.insert(i.mem);
      if (mems.size() > 1) ++tiersSeen;
      const afx::PlainRun wantStd = afx::plainIterate(true, defaultOptions, start, limit, t, targets);
      const auto gotStd = iterateAlloc(defaultOptions, cl.nodes, cl.instances, limit, t, targets, {}, {}).value();
      EXPECT_EQ(n1::failoverMemo().size(), size_t{0}) << where;
      EXPECT_EQ(gotStd.placed, wantStd.placed) << where;
      EXPECT_EQ(gotStd.failures, wantStd.failures) << where;
    }
  }
  EXPECT_GT(tiersSeen, 0);
}

// Tiered runs through long stretches of tiers that place nothing, where every placement fails on
// disk or on memory and the tiers after it fail alike, ending where no shrink is left and second
// chances walk back through those tiers: the tiers jumped over count as the tiers run one by one.
TEST(CapacityTest, TiersJumpedOverEqualThePlainRecursion) {
  struct Case {
    int64_t count;  // nodes per target: 1 or 2
    DiskTemplate dt;
    int64_t mem, dsk;
    std::vector<int64_t> freeMem, freeDsk;
    int64_t minDsk = 0;  // the policy's least disk; below it, every tier fails on disk
  };
  const Case cases[] = {
      {1, DiskTemplate::DTPlain, 9000, 300000, {64512, 64512, 30000, 20000}, {200000, 120000, 60000, 9000}},
      {1, DiskTemplate::DTPlain, 40000, 2048, {30000, 20000, 9000, 5000}, {60000, 60000, 60000, 60000}},
      {2, DiskTemplate::DTDrbd8, 9000, 300000, {64512, 64512, 30000, 20000, 20000}, {200000, 120000, 60000, 9000, 40000}},
      {2, DiskTemplate::DTDrbd8, 40000, 4096, {30000, 20000, 9000, 5000, 64512}, {20000, 60000, 9000, 60000, 3000}},
      // Jumped down to the least disk, whose tier's second chance along memory is the first to fit.
      {1, DiskTemplate::DTPlain, 9000, 50000, {64512, 64512, 5000}, {200, 200, 100000}, 2048},
      {2, DiskTemplate::DTDrbd8, 9000, 50000, {64512, 64512, 5000, 5000}, {200, 200, 100000, 100000}, 2048},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    std::vector<std::pair<int64_t, Node>> ns;
    for (size_t i = 0; i < c.freeMem.size(); ++i) {
      Node n = fx::node(static_cast<int64_t>(i));
      n.nMem = static_cast<int64_t>(n.tMem) - c.freeMem[i];
      n.fDsk = c.freeDsk[i];
      if (c.minDsk > 0) {
        IPolicy pol = *n.iPolicy;
        pol.iPolicyMinMaxISpecs.at(0).minMaxISpecsMinSpec.iSpecDiskSize = c.minDsk;
        n = setPolicy(pol, n);
      }
      ns.emplace_back(n.idx, n);
    }
    const auto nodes = Container<Node>::fromList(ns);
    const auto groups = Container<Group>::fromList({{0, afx::group(0, "default")}});
    const auto targets = genAllocNodes(defaultOptions, groups, nodes, c.count, true).value();
    const Instance t = afx::inst(-1, c.dt, -1, -1, c.mem, c.dsk);
    const afx::PlainRun start{{}, nodes, Container<Instance>(), {}};
    for (const AlgorithmOptions& opts : {defaultOptions, afx::noCapacity()})
      for (std::optional<int64_t> limit : {std::optional<int64_t>(), std::optional<int64_t>(3)}) {
        const std::string where = "case " + corvel::show(static_cast<int64_t>(k)) + (opts.algCapacity ? "" : " plain") +
                                  (limit ? " limited" : "");
        const afx::PlainRun want = afx::plainTiered(opts, start, limit, t, targets);
        const auto got = tieredAlloc(opts, nodes, Container<Instance>(), limit, t, targets, {}, {}).value();
        EXPECT_EQ(got.placed, want.placed) << where;
        EXPECT_EQ(got.nodes, want.nodes) << where;
        EXPECT_EQ(got.failures, want.failures) << where;
      }
  }
}

// Tiered runs with the N+1 test whose ends come in a long stretch of second chances: two nodes
// of three have no disk left, so disk fails most placements and its shrinks place nothing, while
// the others fill up on memory, and a shrink along memory fits a copy or two on the cluster the
// last fit left. Each such cluster's second chances take their N+1 checker over from the last one's, which
// a cluster changed since must never answer for: the copies, the cluster and the failures of the
// plain recursion, whose every search judges afresh.
TEST(CapacityTest, SecondChancesOnClustersTheirTiersGrewEqualThePlainRecursion) {
  const TieredCase cases[] = {
      {20, 2, DiskTemplate::DTDrbd8, 9000, 1024},
      {12, 2, DiskTemplate::DTDrbd8, 9000, 1024},
      {22, 2, DiskTemplate::DTDrbd8, 6000, 1024},
      {19, 1, DiskTemplate::DTPlain, 7000, 1024},
  };
  for (const TieredCase& c : cases) {
    afx::Cluster cl = afx::random(c.seed, 10, 1, 2);
    cl.nodes = cl.nodes.map([](const Node& n) {
      Node m = n;
      if (n.idx % 3 != 0) m.fDsk = m.loDsk + 100;
      return m;
    });
    const auto targets = genAllocNodes(defaultOptions, cl.groups, cl.nodes, c.count, true).value();
    const Instance t = afx::inst(-1, c.dt, -1, -1, c.mem, c.dsk);
    const afx::PlainRun start{{}, cl.nodes, cl.instances, {}};
    const std::string where = "seed " + corvel::show(c.seed);
    const afx::PlainRun want = afx::plainTiered(defaultOptions, start, std::nullopt, t, targets);
    const auto got = tieredAlloc(defaultOptions, cl.nodes, cl.instances, std::nullopt, t, targets, {}, {}).value();
    EXPECT_EQ(got.placed, want.placed) << where;
    EXPECT_EQ(got.nodes, want.nodes) << where;
    EXPECT_EQ(got.failures, want.failures) << where;
    // Fits found by second chances along memory, each on the cluster the one before it left.
    std::set<int64_t> mems;
    for (const Instance& i : got.placed) mems.insert(i.mem);
    EXPECT_GE(mems.size(), size_t{4}) << where;
  }
}

// Runs whose limit ends them around the copy the N+1 test stops: the failure summary of the last
// attempt is then taken with the test on, where fitting targets count as rejections.
TEST(CapacityTest, LimitsAroundTheLastCopyEqualThePlainRecursion) {
  struct Case {
    uint64_t seed;
    DiskTemplate dt;
    int64_t mem, dsk;
  };
  const Case cases[] = {
      {3, DiskTemplate::DTPlain, 6000, 40960},
      {7, DiskTemplate::DTPlain, 3500, 10240},
      {4, DiskTemplate::DTRbd, 9000, 20480},
  };
  int64_t rejections = 0;
  for (const Case& c : cases) {
    const auto cl = afx::random(c.seed, 6, 1, 2);
    const auto targets = genAllocNodes(defaultOptions, cl.groups, cl.nodes, 1, true).value();
    const Instance t = afx::inst(-1, c.dt, -1, -1, c.mem, c.dsk);
    const afx::PlainRun start{{}, cl.nodes, cl.instances, {}};
    const auto all = static_cast<int64_t>(afx::plainIterate(true, defaultOptions, start, std::nullopt, t, targets).placed.size());
    for (int64_t limit = std::max<int64_t>(all - 2, 0); limit <= all + 1; ++limit) {
      const std::string where = "seed " + corvel::show(c.seed) + " limit " + corvel::show(limit);
      const afx::PlainRun want = afx::plainIterate(true, defaultOptions, start, limit, t, targets);
      const auto got = iterateAlloc(defaultOptions, cl.nodes, cl.instances, limit, t, targets, {}, {}).value();
      EXPECT_EQ(got.placed, want.placed) << where;
      EXPECT_EQ(got.failures, want.failures) << where;
      for (const auto& [m, n] : want.failures)
        if (m == FailMode::FailN1) rejections += n;
    }
  }
  EXPECT_GT(rejections, 0);
}

// Enough single targets for their placements to be judged in parallel, failing on memory or disk
// in a mixed pattern: the failure counts of a run and the fit of a shrinking search are those of
// the searches over every target in turn.
TEST(CapacityTest, ManyTargetsJudgedAsEveryTargetInTurn) {
  std::vector<int64_t> free;
  for (int64_t i = 0; i < 4500; ++i) free.push_back(i % 3 == 0 ? 2000 : i % 3 == 1 ? 3000 : 4100 + (i % 11) * 64);
  const Container<Node> nodes = nodesWithFree(free).map([](const Node& n) {
    Node m = n;
    if (n.idx % 7 == 0) m.fDsk = m.loDsk + 512;
    return m;
  });
  SingleTargets all;
  for (int64_t i = 0; i < 4500; ++i) all.push_back(i);
  const auto targets = AllocTargets::single(all);
  const AlgorithmOptions opts = afx::noCapacity();
  for (int64_t mem : {2500, 3500, 5000}) {
    Instance copy = tmpl(mem, DiskTemplate::DTPlain);
    copy.name = "new-0";
    copy.setAlias(copy.name);
    copy.idx = 0;
    const auto expected = tryAllocFailureSummary(opts, nodes, Container<Instance>(), copy, targets);
    auto run = iterateAlloc(opts, nodes, Container<Instance>(), 0, tmpl(mem, DiskTemplate::DTPlain), targets, {}, {});
    ASSERT_TRUE(run.isOk());
    EXPECT_EQ(run.value().failures, expected) << mem;
    for (FailMode mode : {FailMode::FailMem, FailMode::FailDisk}) {
      auto fit = findShrunkFit(opts, nodes, Container<Instance>(), targets, tmpl(mem), mode);
      auto literal = findShrunkFitLiteral(opts, nodes, Container<Instance>(), targets, tmpl(mem), mode);
      ASSERT_EQ(fit.has_value(), literal.has_value()) << mem;
      if (fit) {
        EXPECT_EQ(*fit, *literal) << mem;
      }
    }
  }
}

// Mirrored copies on clusters full of mirrored instances, where a secondary that mirrors much for
// one primary fails the copy with it and takes it with others: a shrinking search, runs stopped by
// their limit (which leave pairs that fit) and whole tiered runs judge each pair and count its
// failures as the walk of every pair in turn does, with and without the N+1 test. Random clusters
// of several groups, and three nodes where the first primary to ask of node 1 is the one it
// mirrors for and fails the copy with, while it takes the copy with node 2's.
TEST(CapacityTest, MirroredPairsJudgedWithTheirPeersAsEveryPairInTurn) {
  struct Case {
    uint64_t seed;  // 0: the three nodes
    int64_t nodes, groups, perNode, mem;
  };
  const Case cases[] = {
      {0, 3, 1, 0, 20480},     {31, 12, 2, 3, 36864}, {32, 14, 3, 4, 28672},
      {33, 10, 2, 5, 24576},   {34, 16, 3, 3, 32768}, {35, 12, 1, 4, 40960},
  };
  afx::Cluster three;
  three.groups = Container<Group>::fromList({{0, afx::group(0, "default")}});
  std::tie(three.nodes, three.instances) =
      fx::place({fx::node(0), fx::node(1), fx::node(2)}, {afx::inst(0, DiskTemplate::DTDrbd8, 0, 1, 30720),
                                                           afx::inst(1, DiskTemplate::DTRbd, 1, -1, 20480)});
  int64_t peerAnswers = 0;  // pairs whose secondary answers otherwise than for a primary it does not mirror
  for (const Case& c : cases) {
    const afx::Cluster cl = c.seed == 0 ? three : afx::random(c.seed, c.nodes, c.groups, c.perNode, false);
    const auto targets = genAllocNodes(defaultOptions, cl.groups, cl.nodes, 2, true).value();
    auto countPeerAnswers = [&](const Instance& i) {
      for (const auto& [pdx, secs] : targets.pairList())
        for (int64_t sdx : secs) {
          const Node& s = cl.nodes.at(sdx);
          if (find(pdx, s.peers) == 0) continue;
          const bool own = addSecExEx(false, false, s, i, pdx).isOk();
          if (own != addSecExEx(false, false, s, i, noSecondary).isOk()) ++peerAnswers;
        }
    };
    const afx::PlainRun start{{}, cl.nodes, cl.instances, {}};
    for (const AlgorithmOptions& opts : {defaultOptions, afx::noCapacity()}) {
      const std::string where = "seed " + corvel::show(c.seed) + (opts.algCapacity ? "" : " plain");
      for (int64_t mem : {c.mem, c.mem + 8192, c.mem + 16384}) {
        const Instance t = afx::inst(-1, DiskTemplate::DTDrbd8, -1, -1, mem, 10240);
        if (opts.algCapacity) countPeerAnswers(t);
        for (FailMode mode : {FailMode::FailMem, FailMode::FailDisk}) {
          const auto fit = findShrunkFit(opts, cl.nodes, cl.instances, targets, t, mode);
          const auto literal = findShrunkFitLiteral(opts, cl.nodes, cl.instances, targets, t, mode);
          ASSERT_EQ(fit.has_value(), literal.has_value()) << where << " mem " << mem;
          if (fit) {
            EXPECT_EQ(fit->mem, literal->mem) << where << " mem " << mem;
          }
        }
        const std::optional<int64_t> limits[] = {0, 1, std::nullopt};
        for (std::optional<int64_t> limit : limits) {
          const std::string at = where + " mem " + corvel::show(mem) + (limit ? " limit " + corvel::show(*limit) : "");
          const afx::PlainRun want = afx::plainIterate(true, opts, start, limit, t, targets);
          const auto got = iterateAlloc(opts, cl.nodes, cl.instances, limit, t, targets, {}, {}).value();
          EXPECT_EQ(got.placed, want.placed) << at;
          EXPECT_EQ(got.failures, want.failures) << at;
        }
      }
      const Instance t = afx::inst(-1, DiskTemplate::DTDrbd8, -1, -1, c.mem, 10240);
      const afx::PlainRun want = afx::plainTiered(opts, start, std::nullopt, t, targets);
      const auto got = tieredAlloc(opts, cl.nodes, cl.instances, std::nullopt, t, targets, {}, {}).value();
      EXPECT_EQ(got.placed, want.placed) << where;
      EXPECT_EQ(got.failures, want.failures) << where;
    }
  }
  EXPECT_GT(peerAnswers, 0);
}

// A run's placed copies read through its own stack of them: newest first, by index and by walking
// either way, across the head block and the full ones below it, for lengths around a block's; a
// list taken from a stack keeps reading its own entries while later copies go on that stack.
TEST(CapacityTest, PlacedCopiesReadThroughTheRunsStack) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{130}}) {
    PlacedInstances::Stack stack;
    std::vector<Instance> want;  // newest first
    for (size_t k = 0; k < n; ++k) {
      Instance i = tmpl(static_cast<int64_t>(k) + 1);
      stack.push(std::make_shared<const Instance>(i));
      want.insert(want.begin(), i);
    }
    const PlacedInstances placed(stack);
    for (size_t k = 0; k < 3; ++k) stack.push(std::make_shared<const Instance>(tmpl(1000)));
    ASSERT_EQ(placed.size(), n);
    EXPECT_TRUE(placed == want) << n;
    std::vector<int64_t> forward, backward, wantMem;
    for (const Instance& i : want) wantMem.push_back(i.mem);
    for (const Instance& i : placed) forward.push_back(i.mem);
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) backward.insert(backward.begin(), it->mem);
    EXPECT_EQ(forward, wantMem) << n;
    EXPECT_EQ(backward, wantMem) << n;
    for (size_t k = 0; k < n; ++k) EXPECT_EQ(placed[k].mem, want[k].mem) << n << " at " << k;
    if (n > 0) {
      EXPECT_EQ(placed.front().mem, static_cast<int64_t>(n));
      EXPECT_EQ(placed.back().mem, 1);
    }
    // Records given as values read the same.
    EXPECT_TRUE(PlacedInstances(want) == want) << n;
  }
}

// A long run's copies each keep a record of their own, across the blocks the records are carved
// from: every record is the one the instance list holds under its index, reads its own name and
// index, and stays readable with its template once the run and every other copy of the cluster
// are gone.
TEST(CapacityTest, LongRunsKeepEveryCopysOwnRecord) {
  std::optional<AllocRunResult> kept;
  {
    // Room for 40 copies on each of 20 nodes.
    const auto nodes = nodesWithFree(std::vector<int64_t>(20, 40000));
    std::vector<int64_t> all(20);
    for (size_t k = 0; k < all.size(); ++k) all[k] = static_cast<int64_t>(k);
    kept = iterateAlloc(afx::noCapacity(), nodes, Container<Instance>(), 700, tmpl(1000), AllocTargets::single(all),
                        {}, {})
               .value();
  }
  const AllocRunResult& r = *kept;
  ASSERT_EQ(r.placed.size(), 700u);
  ASSERT_EQ(r.instances.size(), 700u);
  std::set<const Instance*> distinct;
  for (size_t k = 0; k < r.placed.size(); ++k) {
    const Instance& i = r.placed[k];
    const auto n = static_cast<int64_t>(r.placed.size() - 1 - k);
    EXPECT_EQ(i.name, "new-" + corvel::show(n)) << k;
    EXPECT_EQ(i.alias(), i.name) << k;
    EXPECT_EQ(i.idx, n) << k;
    EXPECT_EQ(&r.instances.at(n), &i) << k;
    EXPECT_EQ(i.mem, 1000) << k;
    EXPECT_EQ(i.disks(), tmpl(1000).disks()) << k;
    distinct.insert(&i);
  }
  EXPECT_EQ(distinct.size(), r.placed.size());
}

// On sparse instance indices a copy can take an index the list holds, a loaded instance's or an
// earlier copy's: the run's list of copies keeps each copy all the same, newest first, and so does
// a run that continues it, on the same instance list or another one.
TEST(CapacityTest, PlacedCopiesSurviveIndicesTakenAgain) {
  const auto nodes = nodesWithFree(std::vector<int64_t>(4, 40000));
  const auto targets = AllocTargets::single({0, 1, 2, 3});
  std::vector<std::pair<int64_t, Instance>> iv;
  for (int64_t k : {0, 1, 5}) iv.emplace_back(k, afx::inst(k, DiskTemplate::DTRbd, 0, -1, 100));
  const auto insts = Container<Instance>::fromList(iv);
  // Indices 3 and 4 are new, then every copy takes index 5: a loaded one's, then its own.
  const auto r = iterateAlloc(afx::noCapacity(), nodes, insts, 6, tmpl(1000), targets, {}, {}).value();
  const std::vector<int64_t> idx = {5, 5, 5, 5, 4, 3};  // newest first
  ASSERT_EQ(r.placed.size(), idx.size());
  for (size_t k = 0; k < idx.size(); ++k) {
    EXPECT_EQ(r.placed[k].name, "new-" + corvel::show(static_cast<int64_t>(idx.size() - 1 - k))) << k;
    EXPECT_EQ(r.placed[k].idx, idx[k]) << k;
  }
  EXPECT_EQ(r.instances.at(5).name, "new-5");
  EXPECT_EQ(r.instances.size(), 5u);

  // Continued on the run's own list (dense from the start), and on a list changed since.
  const auto dense = iterateAlloc(afx::noCapacity(), nodes, Container<Instance>(), 3, tmpl(1000), targets, {}, {}).value();
  const Container<Instance> changed = dense.instances.insert(0, afx::inst(0, DiskTemplate::DTRbd, 0, -1, 100));
  for (const Container<Instance>* list : {&dense.instances, &changed}) {
    const auto more = iterateAlloc(afx::noCapacity(), dense.nodes, *list, 2, tmpl(1000), targets, dense.placed, {}).value();
    std::vector<std::string> names;
    for (const Instance& i : more.placed) names.push_back(i.name);
    EXPECT_EQ(names, (std::vector<std::string>{"new-4", "new-3", "new-2", "new-1", "new-0"}));
    EXPECT_EQ(more.placed.back().mem, 1000);
    EXPECT_EQ(&more.placed.front(), &more.instances.at(4));
  }
}
