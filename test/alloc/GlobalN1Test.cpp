#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace {

struct Fixture {
  Container<Node> nodes;
  Container<Instance> instances;
  bool canEvacuate(int64_t n) const { return canEvacuateNode({nodes, instances}, nodes.at(n)); }
  // Whether node 0's evacuation is proven with exactly one target to spare.
  testing::AssertionResult sparesOneTarget() const {
    const EvacuationProof proof = proveEvacuation(nodes, instances, nodes.at(0), 2);
    if (proof.proven && proof.slack == 1) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "proven " << proof.proven << ", slack " << proof.slack;
  }
};

Fixture build(std::vector<Node> ns, const std::vector<Instance>& is) {
  auto [nl, il] = fx::place(std::move(ns), is);
  return {nl, il};
}

}  // namespace

TEST(GlobalN1Test, NodeWithoutPrimariesAlwaysEvacuates) {
  auto ns = afx::nodes(2);
  ns[1].group = 1;  // alone in its group
  Fixture f = build(ns, {afx::inst(0, DiskTemplate::DTPlain, 0, -1, 1024)});
  EXPECT_TRUE(f.canEvacuate(1));
  // A local instance on a node alone in its group has nowhere to go.
  ns[0].group = 2;
  Fixture alone = build(ns, {afx::inst(0, DiskTemplate::DTPlain, 0, -1, 1024)});
  EXPECT_FALSE(alone.canEvacuate(0));
}

TEST(GlobalN1Test, MirroredInstancesFailOverForced) {
  auto ns = afx::nodes(3);
  // The secondary's N+1 reserve does not block a forced failover, its free memory does.
  Fixture ok = build(ns, {afx::inst(0, DiskTemplate::DTDrbd8, 0, 1, 30000)});
  EXPECT_TRUE(ok.canEvacuate(0));
  ns[1].nMem = 40000;
  Fixture full = build(ns, {afx::inst(0, DiskTemplate::DTDrbd8, 0, 1, 30000)});
  EXPECT_FALSE(full.canEvacuate(0));
  auto mig = afx::nodes(3);
  mig[0] = setMigrationTags(mig[0], {"x"});
  Fixture refused = build(mig, {afx::inst(0, DiskTemplate::DTDrbd8, 0, 1, 1024)});
  EXPECT_FALSE(refused.canEvacuate(0));
}

TEST(GlobalN1Test, LocalInstancesLargestFirst) {
  // Two free targets of 30000 and 20000: the 25000 instance must take the larger one first, then
  // the 18000 one fits the smaller. Listed smallest first on purpose.
  auto ns = afx::nodes(3);
  ns[1].nMem += 64512 - 30000;
  ns[2].nMem += 64512 - 20000;
  Fixture f = build(ns, {afx::inst(0, DiskTemplate::DTPlain, 0, -1, 18000),
                         afx::inst(1, DiskTemplate::DTPlain, 0, -1, 25000)});
  EXPECT_TRUE(f.canEvacuate(0));
  // A blockdev instance is local too: re-created on a target, not relocated.
  Fixture block = build(ns, {afx::inst(0, DiskTemplate::DTBlock, 0, -1, 31000)});
  EXPECT_FALSE(block.canEvacuate(0));
}

// The evacuation order is the larger memory first and list order among equals, for short lists
// and long ones, with many equal sizes.
TEST(GlobalN1Test, LocalsOrderIsAStableSortByMemory) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    const size_t n = static_cast<size_t>(round % 40);
    std::vector<Instance> locals;
    for (size_t i = 0; i < n; ++i)
      locals.push_back(afx::inst(static_cast<int64_t>(i), DiskTemplate::DTPlain, 0, -1, 1024 * (1 + static_cast<int64_t>(rng() % 3))));
    std::vector<Instance> expected = locals;
    std::stable_sort(expected.begin(), expected.end(), [](const Instance& a, const Instance& b) { return a.mem > b.mem; });
    sortLocals(locals);
    std::vector<int64_t> got, want;
    for (const Instance& i : locals) got.push_back(i.idx);
    for (const Instance& i : expected) want.push_back(i.idx);
    ASSERT_EQ(got, want) << "round " << round;
  }
}

TEST(GlobalN1Test, RedundantSelectsNodes) {
  auto ns = afx::nodes(3);
  ns[2].group = 1;
  ns[2].offline = true;
  // Node 2 is offline and alone in its group with a local instance: it can never be evacuated.
  Fixture f = build(ns, {afx::inst(0, DiskTemplate::DTPlain, 2, -1, 1024),
                         afx::inst(1, DiskTemplate::DTDrbd8, 0, 1, 1024)});
  AlgorithmOptions o = defaultOptions;
  EXPECT_FALSE(redundant(o, f.nodes, f.instances));
  o.algAcceptExisting = true;
  EXPECT_TRUE(redundant(o, f.nodes, f.instances));
  o.algAcceptExisting = false;
  o.algCapacityIgnoreGroups = {1};
  EXPECT_TRUE(redundant(o, f.nodes, f.instances));
  EXPECT_TRUE(redundantGrp(defaultOptions, f.nodes, f.instances, 0));
  EXPECT_FALSE(redundantGrp(defaultOptions, f.nodes, f.instances, 1));
}

// The checker answers as allocGlobalN1 does for every pair, and every single of template `single`,
// on the 8 nodes of a random placement; counts the answers.
template <class C>
void checkEveryCandidate(const AlgorithmOptions& o, const C& c, uint64_t seed, DiskTemplate single,
                         const std::string& what, int& trues, int& falses) {
  GlobalN1Checker checker(o, c.nodes, c.instances);
  const ClusterStatistics stats = compClusterStatistics(c.nodes);
  for (int64_t p = 0; p < 8; ++p)
    for (int64_t s = 0; s < 8; ++s) {
      Instance i = afx::inst(-1, s == p ? single : DiskTemplate::DTDrbd8, -1, -1,
                             static_cast<int64_t>(10000 + 5000 * ((p + s + seed) % 5)));
      auto cand = s == p ? allocateOnSingle(o, c.nodes, i, p) : allocateOnPair(o, stats, c.nodes, i, p, s);
      if (cand.isBad()) continue;
      const bool want = allocGlobalN1(o, c.nodes, c.instances, cand.value());
      ASSERT_EQ(checker.accepts(cand.value()), want) << what << " seed " << seed << " p " << p << " s " << s;
      (want ? trues : falses)++;
    }
}

// The checker answers as allocGlobalN1 does for every candidate of random placements.
TEST(GlobalN1Test, CheckerEqualsPlainCheck) {
  int trues = 0, falses = 0;
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    auto c = afx::random(seed, 8, seed % 2 ? 1 : 2, static_cast<int64_t>(5 + seed % 3));
    for (bool acceptExisting : {false, true}) {
      AlgorithmOptions o = defaultOptions;
      o.algAcceptExisting = acceptExisting;
      checkEveryCandidate(o, c, seed, DiskTemplate::DTRbd, "", trues, falses);
    }
  }
  EXPECT_GT(trues, 0);
  EXPECT_GT(falses, 0);
}

// The checker reads the instances by their indices however they are numbered: dense from 0 or 1
// (read through a table), sparse or negative (searched).
TEST(GlobalN1Test, CheckerEqualsPlainCheckUnderAnyNumbering) {
  using Numbering = int64_t (*)(int64_t);
  const Numbering numberings[] = {
      [](int64_t k) { return k; },
      [](int64_t k) { return k + 1; },
      [](int64_t k) { return 2 * k + 3; },  // dense enough for the table, with holes
      [](int64_t k) { return 1000 * k + 7; },
      [](int64_t k) { return -(k + 2); },
  };
  int trues = 0, falses = 0;
  for (Numbering numbering : numberings) {
    // Node 0's mirrored instance fails over to node 1, which the candidate fills: node 0 must be
    // asked again, which the checker knows only from reading that instance under its index.
    Fixture f = build(afx::nodes(3), {afx::inst(numbering(0), DiskTemplate::DTPlain, 2, -1, 1024),
                                      afx::inst(numbering(1), DiskTemplate::DTDrbd8, 0, 1, 30000),
                                      afx::inst(numbering(2), DiskTemplate::DTPlain, 1, -1, 10000)});
    AlgorithmOptions soft = defaultOptions;
    soft.algIgnoreSoftErrors = true;  // the candidate eats into node 1's reserve on purpose
    auto cand = allocateOnSingle(soft, f.nodes, afx::inst(-1, DiskTemplate::DTPlain, -1, -1, 30000), 1);
    ASSERT_TRUE(cand.isOk());
    EXPECT_FALSE(allocGlobalN1(defaultOptions, f.nodes, f.instances, cand.value()));
    EXPECT_FALSE(GlobalN1Checker(defaultOptions, f.nodes, f.instances).accepts(cand.value()))
        << "numbering " << numbering(0);
  }
  for (Numbering numbering : numberings)
    for (uint64_t seed = 1; seed <= 3; ++seed) {
      auto c = afx::random(seed, 8, seed % 2 ? 1 : 2, static_cast<int64_t>(5 + seed % 3), true, numbering);
      checkEveryCandidate(defaultOptions, c, seed, DiskTemplate::DTPlain, "numbering " + std::to_string(numbering(0)),
                          trues, falses);
    }
  EXPECT_GT(trues, 0);
  EXPECT_GT(falses, 0);
}

// A candidate that takes the very room another node of its group needs for its own evacuation
// breaks that node, though the candidate touches no instance of it.
TEST(GlobalN1Test, CheckerRechecksTheGroupOfTheCandidate) {
  auto ns = afx::nodes(3);
  ns[1].nMem += 64512 - 20000;  // room for exactly node 0's instance
  ns[2].nMem += 64512 - 100;    // room for nothing
  Fixture f = build(ns, {afx::inst(0, DiskTemplate::DTPlain, 0, -1, 19999)});
  ASSERT_TRUE(f.canEvacuate(0));
  const AlgorithmOptions o = defaultOptions;
  auto cand = allocateOnSingle(o, f.nodes, fx::shared(1, -1), 1);
  ASSERT_TRUE(cand.isOk());
  EXPECT_FALSE(allocGlobalN1(o, f.nodes, f.instances, cand.value()));
  EXPECT_FALSE(GlobalN1Checker(o, f.nodes, f.instances).accepts(cand.value()));
}

// A node that refused a candidate of one checker is asked early by the next ones, but only where it
// counts there: under options that leave its group out it refuses nothing, whatever it did before.
TEST(GlobalN1Test, EarlierRefuserCountsOnlyWhereItsGroupDoes) {
  auto ns = afx::nodes(5);
  ns[3].group = ns[4].group = 1;
  ns[4].nMem += 64512 - 20000;  // room for node 3's instance and nothing beside it
  Fixture f = build(ns, {afx::inst(0, DiskTemplate::DTPlain, 3, -1, 19999),
                         afx::inst(1, DiskTemplate::DTDrbd8, 0, 1, 1024)});
  AlgorithmOptions leftOut = defaultOptions;
  leftOut.algCapacityIgnoreGroups = {1};
  auto cand = allocateOnSingle(defaultOptions, f.nodes, afx::inst(-1, DiskTemplate::DTPlain, -1, -1, 1024), 3);
  ASSERT_TRUE(cand.isOk());
  ASSERT_FALSE(allocGlobalN1(defaultOptions, f.nodes, f.instances, cand.value()));
  ASSERT_TRUE(allocGlobalN1(leftOut, f.nodes, f.instances, cand.value()));
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(GlobalN1Checker(defaultOptions, f.nodes, f.instances).accepts(cand.value())) << round;
    EXPECT_TRUE(GlobalN1Checker(leftOut, f.nodes, f.instances).accepts(cand.value())) << round;
  }
}

namespace {

// A node of the fixture's size with only `fDsk` of its disk free.
Node diskNode(int64_t idx, int64_t fDsk) {
  Node n = create("node" + corvel::show(idx), 65536.0, 1024, 64512, 1048576.0, fDsk, 16.0, 0, false, 12, 12, 0, false);
  n = setIdx(n, idx);
  n.failN1 = false;
  return setAlias(n, n.name);
}

}  // namespace

// The k-th instance to place needs k targets that take it: the ones before may each have taken one.
TEST(GlobalN1Test, ProofCountsTheTargetsEarlierInstancesTake) {
  // One target with room for one of node 0's two big local instances: the second finds nothing.
  Fixture f = build({diskNode(0, 1048576), diskNode(1, 550000), diskNode(2, 100)},
                    {afx::inst(0, DiskTemplate::DTPlain, 0, -1, 1024, 500000),
                     afx::inst(1, DiskTemplate::DTPlain, 0, -1, 1024, 500000)});
  ASSERT_FALSE(f.canEvacuate(0));
  EXPECT_FALSE(proveEvacuation(f.nodes, f.instances, f.nodes.at(0), 2).proven);
  EXPECT_FALSE(redundant(defaultOptions, f.nodes, f.instances));
  // With a second such target both fit, with no target to spare.
  Fixture roomy = build({diskNode(0, 1048576), diskNode(1, 550000), diskNode(2, 550000)},
                        {afx::inst(0, DiskTemplate::DTPlain, 0, -1, 1024, 500000),
                         afx::inst(1, DiskTemplate::DTPlain, 0, -1, 1024, 500000)});
  ASSERT_TRUE(roomy.canEvacuate(0));
  const EvacuationProof proof = proveEvacuation(roomy.nodes, roomy.instances, roomy.nodes.at(0), 2);
  EXPECT_TRUE(proof.proven);
  EXPECT_EQ(proof.slack, 0);
}

// A node proven with one target to spare is checked again when a pair takes two of its targets.
TEST(GlobalN1Test, CheckerRechecksWhenAPairTakesTheSpareTargetToo) {
  Fixture f = build({diskNode(0, 1048576), diskNode(1, 550000), diskNode(2, 550000)},
                    {afx::inst(0, DiskTemplate::DTPlain, 0, -1, 1024, 500000)});
  ASSERT_TRUE(f.sparesOneTarget());
  const AlgorithmOptions o = defaultOptions;
  const ClusterStatistics stats = compClusterStatistics(f.nodes);
  const GlobalN1Checker checker(o, f.nodes, f.instances);
  // Each disk takes the room node 0's instance needs on its target.
  const Instance big = afx::inst(-1, DiskTemplate::DTDrbd8, -1, -1, 1024, 60000);
  auto pair = allocateOnPair(o, stats, f.nodes, big, 1, 2);
  ASSERT_TRUE(pair.isOk());
  EXPECT_FALSE(allocGlobalN1(o, f.nodes, f.instances, pair.value()));
  EXPECT_FALSE(checker.accepts(pair.value()));
  // One target taken leaves the other.
  const Instance plain = afx::inst(-1, DiskTemplate::DTPlain, -1, -1, 1024, 60000);
  auto single = allocateOnSingle(o, f.nodes, plain, 1);
  ASSERT_TRUE(single.isOk());
  EXPECT_TRUE(allocGlobalN1(o, f.nodes, f.instances, single.value()));
  EXPECT_TRUE(checker.accepts(single.value()));
}

// What a checker keeps of a group from a candidate changing one of its nodes does not serve a pair
// changing two: asked in that order, it still rechecks the node whose proof spares one target.
// Node 0 fails its mirrored instance over to node 3 and needs one of nodes 1 and 2 for its local
// one, so its proof, not its group's room alone, decides whether it is asked again.
TEST(GlobalN1Test, CheckerAskedOfASingleThenAPairRechecksForThePair) {
  Fixture f = build({diskNode(0, 1048576), diskNode(1, 550000), diskNode(2, 550000), diskNode(3, 100000)},
                    {afx::inst(0, DiskTemplate::DTDrbd8, 0, 3, 1024, 10000),
                     afx::inst(1, DiskTemplate::DTPlain, 0, -1, 1024, 500000)});
  ASSERT_TRUE(f.sparesOneTarget());
  const AlgorithmOptions o = defaultOptions;
  const ClusterStatistics stats = compClusterStatistics(f.nodes);
  const GlobalN1Checker checker(o, f.nodes, f.instances);
  auto single = allocateOnSingle(o, f.nodes, afx::inst(-1, DiskTemplate::DTPlain, -1, -1, 1024, 60000), 1);
  auto pair = allocateOnPair(o, stats, f.nodes, afx::inst(-1, DiskTemplate::DTDrbd8, -1, -1, 1024, 60000), 1, 2);
  ASSERT_TRUE(single.isOk());
  ASSERT_TRUE(pair.isOk());
  ASSERT_TRUE(allocGlobalN1(o, f.nodes, f.instances, single.value()));
  ASSERT_FALSE(allocGlobalN1(o, f.nodes, f.instances, pair.value()));
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(checker.accepts(single.value())) << "round " << round;
    EXPECT_FALSE(checker.accepts(pair.value())) << "round " << round;
  }
}

// On random tight clusters: a proof is never wrong, a failed failover is a failed evacuation, and a
// sure refusal is a refusal.
TEST(GlobalN1Test, ProofsAndSureRefusalsAgreeWithTheSimulation) {
  int proven = 0, failing = 0, refused = 0;
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    auto c = afx::random(seed, 8, seed % 2 ? 1 : 2, static_cast<int64_t>(5 + seed % 4));
    c.nodes.forEach([&](int64_t, const Node& n) {
      const EvacuationProof p = proveEvacuation(c.nodes, c.instances, n, 2);
      const bool can = canEvacuateNode({c.nodes, c.instances}, n);
      if (p.proven) {
        EXPECT_TRUE(can) << "seed " << seed << " node " << n.idx;
        ++proven;
      }
      if (p.failsOver) {
        EXPECT_FALSE(can) << "seed " << seed << " node " << n.idx;
        ++failing;
      }
    });
    const AlgorithmOptions o = defaultOptions;
    const GlobalN1Checker checker(o, c.nodes, c.instances);
    const ClusterStatistics stats = compClusterStatistics(c.nodes);
    for (int64_t p = 0; p < 8; ++p)
      for (int64_t s = 0; s < 8; ++s) {
        if (s == p) continue;
        const int64_t changed[] = {p, s};
        if (!checker.surelyRefuses(changed, 2)) continue;
        const Instance i = afx::inst(-1, DiskTemplate::DTDrbd8, -1, -1, 2048);
        auto cand = allocateOnPair(o, stats, c.nodes, i, p, s);
        if (cand.isBad()) continue;
        EXPECT_FALSE(allocGlobalN1(o, c.nodes, c.instances, cand.value())) << "seed " << seed;
        ++refused;
      }
  }
  EXPECT_GT(proven, 0);
  EXPECT_GT(failing, 0);
  EXPECT_GT(refused, 0);
}

// A checker taking over from the one of the cluster before answers every candidate as the plain
// check does, along a run that fills a group of nodes holding local instances of three sizes
// step by step (so that the rooms its nodes' evacuations count shrink) until nothing fits.
TEST(GlobalN1Test, CarriedCheckerEqualsPlainCheck) {
  int trues = 0, falses = 0, steps = 0;
  for (int64_t groups : {1, 2}) {
    std::vector<Node> ns = afx::nodes(6);
    for (Node& n : ns) n.group = groups == 2 && n.idx >= 3 ? 1 : 0;
    auto [nodes, instances] = fx::place(ns, {});
    const AlgorithmOptions o = defaultOptions;
    std::optional<GlobalN1Checker> carried;
    for (int64_t step = 0; step < 60; ++step) {
      std::optional<GlobalN1Checker> previous = std::move(carried);
      if (previous)
        carried.emplace(o, nodes, instances, *previous);
      else
        carried.emplace(o, nodes, instances);
      const int64_t sizes[] = {9000, 13000, 5000};
      Instance i = afx::inst(static_cast<int64_t>(instances.size()), DiskTemplate::DTPlain, -1, -1, sizes[step % 3]);
      std::optional<AllocCandidate> next;
      for (int64_t t = 0; t < 6; ++t) {
        auto cand = allocateOnSingle(o, nodes, i, (t + step) % 6);
        if (cand.isBad()) continue;
        const bool want = allocGlobalN1(o, nodes, instances, cand.value());
        ASSERT_EQ(carried->accepts(cand.value()), want) << "groups " << groups << " step " << step << " t " << t;
        (want ? trues : falses)++;
        // Refused placements are taken too, so that the run reaches clusters that refuse most.
        if (!next) next = cand.value();
      }
      if (!next) break;
      ++steps;
      nodes = next->candNodeList;
      instances = instances.insert(i.idx, next->candInstance);
    }
  }
  EXPECT_GT(steps, 30);
  EXPECT_GT(trues, 20);
  EXPECT_GT(falses, 20);
}
