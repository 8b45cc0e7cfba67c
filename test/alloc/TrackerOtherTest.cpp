// The redundancy tracker on nodes of mirrored primaries beside shared and local ones, which it
// settles by their evacuation proofs counted from its group room sums and keeps from call to call
// while the sums stay within the proofs' bounds and the nodes the failovers read keep their states.
// Along long runs of placements, every answer must be the literal check's, every proof the one the
// walk of the group takes, and every kept answer resting on a proof must rest on one that holds.
#include <rapidcheck/gtest.h>

#include <optional>
#include <vector>

#include "AllocFixtures.hpp"
#include "DrawnCluster.hpp"
#include "LiteralN1.hpp"
#include "PlacementRuns.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;

namespace tracker_other {

// Mirrored ones most of all, so that most nodes hold them beside others.
const DiskTemplate templates[] = {DiskTemplate::DTDrbd8, DiskTemplate::DTDrbd8, DiskTemplate::DTRbd,
                                  DiskTemplate::DTPlain, DiskTemplate::DTDiskless, DiskTemplate::DTFile};
const placement_runs::Draw draw{templates, 10, 3, 6};

Instance drawInstance(int64_t p, int64_t s) { return placement_runs::drawInstance(draw, p, s); }
Cluster drawCluster() { return placement_runs::drawCluster(draw); }
std::optional<Cluster> placedOne(const AlgorithmOptions& opts, const Cluster& c, int step) {
  return placement_runs::placedOne(draw, opts, c, step);
}

// On `ns`, node 0 holds a mirrored instance, secondary on node 1, and two local ones of one class.
Cluster mirroredAndTwoLocal(const std::vector<Node>& ns) {
  return fx::place(ns, {afx::inst(0, DiskTemplate::DTDrbd8, 0, 1, 4096),
                        afx::inst(1, DiskTemplate::DTPlain, 0, -1, 4096),
                        afx::inst(2, DiskTemplate::DTPlain, 0, -1, 4096)});
}

// `tracker` asked of `c` first, which it answers `before` with `whole` whole evacuations, then of
// `c` with node `k` changed by `change`, whose literal answer is `redundant`: that cluster.
Cluster askedThenChanged(RedundancyTracker& tracker, const AlgorithmOptions& opts, const Cluster& c, bool before,
                         size_t whole, int64_t k, Node (*change)(Node), bool redundant) {
  EXPECT_EQ(tracker.redundant(c.first, c.second), before);
  EXPECT_EQ(tracker.wholeCounts().whole, whole);
  const Cluster changed{c.first.insert(k, change(c.first.at(k))), c.second};
  EXPECT_EQ(literalRedundant(opts, changed), redundant);
  EXPECT_EQ(tracker.redundant(changed.first, changed.second), redundant);
  return changed;
}

}  // namespace tracker_other

namespace {

// A long run of placements and batches on mixed mirrored nodes, each answered as the literal check.
void mixedRunAnswersAsTheLiteralCheck() {
  Cluster c = tracker_other::drawCluster();
  AlgorithmOptions opts = defaultOptions;
  opts.algAcceptExisting = *rc::gen::arbitrary<bool>();
  AlgorithmOptions place = opts;
  place.algCapacity = false;
  place.algIgnoreSoftErrors = true;
  RedundancyTracker tracker(opts);
  bool sawTrue = false, sawFalse = false;
  const int steps = *rc::gen::inRange(10, 60);
  for (int step = 0; step < steps; ++step) {
    const Cluster start = c;
    const int batch = *rc::gen::inRange(0, 4) == 0 ? *rc::gen::inRange(2, 4) : 1;
    for (int b = 0; b < batch; ++b)
      if (auto next = tracker_other::placedOne(place, c, step * 8 + b)) c = std::move(*next);
    if (*rc::gen::inRange(0, 10) == 0) {
      const std::vector<int64_t> keys = c.first.keys();
      const int64_t k = keys[*rc::gen::inRange<size_t>(0, keys.size())];
      c.first = c.first.insert(k, setOffline(c.first.at(k), !c.first.at(k).offline));
    }
    const bool literal = literalRedundant(opts, c);
    (literal ? sawTrue : sawFalse) = true;
    RC_ASSERT(tracker.redundant(c.first, c.second) == literal);
    RC_ASSERT(tracker.provesAsFresh(c.first, c.second));
    if (*rc::gen::inRange(0, 6) == 0) {
      c = start;
      RC_ASSERT(tracker.redundant(c.first, c.second) == literalRedundant(opts, c));
    }
  }
  RC_TAG(sawTrue, sawFalse);
}

}  // namespace

// After every placement or batch of a long run (some dropped, as a refused batch is), the tracker
// that followed the run answers as the literal check; the nodes fill up, so that targets stop
// taking what the kept proofs counted on, secondaries among them.
RC_GTEST_PROP(TrackerOtherTest, MixedMirroredNodesAnswerAsTheLiteralCheck, ()) { mixedRunAnswersAsTheLiteralCheck(); }

// The same with proofs whose counts pass a narrow width of kept reads: those answers are not kept
// and are proved again at the next call, the others rest on every count they read.
RC_GTEST_PROP(TrackerOtherTest, ProofsReadingPastTheKeptWidthAnswerAsTheLiteralCheck, ()) {
  const afx::HeldCap widest(capTrackerReads, *rc::gen::inRange<size_t>(0, 3));
  mixedRunAnswersAsTheLiteralCheck();
}

// Node 0 holds a mirrored instance, secondary on node 1, and a local one; node 2 has no memory to
// spare. After the failover, node 1 has the memory for the local instance but its policy takes
// mirrored instances only, so the local one finds no target and node 0 cannot be evacuated: the
// failover's new state of node 1 is counted with the policy asked, as the group's rooms are.
TEST(TrackerOtherTest, AFailedOverTargetIsCountedWithItsPolicy) {
  std::vector<Node> ns = afx::nodes(3);
  IPolicy mirroredOnly = defIPolicy;
  mirroredOnly.iPolicyDiskTemplates = {DiskTemplate::DTDrbd8};
  ns[1] = setPolicy(mirroredOnly, ns[1]);
  ns[2].nMem += int64_t{1} << 30;
  const std::vector<Instance> is{afx::inst(0, DiskTemplate::DTDrbd8, 0, 1, 4096),
                                 afx::inst(1, DiskTemplate::DTPlain, 0, -1, 4096)};
  const Cluster c = fx::place(ns, is);
  const AlgorithmOptions opts = defaultOptions;
  ASSERT_FALSE(literalRedundant(opts, c));
  RedundancyTracker tracker(opts);
  EXPECT_FALSE(tracker.redundant(c.first, c.second));
  // With every policy taking it, node 1 does.
  IPolicy any = defIPolicy;
  const Cluster open{c.first.insert(1, setPolicy(any, c.first.at(1))), c.second};
  ASSERT_TRUE(literalRedundant(opts, open));
  EXPECT_TRUE(RedundancyTracker(opts).redundant(open.first, open.second));
}

// Node 0 holds two mirrored instances, secondaries on nodes 1 and 3, and a local one that only
// node 1 can take after the failovers (node 2 has no memory to spare, node 3's policy takes mirrored
// instances only). Then node 1 alone changes: its memory shrinks to just enough or just too little
// for the local instance beside the failed-over one, or it stops receiving the migrations node 0's
// tags ask for, which fails the failover. Node 0 keeps its state, so its second proof fails over
// onto node 1 alone, and must count node 1's new state, not the one its first proof found, nor
// the failover onto node 3 there. Where node 0 itself changes (its tags, which node 1 refuses), no
// failover is taken from the first proof.
TEST(TrackerOtherTest, AnAskAfterOnlyASecondaryChangedCountsItsNewState) {
  struct Case {
    const char* name;
    int64_t changed;
    Node (*change)(Node);
    bool redundant;
    size_t replays;
  };
  const Case cases[] = {
      {"room left for the local copy", 1, [](Node n) { n.nMem += 56319; return n; }, true, 1},
      {"no room left for the local copy", 1, [](Node n) { n.nMem += 56320; return n; }, false, 1},
      {"the failover refused", 1, [](Node n) { return setRecvMigrationTags(n, {}); }, false, 1},
      {"the node's own failovers refused", 0, [](Node n) { return setMigrationTags(n, {"b"}); }, false, 0},
  };
  std::vector<Node> ns = afx::nodes(4);
  ns[0] = setMigrationTags(ns[0], {"a"});
  for (size_t k = 1; k < ns.size(); ++k) ns[k] = setRecvMigrationTags(ns[k], {"a"});
  ns[2].nMem += int64_t{1} << 30;
  IPolicy mirroredOnly = defIPolicy;
  mirroredOnly.iPolicyDiskTemplates = {DiskTemplate::DTDrbd8};
  ns[3] = setPolicy(mirroredOnly, ns[3]);
  const std::vector<Instance> is{afx::inst(0, DiskTemplate::DTDrbd8, 0, 1, 4096),
                                 afx::inst(1, DiskTemplate::DTPlain, 0, -1, 4096),
                                 afx::inst(2, DiskTemplate::DTDrbd8, 0, 3, 4096)};
  const Cluster c = fx::place(ns, is);
  const AlgorithmOptions opts = defaultOptions;
  ASSERT_TRUE(literalRedundant(opts, c));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RedundancyTracker tracker(opts);
    tracker_other::askedThenChanged(tracker, opts, c, true, 0, k.changed, k.change, k.redundant);
    EXPECT_EQ(tracker.wholeCounts().replays, k.replays);
    // A proof that holds settles it without a whole evacuation.
    EXPECT_EQ(tracker.wholeCounts().whole == 0, k.redundant);
  }
}

// Node 0 holds a mirrored instance, secondary on node 1, and two local ones of one class. Node 1
// takes mirrored instances only and node 3 has no memory to spare, so node 2 is the one target
// that takes a local copy: the proof, which asks for as many targets as copies, fails, and the
// whole evacuation puts both copies on node 2. Then one node changes. Where neither what the
// failed proof read nor the states of its failovers' reads changed, it fails again and is not
// taken anew; where node 3 can take a copy (the proof's count passes its cap) or the secondary
// changed, it is.
TEST(TrackerOtherTest, AFailedProofIsTakenAgainOnlyWhereWhatItReadChanged) {
  struct Case {
    const char* name;
    int64_t changed;
    Node (*change)(Node);
    bool redundant;
    size_t failedAgain, replays, whole;
  };
  const Case cases[] = {
      {"a node that takes no copy, still none", 3, [](Node n) { n.nMem += 1; return n; }, true, 1, 0, 2},
      {"the one target, room for one copy only", 2, [](Node n) { n.nMem += 64512 - 6000; return n; }, false, 1, 0, 2},
      {"a second target", 3, [](Node n) { n.nMem = 1024; return n; }, true, 0, 1, 1},
      {"the secondary, still taking no copy", 1, [](Node n) { n.nMem += 1; return n; }, true, 0, 1, 2},
  };
  std::vector<Node> ns = afx::nodes(4);
  IPolicy mirroredOnly = defIPolicy;
  mirroredOnly.iPolicyDiskTemplates = {DiskTemplate::DTDrbd8};
  ns[1] = setPolicy(mirroredOnly, ns[1]);
  ns[3].nMem += int64_t{1} << 30;
  const Cluster c = tracker_other::mirroredAndTwoLocal(ns);
  const AlgorithmOptions opts = defaultOptions;
  ASSERT_TRUE(literalRedundant(opts, c));
  ASSERT_FALSE(proveEvacuation(c.first, c.second, c.first.at(0), 0).proven);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RedundancyTracker tracker(opts);
    const Cluster changed =
        tracker_other::askedThenChanged(tracker, opts, c, true, 1, k.changed, k.change, k.redundant);
    EXPECT_TRUE(tracker.provesAsFresh(changed.first, changed.second));
    EXPECT_EQ(tracker.wholeCounts().failedAgain, k.failedAgain);
    EXPECT_EQ(tracker.wholeCounts().replays, k.replays);
    EXPECT_EQ(tracker.wholeCounts().whole, k.whole);
  }
}

// The same node, where its secondary first has no memory for the mirrored instance: the failover
// fails, so the proof got no further and read no sums, and the evacuation fails. Once the
// secondary has the memory, the failover and the proof hold: a proof that failed before its sums
// is taken anew.
TEST(TrackerOtherTest, AProofWhoseFailoversFailedIsTakenAgain) {
  std::vector<Node> ns = afx::nodes(4);
  ns[1].nMem += int64_t{1} << 30;
  const Cluster c = tracker_other::mirroredAndTwoLocal(ns);
  const AlgorithmOptions opts = defaultOptions;
  ASSERT_FALSE(literalRedundant(opts, c));
  RedundancyTracker tracker(opts);
  tracker_other::askedThenChanged(tracker, opts, c, false, 1, 1, [](Node n) { n.nMem = 1024; return n; }, true);
  EXPECT_EQ(tracker.wholeCounts().failedAgain, 0u);
  EXPECT_EQ(tracker.wholeCounts().whole, 1u);
}
