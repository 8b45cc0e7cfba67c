// Where a new instance may go (single nodes, or primaries with their possible secondaries) and the
// placement of an instance on one node or one node pair, scored by the cluster score.
#pragma once

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Utils/Statistics.hpp"
#include "Corvel/Mirdex/AlgorithmParams.hpp"
#include "Corvel/Mirdex/Cluster/AllocSolution.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Group.hpp"
#include "Corvel/Mirdex/Instance.hpp"
#include "Corvel/Mirdex/Node.hpp"

namespace corvel::mirdex {

using SingleTargets = std::vector<int64_t>;
using PairTargets = std::vector<std::pair<int64_t, std::vector<int64_t>>>;

struct AllocTargets {
  std::variant<SingleTargets, PairTargets> targets;

  static AllocTargets single(SingleTargets t) { return {std::move(t)}; }
  static AllocTargets pairs(PairTargets t) { return {std::move(t)}; }
  bool isSingle() const { return targets.index() == 0; }
  const SingleTargets& singles() const { return std::get<0>(targets); }
  const PairTargets& pairList() const { return std::get<1>(targets); }
  bool empty() const { return isSingle() ? singles().empty() : pairList().empty(); }
};

// The online nodes (optionally only those of allocable groups, and only those named by
// algRestrictToNodes) as single targets, or paired with the other such nodes of their group.
// Fails for a node count other than 1 and 2.
Result<AllocTargets> genAllocNodes(const AlgorithmOptions& opts, const Container<Group>& groups,
                                   const Container<Node>& nodes, int64_t count, bool dropUnallocable);

// The instance on node pdx; scored by the full cluster score of the new node list.
OpResult<AllocCandidate> allocateOnSingle(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                          const Instance& inst, int64_t pdx);
// The instance on pdx with its secondary on sdx; scored incrementally from `stats`, the
// statistics of `nodes` (the caller computes them once for all pairs of a node list).
OpResult<AllocCandidate> allocateOnPair(const AlgorithmOptions& opts, const ClusterStatistics& stats,
                                        const Container<Node>& nodes, const Instance& inst, int64_t pdx, int64_t sdx);

// The score of allocateOnPair without the copies of the statistics: the same arithmetic in the same
// order, so the same double. Built once per node list.
class PairScorer {
 public:
  explicit PairScorer(const Container<Node>& nodes);
  // The scorer of the nodes `base` scores; it reads base's per-key totals, so base must outlive it
  // unchanged.
  explicit PairScorer(const CVScorer& base);
  PairScorer(const PairScorer&) = delete;
  PairScorer& operator=(const PairScorer&) = delete;
  // The score after p (before: the node stored under p.idx) and s (likewise) are replaced.
  double score(const Node& pBefore, const Node& pAfter, const Node& sBefore, const Node& sAfter) const;
  // The same with p's values precomputed by prepare(): of the nodes the score reads only these,
  // so the counts must outlive the values.
  struct Prepared {
    bool offline;  // of the node before
    const KeyCountMap* mapBefore;
    const KeyCountMap* mapAfter;
    std::array<double, cvMetricCount> vb, va;
  };
  static Prepared prepare(const Node& before, const Node& after);
  double score(const Prepared& p, const Node& sBefore, const Node& sAfter) const;
  // The same with both nodes' values precomputed.
  double score(const Prepared& p, const Prepared& s) const;
  // The totals with p's change alone, as score(p, s) takes them before s's: one primary is scored
  // with many secondaries.
  struct Primed {
    const Prepared* p;
    std::array<StdDevStatistics, cvMetricCount> sd;  // Sum metrics: the sum in s
  };
  Primed prime(const Prepared& p) const;
  // prime() with what the score from a secondary's terms reads of it besides (kept apart: the
  // kinds of the repeated placer prime a primary per pair).
  struct PrimedTerms {
    Primed primed;
    std::array<double, cvMetricCount> twiceSum, countSquared;  // of sd, as s's update takes them
    // Per spread metric, its value where s enters it with a change of no size (see TermBounds).
    std::array<double, cvMetricCount> stillValue;
    bool mapTouched;  // p's change enters the per-key totals
  };
  PrimedTerms primeTerms(const Prepared& p) const;
  // score(*primed.p, s), the same double.
  double score(const Primed& primed, const Prepared& s) const;
  // What score(primed, s) reads of s alone, taken once for the many primaries s is scored with
  // (valid for this scorer only; s must outlive it).
  struct Terms {
    const Prepared* s;
    std::array<double, cvMetricCount> diff, countTimesDiffOfSquares, diffSquared;
    bool mapTouched;
  };
  Terms terms(const Prepared& s) const;
  // score(*primed.primed.p, *t.s), the same double: the same operations on the same operands in
  // the same order, those that read s alone taken from t.
  double score(const PrimedTerms& primed, const Terms& t) const;
  // score(*items[i].primed, *items[i].terms) into out[i] for each i, the same doubles: two pairs at
  // a time in packed doubles, whose lanes round each operation as the single one does.
  struct Item {
    const PrimedTerms* primed;
    const Terms* terms;
  };
  void scoreEach(const Item* items, size_t count, double* out) const;

  // What score(primed, t) reads of t, bounded over a set of secondaries of one offline flag: a
  // lower bound of their scores is then computed without scoring each. Held for the metrics that
  // read them alone, as the trees of many secondaries keep many boxes: diffLo for every metric but
  // the per-key one, the others for the spread metrics, each in the metrics' order.
  static constexpr size_t diffMetrics = cvMetricCount - 1, spreadMetrics = 13;
  struct TermBounds {
    std::array<double, diffMetrics> diffLo;
    std::array<double, spreadMetrics> diffHi, countTimesDiffOfSquaresLo, diffSquaredHi;
    int64_t mapLo;  // below the change of the per-key metric's value the secondary makes
    // Bit m: spread metric m's terms are zero for every secondary of the set, which the bound
    // then reads as the primed value (an update by zero terms leaves the variance as it is).
    uint32_t still;
    bool offline;
    bool mixed;  // the set holds online and offline secondaries: no bound
  };
  static TermBounds boundsOf(const Terms& t);
  static void widen(TermBounds& into, const TermBounds& b);
  // `a` widened by `b` into `out`, which may be either.
  static void join(TermBounds& out, const TermBounds& a, const TermBounds& b);
  // The least change of the per-key metric's value `x` can make as one of the pair (0 when it
  // enters no count): its counts' change less the keys it may add.
  static int64_t mapLow(const Prepared& x, bool touched);
  // At most score(primed, t) for every t within `b`, where `pMapLow` is mapLow of primed's change:
  // score's own operations in its order, on the ends of the operands that lower the result. Each
  // operation rounds to nearest, which never reverses an order, so no error term is needed.
  // Holds only where every operand is tame (far from overflow, no NaN) and no weight is negative.
  double lowerBound(const PrimedTerms& primed, int64_t pMapLow, const TermBounds& b) const;
  // lowerBound for two sets into out[0] and out[1], the same doubles: in packed doubles, whose
  // lanes round each operation as the single one does.
  void lowerBounds(const PrimedTerms& primed, int64_t pMapLow, const TermBounds& a, const TermBounds& b,
                   double* out) const;
  // Per metric, the node count terms() reads.
  const std::array<double, cvMetricCount>& counts() const { return n_; }
  // Whether the scorer's totals and a change's values keep every operand of score and lowerBound
  // finite (no NaN, no overflow) for pairs of tame changes on a tame scorer.
  bool tame() const;
  static bool tame(const Prepared& p);

 private:
  void take(const CVScorer::BaseStatistics& b);
  // The value of a per-key metric (counting online nodes or offline ones) with both changes.
  double mapValue(bool online, const Prepared& p, const Prepared& s) const;

  bool empty_ = true;
  // Per metric: sum (Sum) or (n, s, v) (StdDev), as compClusterStatistics gives them.
  std::array<double, cvMetricCount> n_{}, s_{}, v_{};
  KeyCountMap ownMap_;
  const KeyCountMap* mapTotals_ = &ownMap_;
  int64_t mapTotal_ = 0, mapKeys_ = 0;
};

}  // namespace corvel::mirdex
