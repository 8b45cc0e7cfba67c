// The repeated placer groups its trials into kinds that share one estimate: trials are of one kind
// only where the estimate reads the same of them. A trial that changes the per-key instance counts
// is a kind of its own, and trials placed in parallel share a kind only with equal keys.
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "../support/PerturbedEstimates.hpp"
#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Node.hpp"
#include "Corvel/Utils.hpp"

namespace {

using namespace corvel::mirdex;
using corvel::DiskTemplate;

// `count` empty nodes in one group, each with `freeMemAt(i)` MiB of memory and `freeDiskAt(i)` MiB
// of disk free.
template <class FreeMem, class FreeDisk>
afx::Cluster nodesWithFree(int64_t count, FreeMem&& freeMemAt, FreeDisk&& freeDiskAt) {
  std::vector<std::pair<int64_t, Node>> ns;
  for (int64_t i = 0; i < count; ++i) {
    const std::string name = "node" + corvel::show(i);
    Node n = create(name, 65536.0, 1024, freeMemAt(i), 1048576.0, freeDiskAt(i), 16.0, 0, false, 12, 12, 0, false);
    n = setAlias(setIdx(n, i), name);
    n.failN1 = false;
    ns.emplace_back(i, n);
  }
  return {Container<Group>::fromList({{0, afx::group(0, "default")}}), Container<Node>::fromList(ns), {}};
}

template <class FreeMem>
afx::Cluster nodesWithFreeMem(int64_t count, FreeMem&& freeMemAt) {
  return nodesWithFree(count, freeMemAt, [](int64_t) -> int64_t { return 1048576; });
}

// `steps` copies made by `copyAt(step)` placed in turn on `c`, each step checked against the full
// search; the steps taken and the primary node of each placement.
template <class CopyAt>
std::pair<int64_t, std::vector<int64_t>> placeLikeFullSearch(const afx::Cluster& c, CopyAt&& copyAt,
                                                             const char* label, int64_t steps) {
  const auto targets = genAllocNodes(defaultOptions, c.groups, c.nodes, 1, true).value();
  RepeatedSingleAlloc repeated(defaultOptions, targets.singles());
  Container<Node> nl = c.nodes;
  Container<Instance> il = c.instances;
  std::vector<int64_t> chosen;
  const int64_t taken = afx::runLikeFullSearch(repeated, nl, il, targets, copyAt, label, steps,
                                               [&](const AllocCandidate& cand) { chosen.push_back(cand.candInstance.pNode); });
  return {taken, chosen};
}

}  // namespace

// A first call on more targets than are placed in turn places its trials in parallel, each thread
// a share of the targets in order. Every node but the first and the last is alike and the worst
// target; the first is better, the last the best. The first share's trials and every later share's
// first trial are of different kinds from their neighbours: a neighbour that took the first one's
// kind would be estimated as it, and the last node's group would never be scored.
TEST(TrialKindsTest, TrialsPlacedInParallelShareKindsOnlyWithEqualKeys) {
  constexpr int64_t count = 4100;  // above the parallel placement's threshold of 4096 trials
  const afx::Cluster c = nodesWithFreeMem(count, [](int64_t i) -> int64_t {
    return i == count - 1 ? 64512 : i == 0 ? 64512 - 4096 : 64512 - 8192;
  });
  const auto targets = genAllocNodes(defaultOptions, c.groups, c.nodes, 1, true).value();
  ASSERT_EQ(targets.singles().size(), static_cast<size_t>(count));
  RepeatedSingleAlloc parallel(defaultOptions, targets.singles());
  const Instance copy = afx::inst(0, DiskTemplate::DTPlain, -1, -1, 4096, 20480);
  const auto got = parallel.best(c.nodes, copy);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->candInstance.pNode, count - 1) << "placed on " << corvel::usableCores() << " cores";
  // The full search on the last node and on the first, which comes next.
  for (int64_t t : {count - 1, int64_t{0}}) {
    const AllocSolution one = tryAllocLiteral(afx::noCapacity(), c.nodes, c.instances, copy, AllocTargets::single({t})).value();
    ASSERT_TRUE(one.asSolution);
    if (t == count - 1) {
      EXPECT_TRUE(afx::sameBits(got->candScore, one.asSolution->candScore));
    } else {
      EXPECT_LT(got->candScore, one.asSolution->candScore);
    }
  }
}

// Nodes 0 and 1 hold one "db" instance each, alike, in racks a and b; node 2, in rack c, a
// slightly larger one; node 3, in rack a, a "web" one. A copy excluding "web" conflicts in rack a
// only, so it scores worst on node 0 and best on node 1, whose metric values agree with node 0's
// before and after: an estimate shared by nodes 0 and 1 would put node 2 ahead of node 1.
TEST(TrialKindsTest, TrialsThatChangeTheCountsDifferentlyAreKindsOfTheirOwn) {
  std::vector<Node> ns = afx::nodes(4);
  std::vector<Instance> is;
  const char* const racks[] = {"rack-a", "rack-b", "rack-c", "rack-a"};
  for (int64_t n = 0; n < 4; ++n) {
    ns[static_cast<size_t>(n)] = setLocationTags(ns[static_cast<size_t>(n)], {racks[n]});
    Instance i = afx::inst(n, DiskTemplate::DTRbd, n, -1, n == 2 ? 2048 + 64 : 2048, 20480);
    i.setExclTags({n == 3 ? "web" : "db"});
    is.push_back(i);
  }
  auto [nodes, instances] = fx::place(ns, is);
  afx::Cluster c{Container<Group>::fromList({{0, afx::group(0, "default")}}), nodes, instances};
  // Three copies in a row, the trials of the nodes a step leaves unchanged kept for the next,
  // each step as the full search.
  const auto [steps, chosen] = placeLikeFullSearch(
      c,
      [](int64_t step) {
        Instance copy = afx::inst(4 + step, DiskTemplate::DTRbd, -1, -1, 1024, 20480);
        copy.setExclTags({"web"});
        return copy;
      },
      "web copies", 3);
  EXPECT_EQ(steps, 3);
  ASSERT_FALSE(chosen.empty());
  EXPECT_EQ(chosen[0], 1);
}

// Shared-storage copies leave a node's local disk as it is: nodes that differ only there are one
// kind, estimated once, though their rows differ and each is scored as its own. Nodes 0-5 and 8-9
// hold the same free memory and differ in free disk alone; nodes 6 and 7 hold more memory, so a
// copy on them scores apart. Every step is the full search's, ties between the nodes of one kind
// going to the latest, as the scoring of their differing rows finds them.
TEST(TrialKindsTest, NodesDifferingOnlyWhereTheCopyChangesNothingAreOneKind) {
  constexpr int64_t count = 10;
  const afx::Cluster c = nodesWithFree(
      count, [](int64_t i) -> int64_t { return i == 6 || i == 7 ? 40960 : 32768; },
      [](int64_t i) -> int64_t { return 1048576 - 4096 * i; });
  const auto [steps, chosen] = placeLikeFullSearch(
      c, [](int64_t step) { return afx::inst(step, DiskTemplate::DTRbd, -1, -1, 4096, 20480); }, "shared copies", 12);
  EXPECT_EQ(steps, 12);
  ASSERT_GE(chosen.size(), 3u);
  // The two nodes with more memory first, then the alike ones.
  EXPECT_EQ(std::set<int64_t>(chosen.begin(), chosen.begin() + 2), (std::set<int64_t>{6, 7}));
}

// Trials that change the counts are kinds of their own, whose values before no key holds: two that
// agree after may differ before, and the batches must not be told that they share their rows. A
// tagged copy leaves each of these nodes half its memory unallocated and half free, of totals two
// MiB apart, so their values after agree bit for bit and their free shares before differ by one
// unit in the last place; each step is the full search's.
TEST(TrialKindsTest, TrialsOfTheirOwnKindThatAgreeOnlyAfterAreScoredApart) {
  std::vector<std::pair<int64_t, Node>> ns;
  for (int64_t i = 0; i < 3; ++i) {
    const std::string name = "node" + corvel::show(i);
    const int64_t total = (int64_t{1} << 32) + 2 * i;
    Node n = create(name, static_cast<double>(total), total / 2 - 1024, total / 2 + 1024, 1048576.0, 1048576, 16.0, 0,
                    false, 12, 12, 0, false);
    n = setLocationTags(setAlias(setIdx(n, i), name), {"rack-a"});
    n.failN1 = false;
    ns.emplace_back(i, n);
  }
  const afx::Cluster c{Container<Group>::fromList({{0, afx::group(0, "default")}}), Container<Node>::fromList(ns), {}};
  const auto [steps, chosen] = placeLikeFullSearch(
      c,
      [](int64_t step) {
        Instance copy = afx::inst(step, DiskTemplate::DTRbd, -1, -1, 1024, 20480);
        copy.setExclTags({"web"});
        return copy;
      },
      "tagged copies", 3);
  EXPECT_EQ(steps, 3);
}

// Nodes whose free shares of memory lie an ulp or so apart before a shared-storage copy and all
// agree after it: each is a kind of its own, and the kinds tie exactly on their scores, where the
// later node wins. With the estimates at the high end of their errors, a kind's lower bound (its
// estimate less its error) comes back to its exact score: the kinds left after the first one scored
// have their lower bounds at the best found, and must still be scored. Every step is the full
// search's, at both ends of the errors and between them.
TEST(TrialKindsTest, KindsWhoseLowerBoundTiesTheBestAreScored) {
  std::vector<std::pair<int64_t, Node>> ns;
  constexpr int64_t count = 8;
  for (int64_t i = 0; i < count; ++i) {
    const std::string name = "node" + corvel::show(i);
    const int64_t total = (int64_t{1} << 32) + 2 * i;
    Node n = create(name, static_cast<double>(total), 1024, total / 2 + 1024, 1048576.0, 1048576, 16.0, 0, false, 12,
                    12, 0, false);
    n = setAlias(setIdx(n, i), name);
    n.failN1 = false;
    ns.emplace_back(i, n);
  }
  const afx::Cluster c{Container<Group>::fromList({{0, afx::group(0, "default")}}), Container<Node>::fromList(ns), {}};
  const auto copyAt = [](int64_t step) { return afx::inst(step, DiskTemplate::DTRbd, -1, -1, 1024, 20480); };
  // The first copy ties on every node, bit for bit.
  const auto scoreOn = [&](int64_t t) {
    const AllocSolution one = tryAllocLiteral(afx::noCapacity(), c.nodes, c.instances, copyAt(0), AllocTargets::single({t})).value();
    return one.asSolution ? one.asSolution->candScore : std::numeric_limits<double>::quiet_NaN();
  };
  for (int64_t t = 1; t < count; ++t) ASSERT_TRUE(afx::sameBits(scoreOn(t), scoreOn(0))) << "node " << t;
#if MIRDEX_PERTURB_ESTIMATES
  for (const mirdex_test::Perturbation& p : mirdex_test::perturbations(3)) {
    SCOPED_TRACE(p.text());
    const mirdex_test::PerturbedEstimates moved(p);
    EXPECT_EQ(placeLikeFullSearch(c, copyAt, "tied kinds", 6).first, 6);
  }
#else
  EXPECT_EQ(placeLikeFullSearch(c, copyAt, "tied kinds", 6).first, 6);
#endif
}
