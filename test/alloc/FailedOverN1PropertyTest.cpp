// The global N+1 check on nodes whose mirrored primaries sit beside shared and local ones, as the
// checker judges them from the cluster their failovers leave, against the literal check over runs
// of placements: several groups or one, migration tags now and then, exclusion tags, an offline
// node, sparse instance indices, nearly full nodes.
#include <rapidcheck/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "AllocFixtures.hpp"
#include "DrawnCluster.hpp"
#include "LiteralN1.hpp"
#include "PlacementRuns.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Node.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace {

// A third mirrored, the rest shared and local: most nodes hold all three.
const DiskTemplate failedOverHeld[] = {DiskTemplate::DTDrbd8, DiskTemplate::DTDrbd8, DiskTemplate::DTRbd,
                                      DiskTemplate::DTRbd,   DiskTemplate::DTDiskless, DiskTemplate::DTPlain,
                                      DiskTemplate::DTFile};
// In one group: more shared ones, whose moves the checker follows after the failovers.
const DiskTemplate failedOverHeldShared[] = {DiskTemplate::DTDrbd8, DiskTemplate::DTDrbd8,    DiskTemplate::DTRbd,
                                             DiskTemplate::DTRbd,   DiskTemplate::DTDiskless, DiskTemplate::DTRbd,
                                             DiskTemplate::DTPlain};
// What the runs place: shared mostly, local now and then.
const DiskTemplate failedOverPlaced[] = {DiskTemplate::DTRbd, DiskTemplate::DTRbd, DiskTemplate::DTExt,
                                        DiskTemplate::DTPlain};
const int64_t failedOverSizes[] = {4096, 8192, 8192, 12288, 16384};

Instance failedOverInstance(DiskTemplate dt, int64_t p, int64_t s, bool excl, bool alike = false) {
  if (dt == DiskTemplate::DTDrbd8 && s < 0) dt = DiskTemplate::DTRbd;
  const int64_t mem = alike ? 8192 * *rc::gen::inRange<int64_t>(1, 3)
                            : failedOverSizes[*rc::gen::inRange<size_t>(0, std::size(failedOverSizes))];
  Instance i = afx::inst(-1, dt, p, dt == DiskTemplate::DTDrbd8 ? s : -1, mem,
                         1024 * (alike ? 8 : *rc::gen::inRange<int64_t>(1, 40)));
  if (excl && *rc::gen::inRange(0, 4) == 0) i.setExclTags({"svc:a"});
  return i;
}

struct FailedOverCluster {
  Cluster c;
  AlgorithmOptions opts;
  bool excl;
  bool alike;
  bool freshIndices;  // every placement comes under an index no record holds
};

// `oneGroup`: one group without migration tags, where the checker follows the shared moves after
// the failovers one by one. `alike`: nodes of two sizes of free memory and instances of two sizes,
// so that the moves tie on scores and the scorer's view of the failed-over nodes decides them.
FailedOverCluster failedOverCluster(bool oneGroup, bool alike) {
  const int64_t n = *rc::gen::inRange<int64_t>(3, oneGroup ? 6 : 8);
  const int64_t groups = oneGroup ? 1 : *rc::gen::inRange<int64_t>(1, 3);
  std::vector<Node> ns = afx::nodes(n);
  for (Node& x : ns) {
    x.group = *rc::gen::inRange<int64_t>(0, groups);
    x.nMem += 4096 * (alike ? 6 * *rc::gen::inRange<int64_t>(0, 2) : *rc::gen::inRange<int64_t>(3, 12));
    if (!oneGroup && *rc::gen::inRange(0, 4) == 0) x = setMigrationTags(x, {"a"});
    if (!oneGroup && *rc::gen::inRange(0, 2) == 0) x = setRecvMigrationTags(x, {"a"});
    if (*rc::gen::inRange(0, 4) == 0) {
      IPolicy pol = *x.iPolicy;
      pol.iPolicyMinMaxISpecs.at(0).minMaxISpecsMaxSpec.iSpecMemorySize = 12288;
      x = setPolicy(pol, x);
    }
  }
  const bool excl = *rc::gen::arbitrary<bool>();
  Cluster c = literal_n1::drawnCluster(ns, 8, [&](int64_t p, int64_t s) {
    const DiskTemplate dt = oneGroup ? failedOverHeldShared[*rc::gen::inRange<size_t>(0, std::size(failedOverHeldShared))]
                                     : failedOverHeld[*rc::gen::inRange<size_t>(0, std::size(failedOverHeld))];
    return failedOverInstance(dt, p, s, excl, alike);
  });
  // Sparse indices now and then, past those a run places under (the number of records); or among
  // them, when a placement replaces a record some node lists, which only the checker allows.
  const int sparse = *rc::gen::inRange(0, 4);
  if (sparse == 1) c = renumbered(c, [](int64_t i) { return 2 * i + 1000; });
  if (sparse == 2) c = renumbered(c, [](int64_t i) { return 3 * i + 2; });
  AlgorithmOptions opts = defaultOptions;
  opts.algAcceptExisting = *rc::gen::arbitrary<bool>();
  if (*rc::gen::inRange(0, 5) == 0) opts.algCapacityIgnoreGroups = {*rc::gen::inRange<int64_t>(0, groups)};
  return {std::move(c), opts, excl, alike, sparse != 2};
}

// After every placement of a run, every candidate judged by a fresh checker and by one carried
// over, and the cluster by the tracker where it applies, as the literal check judges them.
void failedOverJudgedAsLiteral(bool oneGroup, bool alike = false) {
  FailedOverCluster d = failedOverCluster(oneGroup, alike);
  Cluster& c = d.c;
  AlgorithmOptions place = d.opts;
  place.algCapacity = false;
  place.algIgnoreSoftErrors = *rc::gen::arbitrary<bool>();
  RedundancyTracker tracker(d.opts);
  std::optional<GlobalN1Checker> previous;
  bool sawTrue = false, sawFalse = false;
  const int steps = *rc::gen::inRange(1, alike ? 14 : 12);
  for (int step = 0; step < steps; ++step) {
    if (d.freshIndices) RC_ASSERT(tracker.redundant(c.first, c.second) == literalRedundant(d.opts, c));
    Instance inst = failedOverInstance(failedOverPlaced[*rc::gen::inRange<size_t>(0, std::size(failedOverPlaced))], -1,
                                       -1, d.excl, d.alike);
    // The group scorers stay the candidate's cluster's once what they owe is paid: the moves
    // after a node's failovers are given back, to the states the candidate left.
    if (!placement_runs::judgedStep(d.opts, place, c, std::move(inst), step, previous, sawTrue, sawFalse,
                                    [](const AllocCandidate&, const GlobalN1Checker& fresh) {
                                      size_t held = 0;
                                      RC_ASSERT(fresh.keepsFreshScorers(&held));
                                    }))
      break;
  }
  RC_TAG(sawTrue, sawFalse);
}

}  // namespace

RC_GTEST_PROP(FailedOverN1PropertyTest, NodesOfEveryKindJudgedAsTheLiteralCheck, ()) { failedOverJudgedAsLiteral(false); }

// In one group without migration tags the shared moves after the failovers are followed one by
// one: each must be the one the simulation makes from the cluster the failovers leave.
// Few runs reach moves whose order of choice matters: several clusters per case.
RC_GTEST_PROP(FailedOverN1PropertyTest, SharedMovesAfterFailoversJudgedAsTheLiteralCheck, ()) {
  for (int k = 0; k < 8; ++k) failedOverJudgedAsLiteral(true);
}

// The same with room for a form or two: the searches number their target classes anew again and
// again, between a node's asks and between the steps of one search, and every table, kept step and
// kept form of the numbering before must be taken afresh.
RC_GTEST_PROP(FailedOverN1PropertyTest, SharedMovesUnderNewClassNumbersJudgedAsTheLiteralCheck, ()) {
  const afx::HeldCap cap(capTryForms, *rc::gen::inRange<size_t>(0, 3));
  for (int k = 0; k < 8; ++k) failedOverJudgedAsLiteral(true);
}

// The same over long runs on nodes that tie: the moves after the failovers go to the later of
// tied targets as the scores see the cluster the failovers leave.
RC_GTEST_PROP(FailedOverN1PropertyTest, TiedMovesAfterFailoversJudgedAsTheLiteralCheck, ()) {
  for (int k = 0; k < 4; ++k) failedOverJudgedAsLiteral(true, true);
}

namespace {

// One group of twenty-odd dense nodes, 12 to 24 primaries each, many mirrored onto different
// secondaries and several shared: a group larger than the nodes a branch of shared moves changes,
// where a node's failovers change many. Small instances, so that the nodes hold that many.
// `taken`: up to how many GiB of each node's memory its own use takes (at least half that).
Cluster denseFailedOverCluster(int64_t taken) {
  const int64_t n = *rc::gen::inRange<int64_t>(20, 23);
  std::vector<Node> ns = afx::nodes(n);
  for (Node& x : ns) x.nMem += 1024 * *rc::gen::inRange<int64_t>(taken / 2, taken + 1);
  const DiskTemplate held[] = {DiskTemplate::DTDrbd8, DiskTemplate::DTDrbd8, DiskTemplate::DTRbd,
                               DiskTemplate::DTRbd,   DiskTemplate::DTDiskless, DiskTemplate::DTPlain};
  const int64_t sizes[] = {1024, 2048, 2048, 3072};
  std::vector<Instance> is;
  for (Node& p : ns) {
    const int64_t count = *rc::gen::inRange<int64_t>(12, 25);
    for (int64_t k = 0; k < count; ++k) {
      const DiskTemplate dt = held[*rc::gen::inRange<size_t>(0, std::size(held))];
      int64_t s = -1;
      if (dt == DiskTemplate::DTDrbd8) {
        s = *rc::gen::inRange<int64_t>(0, n - 1);
        if (s >= p.idx) ++s;
      }
      Instance i = afx::inst(static_cast<int64_t>(is.size()), dt, p.idx, s,
                             sizes[*rc::gen::inRange<size_t>(0, std::size(sizes))], 1024 * *rc::gen::inRange<int64_t>(1, 20));
      auto p2 = addPriEx(true, p, i);
      if (p2.isBad()) continue;
      if (s >= 0) {
        Node& sn = ns[static_cast<size_t>(s)];
        auto s2 = addSecEx(true, sn, i, p.idx);
        if (s2.isBad()) continue;
        sn = std::move(s2).value();
      }
      p = std::move(p2).value();
      is.push_back(i);
    }
  }
  return fx::containers(ns, is);
}

}  // namespace

// Every candidate of a short run of placements on dense nodes, judged by a fresh checker and by
// one carried over, as the literal check judges it.
RC_GTEST_PROP(FailedOverN1PropertyTest, DenseNodesJudgedAsTheLiteralCheck, ()) {
  // Each case judges hundreds of candidates on nodes the literal check is slow on.
  static int cases = 0;
  if (++cases > 30) RC_SUCCEED("thirty dense clusters judged");
  Cluster c = denseFailedOverCluster(36);
  AlgorithmOptions place = afx::noCapacity();
  place.algIgnoreSoftErrors = true;
  std::optional<GlobalN1Checker> previous;
  bool sawTrue = false, sawFalse = false;
  const int steps = *rc::gen::inRange(1, 3);
  for (int step = 0; step < steps; ++step) {
    GlobalN1Checker fresh(defaultOptions, c.first, c.second);
    std::optional<GlobalN1Checker> carried;
    if (previous) carried.emplace(defaultOptions, c.first, c.second, *previous);
    Instance inst = failedOverInstance(DiskTemplate::DTRbd, -1, -1, false);
    inst.mem = 1024 * *rc::gen::inRange<int64_t>(1, 5);
    inst.name = "new" + corvel::show(step);
    const std::vector<AllocCandidate> cands = placement_runs::judgedCandidates(
        defaultOptions, place, c, inst, fresh, carried ? &*carried : nullptr, sawTrue, sawFalse,
        [&](const AllocCandidate&) {
          size_t held = 0;
          RC_ASSERT(fresh.keepsFreshScorers(&held));
        });
    if (cands.empty()) break;
    c = after(c, cands[*rc::gen::inRange<size_t>(0, cands.size())]);
    previous.emplace(std::move(fresh));
  }
  RC_TAG(sawTrue, sawFalse);
}

// A node of a mirrored, a shared and a local primary; the shared one's only target with room for
// it is the mirrored one's secondary, until the failover fills it: the evacuation fails, though
// the cluster before the failover has room for both.
TEST(FailedOverN1PropertyTest, TheFailoverTakesTheRoomOfTheSharedMove) {
  std::vector<Node> ns = afx::nodes(3);
  // Node 1 has room for one of the two, node 2 for none but the local one's disk.
  ns[1].nMem = 65536 - 16384 - 2048;
  ns[2].nMem = 65536 - 2048;
  const Cluster c = fx::place(ns, {afx::inst(0, DiskTemplate::DTDrbd8, 0, 1, 16384),
                                   afx::inst(1, DiskTemplate::DTPlain, 0, -1, 1024)});
  const Instance sh = afx::inst(2, DiskTemplate::DTRbd, -1, -1, 16384);
  auto cand = allocateOnSingle(afx::noCapacity(), c.first, sh, 0);
  ASSERT_TRUE(cand.isOk());
  const Cluster placed = after(c, cand.value());
  ASSERT_TRUE(literalRedundant(defaultOptions, c));
  ASSERT_FALSE(literalRedundant(defaultOptions, placed));
  GlobalN1Checker checker(defaultOptions, c.first, c.second);
  EXPECT_FALSE(checker.accepts(cand.value()));
}

// Dense nodes filled with small shared instances one by one, each where the scores put it first
// among the placements the checker accepts, as a capacity run fills a cluster, until none is
// accepted: the nodes then hold dozens of shared records each, and the moves after a node's
// failovers, with what the search of the node before gave back, owe the group's scorer more
// nodes than a branch of moves changes. The literal check is slow on such nodes: it judges the
// last step's first refusal, and the answers of a step drawn at random where the run gets that far.
RC_GTEST_PROP(FailedOverN1PropertyTest, DenseNodesFilledJudgedAsTheLiteralCheck, ()) {
  // A fill costs seconds; a dozen already pass the bound hundreds of times, and more would make
  // this one property the longest part of the suite.
  static int fills = 0;
  if (++fills > 12) RC_SUCCEED("twelve fills judged");
  Cluster c = denseFailedOverCluster(16);
  AlgorithmOptions place = afx::noCapacity();
  place.algIgnoreSoftErrors = true;
  const int judgedStep = *rc::gen::inRange(0, 400);
  std::optional<GlobalN1Checker> previous;
  for (int step = 0;; ++step) {
    std::optional<GlobalN1Checker> checker;
    if (previous)
      checker.emplace(defaultOptions, c.first, c.second, *previous);
    else
      checker.emplace(defaultOptions, c.first, c.second);
    Instance inst = afx::inst(-1, DiskTemplate::DTRbd, -1, -1, 1024);
    inst.name = "new" + corvel::show(step);
    std::vector<AllocCandidate> cands;
    for (int64_t t : c.first.keys())
      if (auto r = allocateOnSingle(place, c.first, inst, t); r.isOk()) cands.push_back(r.value());
    std::stable_sort(cands.begin(), cands.end(),
                     [](const AllocCandidate& a, const AllocCandidate& b) { return a.candScore < b.candScore; });
    std::optional<AllocCandidate> chosen;
    std::vector<AllocCandidate> refused;
    for (const AllocCandidate& cand : cands) {
      const bool accepted = checker->accepts(cand);
      if (step == judgedStep) RC_ASSERT(accepted == literalRedundant(defaultOptions, after(c, cand)));
      if (accepted) {
        chosen = cand;
        break;
      }
      refused.push_back(cand);
    }
    if (!chosen) {
      if (!refused.empty() && step != judgedStep) RC_ASSERT(!literalRedundant(defaultOptions, after(c, refused.front())));
      break;
    }
    c = after(c, *chosen);
    previous.emplace(std::move(*checker));
  }
}
