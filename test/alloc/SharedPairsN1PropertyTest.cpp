// The global N+1 check on groups of nodes alike, or all alike but one, holding shared instances of
// two sizes a little apart, against the literal check: a node's first shared copy, failed over to
// one target, may or may not take that target's room for the larger ones after it, depending on
// how close the target's free memory is to a multiple of their size; the evacuation then rests on
// where the scores send the copy.
#include <rapidcheck/gtest.h>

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

// One copy of the smaller lowers a target's room for the larger only where its free memory lies
// more than 64 MiB above a multiple of the larger; two copies lower it from one multiple too.
constexpr int64_t larger = 16384, smaller = larger - 64;

// Local ones are larger still, so that their rooms are not the shared instances' rooms.
constexpr int64_t localSize = larger + larger / 2;

Instance pairInstance(int64_t p, bool small, DiskTemplate dt = DiskTemplate::DTRbd) {
  return afx::inst(-1, dt, p, -1, dt == DiskTemplate::DTPlain ? localSize : small ? smaller : larger);
}

struct PairCluster {
  Cluster c;
  AlgorithmOptions opts;
};

// One group of nodes with the same memory, or (`oneDiffers`) one of them with a little more or
// less, each holding some of the larger instances and then one or two of the smaller (listed
// first, so moved first); `local` makes some of the larger local instead (and larger still), so
// that a shared run is followed by a local one. `tagged`: a node or two fail over only to nodes receiving their tag.
PairCluster pairCluster(bool oneDiffers, bool local, bool tagged) {
  const int64_t n = *rc::gen::inRange<int64_t>(4, 10);
  std::vector<Node> ns = afx::nodes(n);
  const int64_t used = 64 * *rc::gen::inRange<int64_t>(0, 3) + larger * *rc::gen::inRange<int64_t>(0, 2);
  const int64_t odd = oneDiffers ? *rc::gen::inRange<int64_t>(0, n) : -1;
  for (Node& x : ns) {
    x.nMem += used;
    if (x.idx == odd) x.nMem += *rc::gen::element<int64_t>(-64, 64, 128, larger - 128);
    if (tagged && *rc::gen::inRange(0, 3) == 0) x = setMigrationTags(x, {"a"});
    if (tagged && *rc::gen::inRange(0, 2) == 0) x = setRecvMigrationTags(x, {"a"});
  }
  std::vector<int> bigs(static_cast<size_t>(n)), smalls(static_cast<size_t>(n));
  for (int64_t p = 0; p < n; ++p) {
    bigs[static_cast<size_t>(p)] = *rc::gen::inRange(0, 4);
    smalls[static_cast<size_t>(p)] = *rc::gen::inRange(0, 3);
  }
  // Drawn per node in turn: the larger first, the smaller after them, so listed ahead of them.
  std::vector<size_t> drawn(static_cast<size_t>(n), 0);
  Cluster c = drawnCluster(ns, 6, [&](int64_t p, int64_t) {
    const size_t k = drawn[static_cast<size_t>(p)]++;
    const bool small = static_cast<int>(k) >= bigs[static_cast<size_t>(p)];
    const bool makeLocal = local && !small && *rc::gen::inRange(0, 2) == 0;
    return pairInstance(p, small, makeLocal ? DiskTemplate::DTPlain : DiskTemplate::DTRbd);
  });
  AlgorithmOptions opts = defaultOptions;
  opts.algAcceptExisting = *rc::gen::arbitrary<bool>();
  return {std::move(c), opts};
}

// Every candidate of a long run of placements of either size, judged by fresh and carried
// checkers and by the tracker, equals the literal check.
void pairsJudgedAsTheLiteralCheck(bool oneDiffers, bool local = false, bool tagged = false) {
  PairCluster m = pairCluster(oneDiffers, local, tagged);
  Cluster& c = m.c;
  AlgorithmOptions place = m.opts;
  place.algCapacity = false;
  place.algIgnoreSoftErrors = true;
  RedundancyTracker tracker(m.opts);
  std::optional<GlobalN1Checker> previous;
  bool sawTrue = false, sawFalse = false;
  const int steps = *rc::gen::inRange(2, 10);
  for (int step = 0; step < steps; ++step) {
    RC_ASSERT(tracker.redundant(c.first, c.second) == literalRedundant(m.opts, c));
    if (!placement_runs::judgedStep(m.opts, place, c, pairInstance(-1, *rc::gen::arbitrary<bool>()), step, previous,
                                    sawTrue, sawFalse))
      break;
  }
  RC_TAG(sawTrue, sawFalse);
}

}  // namespace

RC_GTEST_PROP(SharedPairsN1PropertyTest, AlikeNodesJudgedAsTheLiteralCheck, ()) { pairsJudgedAsTheLiteralCheck(false); }

RC_GTEST_PROP(SharedPairsN1PropertyTest, AlikeNodesButOneJudgedAsTheLiteralCheck, ()) {
  pairsJudgedAsTheLiteralCheck(true);
}

// A shared run followed by a local one: the copy's failover changes the local run's targets too,
// but its drop is counted only for shared runs after it.
RC_GTEST_PROP(SharedPairsN1PropertyTest, SharedThenLocalRunsJudgedAsTheLiteralCheck, ()) {
  pairsJudgedAsTheLiteralCheck(*rc::gen::arbitrary<bool>(), true);
}

// Nodes with migration tags reach some targets only; their sums are their own.
RC_GTEST_PROP(SharedPairsN1PropertyTest, TaggedPairsJudgedAsTheLiteralCheck, ()) {
  pairsJudgedAsTheLiteralCheck(*rc::gen::arbitrary<bool>(), false, true);
}
