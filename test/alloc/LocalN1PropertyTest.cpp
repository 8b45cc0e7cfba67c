// The global N+1 check as the allocator and the capacity runs make it (GlobalN1Checker, carried from
// one cluster to the next, with its sure refusals; RedundancyTracker; tryAlloc with the N+1 test)
// against the literal check, every node evacuated by placement simulations, over runs of
// placements on random small clusters: mirrored, shared and local instances on one node, local
// instances of equal and different sizes, offline nodes among the targets, groups left out,
// acceptExisting and nodes alone in their group.
#include <rapidcheck/gtest.h>

#include <algorithm>

#include "AllocFixtures.hpp"
#include "DrawnCluster.hpp"
#include "LiteralN1.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/Evacuate.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace {

const DiskTemplate templates[] = {DiskTemplate::DTPlain, DiskTemplate::DTPlain, DiskTemplate::DTFile,
                                  DiskTemplate::DTBlock, DiskTemplate::DTDrbd8, DiskTemplate::DTRbd};
// Few sizes, so that equal-sized local instances are common; large enough to fill nodes of 63 GiB.
const int64_t sizes[] = {8192, 16384, 16384, 24576, 32768};

Instance randomInstance(int64_t idx, int64_t p, int64_t s) {
  const DiskTemplate dt = templates[*rc::gen::inRange<size_t>(0, std::size(templates))];
  const int64_t mem = sizes[*rc::gen::inRange<size_t>(0, std::size(sizes))];
  return afx::inst(idx, dt, p, dt == DiskTemplate::DTDrbd8 ? s : -1, mem);
}

// The allocator's answer for one instance with the literal N+1 test: every candidate placed on its
// own, collected, and accepted by the literal check.
AllocSolution literalAlloc(const AlgorithmOptions& opts, const Cluster& c, const Instance& inst,
                           const AllocTargets& targets) {
  auto accept = [&](const AllocCandidate& cand) { return literalRedundant(opts, after(c, cand)); };
  if (targets.isSingle()) {
    AllocSolutionCollection coll;
    for (int64_t t : targets.singles())
      coll = concatAllocCollections(std::move(coll), allocateOnSingle(opts, c.first, inst, t));
    return annotateSolution(collectionToSolution(FailMode::FailN1, accept, coll));
  }
  const ClusterStatistics stats = compClusterStatistics(c.first);
  AllocSolution acc;
  for (const auto& [pdx, secs] : targets.pairList()) {
    AllocSolutionCollection coll;
    for (int64_t s : secs)
      coll = concatAllocCollections(std::move(coll), allocateOnPair(opts, stats, c.first, inst, pdx, s));
    acc = sumAllocs(acc, collectionToSolution(FailMode::FailN1, accept, coll));
  }
  return annotateSolution(std::move(acc));
}

}  // namespace

// The local stage with its carried scorer against the plain search per instance: the same outcome
// and, when it succeeds, the same nodes, over every node of random clusters of local instances of
// few sizes on nodes of few fills (ties), with exclusion tags, an offline target now and then and
// the targets in any order. Each round starts from a cluster one stage of the round before left,
// so the scorer carried from stage to stage meets changed clusters too.
RC_GTEST_PROP(LocalN1PropertyTest, LocalStageEqualsPlainSearchPerInstance, ()) {
  const DiskTemplate locals[] = {DiskTemplate::DTPlain, DiskTemplate::DTFile, DiskTemplate::DTBlock};
  const int64_t n = *rc::gen::inRange<int64_t>(2, 9);
  const int64_t groups = *rc::gen::inRange<int64_t>(1, 3);
  std::vector<Node> ns = afx::nodes(n);
  for (Node& x : ns) {
    x.group = *rc::gen::inRange<int64_t>(0, groups);
    x.nMem += 8192 * *rc::gen::element<int64_t>(0, 0, 3, 5, 6);
  }
  Cluster c = drawnCluster(ns, 6, [&](int64_t p, int64_t) {
    const DiskTemplate dt = locals[*rc::gen::inRange<size_t>(0, std::size(locals))];
    Instance i = afx::inst(0, dt, p, -1, *rc::gen::element<int64_t>(8192, 8192, 16384), 10240 * *rc::gen::element<int64_t>(1, 1, 4));
    if (*rc::gen::inRange(0, 5) == 0) i.setExclTags({"e"});
    return i;
  });
  int moved = 0, failed = 0;
  for (int round = 0; round < 3; ++round) {
    std::optional<Cluster> next;
    for (int64_t x : c.first.keys()) {
      const Node& node = c.first.at(x);
      std::vector<Instance> stage;
      for (int64_t i : node.pList) stage.push_back(c.second.at(i));
      std::stable_sort(stage.begin(), stage.end(), [](const Instance& a, const Instance& b) { return a.mem > b.mem; });
      std::vector<int64_t> targets;
      for (int64_t t : c.first.keys())
        if (t != x && c.first.at(t).group == node.group) targets.push_back(t);
      for (size_t k = targets.size(); k > 1; --k) std::swap(targets[k - 1], targets[*rc::gen::inRange<size_t>(0, k)]);
      Container<Node> after;
      const bool ok = evacuateLocals(c.first, c.second, stage, targets, &after);
      const std::optional<Container<Node>> want = literalLocalStage(c.first, c.second, stage, targets);
      RC_ASSERT(ok == want.has_value());
      // Asked for the outcome alone, the stage may settle its last steps without placing them.
      RC_ASSERT(evacuateLocals(c.first, c.second, stage, targets) == ok);
      if (!ok) {
        ++failed;
        continue;
      }
      RC_ASSERT(after == *want);
      if (stage.size() >= 2) ++moved;
      // The records stay as they were: a stage reads of them only their demand.
      if (!next && !stage.empty()) next = Cluster{after, c.second};
    }
    if (!next) break;
    c = *next;
  }
  RC_CLASSIFY(moved > 0, "moved two or more");
  RC_CLASSIFY(failed > 0, "failed");
}

RC_GTEST_PROP(LocalN1PropertyTest, CheckerTrackerAndAllocatorEqualTheLiteralCheck, ()) {
  const int64_t n = *rc::gen::inRange<int64_t>(2, 9);
  const int64_t groups = *rc::gen::inRange<int64_t>(1, 3);
  std::vector<Node> ns = afx::nodes(n);
  for (Node& x : ns) {
    x.group = *rc::gen::inRange<int64_t>(0, groups);
    // Less free memory on some nodes, so that targets differ and evacuations fail.
    x.nMem += 8192 * *rc::gen::inRange<int64_t>(0, 6);
  }
  Cluster c = drawnCluster(ns, 6, [](int64_t p, int64_t s) {
    Instance i = randomInstance(0, p, s);
    if (i.diskTemplate == DiskTemplate::DTDrbd8 && s < 0) i.diskTemplate = DiskTemplate::DTPlain;
    return i;
  });

  AlgorithmOptions opts = defaultOptions;
  opts.algAcceptExisting = *rc::gen::arbitrary<bool>();
  if (*rc::gen::inRange(0, 3) == 0) opts.algCapacityIgnoreGroups = {*rc::gen::inRange<int64_t>(0, groups)};
  AlgorithmOptions place = opts;
  place.algCapacity = false;
  // Candidates that ignore the nodes' N+1 reserves too: they fill secondaries beyond what their
  // failovers need, which soft-checked placements never do.
  AlgorithmOptions forced = place;
  forced.algIgnoreSoftErrors = true;

  RedundancyTracker tracker(opts);
  std::optional<GlobalN1Checker> previous;
  bool sawTrue = false, sawFalse = false;
  const int steps = *rc::gen::inRange(1, 8);
  for (int step = 0; step < steps; ++step) {
    RC_ASSERT(tracker.redundant(c.first, c.second) == literalRedundant(opts, c));
    GlobalN1Checker fresh(opts, c.first, c.second);
    std::optional<GlobalN1Checker> carried;
    if (previous) carried.emplace(opts, c.first, c.second, *previous);

    Instance inst = randomInstance(-1, -1, -1);
    inst.name = "new" + corvel::show(step);
    std::vector<AllocCandidate> cands;
    const AlgorithmOptions& candOpts = *rc::gen::inRange(0, 3) == 0 ? forced : place;
    std::vector<int64_t> all = c.first.keys();
    std::vector<std::pair<int64_t, std::vector<int64_t>>> pairs;
    if (inst.diskTemplate == DiskTemplate::DTDrbd8) {
      const ClusterStatistics stats = compClusterStatistics(c.first);
      for (int64_t p : all) {
        std::vector<int64_t> secs;
        for (int64_t s : all)
          if (s != p && c.first.at(s).group == c.first.at(p).group) secs.push_back(s);
        for (int64_t s : secs)
          if (auto r = allocateOnPair(candOpts, stats, c.first, inst, p, s); r.isOk()) cands.push_back(r.value());
        pairs.emplace_back(p, secs);
      }
    } else {
      for (int64_t t : all)
        if (auto r = allocateOnSingle(candOpts, c.first, inst, t); r.isOk()) cands.push_back(r.value());
    }
    for (const AllocCandidate& cand : cands) {
      const bool literal = literalRedundant(opts, after(c, cand));
      RC_ASSERT(fresh.accepts(cand) == literal);
      (literal ? sawTrue : sawFalse) = true;
      if (carried) RC_ASSERT(carried->accepts(cand) == literal);
      std::vector<int64_t> changed;
      for (const Node& used : cand.candNodes) changed.push_back(used.idx);
      // A sure refusal is a refusal.
      if (fresh.surelyRefuses(changed.data(), changed.size())) RC_ASSERT(!literal);
    }
    const AllocTargets targets =
        inst.diskTemplate == DiskTemplate::DTDrbd8 ? AllocTargets::pairs(pairs) : AllocTargets::single(all);
    const auto fast = tryAlloc(opts, c.first, c.second, inst, targets);
    RC_ASSERT(fast.isOk());
    const std::string d = afx::diff(fast.value(), literalAlloc(opts, c, inst, targets));
    RC_ASSERT(d == "");

    // The run goes on past refusals: the allocator's choice or any placement, so that later
    // clusters are redundant or not and nodes whose state stays see their neighbours change.
    const bool any = !cands.empty() && (!fast.value().asSolution || *rc::gen::inRange(0, 3) == 0);
    if (any)
      c = after(c, cands[*rc::gen::inRange<size_t>(0, cands.size())]);
    else if (fast.value().asSolution)
      c = after(c, *fast.value().asSolution);
    // The next cluster's checker takes over from this one's, or from a chain of such checkers.
    if (carried && step % 2 == 1)
      previous.emplace(std::move(*carried));
    else
      previous.emplace(std::move(fresh));
  }
  RC_TAG(sawTrue, sawFalse);
}

// Six nodes; node 0 holds a mirrored instance with its secondary on node 1, which has 30000 free,
// and a local one.
namespace {
Cluster failoverCluster() {
  std::vector<Node> ns = afx::nodes(6);
  ns[1].nMem += 64512 - 30000;  // 30000 free
  return fx::place(ns, {afx::inst(0, DiskTemplate::DTDrbd8, 0, 1, 24576), afx::inst(1, DiskTemplate::DTPlain, 0, -1, 8192)});
}
}  // namespace

// Node 0's mirrored instance fails over to node 1 while node 1 has room for it; once node 1 has
// taken a local instance, the same node 0 (the very state) can no longer be evacuated, and every
// candidate elsewhere is refused. Node 0's local instance has targets to spare, so only its
// failover decides.
TEST(LocalN1PropertyTest, FailoverOutcomeFollowsTheSecondary) {
  auto [nl, il] = failoverCluster();
  AlgorithmOptions place = defaultOptions;
  place.algCapacity = false;
  const Instance newcomer = afx::inst(-1, DiskTemplate::DTPlain, -1, -1, 8192);
  const Cluster roomy{nl, il};
  const GlobalN1Checker before(defaultOptions, roomy.first, roomy.second);
  const AllocCandidate onTwo = allocateOnSingle(place, roomy.first, newcomer, 5).value();
  EXPECT_EQ(before.accepts(onTwo), literalRedundant(defaultOptions, after(roomy, onTwo)));
  EXPECT_TRUE(before.accepts(onTwo));

  AlgorithmOptions forced = place;
  forced.algIgnoreSoftErrors = true;  // into node 1's reserve for the failover
  const Cluster full =
      after(roomy, allocateOnSingle(forced, roomy.first, afx::inst(-1, DiskTemplate::DTPlain, -1, -1, 16384), 1).value());
  ASSERT_EQ(full.first.lookupPtr(0), roomy.first.lookupPtr(0));
  const GlobalN1Checker later(defaultOptions, full.first, full.second);
  const AllocCandidate again = allocateOnSingle(place, full.first, newcomer, 5).value();
  EXPECT_FALSE(literalRedundant(defaultOptions, after(full, again)));
  EXPECT_FALSE(later.accepts(again));
}

// The same node states with a larger record of node 0's mirrored instance: its failover no longer
// fits node 1, whatever was found for the smaller record.
TEST(LocalN1PropertyTest, FailoverOutcomeFollowsTheInstanceRecord) {
  auto [nl, il] = failoverCluster();
  AlgorithmOptions place = defaultOptions;
  place.algCapacity = false;
  const Instance newcomer = afx::inst(-1, DiskTemplate::DTPlain, -1, -1, 8192);
  const Cluster small{nl, il};
  const AllocCandidate cand = allocateOnSingle(place, nl, newcomer, 5).value();
  EXPECT_TRUE(GlobalN1Checker(defaultOptions, nl, il).accepts(cand));
  Instance bigger = il.at(0);
  bigger.mem = 32768;
  const Cluster large{nl, il.insert(0, bigger)};
  EXPECT_FALSE(literalRedundant(defaultOptions, after(large, cand)));
  EXPECT_FALSE(GlobalN1Checker(defaultOptions, large.first, large.second).accepts(cand));
}

// Node 0's local instance has nowhere to go once its mirrored one has failed over to node 1, the
// only other node of its group; node 0 itself is no target, however much room it has.
TEST(LocalN1PropertyTest, AProofCountsOtherNodesOnly) {
  std::vector<Node> ns = afx::nodes(4);
  ns[1].nMem += 64512 - 30000;  // 30000 free: room for the failover, not for the local one after it
  ns[2].group = ns[3].group = 1;
  auto [nl, il] = fx::place(ns, {afx::inst(0, DiskTemplate::DTDrbd8, 0, 1, 24576),
                                 afx::inst(1, DiskTemplate::DTPlain, 0, -1, 16384)});
  AlgorithmOptions place = defaultOptions;
  place.algCapacity = false;
  const Cluster c{nl, il};
  const AllocCandidate cand = allocateOnSingle(place, nl, afx::inst(-1, DiskTemplate::DTPlain, -1, -1, 8192), 3).value();
  EXPECT_FALSE(literalRedundant(defaultOptions, after(c, cand)));
  EXPECT_FALSE(GlobalN1Checker(defaultOptions, nl, il).accepts(cand));
}

// Node 0's two equal local instances need two copies' room of the rest of its group, which has
// three: two on node 1, one on node 2. That is one copy to spare, less than what one changed target
// can take: a candidate taking both of node 1's copies leaves too little, one taking a single copy
// leaves enough.
TEST(LocalN1PropertyTest, ACopyToSpareCoversACandidateTakingOneCopyOnly) {
  std::vector<Node> ns = afx::nodes(4);
  ns[1].nMem += 64512 - 20000;  // room for two copies
  ns[2].nMem += 64512 - 10000;  // one
  ns[3].nMem += 64512 - 8000;   // none
  auto [nl, il] = fx::place(ns, {afx::inst(0, DiskTemplate::DTPlain, 0, -1, 8192),
                                 afx::inst(1, DiskTemplate::DTPlain, 0, -1, 8192)});
  const Cluster c{nl, il};
  AlgorithmOptions place = defaultOptions;
  place.algCapacity = false;
  const GlobalN1Checker checker(defaultOptions, nl, il);
  const struct {
    int64_t mem;
    bool redundant;
  } cases[] = {{16384, false}, {8192, true}};
  for (const auto& k : cases) {
    const AllocCandidate cand =
        allocateOnSingle(place, nl, afx::inst(2, DiskTemplate::DTPlain, -1, -1, k.mem), 1).value();
    ASSERT_EQ(literalRedundant(defaultOptions, after(c, cand)), k.redundant) << k.mem;
    EXPECT_EQ(checker.accepts(cand), k.redundant) << k.mem;
  }
}
