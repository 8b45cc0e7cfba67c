#include <set>

#include <gtest/gtest.h>

#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

using namespace corvel::mirdex;

namespace {

AlgorithmOptions capacity(bool on) {
  AlgorithmOptions o = defaultOptions;
  o.algCapacity = on;
  return o;
}

}  // namespace

TEST(TryAllocTest, GenAllocNodesExample) {
  // Nodes 0 and 2 in group 0, node 1 (offline) and node 3 in group 1.
  std::vector<std::pair<int64_t, Node>> nv;
  for (int64_t i = 0; i < 4; ++i) {
    Node n = fx::node(i);
    n.group = i % 2;
    n.offline = i == 1;
    nv.emplace_back(i, n);
  }
  auto nodes = Container<Node>::fromList(nv);
  auto groups = Container<Group>::fromList(
      {{0, afx::group(0, "g0")}, {1, afx::group(1, "g1", corvel::AllocPolicy::AllocUnallocable)}});
  auto single = genAllocNodes(defaultOptions, groups, nodes, 1, false);
  EXPECT_EQ(single.value().singles(), (std::vector<int64_t>{0, 2, 3}));
  auto pairs = genAllocNodes(defaultOptions, groups, nodes, 2, false);
  EXPECT_EQ(pairs.value().pairList(), (PairTargets{{0, {2}}, {2, {0}}}));
  EXPECT_EQ(genAllocNodes(defaultOptions, groups, nodes, 1, true).value().singles(), (std::vector<int64_t>{0, 2}));
  for (int64_t bad : {0, 3})
    EXPECT_EQ(genAllocNodes(defaultOptions, groups, Container<Node>(), bad, false).error(),
              "Unsupported number of nodes, only one or two  supported");
  AlgorithmOptions restricted = defaultOptions;
  restricted.algRestrictToNodes = std::vector<std::string>{"node2", "nosuch"};
  EXPECT_EQ(genAllocNodes(restricted, groups, nodes, 1, false).value().singles(), (std::vector<int64_t>{2}));
  restricted.algRestrictToNodes = std::vector<std::string>{};
  EXPECT_TRUE(genAllocNodes(restricted, groups, nodes, 2, false).value().empty());
}

// Groups interleaved in the node order, one of a single node: each primary pairs with the rest of
// its group in node order, and the primaries keep the node order across groups.
TEST(TryAllocTest, GenAllocNodesPairsFollowTheNodeOrder) {
  const int64_t groupOf[] = {0, 1, 0, 1, 2, 0, 1};
  std::vector<std::pair<int64_t, Node>> nv;
  for (int64_t i = 0; i < 7; ++i) {
    Node n = fx::node(i);
    n.group = groupOf[i];
    n.offline = i == 6;
    nv.emplace_back(i, n);
  }
  const auto groups =
      Container<Group>::fromList({{0, afx::group(0, "g0")}, {1, afx::group(1, "g1")}, {2, afx::group(2, "g2")}});
  const PairTargets got = genAllocNodes(defaultOptions, groups, Container<Node>::fromList(nv), 2, false).value().pairList();
  const PairTargetList want{{0, {2, 5}}, {1, {3}}, {2, {0, 5}}, {3, {1}}, {5, {0, 2}}};
  EXPECT_EQ(got.toList(), want);
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    const auto [p, secs] = got[k];
    ASSERT_EQ(secs.size(), want[k].second.size());
    EXPECT_EQ(secs.end() - secs.begin(), static_cast<std::ptrdiff_t>(secs.size()));
    for (size_t i = 0; i < secs.size(); ++i) EXPECT_EQ(secs[i], want[k].second[i]) << p << " at " << i;
  }
}

TEST(TryAllocTest, EmptyTargets) {
  auto c = afx::random(1, 4, 1, 1);
  Instance i = afx::inst(-1, corvel::DiskTemplate::DTDrbd8, -1, -1, 1024);
  EXPECT_EQ(tryAlloc(defaultOptions, c.nodes, c.instances, i, AllocTargets::single({})).error(), "No online nodes");
  EXPECT_EQ(tryAlloc(defaultOptions, c.nodes, c.instances, i, AllocTargets::pairs({})).error(),
            "Not enough online nodes");
  EXPECT_FALSE(tryAllocMaybe(defaultOptions, c.nodes, c.instances, i, AllocTargets::pairs({})));
}

TEST(TryAllocTest, LaterTargetWinsEqualScores) {
  // Three empty identical nodes; t2 has no memory left. t1 and t3 score the same.
  std::vector<std::pair<int64_t, Node>> nv;
  for (int64_t i = 0; i < 3; ++i) {
    Node n = fx::node(i);
    if (i == 1) n.nMem = 65500;
    nv.emplace_back(i, n);
  }
  auto nodes = Container<Node>::fromList(nv);
  Instance i = afx::inst(0, corvel::DiskTemplate::DTRbd, -1, -1, 1024);
  auto r = tryAlloc(capacity(false), nodes, Container<Instance>(), i, AllocTargets::single({0, 1, 2}));
  ASSERT_TRUE(r.isOk());
  const AllocSolution& s = r.value();
  EXPECT_EQ(s.asSolution->candInstance.pNode, 2);
  EXPECT_EQ(s.asSolution->candInstance.sNode, -1);
  EXPECT_EQ(s.asAllocs, 2);
  EXPECT_EQ(s.asFailures, (std::vector<FailMode>{FailMode::FailMem}));
  EXPECT_EQ(s.asLog.size(), 1u);
  EXPECT_EQ(afx::diff(s, tryAllocLiteral(capacity(false), nodes, Container<Instance>(), i,
                                         AllocTargets::single({0, 1, 2}))
                             .value()),
            "");
}

// The fast evaluation gives exactly the plain algorithm's solution, scores bit for bit, with and
// without the global N+1 test, for single nodes and pairs.
TEST(TryAllocTest, FastEqualsLiteral) {
  int rejectedSeen = 0, acceptedSeen = 0;
  std::set<FailMode> modesSeen;
  for (uint64_t seed = 1; seed <= 5; ++seed) {
    auto c = afx::random(seed, 8, seed % 3 == 0 ? 2 : 1, static_cast<int64_t>(6 + seed % 3));
    for (int64_t count : {1, 2}) {
      for (bool cap : {false, true}) {
        for (auto [mem, dsk] : {std::pair<int64_t, int64_t>{12288, 10240}, {30000, 10240}, {2048, 900000}}) {
          Instance i = afx::inst(-1, count == 2 ? corvel::DiskTemplate::DTDrbd8 : corvel::DiskTemplate::DTPlain, -1,
                                 -1, mem, dsk);
          auto targets = genAllocNodes(defaultOptions, c.groups, c.nodes, count, false).value();
          auto fast = tryAlloc(capacity(cap), c.nodes, c.instances, i, targets);
          auto lit = tryAllocLiteral(capacity(cap), c.nodes, c.instances, i, targets);
          ASSERT_EQ(afx::diff(fast.value(), lit.value()), "")
              << "seed " << seed << " count " << count << " cap " << cap << " mem " << mem;
          // The counting search gives the listing search's summary.
          const auto summary = tryAllocFailureSummary(capacity(cap), c.nodes, c.instances, i, targets);
          EXPECT_EQ(summary, collapseFailures(lit.value().asFailures))
              << "seed " << seed << " count " << count << " cap " << cap << " mem " << mem;
          for (const auto& [mode, n] : summary)
            if (n > 0) modesSeen.insert(mode);
          auto fails = fast.value().asFailures;
          if (std::count(fails.begin(), fails.end(), FailMode::FailN1) > 0) ++rejectedSeen;
          if (cap && fast.value().asSolution) ++acceptedSeen;
        }
      }
    }
  }
  // Both outcomes of the N+1 test occur, so the comparison covers them.
  EXPECT_GT(rejectedSeen, 0);
  EXPECT_GT(acceptedSeen, 0);
  EXPECT_GE(modesSeen.size(), 3u);
}

TEST(TryAllocTest, CheaperCandidateBreakingN1IsRejected) {
  // Group 0: node 0 holds a large shared-storage instance that only node 1 can take over. Group 1:
  // nodes 2 and 3 with a medium instance each. The best-scoring place, node 1, leaves node 0
  // unable to evacuate.
  std::vector<Node> ns{fx::node(0), fx::node(1), fx::node(2), fx::node(3)};
  ns[2].group = ns[3].group = 1;
  std::vector<Instance> is{afx::inst(0, corvel::DiskTemplate::DTRbd, 0, -1, 40000),
                           afx::inst(1, corvel::DiskTemplate::DTRbd, 2, -1, 15000),
                           afx::inst(2, corvel::DiskTemplate::DTRbd, 3, -1, 15000)};
  auto [nl, il] = fx::place(ns, is);
  Instance i = afx::inst(-1, corvel::DiskTemplate::DTRbd, -1, -1, 25000);
  auto targets = AllocTargets::single({0, 1, 2, 3});
  auto without = tryAlloc(capacity(false), nl, il, i, targets).value();
  auto withN1 = tryAlloc(capacity(true), nl, il, i, targets).value();
  ASSERT_TRUE(without.asSolution);
  ASSERT_TRUE(withN1.asSolution);
  EXPECT_EQ(without.asSolution->candInstance.pNode, 1);
  EXPECT_NE(withN1.asSolution->candInstance.pNode, 1);
  EXPECT_EQ(withN1.asFailures[0], FailMode::FailN1);
  EXPECT_EQ(std::count(withN1.asFailures.begin(), withN1.asFailures.end(), FailMode::FailN1),
            without.asAllocs - withN1.asAllocs);
  EXPECT_EQ(afx::diff(withN1, tryAllocLiteral(capacity(true), nl, il, i, targets).value()), "");
}

// Single-target searches keep their scorer from one cluster to the next: along runs of placements,
// with searches of other clusters, nodes stored anew and nodes changed in place between them, each
// answers as the literal search of its cluster, with the N+1 test and without.
TEST(TryAllocTest, SingleSearchesAlongARunAnswerAsLiteralOnes) {
  enum class Between { Nothing, OtherCluster, StoredAnew, Changed, Offline };
  const Between between[] = {Between::Nothing, Between::OtherCluster, Between::StoredAnew, Between::Nothing,
                             Between::Changed, Between::Offline,      Between::Nothing,    Between::Changed};
  int placed = 0;
  for (bool n1 : {false, true})
    for (uint64_t seed : {1u, 2u, 3u}) {
      afx::Cluster c = afx::random(seed, 7, 1, 2, false);
      const afx::Cluster other = afx::random(seed + 50, 5, 1, 1, false);
      const AlgorithmOptions opts = capacity(n1);
      auto search = [&](const afx::Cluster& on, int64_t idx, int64_t mem) {
        const Instance inst = afx::inst(idx, corvel::DiskTemplate::DTRbd, -1, -1, mem);
        const AllocTargets targets = AllocTargets::single(on.nodes.keys());
        auto fast = tryAlloc(opts, on.nodes, on.instances, inst, targets);
        auto literal = tryAllocLiteral(opts, on.nodes, on.instances, inst, targets);
        EXPECT_EQ(fast.isOk(), literal.isOk());
        if (fast.isOk() && literal.isOk()) {
          EXPECT_EQ(afx::diff(fast.value(), literal.value()), "");
        }
        return fast;
      };
      for (size_t step = 0; step < 16; ++step) {
        const int64_t idx = 1000 + static_cast<int64_t>(step);
        auto r = search(c, idx, 1024 * static_cast<int64_t>(1 + step % 3));
        if (!r.isOk() || !r.value().asSolution) break;
        const AllocCandidate& cand = *r.value().asSolution;
        c.nodes = cand.candNodeList;
        c.instances = c.instances.insert(idx, cand.candInstance);
        ++placed;
        const int64_t k = static_cast<int64_t>(step % 7);
        Node n = c.nodes.at(k);
        switch (between[step % std::size(between)]) {
          case Between::Nothing:
            break;
          case Between::OtherCluster:
            search(other, 2000, 2048);
            break;
          case Between::StoredAnew:
            c.nodes = c.nodes.insert(k, n);
            break;
          case Between::Changed:
            n.fMem -= 1024;
            c.nodes = c.nodes.insert(k, n);
            break;
          case Between::Offline:
            c.nodes = c.nodes.insert(k, setOffline(n, !n.offline));
            break;
        }
        ASSERT_FALSE(HasFailure()) << "seed " << seed << " step " << step << " n1 " << n1;
      }
    }
  EXPECT_GT(placed, 40);
}

// Each target refuses the instance at one check of the placement or of the policy, some of them
// only while soft errors count. The search refuses exactly where and as the literal one does, in
// the same order, whether its trials stand on drafts (no exclusion tags) or on node copies.
TEST(TryAllocTest, SingleTargetsRefuseAtEachCheckAsLiteralOnes) {
  IPolicy base = *fx::node(0).iPolicy;
  base.iPolicyMinMaxISpecs.at(0).minMaxISpecsMaxSpec.iSpecSpindleUse = 8;
  IPolicy cpu = base, rbdOnly = base, fewSpindles = base;
  cpu.iPolicyVcpuRatio = 0.01;
  rbdOnly.iPolicyDiskTemplates = {corvel::DiskTemplate::DTRbd};
  // Passes the instance's spindle use (1), not the spindles of its disk (3), which an exclusive
  // storage node counts instead.
  fewSpindles.iPolicyMinMaxISpecs.at(0).minMaxISpecsMaxSpec.iSpecSpindleUse = 2;
  std::vector<Node> ns;
  for (int64_t k = 0; k < 12; ++k) {
    Node n = fx::node(k);
    n = setPolicy(k == 7 ? cpu : k == 8 ? rbdOnly : k >= 10 ? fewSpindles : base, n);
    switch (k) {
      case 1: n.nMem = 65500; break;                  // memory
      case 2: n.fDsk = n.fDskForth = 5000; break;     // disk
      case 3: n.loDsk = n.fDsk - 5000; break;         // disk below its reserve (soft)
      case 4: n.exclStorage = true; n.fSpindles = n.fSpindlesForth = 2; break;  // spindles
      case 5: n.hiSpindles = 0.5; break;              // spindle use over the limit (soft)
      case 6: n.rMem = 60000; break;                  // N+1 memory (soft)
      case 11: n.exclStorage = true; break;           // the policy's spindles
      default: break;
    }
    ns.push_back(n);
  }
  const Container<Node> nodes = fx::place(ns, {}).first;
  const std::vector<int64_t> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, refusing{1, 2, 3, 4, 5, 6, 7, 8, 11};
  using enum FailMode;
  struct Case {
    std::vector<int64_t> targets;
    bool ignoreSoft;
    std::vector<FailMode> failures;  // newest first
    int64_t allocs;
  };
  const Case cases[] = {
      {all, false, {FailSpindles, FailDisk, FailCPU, FailMem, FailDisk, FailSpindles, FailDisk, FailDisk, FailMem}, 3},
      {all, true, {FailSpindles, FailDisk, FailSpindles, FailDisk, FailMem}, 7},
      {refusing, false, {FailSpindles, FailDisk, FailCPU, FailMem, FailDisk, FailSpindles, FailDisk, FailDisk, FailMem}, 0},
      // Only targets that pass by ignoring soft errors: the chosen one is built ignoring them too.
      {refusing, true, {FailSpindles, FailDisk, FailSpindles, FailDisk, FailMem}, 4},
  };
  for (const Case& c : cases)
    for (bool tagged : {false, true})
      for (bool n1 : {false, true}) {
        AlgorithmOptions opts = capacity(n1);
        opts.algIgnoreSoftErrors = c.ignoreSoft;
        Instance i = afx::inst(-1, corvel::DiskTemplate::DTPlain, -1, -1, 8192);
        i.setDisks({Disk{10240, 3}});
        if (tagged) i.setExclTags({"web"});
        const AllocTargets targets = AllocTargets::single(c.targets);
        const auto fast = tryAlloc(opts, nodes, Container<Instance>(), i, targets).value();
        const std::string where = "targets " + std::to_string(c.targets.size()) + " soft ignored " +
                                  std::to_string(c.ignoreSoft) + " tagged " + std::to_string(tagged) + " n1 " +
                                  std::to_string(n1);
        if (!n1) {
          EXPECT_EQ(fast.asFailures, c.failures) << where;
          EXPECT_EQ(fast.asAllocs, c.allocs) << where;
          EXPECT_EQ(fast.asSolution.has_value(), c.allocs > 0) << where;
        }
        EXPECT_EQ(afx::diff(fast, tryAllocLiteral(opts, nodes, Container<Instance>(), i, targets).value()), "")
            << where;
      }
}

// A placement replayed from its nodes alone leaves the cluster and the instance exactly as the
// candidate of the plain placement does: singles and pairs, secondaries that already mirror the
// primary, and pairs sharing location tags (so the pair's location score is not the template's).
TEST(TryAllocTest, PlacedNodesAreThePlainPlacements) {
  int64_t singles = 0, pairs = 0, located = 0;
  for (uint64_t seed : {11u, 12u, 13u, 14u}) {
    afx::Cluster c = afx::random(seed, 6, 1, 2);
    std::vector<std::pair<int64_t, Node>> tagged;
    c.nodes.forEach([&](int64_t k, const Node& n) {
      Node m = n;
      m.locationTags = std::set<std::string>{k % 3 == 0 ? "rack-a" : "rack-b"};
      tagged.emplace_back(k, m);
    });
    c.nodes = Container<Node>::fromList(tagged);
    const ClusterStatistics stats = compClusterStatistics(c.nodes);
    for (corvel::DiskTemplate dt :
         {corvel::DiskTemplate::DTPlain, corvel::DiskTemplate::DTRbd, corvel::DiskTemplate::DTDrbd8}) {
      Instance inst = afx::inst(static_cast<int64_t>(c.instances.size()), dt, -1, -1, 2048, 20480);
      inst.name = "new-0";
      inst.setAlias(inst.name);
      inst.locationScore = 7;
      const bool pair = dt == corvel::DiskTemplate::DTDrbd8;
      const AllocTargets targets = genAllocNodes(defaultOptions, c.groups, c.nodes, pair ? 2 : 1, false).value();
      auto check = [&](const OpResult<AllocCandidate>& want, int64_t p, std::optional<int64_t> s) {
        if (want.isBad()) return;
        const Placement got = placedNodes(defaultOptions, c.nodes, inst, p, s);
        EXPECT_EQ(got.nodes, want.value().candNodeList) << "seed " << seed << " on " << p;
        EXPECT_EQ(got.inst, want.value().candInstance) << "seed " << seed << " on " << p;
        ++(s ? pairs : singles);
        if (s && want.value().candInstance.locationScore > 0) ++located;
      };
      if (!pair)
        for (int64_t p : targets.singles()) check(allocateOnSingle(defaultOptions, c.nodes, inst, p), p, std::nullopt);
      else
        for (const auto& [p, secs] : targets.pairList())
          for (int64_t s : secs) check(allocateOnPair(defaultOptions, stats, c.nodes, inst, p, s), p, s);
    }
  }
  EXPECT_GT(singles, 10);
  EXPECT_GT(pairs, 10);
  EXPECT_GT(located, 0);
}
