// The global N+1 check on nodes that hold shared and local instances together (with mirrored ones
// now and then), as the checker and the tracker make it from room counts, against the literal
// check: shared instances of several sizes in runs, local ones after them, migration tags that
// keep some targets out for the shared ones only, offline targets and nearly full nodes, over runs
// of placements.
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <set>
#include <string>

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

// Mostly shared and local; a mirrored one now and then.
const DiskTemplate mixedTemplates[] = {DiskTemplate::DTRbd,   DiskTemplate::DTDiskless, DiskTemplate::DTExt,
                                       DiskTemplate::DTRbd,   DiskTemplate::DTPlain,    DiskTemplate::DTFile,
                                       DiskTemplate::DTPlain, DiskTemplate::DTDrbd8};
// Sizes that give runs of equal and of different sizes; a node of 63 GiB takes a few.
const int64_t mixedSizes[] = {4096, 8192, 8192, 12288, 16384, 24576};

// Where the checker follows the shared moves: a shared instance or two, then local ones of
// several sizes that the room counts leave open.
const DiskTemplate replayTemplates[] = {DiskTemplate::DTRbd, DiskTemplate::DTPlain, DiskTemplate::DTPlain,
                                        DiskTemplate::DTDiskless, DiskTemplate::DTFile};

// Where two or more shared moves of one node often go to one target, which the local stage after
// them must see as it is after all of them.
const DiskTemplate stackedTemplates[] = {DiskTemplate::DTRbd, DiskTemplate::DTDiskless, DiskTemplate::DTRbd,
                                         DiskTemplate::DTPlain, DiskTemplate::DTFile};

// Shared instances alone, of two sizes: long runs of equal ones, each evacuation a sequence of
// shared runs with no local stage behind it.
const DiskTemplate sharedOnlyTemplates[] = {DiskTemplate::DTRbd, DiskTemplate::DTDiskless, DiskTemplate::DTExt};
const int64_t sharedOnlySizes[] = {8192, 16384};

Instance mixedInstance(int64_t p, int64_t s, bool mirroredToo, bool replay = false, bool sharedOnly = false,
                       bool stacked = false) {
  DiskTemplate dt = sharedOnly ? sharedOnlyTemplates[*rc::gen::inRange<size_t>(0, std::size(sharedOnlyTemplates))]
                    : stacked  ? stackedTemplates[*rc::gen::inRange<size_t>(0, std::size(stackedTemplates))]
                    : replay   ? replayTemplates[*rc::gen::inRange<size_t>(0, std::size(replayTemplates))]
                               : mixedTemplates[*rc::gen::inRange<size_t>(0, std::size(mixedTemplates) - (mirroredToo ? 0 : 1))];
  if (dt == DiskTemplate::DTDrbd8 && s < 0) dt = DiskTemplate::DTRbd;
  const int64_t mem = sharedOnly ? sharedOnlySizes[*rc::gen::inRange<size_t>(0, std::size(sharedOnlySizes))]
                                 : mixedSizes[*rc::gen::inRange<size_t>(0, std::size(mixedSizes))];
  return afx::inst(-1, dt, p, dt == DiskTemplate::DTDrbd8 ? s : -1, mem, 1024 * *rc::gen::inRange<int64_t>(1, 40));
}

struct MixedCluster {
  Cluster c;
  AlgorithmOptions opts;
};

// `oneGroup`: a single group without migration tags, where the checker follows the shared moves
// one by one before the simulation takes over. `alike`: its nodes start with two sizes of free
// memory only, so that moves and placements tie on scores.
// `stacked`: few nodes and more shared instances (see stackedTemplates). `tagged`: one group where
// about half the nodes have migration tags, so that tagged nodes of one group, each with targets
// of its own, are judged side by side.
MixedCluster mixedN1Cluster(bool oneGroup, bool alike, bool sharedOnly, bool stacked, bool tagged = false) {
  const int64_t n = *rc::gen::inRange<int64_t>(oneGroup ? 3 : 2, stacked ? 5 : 8);
  const int64_t groups = oneGroup || tagged ? 1 : *rc::gen::inRange<int64_t>(1, 3);
  std::vector<Node> ns = afx::nodes(n);
  for (Node& x : ns) {
    x.group = *rc::gen::inRange<int64_t>(0, groups);
    // Less free memory on some, down to nearly nothing, so that rooms differ and run out.
    x.nMem += 4096 * (alike ? 6 * *rc::gen::inRange<int64_t>(0, 2) : *rc::gen::inRange<int64_t>(0, 14));
    // Migration tags: a node tagged "a" fails its shared instances over only to nodes receiving "a".
    if (!oneGroup && *rc::gen::inRange(0, tagged ? 2 : 4) == 0) x = setMigrationTags(x, {"a"});
    if (*rc::gen::inRange(0, 2) == 0) x = setRecvMigrationTags(x, {"a"});
    // A policy that refuses the larger instances: local ones cannot be placed there, shared ones
    // still fail over to it.
    if (*rc::gen::inRange(0, 3) == 0) {
      IPolicy pol = *x.iPolicy;
      pol.iPolicyMinMaxISpecs.at(0).minMaxISpecsMaxSpec.iSpecMemorySize = 12288;
      x = setPolicy(pol, x);
    }
  }
  const bool mirroredToo = *rc::gen::inRange(0, 3) == 0;
  Cluster c = drawnCluster(ns, 8, [&](int64_t p, int64_t s) {
    return mixedInstance(p, s, mirroredToo, oneGroup && *rc::gen::inRange(0, 4) != 0, sharedOnly, stacked);
  });
  AlgorithmOptions opts = defaultOptions;
  opts.algAcceptExisting = *rc::gen::arbitrary<bool>();
  if (*rc::gen::inRange(0, 4) == 0) opts.algCapacityIgnoreGroups = {*rc::gen::inRange<int64_t>(0, groups)};
  return {std::move(c), opts};
}

}  // namespace

namespace {

// Every node judged after every placement of a long run, by the tracker and by the checkers
// (fresh and carried over) for every candidate, equals the literal check.
void judgedAsTheLiteralCheck(bool oneGroup, bool alike = false, bool sharedOnly = false, bool stacked = false,
                             bool tagged = false) {
  MixedCluster m = mixedN1Cluster(oneGroup, alike, sharedOnly, stacked, tagged);
  Cluster& c = m.c;
  AlgorithmOptions place = m.opts;
  place.algCapacity = false;
  place.algIgnoreSoftErrors = *rc::gen::arbitrary<bool>();
  RedundancyTracker tracker(m.opts);
  std::optional<GlobalN1Checker> previous;
  bool sawTrue = false, sawFalse = false;
  const int steps = *rc::gen::inRange(1, alike ? 14 : oneGroup ? 7 : 12);
  for (int step = 0; step < steps; ++step) {
    const bool literalNow = literalRedundant(m.opts, c);
    RC_ASSERT(tracker.redundant(c.first, c.second) == literalNow);
    RC_ASSERT(redundant(m.opts, c.first, c.second) == literalNow);
    if (!placement_runs::judgedStep(m.opts, place, c, mixedInstance(-1, -1, false, oneGroup, sharedOnly, stacked), step,
                                    previous, sawTrue, sawFalse))
      break;
  }
  RC_TAG(sawTrue, sawFalse);
}

}  // namespace

RC_GTEST_PROP(MixedN1PropertyTest, MixedNodesJudgedAsTheLiteralCheck, ()) { judgedAsTheLiteralCheck(false); }

// The same where the checker proves the first shared moves and the simulation replays them: the
// moves it proves must be the very ones the search makes, ties included.
RC_GTEST_PROP(MixedN1PropertyTest, ReplayedSharedMovesJudgedAsTheLiteralCheck, ()) { judgedAsTheLiteralCheck(true); }

// The same over long runs on nodes that tie: where the checker follows every shared move, the
// local stage it decides from the cluster they reach must be the simulation's, whose shared moves
// go to the later of tied targets.
RC_GTEST_PROP(MixedN1PropertyTest, LocalsAfterTiedSharedMovesJudgedAsTheLiteralCheck, ()) {
  judgedAsTheLiteralCheck(true, true);
}

// The same on few nodes where a node's shared moves often stack on one target: the local stage
// after them starts from the cluster all of them reach.
RC_GTEST_PROP(MixedN1PropertyTest, LocalsAfterStackedSharedMovesJudgedAsTheLiteralCheck, ()) {
  judgedAsTheLiteralCheck(true, true, false, true);
}

// The same on nodes of shared instances alone, in runs of two sizes: the simulation of a node's
// shared runs stops at the first run whose room counts settle the runs still to move.
RC_GTEST_PROP(MixedN1PropertyTest, SharedRunsJudgedAsTheLiteralCheck, ()) { judgedAsTheLiteralCheck(false, false, true); }
RC_GTEST_PROP(MixedN1PropertyTest, TiedSharedRunsJudgedAsTheLiteralCheck, ()) { judgedAsTheLiteralCheck(true, true, true); }

// The same where many nodes of the group have migration tags: each tagged node's targets are the
// nodes its tags reach, itself never among them, so no two tagged nodes share a room sum.
RC_GTEST_PROP(MixedN1PropertyTest, TaggedSharedRunsJudgedAsTheLiteralCheck, ()) {
  judgedAsTheLiteralCheck(false, false, true, false, true);
}
RC_GTEST_PROP(MixedN1PropertyTest, TaggedMixedNodesJudgedAsTheLiteralCheck, ()) {
  judgedAsTheLiteralCheck(false, false, false, false, true);
}

// The same where a kept step of the shared-move search tries again no target out of reach beside
// those within it: whether the floor of the others, carried to the cluster of a later
// candidate or checker, still lies above the lowest score decides whether the step is searched
// again, and the targets that changed since are tried afresh. Over every shape above that follows
// shared moves: one group, nodes that tie or not, stacked or shared only.
RC_GTEST_PROP(MixedN1PropertyTest, KeptSearchStepsJudgedAsTheLiteralCheck, ()) {
  placement_runs::NearKeptTargets near(0);
  // A wrong reuse shows only where a target out of reach takes the lowest score and the outcome
  // hangs on it: a few runs per case.
  for (int run = 0; run < 3; ++run) {
    const int shape = *rc::gen::inRange(0, 4);
    judgedAsTheLiteralCheck(true, shape != 0, shape == 3, shape == 2);
  }
}

// A chain of checkers, each carried over from the one before after that one judged candidates
// of several sizes on every target: what each takes over of the unchanged nodes' room sums must
// be what its own cluster gives, the placed node counted anew, and a node whose tags changed.
RC_GTEST_PROP(MixedN1PropertyTest, CarriedCheckersJudgeCandidatesOfSeveralSizesAsTheLiteralCheck, ()) {
  const bool oneGroup = *rc::gen::arbitrary<bool>();
  MixedCluster m = mixedN1Cluster(oneGroup, *rc::gen::arbitrary<bool>(), *rc::gen::arbitrary<bool>(), false,
                                  !oneGroup && *rc::gen::arbitrary<bool>());
  Cluster& c = m.c;
  AlgorithmOptions place = m.opts;
  place.algCapacity = false;
  place.algIgnoreSoftErrors = true;
  std::vector<Instance> sizes;
  for (int k = *rc::gen::inRange(2, 4); k > 0; --k) {
    sizes.push_back(mixedInstance(-1, -1, false, oneGroup));
    sizes.back().name = "new" + corvel::show(k);
  }
  std::optional<GlobalN1Checker> previous;
  bool sawTrue = false, sawFalse = false;
  for (int step = *rc::gen::inRange(2, 6); step > 0; --step) {
    GlobalN1Checker checker = previous ? GlobalN1Checker(m.opts, c.first, c.second, *previous)
                                       : GlobalN1Checker(m.opts, c.first, c.second);
    std::vector<AllocCandidate> cands;
    for (int64_t t : c.first.keys())
      for (const Instance& inst : sizes)
        if (auto r = allocateOnSingle(place, c.first, inst, t); r.isOk()) cands.push_back(r.value());
    for (const AllocCandidate& cand : cands) {
      const bool literal = literalRedundant(m.opts, after(c, cand));
      (literal ? sawTrue : sawFalse) = true;
      RC_ASSERT(checker.accepts(cand) == literal);
    }
    if (cands.empty()) break;
    previous.emplace(std::move(checker));
    c = after(c, cands[*rc::gen::inRange<size_t>(0, cands.size())]);
    for (Instance& inst : sizes) inst.name += "+";
    // Now and then a node's migration tags change too: which targets its shared instances and
    // the other nodes' reach is then no longer the one the sums were counted with.
    if (*rc::gen::inRange(0, 3) == 0) {
      const std::vector<int64_t> keys = c.first.keys();
      const int64_t t = keys[*rc::gen::inRange<size_t>(0, keys.size())];
      const bool recv = *rc::gen::arbitrary<bool>();
      const int drawn = *rc::gen::inRange(0, 3);
      const std::set<std::string> tags = drawn == 0 ? std::set<std::string>{} : std::set<std::string>{drawn == 1 ? "a" : "b"};
      c.first = c.first.adjust([&](const Node& n) { return recv ? setRecvMigrationTags(n, tags) : setMigrationTags(n, tags); }, t);
    }
  }
  RC_TAG(sawTrue, sawFalse);
}

// What the room counts' refusal rests on: an instance of sizes not below zero, placed forced on a
// node, leaves it refusing (forced) whatever it refused before.
RC_GTEST_PROP(MixedN1PropertyTest, AForcedPlacementOnlyLowersRoom, ()) {
  Node n = fx::node(0);
  n.nMem += 4096 * *rc::gen::inRange<int64_t>(0, 15);
  if (*rc::gen::arbitrary<bool>()) n.exclStorage = true;
  auto drawn = [] {
    Instance i = afx::inst(1, mixedTemplates[*rc::gen::inRange<size_t>(0, std::size(mixedTemplates))], 0, -1,
                           mixedSizes[*rc::gen::inRange<size_t>(0, std::size(mixedSizes))],
                           4096 * *rc::gen::inRange<int64_t>(0, 40));
    i.forthcoming = *rc::gen::inRange(0, 5) == 0;
    if (*rc::gen::inRange(0, 4) == 0) i.setDisks({Disk{i.dsk, std::nullopt}});
    return i;
  };
  const Instance earlier = drawn(), later = drawn();
  auto taken = addPriEx(true, n, earlier);
  RC_PRE(taken.isOk());
  if (addPriEx(true, n, later).isBad()) RC_ASSERT(addPriEx(true, taken.value(), later).isBad());
}

// Two targets tie for a node's shared instance and only one of them takes its local one
// afterwards: the later target takes the shared instance, as the search chooses, which leaves the
// earlier free for the local one. Choosing the earlier would leave the local one nowhere to go.
TEST(MixedN1PropertyTest, TheLaterTiedTargetOfASharedMoveDecidesTheLocals) {
  std::vector<Node> ns = afx::nodes(3);
  // Nodes 1 and 2 alike, each with room for one of the two instances; node 2 refuses the local one.
  for (int64_t k : {1, 2}) ns[static_cast<size_t>(k)].nMem = 65536 - 16384 - 2048;
  IPolicy pol = *ns[2].iPolicy;
  pol.iPolicyMinMaxISpecs.at(0).minMaxISpecsMaxSpec.iSpecMemorySize = 12288;
  ns[2] = setPolicy(pol, ns[2]);
  const Cluster c = fx::place(ns, {afx::inst(0, DiskTemplate::DTPlain, 0, -1, 16384)});
  Instance sh = afx::inst(1, DiskTemplate::DTRbd, -1, -1, 16384);
  sh.name = "shared";
  auto cand = allocateOnSingle(afx::noCapacity(), c.first, sh, 0);
  ASSERT_TRUE(cand.isOk());
  const Cluster placed = after(c, cand.value());
  // The two moves of the shared instance score alike, bit for bit.
  const Instance& moving = placed.second.at(1);
  LiteralRelocation r1 = literalRelocate(placed, moving, 0, {1});
  LiteralRelocation r2 = literalRelocate(placed, moving, 0, {2});
  ASSERT_TRUE(r1.error.empty() && r2.error.empty());
  ASSERT_EQ(groupScore(r1.after.first, 0), groupScore(r2.after.first, 0));
  EXPECT_EQ(literalRelocate(placed, moving, 0, {1, 2}).node, 2);
  ASSERT_TRUE(literalRedundant(defaultOptions, placed));
  GlobalN1Checker checker(defaultOptions, c.first, c.second);
  EXPECT_TRUE(checker.accepts(cand.value()));
}

// The candidate's own node holds the new shared instance beside an older one of the same size and
// a local one, and each other node has room for one instance: the two shared moves fill both, so
// the local one finds no place. Moving only the older one would leave room for it.
TEST(MixedN1PropertyTest, TheCandidatesNewSharedInstanceMovesWithTheOthers) {
  std::vector<Node> ns = afx::nodes(3);
  for (int64_t k : {1, 2}) ns[static_cast<size_t>(k)].nMem = 65536 - 16384 - 2048;
  const Cluster c = fx::place(ns, {afx::inst(0, DiskTemplate::DTRbd, 0, -1, 16384),
                                   afx::inst(1, DiskTemplate::DTPlain, 0, -1, 16384)});
  const Instance sh = afx::inst(2, DiskTemplate::DTRbd, -1, -1, 16384);
  auto cand = allocateOnSingle(afx::noCapacity(), c.first, sh, 0);
  ASSERT_TRUE(cand.isOk());
  const Cluster placed = after(c, cand.value());
  ASSERT_FALSE(literalRedundant(defaultOptions, placed));
  // Without the new instance the node evacuates.
  ASSERT_TRUE(literalRedundant(defaultOptions, c));
  GlobalN1Checker checker(defaultOptions, c.first, c.second);
  EXPECT_FALSE(checker.accepts(cand.value()));
}
