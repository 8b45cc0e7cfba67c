// Copies of one template placed step after step with trial placements kept across steps choose,
// at every step, exactly the candidate of a fresh full search; runs that keep no totals place the
// same copies.
#include <gtest/gtest.h>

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
      const auto fast = repeated.best(nodes, copy);
      const AllocSolution full = tryAllocLiteral(afx::noCapacity(), nodes, instances, copy, targets).value();
      ASSERT_EQ(fast.has_value(), full.asSolution.has_value()) << tc.name << " step " << steps;
      if (!fast) break;
      AllocSolution asSolution;
      asSolution.asSolution = *fast;
      AllocSolution literal;
      literal.asSolution = full.asSolution;
      ASSERT_EQ(afx::diff(asSolution, literal), "") << tc.name << " step " << steps;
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
