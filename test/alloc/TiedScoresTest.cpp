// On clusters of many identical nodes, where hundreds of candidates score the same but for
// rounding, the allocation over single nodes and the repeated allocation choose exactly what the
// plain algorithm chooses: the same node, the same score bit for bit, the same failures.
#include <gtest/gtest.h>

#include <random>

#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace {

struct TiedCase {
  const char* what;
  Container<Node> nodes;
  Container<Instance> instances;
};

// `count` identical nodes, `filled` instances of one size on nodes at random positions; with
// `nanLoad`, one node has no CPU pool, which makes every score NaN.
TiedCase tied(const char* what, int64_t count, int64_t filled, bool nanLoad, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<Node> ns = afx::nodes(count);
  if (nanLoad) ns[static_cast<size_t>(count / 2)].utilPool.cpuWeight = 0.0;
  std::vector<std::pair<int64_t, Instance>> is;
  for (int64_t k = 0; k < filled; ++k) {
    // A random node, or the next one with room.
    for (auto at = static_cast<int64_t>(rng() % static_cast<uint64_t>(count));; at = (at + 1) % count) {
      const Instance i = afx::inst(k, DiskTemplate::DTRbd, at, -1, 8192);
      auto r = addPriEx(false, ns[static_cast<size_t>(at)], i);
      if (r.isBad()) continue;
      ns[static_cast<size_t>(at)] = r.value();
      is.emplace_back(k, i);
      break;
    }
  }
  std::vector<std::pair<int64_t, Node>> nv;
  for (const Node& n : ns) nv.emplace_back(n.idx, n);
  return {what, Container<Node>::fromList(nv), Container<Instance>::fromList(is)};
}

// The identical nodes with a few of them offline: they stay targets whose scores count apart.
TiedCase withOffline(TiedCase tc) {
  tc.what = "partly filled, some offline";
  for (int64_t k : {3, 17, 40}) tc.nodes = tc.nodes.insert(k, setOffline(tc.nodes.at(k), true));
  return tc;
}

std::vector<TiedCase> tiedCases() {
  return {tied("empty", 100, 0, false, 1),     tied("partly filled", 100, 80, false, 2),
          tied("nearly full", 40, 250, false, 3), tied("NaN scores", 60, 30, true, 4),
          withOffline(tied("", 100, 80, false, 5))};
}

AllocTargets allSingles(const Container<Node>& nodes) { return AllocTargets::single(nodes.keys()); }

}  // namespace

TEST(TiedScoresTest, SinglesEqualTheLiteralAlgorithm) {
  for (const auto& tc : tiedCases()) {
    for (bool cap : {false, true}) {
      AlgorithmOptions opts = defaultOptions;
      opts.algCapacity = cap;
      for (int64_t mem : {2048, 30000}) {
        const Instance i = afx::inst(-1, DiskTemplate::DTRbd, -1, -1, mem);
        const auto targets = allSingles(tc.nodes);
        const auto fast = tryAlloc(opts, tc.nodes, tc.instances, i, targets).value();
        const auto lit = tryAllocLiteral(opts, tc.nodes, tc.instances, i, targets).value();
        ASSERT_EQ(afx::diff(fast, lit), "") << tc.what << " cap " << cap << " mem " << mem;
      }
    }
  }
}

TEST(TiedScoresTest, RepeatedStepsEqualTheLiteralAlgorithm) {
  for (const auto& tc : tiedCases()) {
    const auto targets = allSingles(tc.nodes);
    RepeatedSingleAlloc repeated(defaultOptions, targets.singles());
    Container<Node> nodes = tc.nodes;
    Container<Instance> instances = tc.instances;
    for (int64_t step = 0; step < 15; ++step) {
      Instance copy = afx::inst(static_cast<int64_t>(instances.size()), DiskTemplate::DTRbd, -1, -1, 4096);
      const auto fast = afx::stepLikeFullSearch(repeated, nodes, instances, copy, targets,
                                                std::string(tc.what) + " step " + corvel::show(step));
      ASSERT_FALSE(HasFailure());
      if (!fast) break;
      for (const Node& n : fast->candNodes) repeated.changed(n.idx);
      nodes = fast->candNodeList;
      instances = instances.insert(copy.idx, fast->candInstance);
    }
  }
}
