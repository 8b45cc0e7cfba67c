// The cluster score: a weighted sum of 20 statistics over per-node values. Lower is better.
//
// Besides the statistics and their incremental updates, this module holds CVScorer, which scores
// a cluster that differs from a base cluster in a few nodes exactly as compCV would, without
// building the changed cluster.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Node.hpp"
#include "Corvel/Utils/Statistics.hpp"

namespace corvel::mirdex {

enum class StatisticKind { StdDev, Sum, Map };

struct CVInfoEntry {
  double weight;
  std::string_view name;
  StatisticKind kind;
  bool online;  // built from the online nodes; otherwise from the offline ones
};

inline constexpr size_t cvMetricCount = 20;
// The position of the one per-key metric ("location_exclusion_score") in the table.
inline constexpr size_t cvMapMetric = 18;

extern const std::array<CVInfoEntry, cvMetricCount> detailedCVInfoExt;
// The position of the metric named `name` in the table; ProgrammingError when there is none.
size_t cvMetricIndex(std::string_view name);
std::vector<std::pair<double, std::string>> detailedCVInfo();
std::vector<double> detailedCVWeights();
std::vector<std::pair<StatisticKind, bool>> detailedCVAggregation();
std::vector<bool> detailedCVOnlineStatus();

using ClusterStatistics = std::vector<Statistics>;

// The node's value for every metric but the per-key one (whose slot is left 0.0).
// The metric values that are quotients (CPU, utilisation, spindles) into out, from the figures a
// node's values are taken from: two at a time, and each lane's quotient is the one a division of
// its own gives, so they are the values one by one, bit for bit.
struct QuotientFigures {
  double pCpu, pCpuForth, cpuSpeed;
  const DynUtil &load, &pool;
  double spindles, spindlesForth, hiSpindles;
};
inline void putQuotients(const QuotientFigures& f, std::array<double, cvMetricCount>& out) {
  typedef double Pair __attribute__((vector_size(16)));
  const Pair cpu = Pair{f.pCpu, f.pCpuForth} / Pair{f.cpuSpeed, f.cpuSpeed};
  const Pair cpuMem = Pair{f.load.cpuWeight, f.load.memWeight} / Pair{f.pool.cpuWeight, f.pool.memWeight};
  const Pair dskNet = Pair{f.load.dskWeight, f.load.netWeight} / Pair{f.pool.dskWeight, f.pool.netWeight};
  const Pair spindles = Pair{f.spindles, f.spindlesForth} / Pair{f.hiSpindles, f.hiSpindles};
  out[6] = cpu[0];
  out[7] = cpuMem[0];
  out[8] = cpuMem[1];
  out[9] = dskNet[0];
  out[10] = dskNet[1];
  out[12] = spindles[0];
  out[15] = cpu[1];
  out[16] = spindles[1];
}
void nodeMetricValues(const Node& n, std::array<double, cvMetricCount>& out);
void nodeMetricValues(const NodeDraft& n, std::array<double, cvMetricCount>& out);
std::vector<AggregateComponent> compDetailedCVNode(const Node& n);

// Empty when no node is online.
ClusterStatistics compClusterStatistics(const std::vector<Node>& nodes);
ClusterStatistics compClusterStatistics(const Container<Node>& nodes);
ClusterStatistics updateClusterStatistics(const ClusterStatistics& stats, const std::pair<Node, Node>& change);
ClusterStatistics updateClusterStatisticsTwice(const ClusterStatistics& stats, const std::pair<Node, Node>& first,
                                               const std::pair<Node, Node>& second);
double compCVfromStats(const ClusterStatistics& stats);
double compCV(const Container<Node>& nodes);
double compCVNodes(const std::vector<Node>& nodes);
double optimalCVScore(const Container<Node>& nodes);
std::string printStats(const std::string& prefix, const Container<Node>& nodes);

// The fold `a = a + t` repeated k times, bit for bit, in a few additions per binade the sum passes
// through (as long as a and t share a sign; otherwise step by step).
double repeatedSum(double a, double t, uint64_t k);

// The fold `a = a + x` from 0.0 over `col` with col[pos] replaced by y, for every (pos, y) of
// `reps` (positions ascending), bit for bit as one fold per replacement gives it; with `mean`, the
// fold of the squared deviations (x - mean)^2 instead. The batch scorer's walk, for tests.
std::vector<double> foldWithReplacements(const std::vector<double>& col, const std::vector<std::pair<uint32_t, double>>& reps,
                                         const double* mean = nullptr);
// The batch scorer's sums and standard deviations of `col` with col[pos] replaced by y, for every
// (pos, y) of `reps` (positions ascending), each bit for bit as exact() computes it for that one
// replacement: the fold of the values, and the root of the mean squared deviation from its mean.
// `version` (0: none) names the column's bits, as a scorer's column version does: a column given
// again under a version it was given before must be the same.
std::vector<double> sumsWithReplacements(const std::vector<double>& col, const std::vector<std::pair<uint32_t, double>>& reps,
                                         uint64_t version = 0);
// sumsWithReplacements over the column `from` with `changes` (position, value) made one by one,
// each under a version of its own, with the column's grid walked on `from` and carried through
// every change as a scorer keeping its grids carries it. For tests.
std::vector<double> sumsAfterChanges(const std::vector<double>& from, const std::vector<std::pair<uint32_t, double>>& changes,
                                     const std::vector<std::pair<uint32_t, double>>& reps);
// The number of running sums foldWithReplacements (without a mean) ends with: sums that meet
// are joined, so it is the number of distinct results when none is missed. For tests.
size_t foldSumsLeft(const std::vector<double>& col, const std::vector<std::pair<uint32_t, double>>& reps);
// The runs of one value, bit for bit, that the batch scorer's walks jump over: every maximal run
// of at least 32 values, as [begin, end) in order. For tests.
std::vector<std::pair<size_t, size_t>> stretchesJumped(const std::vector<double>& col);
std::vector<double> spreadsWithReplacements(const std::vector<double>& col,
                                            const std::vector<std::pair<uint32_t, double>>& reps);
// spreadsWithReplacements of several columns of one length, their folds of squares put off and
// walked side by side as a batch walks them where it can. For tests.
std::vector<std::vector<double>> spreadsTogether(const std::vector<std::vector<double>>& cols,
                                                 const std::vector<std::vector<std::pair<uint32_t, double>>>& reps);

// Whether the estimates take lanes of four metrics where the processor has them (the same bits
// either way), and setting it for tests (on only where the processor has them); returns the
// setting before.
bool estimateWideLanes();
bool setEstimateWideLanes(bool on);

// Scores a base cluster with a few nodes replaced. exact() gives, bit for bit, compCV of the
// changed cluster; estimate() gives the incrementally updated score in constant time per metric,
// with a bound on how far it can lie from the exact one, for pruning candidates.
class CVScorer {
 public:
  explicit CVScorer(const Container<Node>& base);
  // Becomes the scorer of `base`, valuing anew only the nodes that differ from the current base,
  // whose nodes must all still be alive (so that a node at an unchanged address is an unchanged
  // node). Every result then equals that of CVScorer(base).
  void rebase(const Container<Node>& base);
  // The same where `current` is the container of the current base: the cells `base` shares with
  // it are passed over.
  void rebase(const Container<Node>& base, const Container<Node>& current);

  // A replaced node: its index in the base and its new state (same offline flag).
  struct Change {
    int64_t idx;
    const Node* node;
  };
  // Becomes the scorer of the current base with the given nodes replaced, as rebase() to that base
  // would, without walking the base; every node it leaves or takes must be alive while it works, and
  // those it takes as long as it is used. False, and nothing changed, when a change names no node of
  // the base or changes a node's offline flag.
  bool replace(const Change* changes, size_t count);

  // A replaced node by its metric values and its location-exclusion counts.
  struct Scored {
    int64_t idx;
    std::array<double, cvMetricCount> vals;
    const std::map<std::pair<std::string, std::string>, int64_t>* instanceMap;
  };
  static Scored scored(int64_t idx, const Node& n);
  static Scored scored(int64_t idx, const NodeDraft& n);

  double baseScore() const { return baseScore_; }
  // The node under idx that the scorer reads (null: none): after construction or a rebase, the
  // very element of the base container; after replace(), the change's node. A lookup by key
  // position, which spares a walk down the container's tree per node on a large cluster.
  const Node* baseNode(int64_t idx) const;
  // The metric values and the per-key counts of that node as the scorer holds them: those of
  // scored(idx, *baseNode(idx)), bit for bit (null: none).
  struct BaseValues {
    const std::array<double, cvMetricCount>* vals = nullptr;
    const std::map<std::pair<std::string, std::string>, int64_t>* counts = nullptr;
  };
  BaseValues baseValues(int64_t idx) const;
  double exact(const Change* changes, size_t count) const;
  double exact(const Scored* changes, size_t count) const;
  // The exact scores of `count` candidates that each replace one node: out[i] is, bit for bit,
  // exact(&cands[i], 1). Candidates that differ from the base in the same columns share most of
  // the work, which makes scoring every node of a large cluster far cheaper than one by one.
  void exactMany(const Change* cands, size_t count, double* out) const;
  void exactMany(const Scored* cands, size_t count, double* out) const;
  // exactMany, bit for bit, faster where the candidates' running sums meet, as they do when many
  // candidates change alike nodes alike.
  void exactBatch(const Scored* cands, size_t count, double* out) const;
  // The same over candidates held elsewhere: out[i] scores *cands[i].
  void exactBatch(const Scored* const* cands, size_t count, double* out) const;
  // The same, where candidates given one number in `alike` (any numbers below `count`) are known
  // to change nodes whose values equal bit for bit into values that equal bit for bit: they are
  // not compared with each other again.
  void exactBatch(const Scored* const* cands, const uint32_t* alike, size_t count, double* out) const;
  // exactBatch on the calling thread alone, for batches too small to pay for sharing them out.
  void exactBatchAlone(const Scored* cands, size_t count, double* out) const;
  // The threads a large batch is shared among, the caller's included (0, the default: as many as
  // pay, up to the cores, for batches large enough to pay; a count set here shares smaller ones
  // too). The results never depend on it.
  static void setBatchThreads(unsigned threads);
  // The estimate and an upper bound of |estimate - exact|; a non-finite estimate means "unknown".
  std::pair<double, double> estimate(const Change* changes, size_t count) const;
  std::pair<double, double> estimate(const Scored* changes, size_t count) const;

  // The base's statistics that a floor taken on it needs later (see floorOn).
  struct BaseStats {
    std::array<double, cvMetricCount> sum{}, var{}, maxAbs{};
    double map = 0.0;
    // Per metric, the version of its column of values (0: none); an equal version on a later base
    // means a column equal bit for bit.
    std::array<uint64_t, cvMetricCount> version{};
  };
  BaseStats baseStats() const { return {sum_, var_, maxAbs_, mapValue(nullptr, 0), versions_}; }

  // A lower bound of the exact scores of a set of candidates, each changing a few nodes of one
  // base, with what it takes to carry the bound to a later base that differs from that one only
  // in nodes none of the candidates changes.
  // A floor but its envelope: all that a floor with no candidate is carried and read by, so that
  // a holder of many such floors may keep their envelopes apart (see emptyEnvelope).
  struct FloorHead {
    double score = std::numeric_limits<double>::infinity();  // +inf while the set is empty
    bool usable = true;                                       // false: a candidate left no bound
    // Set by carry(): the score's change before rounding, the rounding allowance apart from the
    // one in proportion to the score, and that proportion.
    double lift = 0.0, allowance = 0.0;
  };
  struct Floor : FloorHead {
    std::array<double, cvMetricCount> varLo;    // per spread metric, below every candidate's variance
    std::array<double, cvMetricCount> varHi;    // and above it
    std::array<double, cvMetricCount> dsum{};   // per metric, above every candidate's change of the sum
    std::array<double, cvMetricCount> maxAbs{};  // per metric, above every value the candidates hold
    Floor();
  };
  // estimate(), adding the candidate to the floor.
  std::pair<double, double> estimate(const Scored* changes, size_t count, Floor& floor) const;
  // The estimate's running statistics after a first change, taken once for the many candidates
  // whose first change it is (a search's prepared source node).
  struct Prefix {
    std::array<double, cvMetricCount> sum, var, maxAbs, dsum;
    bool keepsMap = true;
    uint32_t moved = 0;  // the metrics the first changes move (bit m for metric m)
    uint32_t changes = 1;  // how many of the candidate's first changes it takes
  };
  Prefix prefix(const Scored& first) const;
  // `pre`, taken from the first pre.changes of `changes`, taking the next one too: the estimates
  // from either give the same bits.
  Prefix prefix(const Prefix& pre, const Scored* changes) const;
  // The prefix of a candidate's first two changes, kept while the candidates that follow share
  // both bit for bit: the moves of a search whose two own nodes change first, each into a state
  // most targets share, differ by target only in the last change.
  class TwoPrefix {
   public:
    // The prefix of changes[0] and changes[1]; `first`, when given, is the one of changes[0].
    const Prefix& of(const CVScorer& scorer, const Prefix* first, const Scored* changes);
    // The prefix the last call gave, if any.
    const Prefix* last() const { return has_ ? &pre_ : nullptr; }

   private:
    bool has_ = false;
    std::array<Scored, 2> from_;
    Prefix pre_;
  };
  // estimate(changes, count, floor) for changes whose first is the one `pre` was taken from.
  std::pair<double, double> estimate(const Scored* changes, size_t count, Floor& floor, const Prefix& pre) const;
  // estimate(changes, count) for changes whose first is the one `pre` was taken from.
  std::pair<double, double> estimate(const Scored* changes, size_t count, const Prefix& pre) const;
  // estimate({first, targets[i]}, 2, pre) for every target, bit for bit, into out[i]: the tries of
  // one source node's change against many targets, with what they share taken once.
  void estimateEach(const Scored& first, const Prefix& pre, const Scored* targets, size_t count,
                    std::pair<double, double>* out) const;
  // estimateEach for a search that keeps only the targets in reach of the lowest, those whose
  // lower end (estimate - bound) is at most the lowest upper end (estimate + bound) among them all:
  // out[i] is estimateEach's for each target left; ruled[i] is set for each one ruled out, whose
  // estimate is finite and whose lower end lies above that lowest upper end. With `ruledLow`,
  // ruledLow[i] is the bound that ruled target i out: at most its estimate's lower end.
  void estimateWithin(const Scored& first, const Prefix& pre, const Scored* targets, size_t count,
                      std::pair<double, double>* out, uint8_t* ruled, double* ruledLow = nullptr) const;
  // What estimate({first, targets[which[k]]}, 2, floor, pre) adds to `floor` for each of the
  // `count` targets, bit for bit, but the score: its envelope and usability. Where a target is
  // one estimateWithin could rule out (an online node the scorer holds, not first's, whose counts
  // stay), that is taken without the estimate; any other target is estimated, score and all.
  void addEnvelopes(const Scored& first, const Prefix& pre, const Scored* targets, const uint32_t* which,
                    size_t count, Floor& floor) const;
  // The floor `f`, taken on a base with statistics `then` (and the same nodes online and offline),
  // carried to this scorer's base: its score is a lower bound, rounding included, of the exact
  // score here of every candidate of `f`. More candidates measured here may be added to it.
  Floor carry(const Floor& f, const BaseStats& then) const;
  // The floor of the candidates of `a` and `b` together, both taken on the same base.
  static Floor merged(const Floor& a, const Floor& b);
  // merged(into, b) into `into`, without copying a floor twice a merge.
  static void mergeInto(Floor& into, const Floor& b);
  // Whether two floors hold the same bits in every field (the debug builds' checks of floors
  // kept or merged without a literal estimate).
  static bool sameFloor(const Floor& a, const Floor& b);
  // Whether f's envelope holds a fresh floor's bits: no candidate joined it, nor did a carry that
  // read it write it. Such a floor is its head alone: emptyEnvelope(withHead(h)) for its head h.
  static bool emptyEnvelope(const Floor& f);
  // A floor's envelope without the bounds no candidate sets, which a fresh floor's hold: the
  // variance bounds of the metrics that are no spread, and the per-key metric's change of the sum
  // and magnitude. A holder of many floors with one candidate each keeps them so.
  static constexpr size_t packedEnvelopeSize = 64;
  struct PackedEnvelope {
    std::array<double, packedEnvelopeSize> bounds;
  };
  // f's envelope into `out`; false, with `out` untouched, where a bound it leaves out is not a
  // fresh floor's.
  static bool packEnvelope(const Floor& f, PackedEnvelope& out);
  // The envelope `p` into f's, with the bounds it leaves out a fresh floor's: packEnvelope's
  // floor again, bit for bit, but its head.
  static void unpackEnvelope(const PackedEnvelope& p, Floor& f);
  // The floor with head `h` and a fresh floor's envelope.
  static Floor withHead(const FloorHead& h) {
    Floor f;
    static_cast<FloorHead&>(f) = h;
    return f;
  }
  // The same for a subset of f's candidates whose own floor score was `score`: it shares f's
  // envelope, so it moves by the same amount. Call with the floor carry() returned.
  static double carryScore(const FloorHead& carried, double score) {
    return carryScore(carried.lift, carried.allowance, score);
  }
  // The same with a carry's lift and allowance given apart.
  static double carryScore(double lift, double allowance, double score) {
    if (score == std::numeric_limits<double>::infinity()) return score;  // no candidate
    return (score + lift) - (allowance + 64.0 * std::numeric_limits<double>::epsilon() * std::fabs(score));
  }
  double floorOn(const Floor& f, const BaseStats& then) const { return carry(f, then).score; }

  // One of the candidates' own nodes (an online one) changed between the bases too: each candidate
  // holds there one of a few states, taken from the node as it was (`statesWas`) and as it is
  // (`statesIs`, the same states in the same order).
  struct OwnChange {
    int64_t idx;
    std::array<double, cvMetricCount> was, is;  // the node's values on both bases
    std::vector<std::array<double, cvMetricCount>> statesWas, statesIs;
    // Per metric, above the magnitude of any value a candidate holds there now, where a state
    // stands for values that differ by target in a way its change between the bases does not see.
    std::array<double, cvMetricCount> reach{};
    bool failoverApart = false;  // the failover holds none of the states: search it anew
  };
  // carry() for candidates that also change `own`'s node, each to one of the states: per metric, a
  // candidate's change is the base's plus the difference between its state's change and the node's.
  // Candidates holding no state there are not covered.
  Floor carryOwn(const Floor& f, const BaseStats& then, const OwnChange& own) const;
  // What carry() takes from `then` and this base alone, per metric, where a floor's own largest
  // magnitude lies at or below the bases': the same for each of the many floors one step carries
  // from the step before.
  struct CarryBase {
    const BaseStats* then = nullptr;
    std::array<bool, cvMetricCount> shared{};  // false: each floor takes its own (a NaN magnitude)
    // The bases' largest magnitude, the sum's rounding, a sum's lift and magnitude, a spread's
    // doubled change of the mean and doubled variance rounding, that rounding and its root.
    std::array<double, cvMetricCount> mx{}, es{}, sumLift{}, sumMag{}, twoDmean{}, twoVar{}, var{}, rootVar{};
  };
  CarryBase carryBase(const BaseStats& then) const;
  // carry() (own null) or carryOwn() of `f` into `f` itself, bit for bit the same: a floor with no
  // candidate (+inf) has only its score, usability and carry terms touched. `base`, where given,
  // is carryBase() of this base and some `then`: used where that is `then` and own is null.
  void carryInPlace(Floor& f, const BaseStats& then, const OwnChange* own, const CarryBase* base = nullptr) const;
  // carryInPlace() of withHead(h) on `h` alone, bit for bit, where that carry leaves the envelope
  // as it is (a floor with no candidate, or one left unusable): false, with `h` untouched, where
  // it would read the envelope.
  bool carryHeadInPlace(FloorHead& h, const OwnChange* own) const;
  // The lift and allowance carryOwn() would give the candidates of `f` that hold own.statesIs[state]
  // alone ({-inf, +inf}: none). A move that changes the own node's counts much moves those
  // candidates far more than the others, which the carry of all of them must take for each.
  std::pair<double, double> carryTermsOf(const Floor& f, const BaseStats& then, const OwnChange& own,
                                         size_t state) const;

  // What a bound over the moves of one instance to many targets takes once, without building any
  // move: the statistics with the instance's own nodes in their states without it (`own`, online
  // nodes of the base), and those states' values.
  struct Freed {
    bool usable = false;
    Prefix pre;
    std::array<double, cvMetricCount> mean{};  // per spread, the column's mean
    double map = 0.0;                          // the per-key counts' value
    std::array<std::array<double, cvMetricCount>, 2> own{};
    size_t count = 0;
  };
  Freed freed(const Scored* own, size_t count) const;
  // The same into `f`, whose other fields are left as they were where it is not usable.
  void freedInto(const Scored* own, size_t count, Freed& f) const;
  // freed() for the instance's primary `p` and secondary `s` (none without one) in their states
  // without it.
  Freed freedWithout(const Instance& inst, const Node& p, const Node* s) const;
  // The terms of a lower bound, rounding included, of the exact score of every cluster that
  // differs from the base of `f` in one more online node, the target (whose counts stay), and in
  // the own node `which` (none when it is count or more): both at any values after, but in every
  // sum metric no lower than before, except the own node's failing count with `countFalls`.
  struct FreedTerms {
    bool usable = false;
    // Per metric: its weighted value where it takes none from the target's span, and for a spread
    // the mean, the variance's part without the target, the target's deviation allowance, and the
    // factor of its squared deviation.
    std::array<double, cvMetricCount> weighted{}, mean{}, rest{}, allowance{}, factor{};
    // Per spread, 1, or 0 where the target's value only rises: its deviation is then at most its
    // distance below the mean (and what the own node freed moves the mean), as a value above it
    // only gets further.
    std::array<double, cvMetricCount> above{};
    double shrink = 1.0;  // the spreads' factor for the exact ones' rounding
  };
  // How the moves bounded add the instance to the target: as primary or as secondary, each of
  // which leaves the target's values of the spreads it does not touch as they were (those take no
  // room from it) and raises its loads, or either. Primary and Secondary hold only for an
  // instance whose loads are none below zero and targets whose load pools are all above zero.
  enum class TargetTakes { Either, Primary, Secondary };
  FreedTerms freedTerms(const Freed& f, size_t which, bool countFalls, TargetTakes takes = TargetTakes::Either) const;
  // The same into `out`, which spares a copy of the terms where they are kept.
  void freedTerms(const Freed& f, size_t which, bool countFalls, TargetTakes takes, FreedTerms& out) const;
  // Whether a target taking the instance as `takes` says keeps its value of metric m bit for bit,
  // and whether its value there only rises, as the terms for `takes` take them.
  static bool keepsOnTarget(TargetTakes takes, size_t m);
  static bool risesOnTarget(TargetTakes takes, size_t m);
  // Makes terms that freedTerms gave for either way those for `takes` (freedTerms is the two).
  void takenAs(FreedTerms& terms, const Freed& f, size_t which, TargetTakes takes) const;
  // The bound for targets whose values lie in [lo[m], hi[m]] before: -inf when it gives none.
  static double freedFloor(const FreedTerms& terms, const double* lo, const double* hi);
  // One kind of move the terms bound: the own node it frees (`which`), whether that node's
  // failing count may fall, and how the target takes the instance.
  struct FreedKind {
    size_t which = 0;
    bool countFalls = false;
    TargetTakes takes = TargetTakes::Either;
  };
  static constexpr size_t maxFreedKinds = 4;  // of one instance's moves
  // freedFloor(freedTerms(f, k.which, k.countFalls, k.takes), lo, hi) of each of `count` kinds,
  // bit for bit, into out[k].
  void freedKindFloors(const Freed& f, const FreedKind* kinds, size_t count, const double* lo, const double* hi,
                       double* out) const;
  // The spans of four groups of targets side by side: lo[m][j] and hi[m][j] those of group j.
  struct SpanLanes {
    std::array<std::array<double, 4>, cvMetricCount> lo{}, hi{};
  };
  // freedFloor of each group's spans, bit for bit, into out[j]: four at a time where the
  // processor has lanes of four doubles (see estimateWideLanes).
  static void freedFloors(const FreedTerms& terms, const SpanLanes& spans, std::array<double, 4>& out);
  // What freedFloors takes once for many spans: the spreads the terms keep (factor 0), whose part
  // is the same at every span with a finite deviation, and those parts.
  struct KeptParts {
    uint32_t mask = 0;
    std::array<double, cvMetricCount> part{};
  };
  static KeptParts keptParts(const FreedTerms& terms);
  static void freedFloors(const FreedTerms& terms, const KeptParts& kept, const SpanLanes& spans,
                          std::array<double, 4>& out);

  // The base's statistics as compClusterStatistics gives them, without building them: per metric
  // the count, sum and variance of its column (sums only for Sum metrics), and the per-key totals
  // of the online nodes. `empty` when no node is online (compClusterStatistics gives nothing then).
  struct BaseStatistics {
    bool empty;
    std::array<double, cvMetricCount> n, s, v;
    const KeyCountMap* mapTotals;
    int64_t mapTotal;
  };
  BaseStatistics baseStatistics() const;

  // What the batches need to know of an online column to sum it with one value replaced without a
  // walk: the finest binary grid its values lie on (a lower bound of the exponent of their lowest
  // bits), the sums of their magnitudes and of them, and whether those lie below 2^(53+g), where
  // every fold of the column is exact. Named by the column's version (0: none).
  struct ColumnGrid {
    uint64_t version = 0;
    bool within = false;
    int g = 0;
    double mags = 0.0, s = 0.0;
  };
  // Keeps the online columns' grids from now on, carried through every replacement while they
  // stay within their bounds and walked again after one that may take them past: for a scorer
  // rebased step by step whose batches sum every changed column.
  void keepGrids();

 private:
  struct Slot {
    bool offline;
    // The node's per-key counts and whether they are empty, kept here as the estimates test every
    // target's counts against them: reading them off the node missed the cache.
    bool mapEmpty;
    uint32_t pos;
    const std::map<std::pair<std::string, std::string>, int64_t>* map;
  };
  static Slot slotFor(const Node& n, uint32_t pos);
  static bool slotCountsChange(const Slot& sl, const std::map<std::pair<std::string, std::string>, int64_t>* now);
  const Slot* slotOf(int64_t idx) const;
  void replaceAt(size_t at, const Node* n);
  // replaceAt, with the largest magnitudes kept: those of the metrics it marks in `rescan` are
  // found again by rescanMax.
  void replaceFollowing(size_t at, const Node* n, std::array<bool, cvMetricCount>& rescan);
  void rescanMax(const std::array<bool, cvMetricCount>& rescan);
  // The largest magnitude of column m as the literal scan finds it, from its blocks' (see blockMax_).
  double blockedMax(size_t m);
  double mapValue(const Scored* changes, size_t count) const;
  // The base's statistic of metric m as exact() takes it for a column no change moves.
  double keptValue(size_t m) const;
  template <class N>
  Freed freedWithoutAs(const Instance& inst, const Node& p, const Node* s) const;
  // freed()'s statistics moved within their errors, in a test build that asks for it (defined
  // only there).
  void movedFreed(const Scored* own, size_t count, Freed& f) const;
  // carry() of `f` into `out`, a copy of it or `f` itself.
  void carryInto(const Floor& f, Floor& out, const BaseStats& then, const OwnChange* own) const;
  // carryInto for the candidates holding own's states [first, first + count) alone.
  void carryStates(const Floor& f, Floor& out, const BaseStats& then, const OwnChange* own, size_t first,
                   size_t count, const CarryBase* base = nullptr) const;
  // carryStates' first stage, on the heads alone (`out` a copy of `f` or `f` itself): true where
  // the carry ends there, the envelope unread.
  bool carryHead(const FloorHead& f, FloorHead& out, const OwnChange* own) const;
  void eitherTerms(const Freed& f, size_t which, bool countFalls, FreedTerms& out) const;
  template <bool Lean>
  void exactManyT(const Scored* const* cands, size_t count, double* out, bool alone = false,
                  const uint32_t* alike = nullptr) const;
  template <bool Lean>
  struct Batch;  // exactManyT's steps
  template <bool WithFloor>
  std::pair<double, double> estimateT(const Scored* changes, size_t count, Floor* floor,
                                      const Prefix* pre = nullptr) const;
  // The estimate's statistics taking the changes of one kind (online or offline), metric by metric.
  struct StepOf {
    const double* before;
    const double* after;
  };
  // The running statistics a first step starts from (`dsum` none: all 0.0).
  struct StepFrom {
    const double *sum, *var, *maxAbs, *dsum;
  };
  // applySteps with the statistics before the steps taken from `from`, and only the results
  // written to `state` (whose per-key flag stays as it is).
  static void applySteps(bool offline, double n, const StepOf* steps, size_t count, const StepFrom& from,
                         Prefix& state);
  // The same with `inn` the 1 / (n * n) it would take: the scorer keeps its node sets' own.
  static void applySteps(bool offline, double n, double inn, const StepOf* steps, size_t count, const StepFrom& from,
                         Prefix& state);
  // The 1 / (n * n) of the offline or the online nodes' steps.
  double innOf(bool offline) const { return offline ? innOff_ : innOn_; }
  // estimateEach over targets[which[k]] for k < count (all of them, in order, without `which`).
  void estimateSome(const Scored& first, const Prefix& pre, const Scored* targets, const uint32_t* which,
                    size_t count, std::pair<double, double>* out) const;

  std::vector<int64_t> keys_;  // node indices, ascending
  std::vector<Slot> slots_;    // per key
  // Where the indices are dense (as loaders number nodes), the key position per index - keys_[0]
  // (-1: none), which saves the search on every lookup of a candidate.
  std::vector<int32_t> dense_;
  // Column-major values: on_[m] over the online nodes, off_[m] over the offline ones.
  std::array<std::vector<double>, cvMetricCount> on_, off_;
  // The same values node by node, in key order, for the estimate's lookups.
  std::vector<std::array<double, cvMetricCount>> rows_;
  std::array<double, cvMetricCount> sum_{}, var_{}, maxAbs_{};
  std::array<uint64_t, cvMetricCount> versions_{};  // see BaseStats::version; unique across scorers
  // Per metric, the version of the column its statistics were last folded from (0: never).
  std::array<uint64_t, cvMetricCount> foldedVersions_{};
  // Per online metric while kept: none (not within) or of the column's current version.
  std::array<ColumnGrid, cvMetricCount> grids_{};
  // Per metric once its largest magnitude was searched for: the largest of each block of
  // maxBlockRows rows of its column, or -1.0 where a value that may have been it left. A search
  // then walks the stale blocks and the blocks' largest, not the whole column.
  static constexpr size_t maxBlockRows = 64;
  std::array<std::vector<double>, cvMetricCount> blockMax_;
 public:
  // Two columns known equal bit for bit under the versions given (a version names a column's bits).
  struct EqualColumns {
    uint8_t p, m;
    uint64_t vp, vm;
  };

 private:
  // While grids are kept: the online columns of one kind found equal, carried through every
  // replacement that keeps them equal.
  std::vector<EqualColumns> equal_;
  bool equalKnown_ = false;
  // Per spread metric, the variance's rounding bound at the base's largest value and its root,
  // which most candidates leave as they are.
  std::array<double, cvMetricCount> baseVarRounding_{}, baseVarRoundingRoot_{};
  // Per spread metric, the root of the base's variance, as a candidate that keeps it scores it.
  std::array<double, cvMetricCount> baseSpread_{};
  double nOn_ = 0.0;
  // 1 / (n * n) for the online and the offline nodes' counts, as each step of an estimate takes it:
  // a division on every candidate held up its steps.
  double innOn_ = 0.0, innOff_ = 0.0;
  // The last replace's changed key positions with their rows before it, and the statistics and
  // versions then: a replace that brings a column back to those bits takes them back unfolded.
  struct Undo {
    static constexpr size_t most = 4;
    size_t count = 0;  // 0: nothing to take back
    std::array<uint32_t, most> pos{};
    std::array<std::array<double, cvMetricCount>, most> rows;
    std::array<double, cvMetricCount> sum, var, maxAbs;
    std::array<uint64_t, cvMetricCount> versions;
    std::array<ColumnGrid, cvMetricCount> grids;
    // The first nEqual records of equal_ as they were: a cluster's metrics repeat in a few pairs,
    // so a few records hold them all, and every scorer carries this record.
    static constexpr size_t mostEqual = 16;
    std::array<EqualColumns, mostEqual> equal;
    size_t nEqual = 0;
  };
  Undo undo_;
  KeyCountMap mapTotals_;
  int64_t mapTotal_ = 0;
  std::vector<const Node*> onNodes_;
  std::vector<const Node*> nodes_;  // per key
  std::map<std::pair<std::string, std::string>, int64_t> mapHolders_;  // online nodes listing each key
  void finish();
  void finish(bool maxKnown);  // maxKnown: maxAbs_ already holds the base's largest magnitudes
  size_t sumsToWalk(const size_t* ms, size_t cnt, bool maxKnown, std::array<double, cvMetricCount>& s,
                    size_t* walk) const;
  void twinsOf(const std::array<bool, cvMetricCount>& stale, std::array<int, cvMetricCount>& twin) const;
  double baseScore_ = 0.0;
};

}  // namespace corvel::mirdex
