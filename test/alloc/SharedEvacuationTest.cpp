// The evacuation of nodes with shared-storage primaries, alone or mixed with mirrored and local
// ones, against the plain simulation written out step by step: every target tried and scored
// by its group's score, every node of the cluster evacuated for every check.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <string>
#include <vector>

#include "AllocFixtures.hpp"
#include "LiteralN1.hpp"
#include "Corvel/Mirdex/Cluster/Evacuate.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"
#include "Corvel/Show.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;
using corvel::EvacMode;

namespace {

// ---- Random clusters

struct NodeSpec {
  int group;
  bool offline;
  int fill;  // taken memory, in 4 GiB steps: equal fills give equal nodes, and tied scores
  int tags;  // 0 none; 1 sends only to nodes taking "x"; 2 takes "x"
};

struct InstSpec {
  int kind;
  int p, s;
  int mem;  // GiB
};

const DiskTemplate kinds[] = {DiskTemplate::DTRbd,      DiskTemplate::DTDiskless, DiskTemplate::DTRbd,
                              DiskTemplate::DTDrbd8,    DiskTemplate::DTPlain,    DiskTemplate::DTBlock,
                              DiskTemplate::DTSharedFile, DiskTemplate::DTExt};

rc::Gen<NodeSpec> genNode() {
  return rc::gen::build<NodeSpec>(rc::gen::set(&NodeSpec::group, rc::gen::inRange(0, 3)),
                                  rc::gen::set(&NodeSpec::offline, rc::gen::weightedElement<bool>({{6, false}, {1, true}})),
                                  rc::gen::set(&NodeSpec::fill, rc::gen::weightedElement<int>({{4, 0}, {1, 6}, {1, 11}, {1, 13}})),
                                  rc::gen::set(&NodeSpec::tags, rc::gen::weightedElement<int>({{8, 0}, {1, 1}, {2, 2}})));
}

rc::Gen<InstSpec> genInst(int nodes) {
  return rc::gen::build<InstSpec>(rc::gen::set(&InstSpec::kind, rc::gen::inRange(0, 8)),
                                  rc::gen::set(&InstSpec::p, rc::gen::inRange(0, nodes)),
                                  rc::gen::set(&InstSpec::s, rc::gen::inRange(0, nodes)),
                                  rc::gen::set(&InstSpec::mem, rc::gen::elementOf(std::vector<int>{4, 8, 8, 8, 12, 16})));
}

std::vector<Node> makeNodes(const std::vector<NodeSpec>& specs) {
  std::vector<Node> ns;
  for (size_t k = 0; k < specs.size(); ++k) {
    Node n = fx::node(static_cast<int64_t>(k));
    n.group = specs[k].group;
    n.offline = specs[k].offline;
    n.nMem += 4096 * specs[k].fill;
    if (specs[k].tags == 1) n = setMigrationTags(n, {"x"});
    if (specs[k].tags == 2) n = setRecvMigrationTags(n, {"x"});
    ns.push_back(n);
  }
  return ns;
}

// Places the instance as the capacity simulation's batches do (soft errors ignored, no N+1 test),
// when its nodes take it; the cluster as it was otherwise.
Cluster placed(const Cluster& c, const InstSpec& spec, std::optional<AllocCandidate>* cand = nullptr) {
  const DiskTemplate dt = kinds[spec.kind];
  const int64_t idx = static_cast<int64_t>(c.second.size());
  const Instance i = afx::inst(idx, dt, -1, -1, 1024 * spec.mem);
  AlgorithmOptions o = afx::noCapacity();
  o.algIgnoreSoftErrors = true;
  const bool pair = dt == DiskTemplate::DTDrbd8;
  if (pair && (spec.p == spec.s || c.first.at(spec.p).group != c.first.at(spec.s).group)) return c;
  auto r = pair ? allocateOnPair(o, compClusterStatistics(c.first), c.first, i, spec.p, spec.s)
                : allocateOnSingle(o, c.first, i, spec.p);
  if (r.isBad()) return c;
  if (cand) *cand = r.value();
  return {r.value().candNodeList, c.second.insert(idx, r.value().candInstance)};
}

// At most `most` values, fewer as the size allows: small clusters show every fault found so far.
template <class T>
rc::Gen<std::vector<T>> upTo(int most, rc::Gen<T> gen) {
  return rc::gen::mapcat(rc::gen::inRange(0, most + 1), [gen](int k) {
    return rc::gen::container<std::vector<T>>(static_cast<size_t>(k), gen);
  });
}

struct SharedCase {
  Cluster start;
  std::vector<InstSpec> steps;
  AlgorithmOptions opts;
};

rc::Gen<SharedCase> genCase() {
  return rc::gen::mapcat(rc::gen::inRange(2, 7), [](int n) {
    return rc::gen::map(
        rc::gen::tuple(rc::gen::container<std::vector<NodeSpec>>(static_cast<size_t>(n), genNode()),
                       upTo(4 * n, genInst(n)), upTo(10, genInst(n)), rc::gen::arbitrary<bool>(),
                       rc::gen::inRange(-1, 3)),
        [](const auto& t) {
          const auto& [nodes, initial, steps, acceptExisting, ignored] = t;
          SharedCase c;
          c.start = fx::place(makeNodes(nodes), {});
          for (const InstSpec& s : initial) c.start = placed(c.start, s);
          c.steps = steps;
          c.opts = defaultOptions;
          c.opts.algAcceptExisting = acceptExisting;
          if (ignored >= 0) c.opts.algCapacityIgnoreGroups = {ignored};
          return c;
        });
  });
}

// Every node's evacuation, and every move of one of its shared instances, as the plain simulation
// gives them.
void expectEvacuationsAsPlain(const Cluster& c) {
  c.first.forEach([&](int64_t, const Node& n) {
    RC_ASSERT(canEvacuateNode(c, n) == literalEvacuates(c, n));
    std::vector<int64_t> targets;
    c.first.forEach([&](int64_t, const Node& t) {
      if (t.group == n.group && t.idx != n.idx) targets.push_back(t.idx);
    });
    for (int64_t i : n.pList) {
      const Instance& inst = c.second.at(i);
      if (!isShared(inst.diskTemplate)) continue;
      const LiteralRelocation want = literalRelocate(c, inst, n.group, targets);
      auto got = nodeEvacInstance(evacuationOptions(), c.first, c.second, EvacMode::ChangePrimary, inst, n.group, targets);
      RC_ASSERT(got.isOk() == want.error.empty());
      if (got.isBad()) {
        RC_ASSERT(got.error() == want.error);
        continue;
      }
      RC_ASSERT(std::get<1>(got.value()).at(i).pNode == want.node);
      RC_ASSERT(std::get<0>(got.value()) == want.after.first);
    }
  });
}

}  // namespace

// Over a run of placements: each node's evacuation, the redundancy of the cluster as a tracker
// kept along the run and a fresh check see it, and the checker's verdict on every placement, all
// as the plain simulation gives them.
RC_GTEST_PROP(SharedEvacuationTest, ChecksEqualThePlainSimulationOverRunsOfPlacements, ()) {
  const SharedCase c = *genCase();
  RedundancyTracker tracker(c.opts);
  Cluster cur = c.start;
  std::optional<GlobalN1Checker> previous;
  for (size_t k = 0;; ++k) {
    expectEvacuationsAsPlain(cur);
    const bool want = literalRedundant(c.opts, cur);
    RC_ASSERT(redundant(c.opts, cur.first, cur.second) == want);
    RC_ASSERT(tracker.redundant(cur.first, cur.second) == want);
    if (k == c.steps.size()) break;
    std::optional<AllocCandidate> cand;
    Cluster next = placed(cur, c.steps[k], &cand);
    if (cand) {
      std::optional<GlobalN1Checker> checker;
      if (previous)
        checker.emplace(c.opts, cur.first, cur.second, *previous);
      else
        checker.emplace(c.opts, cur.first, cur.second);
      RC_ASSERT(checker->accepts(*cand) == literalRedundant(c.opts, next));
      previous.emplace(c.opts, cur.first, cur.second);
    }
    cur = next;
  }
}

// Alike targets tie: the later one is chosen, and a target that is not alike breaks the tie.
TEST(SharedEvacuationTest, TiedTargetsGoToTheLaterOne) {
  struct Row {
    std::vector<int> fills;  // per node, node 0 being evacuated
    int64_t want;
  };
  const Row rows[] = {
      {{0, 0, 0, 0, 0}, 4},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 8},
      {{0, 0, 3, 0, 3}, 4},  // the fuller ones score better here
      {{0, 3, 0, 3, 0}, 3},
      {{0, 0, 0, 0, 15}, 3},  // the last one cannot take it
  };
  for (const Row& row : rows) {
    std::vector<NodeSpec> specs;
    for (int f : row.fills) specs.push_back({0, false, f, 0});
    Cluster c = fx::place(makeNodes(specs), {});
    c = placed(c, {0, 0, 0, 12});
    std::vector<int64_t> targets;
    for (size_t t = 1; t < row.fills.size(); ++t) targets.push_back(static_cast<int64_t>(t));
    const Instance& inst = c.second.at(0);
    const LiteralRelocation want = literalRelocate(c, inst, 0, targets);
    auto got = nodeEvacInstance(evacuationOptions(), c.first, c.second, EvacMode::ChangePrimary, inst, 0, targets);
    ASSERT_TRUE(got.isOk());
    EXPECT_EQ(want.node, row.want);
    EXPECT_EQ(std::get<1>(got.value()).at(0).pNode, row.want);
    EXPECT_TRUE(std::get<0>(got.value()) == want.after.first);
  }
}

// Targets whose loads mirror each other (cpu and memory load swapped, both weighing alike) score
// the same but for rounding, and their estimates may order them the other way round: only a
// try whose estimate lies beyond the lowest one by more than both error bounds may go unscored.
TEST(SharedEvacuationTest, NearTiesAreScoredExactly) {
  struct Row {
    double p, q, w;  // loads of the two targets (p, q) and (q, p); the instance's (w, w)
    int64_t want;
  };
  const Row rows[] = {
      {0x1.4964b0b4c003p-1, 0x1.7f0a56b7fd5a6p+17, 0x1.ea9ffaf6c71b1p+4, 2},
      {0x1.0ef64c72e129cp+34, 0x1.764d04d51cb5dp+13, 0x1.e7bec875a0555p+18, 2},
      {0x1.bb9a0cf4e3d52p+3, 0x1.f23925610e27p+14, 0x1.019f6ee9fb571p+16, 1},
  };
  for (const Row& row : rows) {
    std::vector<Node> ns;
    for (int64_t k = 0; k < 3; ++k) {
      Node n = fx::node(k);
      n.utilLoad = zeroUtil;
      if (k == 1) n.utilLoad = {row.p, row.q, 0.0, 0.0};
      if (k == 2) n.utilLoad = {row.q, row.p, 0.0, 0.0};
      ns.push_back(n);
    }
    Cluster c = fx::place(ns, {});
    Instance i = afx::inst(0, DiskTemplate::DTRbd, -1, -1, 1024);
    i.setUtil(DynUtil{row.w, row.w, 0.0, 0.0});
    auto r = allocateOnSingle(afx::noCapacity(), c.first, i, 0);
    ASSERT_TRUE(r.isOk());
    c = {r.value().candNodeList, c.second.insert(0, r.value().candInstance)};
    const std::vector<int64_t> targets{1, 2};
    const Instance& inst = c.second.at(0);
    const LiteralRelocation want = literalRelocate(c, inst, 0, targets);
    auto got = nodeEvacInstance(evacuationOptions(), c.first, c.second, EvacMode::ChangePrimary, inst, 0, targets);
    ASSERT_TRUE(got.isOk());
    EXPECT_EQ(want.node, row.want);
    EXPECT_EQ(std::get<1>(got.value()).at(0).pNode, row.want) << std::hexfloat << row.p;
    EXPECT_TRUE(std::get<0>(got.value()) == want.after.first);
  }
}

// Clusters evacuated one after another that differ in a node's group: each evacuation takes the
// targets of the group as the cluster it is given has it, not as an earlier cluster had it.
TEST(SharedEvacuationTest, TargetsFollowGroupChangesBetweenClusters) {
  // Nodes 0-2 in group 0 (node 2 too full for another 12 GiB), node 3 alone in group 1; nodes 0
  // and 3 each hold a 12 GiB shared instance.
  Cluster base = fx::place(makeNodes({{0, false, 0, 0}, {0, false, 0, 0}, {0, false, 15, 0}, {1, false, 0, 0}}), {});
  base = placed(base, {0, 0, 0, 12});
  base = placed(base, {0, 3, 0, 12});
  const auto regrouped = [](const Cluster& c, int64_t k, int64_t group) {
    Node n = c.first.at(k);
    n.group = group;
    return Cluster{c.first.insert(k, n), c.second};
  };
  const Cluster moved = regrouped(base, 1, 1);      // node 1 leaves group 0 for node 3's
  const Cluster joined = regrouped(moved, 3, 0);    // node 3 joins group 0 instead
  struct Row {
    const Cluster* c;
    bool node0, node3;  // whether each evacuates
  };
  const Row rows[] = {{&base, true, false}, {&moved, false, true}, {&joined, true, true}, {&base, true, false}};
  for (const Row& row : rows) {
    const Cluster& c = *row.c;
    EXPECT_EQ(literalEvacuates(c, c.first.at(0)), row.node0);
    EXPECT_EQ(literalEvacuates(c, c.first.at(3)), row.node3);
    EXPECT_EQ(canEvacuateNode(c, c.first.at(0)), row.node0) << &row - rows;
    EXPECT_EQ(canEvacuateNode(c, c.first.at(3)), row.node3) << &row - rows;
  }
}

// A checker taken over from one that was asked about several placements (its kept forms, class
// numbers and sums carried), asked in turn about the same instance on every node: each verdict as
// the plain simulation gives it.
RC_GTEST_PROP(SharedEvacuationTest, ACheckerTakenOverFromAnAskedOneAnswersAsThePlainSimulation, ()) {
  const SharedCase c = *genCase();
  Cluster cur = c.start;
  std::optional<GlobalN1Checker> previous;
  for (const InstSpec& step : c.steps) {
    std::optional<GlobalN1Checker> checker;
    if (previous)
      checker.emplace(c.opts, cur.first, cur.second, *previous);
    else
      checker.emplace(c.opts, cur.first, cur.second);
    for (int p = 0; p < static_cast<int>(cur.first.size()); ++p) {
      InstSpec there = step;
      there.p = p;
      std::optional<AllocCandidate> cand;
      const Cluster next = placed(cur, there, &cand);
      if (cand) RC_ASSERT(checker->accepts(*cand) == literalRedundant(c.opts, next));
    }
    previous.reset();
    previous.emplace(std::move(*checker));
    cur = placed(cur, step);
  }
}
