// The checker's evacuation proofs count each class's takers from group counts carried from checker
// to checker along a run of placements, corrected by the nodes each step changed and by the states
// the node's own failovers leave: every proof it takes must be the one proveEvacuation takes by
// walking the group. Clusters of mirrored, shared and local primaries on one node, several groups,
// migration tags, offline nodes; instances of few sizes, so that targets fill up and stop taking
// a class while the nodes counting on them keep their state.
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

namespace proof_counts {

const DiskTemplate templates[] = {DiskTemplate::DTPlain, DiskTemplate::DTRbd, DiskTemplate::DTRbd,
                                  DiskTemplate::DTDrbd8, DiskTemplate::DTDrbd8, DiskTemplate::DTFile};
const placement_runs::Draw draw{templates, 11, 4, 5};

Instance drawInstance(int64_t p, int64_t s) { return placement_runs::drawInstance(draw, p, s); }
Cluster drawCluster() { return placement_runs::drawCluster(draw); }
std::optional<Cluster> placedOne(const AlgorithmOptions& opts, const Cluster& c, int step) {
  return placement_runs::placedOne(draw, opts, c, step);
}

}  // namespace proof_counts

// Each checker takes over from the one before; its proofs, forced for every node that counts,
// are those of the literal walk, and the counts they leave are carried on to the next checker.
RC_GTEST_PROP(ProofCountsTest, CountedProofsAlongARunAreThoseOfTheWalk, ()) {
  Cluster c = proof_counts::drawCluster();
  AlgorithmOptions opts = defaultOptions;
  opts.algAcceptExisting = *rc::gen::arbitrary<bool>();
  AlgorithmOptions place = opts;
  place.algCapacity = false;
  place.algIgnoreSoftErrors = true;
  std::optional<GlobalN1Checker> carried;
  size_t carriedProofs = 0;
  const int steps = *rc::gen::inRange(5, 30);
  for (int step = 0; step < steps; ++step) {
    placement_runs::nextChecker(carried, opts, c);
    size_t n = 0;
    RC_ASSERT(carried->keepsFreshProofs(&n));
    carriedProofs += n;
    // One step or two between checkers: the carry corrects by every node they changed.
    const int batch = *rc::gen::inRange(1, 3);
    for (int b = 0; b < batch; ++b)
      if (auto next = proof_counts::placedOne(place, c, step * 4 + b)) c = std::move(*next);
    // Offline now and then, as a drained node reads.
    if (*rc::gen::inRange(0, 8) == 0) {
      const std::vector<int64_t> keys = c.first.keys();
      const int64_t k = keys[*rc::gen::inRange<size_t>(0, keys.size())];
      c.first = c.first.insert(k, setOffline(c.first.at(k), !c.first.at(k).offline));
    }
  }
  RC_TAG(carriedProofs > 0);
}

// The proofs of the cluster a candidate leaves, counted from the checker's counts moved by the
// candidate's nodes, are those of the walk: candidates on single nodes and pairs, placed into
// the nodes' reserves too, along a run of carried checkers.
RC_GTEST_PROP(ProofCountsTest, CountedProofsAfterACandidateAreThoseOfTheWalk, ()) {
  Cluster c = proof_counts::drawCluster();
  const AlgorithmOptions opts = defaultOptions;
  AlgorithmOptions place = opts;
  place.algCapacity = false;
  place.algIgnoreSoftErrors = true;
  std::optional<GlobalN1Checker> carried;
  const int steps = *rc::gen::inRange(3, 15);
  for (int step = 0; step < steps; ++step) {
    placement_runs::nextChecker(carried, opts, c);
    size_t n = 0;
    RC_ASSERT(carried->keepsFreshProofs(&n));
    const std::vector<int64_t> keys = c.first.keys();
    const ClusterStatistics stats = compClusterStatistics(c.first);
    for (int k = 0; k < 4; ++k) {
      const int64_t p = keys[*rc::gen::inRange<size_t>(0, keys.size())];
      const int64_t s = keys[*rc::gen::inRange<size_t>(0, keys.size())];
      Instance inst = proof_counts::drawInstance(-1, s == p ? -1 : s);
      inst = setIdx(inst, static_cast<int64_t>(c.second.size()));
      inst.name = "cand" + corvel::show(k);
      auto cand = inst.diskTemplate == DiskTemplate::DTDrbd8 ? allocateOnPair(place, stats, c.first, inst, p, s)
                                                               : allocateOnSingle(place, c.first, inst, p);
      if (cand.isOk()) RC_ASSERT(carried->provesAsFreshAfter(cand.value()));
    }
    if (auto next = proof_counts::placedOne(place, c, step)) c = std::move(*next);
  }
}
