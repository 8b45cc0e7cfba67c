// Copies of one template placed step after step with trial placements kept across steps choose,
// at every step, exactly the candidate of a fresh full search; runs that keep no totals place the
// same copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/Capacity.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace {

struct RepeatedCase {
  const char* name;
  afx::Cluster cluster;
  DiskTemplate dt;
  int64_t mem;
};

// Random loaded clusters (one with an offline node the scores still count) and an empty one of
// identical nodes, where equal scores decide by target order.
std::vector<RepeatedCase> repeatedCases() {
  std::vector<RepeatedCase> out;
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    afx::Cluster c = afx::random(seed, 10, seed % 2 == 0 ? 2 : 1, 3);
    if (seed == 3) c.nodes = c.nodes.insert(4, [&] {
      Node n = c.nodes.at(4);
      n.offline = true;
      return n;
    }());
    out.push_back({"random", c, seed % 2 ? DiskTemplate::DTPlain : DiskTemplate::DTRbd, 1024 * (2 + static_cast<int64_t>(seed))});
  }
  afx::Cluster empty;
  empty.groups = Container<Group>::fromList({{0, afx::group(0, "default")}});
  std::vector<std::pair<int64_t, Node>> ns;
  for (const Node& n : afx::nodes(6)) ns.emplace_back(n.idx, n);
  empty.nodes = Container<Node>::fromList(ns);
  out.push_back({"empty", empty, DiskTemplate::DTPlain, 4096});
  return out;
}

}  // namespace

TEST(RepeatedAllocTest, EveryStepEqualsTheFullSearch) {
  for (const auto& tc : repeatedCases()) {
    const auto targets = genAllocNodes(defaultOptions, tc.cluster.groups, tc.cluster.nodes, 1, true).value();
    RepeatedSingleAlloc repeated(defaultOptions, targets.singles());
    Container<Node> nodes = tc.cluster.nodes;
    Container<Instance> instances = tc.cluster.instances;
    int64_t steps = 0;
    while (true) {
      Instance copy = afx::inst(static_cast<int64_t>(instances.size()), tc.dt, -1, -1, tc.mem, 20480);
      copy.name = "new-" + corvel::show(steps);
      const auto fast = afx::stepLikeFullSearch(repeated, nodes, instances, copy, targets,
                                                std::string(tc.name) + " step " + corvel::show(steps));
      ASSERT_FALSE(HasFailure());
      if (!fast) break;
      for (const Node& n : fast->candNodes) repeated.changed(n.idx);
      nodes = fast->candNodeList;
      instances = instances.insert(copy.idx, fast->candInstance);
      ++steps;
    }
    // The run went on until the cluster was full, through many steps.
    EXPECT_GT(steps, 20) << tc.name;
  }
}

// Whole runs with and without totals: the same copies, the same failures, and totals only when kept.
TEST(RepeatedAllocTest, RunsWithoutTotalsPlaceTheSameCopies) {
  const auto cases = repeatedCases();
  for (const auto& tc : {cases[0], cases[3], cases[4]}) {
    const auto targets = genAllocNodes(defaultOptions, tc.cluster.groups, tc.cluster.nodes, 1, true).value();
    const Instance t = afx::inst(-1, tc.dt, -1, -1, 3 * tc.mem, 40960);
    for (std::optional<int64_t> limit : {std::optional<int64_t>(), std::optional<int64_t>(7)}) {
      auto kept = tieredAlloc(afx::noCapacity(), tc.cluster.nodes, tc.cluster.instances, limit, t, targets, {}, {}).value();
      auto bare =
          tieredAlloc(afx::noCapacity(), tc.cluster.nodes, tc.cluster.instances, limit, t, targets, {}, {}, false).value();
      EXPECT_EQ(kept.placed, bare.placed) << tc.name;
      EXPECT_EQ(kept.failures, bare.failures) << tc.name;
      EXPECT_EQ(kept.totals.size(), kept.placed.size()) << tc.name;
      EXPECT_TRUE(bare.totals.empty()) << tc.name;
    }
  }
}

namespace {

enum class Shape { AsGenerated, Reversed, Duplicated };

struct PairCase {
  const char* name;
  afx::Cluster cluster;
  int64_t mem;
  Shape shape = Shape::AsGenerated;
  bool exclusionTags = false;  // the copies exclude each other: one primary per node
};

Node withTags(Node n, std::set<std::string> tags) { return setLocationTags(n, std::move(tags)); }

// Nodes of three sizes in two groups, with location tags on some, loaded with mirrored instances;
// the smallest nodes fill up first, so secondaries refuse while primaries still fit.
afx::Cluster mixedCluster(uint64_t seed, int64_t count) {
  afx::Cluster c = afx::random(seed, count, 2, 2);
  c.nodes = c.nodes.map([&](const Node& n) {
    const double scale = n.idx % 3 == 0 ? 0.5 : n.idx % 3 == 1 ? 1.0 : 2.0;
    Node r = create(n.name, 65536.0 * scale, 1024, static_cast<int64_t>(64512 * scale), 1048576.0 * scale,
                    static_cast<int64_t>(1048576 * scale), 16.0, 0, false, 12, 12, n.group, false);
    r = setAlias(setIdx(r, n.idx), n.name);
    r.failN1 = false;
    if (n.idx % 4 == 1) r = withTags(r, {"rack-a"});
    if (n.idx % 4 == 2) r = withTags(r, {"rack-a", "room-1"});
    return r;
  });
  std::vector<Node> fresh;
  c.nodes.forEach([&](int64_t, const Node& n) { fresh.push_back(n); });
  std::vector<Instance> insts;
  c.instances.forEach([&](int64_t, const Instance& i) { insts.push_back(i); });
  auto [nl, il] = fx::place(fresh, insts);
  c.nodes = nl.map([](const Node& n) {
    Node r = n;
    r.failN1 = unallocatedMem(n) <= n.rMem;
    return r;
  });
  c.instances = il;
  return c;
}

std::vector<PairCase> pairCases() {
  std::vector<PairCase> out;
  out.push_back({"loaded", afx::random(1, 10, 1, 3), 2048});
  out.push_back({"two groups", afx::random(2, 12, 2, 2), 3072});
  afx::Cluster off = afx::random(3, 10, 1, 2);
  off.nodes = off.nodes.insert(4, setOffline(off.nodes.at(4), true));
  out.push_back({"offline node", off, 4096});
  out.push_back({"sizes and tags", mixedCluster(4, 12), 2048});
  out.push_back({"exclusion tags", mixedCluster(5, 12), 3072, Shape::AsGenerated, true});
  out.push_back({"reversed lists", mixedCluster(6, 9), 2048, Shape::Reversed});
  out.push_back({"listed twice", afx::random(7, 6, 1, 1), 4096, Shape::Duplicated});
  afx::Cluster empty;
  empty.groups = Container<Group>::fromList({{0, afx::group(0, "default")}});
  std::vector<std::pair<int64_t, Node>> ns;
  for (const Node& n : afx::nodes(6)) ns.emplace_back(n.idx, n);
  empty.nodes = Container<Node>::fromList(ns);
  out.push_back({"empty", empty, 4096});
  // Node indices far apart: the tables by index give way to the plain search.
  afx::Cluster sparse = empty;
  ns.clear();
  for (const Node& n : afx::nodes(5)) ns.emplace_back(1000 * n.idx, setIdx(n, 1000 * n.idx));
  sparse.nodes = Container<Node>::fromList(ns);
  out.push_back({"sparse indices", sparse, 8192});
  return out;
}

PairTargets reshape(PairTargets t, Shape shape) {
  if (shape == Shape::Reversed) {
    std::reverse(t.begin(), t.end());
    for (auto& [p, secs] : t) std::reverse(secs.begin(), secs.end());
  } else if (shape == Shape::Duplicated) {
    for (auto& [p, secs] : t) secs.push_back(secs.front());
  }
  return t;
}

}  // namespace

// Mirrored copies placed one after another until nothing fits: every step's candidate equals the
// full search's, bit for bit, also where pairs tie, secondaries refuse or some nodes already
// mirror memory for the primary.
TEST(RepeatedAllocTest, EveryPairStepEqualsTheFullSearch) {
  for (const auto& tc : pairCases()) {
    const auto gen = genAllocNodes(defaultOptions, tc.cluster.groups, tc.cluster.nodes, 2, true).value();
    const AllocTargets targets = AllocTargets::pairs(reshape(gen.pairList(), tc.shape));
    RepeatedPairAlloc repeated(defaultOptions, targets.pairList());
    Container<Node> nodes = tc.cluster.nodes;
    Container<Instance> instances = tc.cluster.instances;
    int64_t steps = 0;
    std::set<std::pair<int64_t, int64_t>> pairsUsed;
    while (true) {
      Instance copy = afx::inst(static_cast<int64_t>(instances.size()), DiskTemplate::DTDrbd8, -1, -1, tc.mem, 40960);
      copy.name = "new-" + corvel::show(steps);
      if (tc.exclusionTags) copy.exclTags = {"web"};
      const auto fast = afx::stepLikeFullSearch(repeated, nodes, instances, copy, targets,
                                                std::string(tc.name) + " step " + corvel::show(steps));
      ASSERT_FALSE(HasFailure());
      if (!fast) break;
      pairsUsed.emplace(fast->candInstance.pNode, fast->candInstance.sNode);
      for (const Node& n : fast->candNodes) repeated.changed(n.idx);
      nodes = fast->candNodeList;
      instances = instances.insert(copy.idx, fast->candInstance);
      ++steps;
    }
    // Long runs that spread over many pairs, so that primaries meet secondaries they already use.
    const int64_t primaries = static_cast<int64_t>(targets.pairList().size());
    if (tc.exclusionTags) {
      EXPECT_EQ(steps, primaries) << tc.name;
    } else {
      EXPECT_GT(steps, 15) << tc.name;
      EXPECT_LT(pairsUsed.size(), static_cast<size_t>(steps)) << tc.name;
    }
  }
}

// A whole mirrored run of the capacity simulation matches the step-by-step full search.
TEST(RepeatedAllocTest, MirroredRunsPlaceWhatTheFullSearchPlaces) {
  const auto cases = pairCases();
  for (const auto& tc : {cases[1], cases[3]}) {
    const auto targets = genAllocNodes(defaultOptions, tc.cluster.groups, tc.cluster.nodes, 2, true).value();
    const Instance t = afx::inst(-1, DiskTemplate::DTDrbd8, -1, -1, tc.mem, 40960);
    auto run = allocOneByOne(afx::noCapacity(), tc.cluster.nodes, tc.cluster.instances, std::nullopt, t, targets, {}, {})
                   .value();
    Container<Node> nodes = tc.cluster.nodes;
    Container<Instance> instances = tc.cluster.instances;
    std::vector<Instance> placed;
    while (true) {
      Instance copy = t;
      copy.name = corvel::formatPrintf("new-%d", static_cast<int64_t>(placed.size()));
      copy.alias = copy.name;
      copy.idx = static_cast<int64_t>(instances.size());
      const AllocSolution sol = tryAllocLiteral(afx::noCapacity(), nodes, instances, copy, targets).value();
      if (!sol.asSolution) {
        EXPECT_EQ(run.failures, collapseFailures(sol.asFailures)) << tc.name;
        break;
      }
      nodes = sol.asSolution->candNodeList;
      instances = instances.insert(copy.idx, sol.asSolution->candInstance);
      placed.insert(placed.begin(), sol.asSolution->candInstance);
    }
    EXPECT_EQ(run.placed, placed) << tc.name;
    EXPECT_EQ(run.nodes, nodes) << tc.name;
  }
}
