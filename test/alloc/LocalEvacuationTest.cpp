// The shortcuts of the N+1 check for local instances (room counts instead of placing them one by
// one) and of the shrunk-template search answer exactly as the step-by-step computations do.
#include <gtest/gtest.h>

#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/Capacity.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "LiteralN1.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace {

// Nodes filled close to their memory with local instances of a few sizes, some of them almost
// equal, so that evacuations are decided by a copy or two; `groups` groups.
afx::Cluster tightLocal(uint64_t seed, int64_t nodes, int64_t groups) {
  std::mt19937_64 rng(seed);
  auto pick = [&](int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo + 1)); };
  const int64_t sizes[] = {8192, 8128, 8128, 4096, 12288};
  std::vector<Node> ns;
  for (int64_t n = 0; n < nodes; ++n) {
    Node x = fx::node(n);
    x.group = n % groups;
    x.nMem += 512 * pick(0, 8);  // uneven free memory
    ns.push_back(x);
  }
  std::vector<Instance> is;
  for (int64_t n = 0; n < nodes; ++n) {
    int64_t used = 0;
    const int64_t fill = 1024 * pick(20, 60);
    while (true) {
      const int64_t mem = sizes[pick(0, 4)];
      if (used + mem > fill) break;
      used += mem;
      is.push_back(afx::inst(static_cast<int64_t>(is.size()), DiskTemplate::DTPlain, n, -1, mem));
    }
  }
  auto [nl, il] = fx::place(ns, is);
  std::vector<std::pair<int64_t, Group>> gs;
  for (int64_t g = 0; g < groups; ++g) gs.emplace_back(g, afx::group(g, "group" + corvel::show(g)));
  return {Container<Group>::fromList(gs), nl, il};
}

std::vector<Instance> sortedLocals(const afx::Cluster& c, const Node& n) {
  std::vector<Instance> v;
  for (int64_t i : n.pList) v.push_back(c.instances.at(i));
  std::stable_sort(v.begin(), v.end(), [](const Instance& a, const Instance& b) { return a.mem > b.mem; });
  return v;
}

std::vector<int64_t> groupTargets(const afx::Cluster& c, const Node& n) {
  std::vector<int64_t> t;
  c.nodes.forEach([&](int64_t k, const Node& m) {
    if (m.group == n.group && k != n.idx) t.push_back(k);
  });
  return t;
}

}  // namespace

// Wherever the room counts answer, the answer is the one of placing the instances step by step;
// they answer both ways, also for nodes holding several sizes.
// A target listed twice is one target: after it takes the first instance it has no room for the
// second, so the stage fails although each instance alone finds a place on either listing.
TEST(LocalEvacuationTest, TargetListedTwiceIsOneTarget) {
  std::vector<Node> ns = afx::nodes(2);
  std::vector<Instance> is{afx::inst(0, DiskTemplate::DTPlain, 0, -1, 16384),
                           afx::inst(1, DiskTemplate::DTPlain, 0, -1, 16384),
                           afx::inst(2, DiskTemplate::DTPlain, 1, -1, 64512 - 20480)};
  const auto [nl, il] = fx::place(ns, is);
  const std::vector<Instance> stage(is.begin(), is.begin() + 2);
  ASSERT_TRUE(addPriEx(true, nl.at(1), stage[1]).isOk());
  for (const std::vector<int64_t>& targets : {std::vector<int64_t>{1, 1}, std::vector<int64_t>{1}}) {
    ASSERT_FALSE(evacuateLocalsLiteral(nl, il, stage, targets));
    EXPECT_FALSE(evacuateLocals(nl, il, stage, targets)) << targets.size();
  }
}

TEST(LocalEvacuationTest, RoomCountsEqualStepByStep) {
  int yes = 0, no = 0, mixedDecided = 0, open = 0;
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    const afx::Cluster c = tightLocal(seed, 4 + static_cast<int64_t>(seed % 5), seed % 3 == 0 ? 2 : 1);
    c.nodes.forEach([&](int64_t, const Node& n) {
      const auto locals = sortedLocals(c, n);
      const auto targets = groupTargets(c, n);
      const auto decided = decideLocalStage(c.nodes, locals, targets);
      const bool literal = evacuateLocalsLiteral(c.nodes, c.instances, locals, targets);
      if (!decided) {
        ++open;
        return;
      }
      ASSERT_EQ(*decided, literal) << "seed " << seed << " node " << n.idx;
      (*decided ? yes : no)++;
      const bool mixed = std::any_of(locals.begin(), locals.end(), [&](const Instance& i) { return i.mem != locals[0].mem; });
      if (mixed) ++mixedDecided;
    });
  }
  EXPECT_GT(yes, 0);
  EXPECT_GT(no, 0);
  EXPECT_GT(mixedDecided, 0);
  EXPECT_GT(yes + no, open);
}

// A stage whose second instance `b` is taken only by W, which takes the first one `a` too but then
// no longer `b`; X takes `a` and refuses `b` by its policy. The stage fails exactly where W wins
// `a`, which only the scores tell, and is known to from the winner before `a` is placed; where W's
// policy refuses `b` too (W with room for both) nothing takes `b` whichever wins. Rows move the
// winner by X's load; the third instance `c`, as large as `a`, finds room only on a lightly loaded
// X, so a winner that places `b` does not settle the stage before its last step.
TEST(LocalEvacuationTest, NextStepKnownFromTheWinnerOfThisOne) {
  struct Row {
    int64_t xUsed;  // memory in use on X
    size_t count;   // instances in the stage: a, b and c
    bool policyW;
  };
  const Row rows[] = {{1024, 2, false},  {1024, 3, false},  {47104, 2, false}, {47104, 3, false},
                      {44032, 2, false}, {44032, 3, false}, {1024, 2, true},   {47104, 2, true},
                      {47104, 3, true}};
  const Instance a = afx::inst(0, DiskTemplate::DTPlain, 0, -1, 16384);
  const Instance b = afx::inst(1, DiskTemplate::DTPlain, 0, -1, 8192, 200000);
  const Instance c = afx::inst(2, DiskTemplate::DTPlain, 0, -1, 16384);
  const std::vector<int64_t> targets{1, 2, 3};
  auto refusingB = [](Node n) {
    IPolicy pol = *n.iPolicy;
    pol.iPolicyMinMaxISpecs.at(0).minMaxISpecsMaxSpec.iSpecDiskSize = 100000;
    return setPolicy(pol, n);
  };
  bool failed = false, passed = false;
  for (const Row& r : rows) {
    std::vector<Node> ns = afx::nodes(4);  // 0 evacuated, W = 1, X = 2, 3 full
    if (r.policyW) ns[1] = refusingB(ns[1]);
    ns[2] = refusingB(ns[2]);
    std::vector<Instance> is{a, b, c};
    is.push_back(afx::inst(3, DiskTemplate::DTPlain, 1, -1, r.policyW ? 1024 : 64512 - 20480));
    is.push_back(afx::inst(4, DiskTemplate::DTPlain, 2, -1, r.xUsed));
    is.push_back(afx::inst(5, DiskTemplate::DTPlain, 3, -1, 64512 - 1024));
    const auto [nl, il] = fx::place(ns, is);
    const std::vector<Instance> stage(is.begin(), is.begin() + static_cast<std::ptrdiff_t>(r.count));
    // The shape the rows rest on: X takes `a` and room for `b`, W takes `b` after `a` only with
    // room for both, the last target takes nothing.
    ASSERT_TRUE(addPriEx(true, nl.at(2), a).isOk());
    ASSERT_TRUE(addPriEx(true, nl.at(2), b).isOk());
    ASSERT_TRUE(addPriEx(true, nl.at(3), c).isBad());
    ASSERT_EQ(addPriEx(true, addPriEx(true, nl.at(1), a).value(), b).isOk(), r.policyW);
    const std::optional<Container<Node>> literal = literalLocalStage(nl, il, stage, targets);
    Container<Node> placed;
    EXPECT_EQ(evacuateLocals(nl, il, stage, targets), literal.has_value()) << r.xUsed << " " << r.count;
    EXPECT_EQ(evacuateLocals(nl, il, stage, targets, &placed), literal.has_value()) << r.xUsed << " " << r.count;
    if (literal) {
      EXPECT_TRUE(placed == *literal);
    }
    if (!r.policyW) (literal ? passed : failed) = true;
  }
  // Both winners of `a` occur.
  EXPECT_TRUE(failed);
  EXPECT_TRUE(passed);
}

// Whole redundancy answers, through the checker's per-group room sums, equal the plain check for
// every single-node candidate.
TEST(LocalEvacuationTest, CheckerEqualsPlainCheckOnLocalClusters) {
  int trues = 0, falses = 0;
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    const afx::Cluster c = tightLocal(seed, 6, seed % 2 ? 1 : 2);
    for (bool acceptExisting : {false, true}) {
      AlgorithmOptions o = defaultOptions;
      o.algAcceptExisting = acceptExisting;
      GlobalN1Checker checker(o, c.nodes, c.instances);
      for (int64_t mem : {2048, 4096, 8128, 8192}) {
        for (int64_t t = 0; t < 6; ++t) {
          auto cand = allocateOnSingle(o, c.nodes, afx::inst(-1, DiskTemplate::DTPlain, -1, -1, mem), t);
          if (cand.isBad()) continue;
          const bool want = allocGlobalN1(o, c.nodes, c.instances, cand.value());
          ASSERT_EQ(checker.accepts(cand.value()), want) << "seed " << seed << " mem " << mem << " target " << t;
          (want ? trues : falses)++;
        }
      }
    }
  }
  EXPECT_GT(trues, 0);
  EXPECT_GT(falses, 0);
}

// The shrunk-template search judges candidates only as far as needed; its finds equal those of
// full allocation runs, with and without the N+1 test.
TEST(LocalEvacuationTest, ShrunkFitEqualsFullSearch) {
  int found = 0, missing = 0;
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    const afx::Cluster c = tightLocal(seed, 5, 1);
    const auto targets = genAllocNodes(defaultOptions, c.groups, c.nodes, 1, true).value();
    for (bool capacity : {true, false}) {
      AlgorithmOptions o = defaultOptions;
      o.algCapacity = capacity;
      for (FailMode mode : {FailMode::FailMem, FailMode::FailDisk, FailMode::FailCPU, FailMode::FailN1}) {
        const Instance t = afx::inst(-1, DiskTemplate::DTPlain, -1, -1, 20480 + 1024 * static_cast<int64_t>(seed), 409600);
        const auto fast = findShrunkFit(o, c.nodes, c.instances, targets, t, mode);
        const auto literal = findShrunkFitLiteral(o, c.nodes, c.instances, targets, t, mode);
        ASSERT_EQ(fast.has_value(), literal.has_value()) << "seed " << seed;
        if (!fast) {
          ++missing;
          continue;
        }
        EXPECT_EQ(*fast, *literal);
        ++found;
      }
    }
  }
  EXPECT_GT(found, 0);
  EXPECT_GT(missing, 0);
}

namespace {

bool plainRedundant(const AlgorithmOptions& o, const Container<Node>& nl, const Container<Instance>& il) {
  bool ok = true;
  nl.forEach([&](int64_t, const Node& n) {
    const auto& ig = o.algCapacityIgnoreGroups;
    if (o.algAcceptExisting && n.offline) return;
    if (std::find(ig.begin(), ig.end(), n.group) != ig.end()) return;
    ok = ok && canEvacuateNode({nl, il}, n);
  });
  return ok;
}

}  // namespace

// A tracker kept across clusters that grow one placement at a time, and fall back to earlier states
// as a rejected batch does, answers as the plain check on each of them.
TEST(LocalEvacuationTest, TrackerFollowsGrowingClusters) {
  int trues = 0, falses = 0;
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    // Odd seeds: local instances on tight nodes; even ones: from empty nodes, some of which hold
    // mirrored instances only.
    const bool mirroredOnly = seed % 2 == 0;
    afx::Cluster start = tightLocal(seed, 7, seed % 3 == 0 ? 2 : 1);
    if (mirroredOnly) {
      auto [nl0, il0] = fx::place(afx::nodes(7), {});
      start.nodes = nl0;
      start.instances = il0;
    }
    std::mt19937_64 rng(seed);
    for (int variant = 0; variant < 3; ++variant) {
      AlgorithmOptions o = defaultOptions;
      o.algAcceptExisting = variant == 1;
      if (variant == 2) o.algCapacityIgnoreGroups = {1};
      RedundancyTracker tracker(o);
      // Placements ignore the N+1 reserves, so that secondaries fill up and failovers start failing.
      AlgorithmOptions place = o;
      place.algIgnoreSoftErrors = true;
      Container<Node> nl = start.nodes;
      Container<Instance> il = start.instances;
      auto saved = std::make_pair(nl, il);
      for (int step = 0; step < 40; ++step) {
        if (step % 18 == 12) std::tie(nl, il) = saved;  // the batch since the save was rejected
        if (step % 18 == 0) saved = {nl, il};
        int64_t p = static_cast<int64_t>(rng() % 7), s = (p + 1 + static_cast<int64_t>(rng() % 6)) % 7;
        int64_t kind = static_cast<int64_t>(rng() % 3);
        if (mirroredOnly) {
          // Nodes 0-3 hold mirrored primaries only, whose secondaries 4-6 fill up with local ones.
          kind = step % 2 ? 1 : 0;
          s = 4 + static_cast<int64_t>(rng() % 3);
          p = kind == 1 ? p % 4 : s;
        }
        const int64_t mem = 1024 * static_cast<int64_t>((mirroredOnly ? 4 : 1) + rng() % 12);
        const DiskTemplate dt = kind == 0 ? DiskTemplate::DTPlain : kind == 1 ? DiskTemplate::DTDrbd8 : DiskTemplate::DTRbd;
        const int64_t idx = static_cast<int64_t>(il.size());
        const Instance i = afx::inst(idx, dt, -1, -1, mem);
        auto cand = dt == DiskTemplate::DTDrbd8 && nl.at(p).group == nl.at(s).group
                        ? allocateOnPair(place, compClusterStatistics(nl), nl, i, p, s)
                        : allocateOnSingle(place, nl, i, p);
        if (cand.isOk()) {
          nl = cand.value().candNodeList;
          il = il.insert(idx, cand.value().candInstance);
        }
        const bool want = plainRedundant(o, nl, il);
        ASSERT_EQ(tracker.redundant(nl, il), want) << "seed " << seed << " variant " << variant << " step " << step;
        EXPECT_EQ(redundant(o, nl, il), want);
        (want ? trues : falses)++;
      }
    }
  }
  EXPECT_GT(trues, 20);
  EXPECT_GT(falses, 20);
}
