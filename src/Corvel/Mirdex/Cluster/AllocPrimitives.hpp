// Where a new instance may go (single nodes, or primaries with their possible secondaries) and the
// placement of an instance on one node or one node pair, scored by the cluster score.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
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
// Per primary, its secondaries in trial order, each list written out.
using PairTargetList = std::vector<std::pair<int64_t, std::vector<int64_t>>>;

// The secondaries of one primary: a run of nodes, less the one at `skip` (none where skip is the
// run's length), so that primaries sharing a group share one run.
class PairSecondaries {
 public:
  PairSecondaries(const int64_t* run, size_t count, size_t skip) : run_(run), count_(count), skip_(skip) {}
  size_t size() const { return skip_ < count_ ? count_ - 1 : count_; }
  bool empty() const { return size() == 0; }
  int64_t operator[](size_t i) const { return run_[i < skip_ ? i : i + 1]; }
  int64_t front() const { return (*this)[0]; }

  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = int64_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const int64_t*;
    using reference = int64_t;
    iterator() = default;
    iterator(const int64_t* run, size_t skip, size_t at) : run_(run), skip_(skip), at_(at) {}
    int64_t operator*() const { return run_[at_ < skip_ ? at_ : at_ + 1]; }
    int64_t operator[](difference_type d) const { return *(*this + d); }
    iterator& operator++() { return ++at_, *this; }
    iterator operator++(int) {
      iterator was = *this;
      ++at_;
      return was;
    }
    iterator& operator--() { return --at_, *this; }
    iterator operator--(int) {
      iterator was = *this;
      --at_;
      return was;
    }
    iterator& operator+=(difference_type d) { return at_ += static_cast<size_t>(d), *this; }
    iterator& operator-=(difference_type d) { return at_ -= static_cast<size_t>(d), *this; }
    friend iterator operator+(iterator i, difference_type d) { return i += d; }
    friend iterator operator+(difference_type d, iterator i) { return i += d; }
    friend iterator operator-(iterator i, difference_type d) { return i -= d; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.at_ <=> b.at_; }

   private:
    const int64_t* run_ = nullptr;
    size_t skip_ = 0, at_ = 0;
  };
  using const_iterator = iterator;
  iterator begin() const { return {run_, skip_, 0}; }
  iterator end() const { return {run_, skip_, size()}; }
  std::vector<int64_t> toVector() const { return {begin(), end()}; }

 private:
  const int64_t* run_;
  size_t count_, skip_;
};

// Pair targets: per primary, its secondaries in trial order. The primaries of a group share one
// run of the group's nodes, each less itself, instead of a list apiece: a cluster of n nodes holds
// n entries, not n squared.
class PairTargets {
 public:
  struct Entry {
    int64_t first;
    PairSecondaries second;
  };
  PairTargets() = default;
  PairTargets(std::initializer_list<std::pair<int64_t, std::vector<int64_t>>> list) {
    for (const auto& [p, secs] : list) emplace_back(p, secs);
  }
  // Implicit: a written-out list is a list of targets.
  PairTargets(const PairTargetList& list) {
    for (const auto& [p, secs] : list) emplace_back(p, secs);
  }
  // An entry with a list of its own.
  void emplace_back(int64_t primary, const std::vector<int64_t>& secs) {
    addSharing(primary, addRun(secs), secs.size());
  }
  // A run of nodes for entries to share; its number.
  size_t addRun(const std::vector<int64_t>& nodes) {
    runs_.push_back({pool_.size(), nodes.size()});
    pool_.insert(pool_.end(), nodes.begin(), nodes.end());
    return runs_.size() - 1;
  }
  // An entry whose secondaries are the run's nodes but the one at `skip` (the run's length: none).
  void addSharing(int64_t primary, size_t run, size_t skip) { entries_.push_back({primary, run, skip}); }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  Entry operator[](size_t k) const {
    const Slot& e = entries_[k];
    const Run& r = runs_[e.run];
    return {e.primary, PairSecondaries(pool_.data() + r.begin, r.count, e.skip)};
  }
  // The runs the entries share, each with what it holds (every node a run holds is a secondary of
  // an entry on it, or the primary it skips).
  size_t runCount() const { return runs_.size(); }
  std::pair<const int64_t*, size_t> run(size_t r) const { return {pool_.data() + runs_[r].begin, runs_[r].count}; }

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Entry;
    iterator() = default;
    iterator(const PairTargets* of, size_t at) : of_(of), at_(at) {}
    Entry operator*() const { return (*of_)[at_]; }
    iterator& operator++() { return ++at_, *this; }
    iterator operator++(int) {
      iterator was = *this;
      ++at_;
      return was;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

   private:
    const PairTargets* of_ = nullptr;
    size_t at_ = 0;
  };
  using const_iterator = iterator;
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

  PairTargetList toList() const {
    PairTargetList out;
    for (const auto& [p, secs] : *this) out.emplace_back(p, secs.toVector());
    return out;
  }
  friend bool operator==(const PairTargets& a, const PairTargets& b) { return a.toList() == b.toList(); }
  // Whether both are built alike (the same runs, entries and skips): then they are equal, found
  // in the time of a cluster's nodes instead of its pairs. Lists built otherwise may be equal too.
  bool sameLayout(const PairTargets& o) const { return entries_ == o.entries_ && runs_ == o.runs_ && pool_ == o.pool_; }
  void swap(PairTargets& o) noexcept {
    pool_.swap(o.pool_);
    runs_.swap(o.runs_);
    entries_.swap(o.entries_);
  }

 private:
  struct Run {
    size_t begin, count;
    bool operator==(const Run&) const = default;
  };
  struct Slot {
    int64_t primary;
    size_t run, skip;
    bool operator==(const Slot&) const = default;
  };
  std::vector<int64_t> pool_;
  std::vector<Run> runs_;
  std::vector<Slot> entries_;
};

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
struct PackedTermBounds;  // PairScorer::TermBounds in half the room (see Scorer/PackedBounds.hpp)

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
    // Bit spreadSlot(m): s's update by zero terms gives stillValue[m] as the score takes it (a finite
    // twiceSum, a divisor above zero), so the score may take it without the update.
    uint32_t stillExact = 0;
  };
  PrimedTerms primeTerms(const Prepared& p) const;
  // Whether a spread metric whose primed totals have this twice-sum and squared count is updated by
  // zero terms to its still value, as the score's sum takes it (see PrimedTerms::stillExact).
  static bool stillExact(double twiceSum, double countSquared);
  // score(*primed.p, s), the same double.
  double score(const Primed& primed, const Prepared& s) const;
  // What score(primed, s) reads of s alone, taken once for the many primaries s is scored with
  // (valid for this scorer only; s must outlive it).
  struct Terms {
    const Prepared* s;
    std::array<double, cvMetricCount> diff, countTimesDiffOfSquares, diffSquared;
    bool mapTouched;
    // Bit spreadSlot(m): the three terms of spread metric m are zero. A hint that skips work, never
    // needed: terms written by hand may leave it 0.
    uint32_t still = 0;
  };
  Terms terms(const Prepared& s) const;
  // primeTerms(*t.s), the same doubles: the update's terms of the change alone are t's (valid while
  // the node counts are those t was taken with), so a change kept with its terms primes for less.
  PrimedTerms primeTerms(const Terms& t) const;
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
  // the per-key one, the others for the spread metrics.
  static constexpr size_t diffMetrics = cvMetricCount - 1, spreadMetrics = 13;
  // A metric's place in a box's diffLo: the spread metrics first, in the metrics' order, so that
  // their rows line up, then the sums; and a spread metric's place in the other rows.
  static size_t diffSlot(size_t m);
  static size_t spreadSlot(size_t m);
  struct TermBounds {
    std::array<double, diffMetrics> diffLo;  // by diffSlot
    std::array<double, spreadMetrics> diffHi, countTimesDiffOfSquaresLo, diffSquaredHi;  // by spreadSlot
    int64_t mapLo;  // below the change of the per-key metric's value the secondary makes
    // Bit spreadSlot(m): spread metric m's terms are zero for every secondary of the set, which
    // the bound then reads as the primed value (an update by zero terms leaves the variance as it is).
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
  // The same of a packed box, read where it lies: each float end is its double exactly, so the
  // same doubles as of the box unpacked.
  double lowerBound(const PrimedTerms& primed, int64_t pMapLow, const PackedTermBounds& b) const;
  // At most score(primeTerms(tp), ts) for every tp within `p` and ts within `s`: primeTerms' and
  // score's own operations in their order on the ends of the operands that lower the result, a
  // product of two ranges at the greatest of its four corners. Bounds a set of primaries at once,
  // whose boxes, unlike their primed totals, hold from step to step. The same conditions as above.
  // Either box may be packed (PackedTermBounds), read where it lies: each float end is its double
  // exactly, so the same doubles as of the box unpacked. So for every bound of two boxes below.
  template <class PBox, class SBox>
  double lowerBound(const PBox& p, const SBox& s) const;
  // lowerBound for two sets into out[0] and out[1], the same doubles: in packed doubles, whose
  // lanes round each operation as the single one does.
  void lowerBounds(const PrimedTerms& primed, int64_t pMapLow, const TermBounds& a, const TermBounds& b,
                   double* out) const;
  void lowerBounds(const PrimedTerms& primed, int64_t pMapLow, const PackedTermBounds& a, const PackedTermBounds& b,
                   double* out) const;
  // lowerBound(pa, sa) and lowerBound(pb, sb) into out[0] and out[1], the same doubles.
  template <class PBox, class SBox>
  void lowerBounds(const PBox& pa, const SBox& sa, const PBox& pb, const SBox& sb, double* out) const;
  // lowerBound(p, b) taken apart, for every tp within `p` and ts within `b`: per metric, at most the
  // value score(primeTerms(tp), ts) weighs (the per-key one as a double); per spread slot, at most
  // the variance that score takes the root of, and at most the primed variance before the
  // secondary's update, both as floored there. The same conditions as lowerBound.
  struct BoundParts {
    std::array<double, cvMetricCount> value;
    std::array<double, spreadMetrics> primedVar, pairVar;
  };
  template <class PBox, class SBox>
  void boundParts(const PBox& p, const SBox& b, BoundParts& out) const;
  // boundParts' variances alone (primedVar and pairVar), the same doubles; `value` is left as it is.
  template <class PBox, class SBox>
  void boundVariances(const PBox& p, const SBox& b, BoundParts& out) const;
  // Per metric, the node count terms() reads.
  const std::array<double, cvMetricCount>& counts() const { return n_; }
  // Per metric, the totals the scores start from: the sum, and for a spread the variance.
  const std::array<double, cvMetricCount>& sums() const { return s_; }
  const std::array<double, cvMetricCount>& variances() const { return v_; }
  // The per-key totals: their sum, their keys' number and the keys themselves.
  int64_t mapTotal() const { return mapTotal_; }
  int64_t mapKeys() const { return mapKeys_; }
  const KeyCountMap& mapTotals() const { return *mapTotals_; }
  // Whether the scorer's totals and a change's values keep every operand of score and lowerBound
  // finite (no NaN, no overflow) for pairs of tame changes on a tame scorer.
  bool tame() const;
  static bool tame(const Prepared& p);

 private:
  void take(const CVScorer::BaseStatistics& b);
  template <class Box>
  double boundOfSet(const PrimedTerms& primed, int64_t pMapLow, const Box& b) const;
  template <class Box>
  void boundsOfSets(const PrimedTerms& primed, int64_t pMapLow, const Box& a, const Box& b, double* out) const;
  // Per spread slot, the value lowerBound(p, b) takes for the metric.
  template <class PBox, class SBox>
  void spreadBounds(const PBox& p, const SBox& b, double* out) const;
  // The value of a per-key metric (counting online nodes or offline ones) with both changes.
  double mapValue(bool online, const Prepared& p, const Prepared& s) const;

  bool empty_ = true;
  // Per metric: sum (Sum) or (n, s, v) (StdDev), as compClusterStatistics gives them.
  std::array<double, cvMetricCount> n_{}, s_{}, v_{};
  KeyCountMap ownMap_;
  const KeyCountMap* mapTotals_ = &ownMap_;
  int64_t mapTotal_ = 0, mapKeys_ = 0;
  // Per spread metric by spreadSlot: the sum, the variance, twice the sum and the squared count,
  // as the bounds of sets of primaries read them side by side.
  std::array<double, spreadMetrics> spreadSum_{}, spreadVar_{}, spreadTwiceSum_{}, spreadCountSquared_{};
};

}  // namespace corvel::mirdex
