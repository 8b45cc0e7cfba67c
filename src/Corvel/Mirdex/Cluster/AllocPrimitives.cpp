#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "Corvel/Mirdex/Cluster/Moves.hpp"
#include "Corvel/Mirdex/Cluster/Lanes4.hpp"
#include "Corvel/Mirdex/Cluster/PairLanes.hpp"
#include "Corvel/Mirdex/Cluster/Scorer/BoxJoin.hpp"
#include "Corvel/Mirdex/Cluster/Scorer/Internal.hpp"
#include "Corvel/Mirdex/Cluster/Scorer/PackedBounds.hpp"

namespace corvel::mirdex {

namespace {

// f(metric) for every metric in the table's order, the metric a compile-time constant: the
// table's kinds, flags and weights are known there, so the per-metric tests fold away and the
// operations left are the very ones of a loop over the table, in its order.
template <class F>
inline void forEachMetric(F&& f) {
  [&]<size_t... M>(std::index_sequence<M...>) {
    (f(std::integral_constant<size_t, M>{}), ...);
  }(std::make_index_sequence<cvMetricCount>{});
}

// A spread metric's place in a box's rows; a metric's in its diffLo, the spread metrics first.
constexpr size_t spreadAt(size_t m) {
  size_t at = 0;
  for (size_t k = 0; k < m; ++k) at += scorer::cvTable[k].kind == StatisticKind::StdDev;
  return at;
}
constexpr size_t diffAt(size_t m) {
  if (scorer::cvTable[m].kind == StatisticKind::StdDev) return spreadAt(m);
  size_t at = PairScorer::spreadMetrics;
  for (size_t k = 0; k < m; ++k) at += scorer::cvTable[k].kind == StatisticKind::Sum;
  return at;
}
constexpr bool slotsFit() {
  size_t sums = 0;
  for (size_t m = 0; m < cvMetricCount; ++m) sums += scorer::cvTable[m].kind == StatisticKind::Sum;
  return spreadAt(cvMetricCount) == PairScorer::spreadMetrics && PairScorer::spreadMetrics + sums == PairScorer::diffMetrics;
}
static_assert(slotsFit());
// Every spread metric counts the online nodes: which of them a change enters is one flag.
constexpr bool spreadsOnline() {
  for (const CVInfoEntry& e : scorer::cvTable)
    if (e.kind == StatisticKind::StdDev && !e.online) return false;
  return true;
}
static_assert(spreadsOnline());
// The metric of each spread slot.
constexpr std::array<size_t, PairScorer::spreadMetrics> spreadMetricOf = [] {
  std::array<size_t, PairScorer::spreadMetrics> out{};
  for (size_t m = 0; m < cvMetricCount; ++m)
    if (scorer::cvTable[m].kind == StatisticKind::StdDev) out[spreadAt(m)] = m;
  return out;
}();

// A finite twice-sum times a zero is a zero, and so is a zero over a squared count above zero; the
// variance plus a zero is the variance, or a zero of the other sign, whose root the weighted sum,
// never a negative zero itself, takes as it takes the other zero. The clamp and the root of a NaN
// or negative variance give +0 either way.
inline bool stillExactFor(double twiceSum, double countSquared) { return std::isfinite(twiceSum) && countSquared > 0.0; }

#if defined(__x86_64__) && defined(__GNUC__)
// Whether the processor has lanes of four doubles, and whether the kernels take them.
const bool wideLanesThere = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));
std::atomic<bool> wideLanes{wideLanesThere};

// v >= 0 ? v : +0 per lane, a NaN included (see joinRow).
__attribute__((target("avx"))) inline __m256d floorZero4(__m256d v) {
  return _mm256_and_pd(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_GE_OQ), v);
}
// Four places of a box's row from k on as doubles: a packed row's floats are widened, each a
// double exactly, so a packed box is read as its unpacked doubles.
template <size_t N>
__attribute__((target("avx"))) inline __m256d load4(const std::array<double, N>& row, size_t k) {
  return _mm256_loadu_pd(&row[k]);
}
template <size_t N>
__attribute__((target("avx"))) inline __m256d load4(const std::array<float, N>& row, size_t k) {
  return _mm256_cvtps_pd(_mm_loadu_ps(&row[k]));
}
// Slots K to K+3 of a row kept by metric, the first in the lowest lane.
template <size_t K>
__attribute__((target("avx"))) inline __m256d bySlot4(const std::array<double, cvMetricCount>& row) {
  return _mm256_set_pd(row[spreadMetricOf[K + 3]], row[spreadMetricOf[K + 2]], row[spreadMetricOf[K + 1]],
                       row[spreadMetricOf[K]]);
}
// The lanes of v into places K to K+3 of a row kept by metric.
template <size_t K, class Place>
__attribute__((target("avx"))) inline void toSlots4(__m256d v, Place&& place) {
  const __m128d lo = _mm256_castpd256_pd128(v), hi = _mm256_extractf128_pd(v, 1);
  _mm_storel_pd(&place(spreadMetricOf[K]), lo);
  _mm_storeh_pd(&place(spreadMetricOf[K + 1]), lo);
  _mm_storel_pd(&place(spreadMetricOf[K + 2]), hi);
  _mm_storeh_pd(&place(spreadMetricOf[K + 3]), hi);
}
#endif
#ifdef __SSE2__
// Two places of a row from k on as doubles, as load4.
template <size_t N>
inline __m128d load2(const std::array<double, N>& row, size_t k) {
  return _mm_loadu_pd(&row[k]);
}
template <size_t N>
inline __m128d load2(const std::array<float, N>& row, size_t k) {
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&row[k]))));
}
#endif

}  // namespace

Result<AllocTargets> genAllocNodes(const AlgorithmOptions& opts, const Container<Group>& groups,
                                   const Container<Node>& nodes, int64_t count, bool dropUnallocable) {
  if (count != 1 && count != 2)
    return Result<AllocTargets>::bad("Unsupported number of nodes, only one or two  supported");
  std::vector<const Node*> allowed;
  nodes.forEach([&](int64_t, const Node& n) {
    if (n.offline) return;
    if (dropUnallocable && groups.at(n.group).allocPolicy == AllocPolicy::AllocUnallocable) return;
    if (opts.algRestrictToNodes) {
      const auto& names = *opts.algRestrictToNodes;
      if (std::find(names.begin(), names.end(), n.name) == names.end()) return;
    }
    allowed.push_back(&n);
  });
  if (count == 1) {
    SingleTargets t;
    for (const Node* n : allowed) t.push_back(n->idx);
    return Result<AllocTargets>::ok(AllocTargets::single(std::move(t)));
  }
  // A primary's secondaries are its group's allowed nodes but itself, in the nodes' order: one
  // run per group, each primary skipping its own place in it.
  std::map<int64_t, std::vector<int64_t>> members;  // by group
  std::vector<size_t> place(allowed.size());
  for (size_t i = 0; i < allowed.size(); ++i) {
    std::vector<int64_t>& m = members[allowed[i]->group];
    place[i] = m.size();
    m.push_back(allowed[i]->idx);
  }
  PairTargets t;
  std::map<int64_t, size_t> runOf;  // by group
  for (const auto& [g, m] : members)
    if (m.size() > 1) runOf[g] = t.addRun(m);
  for (size_t i = 0; i < allowed.size(); ++i) {
    auto it = runOf.find(allowed[i]->group);
    if (it != runOf.end()) t.addSharing(allowed[i]->idx, it->second, place[i]);
  }
  return Result<AllocTargets>::ok(AllocTargets::pairs(std::move(t)));
}

OpResult<AllocCandidate> allocateOnSingle(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                          const Instance& inst, int64_t pdx) {
  using R = OpResult<AllocCandidate>;
  const Node& p = nodes.at(pdx);
  auto pol = instMatchesPolicy(inst, *p.iPolicy, p.exclStorage);
  if (pol.isBad()) return R::bad(pol.error());
  auto added = addPriEx(opts.algIgnoreSoftErrors, p, inst);
  if (added.isBad()) return R::bad(added.error());
  AllocCandidate c;
  c.candNodeList = nodes.insert(pdx, added.value());
  c.candInstance = inst;
  c.candInstance.pNode = pdx;
  c.candInstance.sNode = noSecondary;
  c.candNodes = {std::move(added).value()};
  c.candScore = compCV(c.candNodeList);
  return R::ok(std::move(c));
}

OpResult<AllocCandidate> allocateOnPair(const AlgorithmOptions& opts, const ClusterStatistics& stats,
                                        const Container<Node>& nodes, const Instance& inst, int64_t pdx,
                                        int64_t sdx) {
  using R = OpResult<AllocCandidate>;
  const Node& p = nodes.at(pdx);
  auto pol = instMatchesPolicy(inst, *p.iPolicy, p.exclStorage);
  if (pol.isBad()) return R::bad(pol.error());
  const Node& s = nodes.at(sdx);
  Instance placed = inst;
  placed.pNode = pdx;
  placed.sNode = sdx;
  placed.locationScore = commonLocationTags(p, s);
  auto p2 = addPriEx(opts.algIgnoreSoftErrors, p, placed);
  if (p2.isBad()) return R::bad(p2.error());
  auto s2 = addSecExEx(false, false, s, placed, pdx);
  if (s2.isBad()) return R::bad(s2.error());
  AllocCandidate c;
  c.candNodeList = nodes.insert(sdx, s2.value()).insert(pdx, p2.value());
  c.candScore = compCVfromStats(updateClusterStatisticsTwice(stats, {p, p2.value()}, {s, s2.value()}));
  c.candInstance = std::move(placed);
  c.candNodes = {std::move(p2).value(), std::move(s2).value()};
  return R::ok(std::move(c));
}

// ---------------------------------------------------------------------------------------------
// PairScorer

size_t PairScorer::diffSlot(size_t m) { return diffAt(m); }
size_t PairScorer::spreadSlot(size_t m) { return spreadAt(m); }
bool PairScorer::stillExact(double twiceSum, double countSquared) { return stillExactFor(twiceSum, countSquared); }

PairScorer::PairScorer(const Container<Node>& nodes) {
  const CVScorer base(nodes);
  take(base.baseStatistics());
  ownMap_ = *mapTotals_;
  mapTotals_ = &ownMap_;
}

PairScorer::PairScorer(const CVScorer& base) { take(base.baseStatistics()); }

void PairScorer::take(const CVScorer::BaseStatistics& b) {
  empty_ = b.empty;
  if (empty_) return;
  n_ = b.n;
  s_ = b.s;
  v_ = b.v;
  mapTotals_ = b.mapTotals;
  mapTotal_ = b.mapTotal;
  mapKeys_ = static_cast<int64_t>(b.mapTotals->size());
  forEachMetric([&](auto mc) {
    constexpr size_t m = mc;
    if constexpr (scorer::cvTable[m].kind == StatisticKind::StdDev) {
      constexpr size_t at = spreadAt(m);
      spreadSum_[at] = s_[m];
      spreadVar_[at] = v_[m];
      spreadTwiceSum_[at] = s_[m] + s_[m];
      spreadCountSquared_[at] = n_[m] * n_[m];
    }
  });
}

PairScorer::Prepared PairScorer::prepare(const Node& before, const Node& after) {
  Prepared p{before.offline, &*before.instanceMap, &*after.instanceMap, {}, {}};
  nodeMetricValues(before, p.vb);
  nodeMetricValues(after, p.va);
  return p;
}

double PairScorer::score(const Node& pBefore, const Node& pAfter, const Node& sBefore, const Node& sAfter) const {
  return score(prepare(pBefore, pAfter), sBefore, sAfter);
}

namespace {

// The per-key totals as MapStatistics::update leaves them: a key once present stays present, even
// at a total of 0.
struct MapOverlay {
  const KeyCountMap& base;
  // Keys by address into the maps applied, which outlive the overlay: no key copies.
  std::vector<std::pair<const SpreadKey*, int64_t>> touched;
  int64_t total;
  int64_t keys;

  const int64_t* find(const SpreadKey& k) const {
    for (const auto& [tk, v] : touched)
      if (*tk == k) return &v;
    auto it = base.find(k);
    return it == base.end() ? nullptr : &it->second;
  }
  void set(const SpreadKey& k, int64_t v) {
    for (auto& [tk, tv] : touched)
      if (*tk == k) {
        tv = v;
        return;
      }
    touched.emplace_back(&k, v);
  }
  void update(const KeyCountMap& oldCounts, const KeyCountMap& newCounts) {
    for (const auto& [k, c] : oldCounts)
      if (const int64_t* cur = find(k)) {
        set(k, *cur - c);
        total -= c;
      }
    for (const auto& [k, c] : newCounts) {
      const int64_t* cur = find(k);
      if (!cur) ++keys;
      set(k, (cur ? *cur : 0) + c);
      total += c;
    }
  }
};

}  // namespace

double PairScorer::mapValue(bool online, const Prepared& p, const Prepared& s) const {
  const bool pOff = p.offline, sOff = s.offline;
  const KeyCountMap& pb = *p.mapBefore;
  const KeyCountMap& pa = *p.mapAfter;
  const KeyCountMap& qb = *s.mapBefore;
  const KeyCountMap& qa = *s.mapAfter;
  MapOverlay ov{*mapTotals_, {}, mapTotal_, mapKeys_};
  if (online != pOff && !(pb.empty() && pa.empty())) ov.update(pb, pa);
  if (online != sOff && !(qb.empty() && qa.empty())) ov.update(qb, qa);
  return static_cast<double>(ov.total - ov.keys);
}

double PairScorer::score(const Prepared& p, const Node& sBefore, const Node& sAfter) const {
  if (empty_) return 0.0;
  return score(p, prepare(sBefore, sAfter));
}

PairScorer::Primed PairScorer::prime(const Prepared& p) const {
  Primed out{&p, {}};
  if (empty_) return out;
  const bool pOff = p.offline;
  forEachMetric([&](auto mc) {
    constexpr size_t m = mc;
    constexpr CVInfoEntry e = scorer::cvTable[m];
    StdDevStatistics& sd = out.sd[m];
    if constexpr (e.kind == StatisticKind::Sum) {
      sd.s = s_[m];
      if (e.online != pOff) sd.s = sd.s + (p.va[m] - p.vb[m]);
    } else if constexpr (e.kind != StatisticKind::Map) {
      sd = StdDevStatistics{n_[m], s_[m], v_[m]};
      if (e.online != pOff) sd = stdDevUpdate(sd, p.vb[m], p.va[m]);
    }
  });
  return out;
}

PairScorer::PrimedTerms PairScorer::primeTerms(const Prepared& p) const {
  PrimedTerms out{prime(p), {}, {}, {}, false};
  if (empty_) return out;
  forEachMetric([&](auto mc) {
    constexpr size_t m = mc;
    constexpr CVInfoEntry e = scorer::cvTable[m];
    const StdDevStatistics& sd = out.primed.sd[m];
    if constexpr (e.kind == StatisticKind::Map) {
      out.mapTouched = e.online != p.offline && !(p.mapBefore->empty() && p.mapAfter->empty());
    } else if constexpr (e.kind != StatisticKind::Sum) {
      out.twiceSum[m] = sd.s + sd.s;
      out.countSquared[m] = sd.n * sd.n;
      // With zero terms (a finite twiceSum, a divisor of at least one) the update adds a zero to
      // the variance: the same variance, or a zero of either sign, whose root the weighted sum,
      // never a negative zero itself, takes as it takes the other zero.
      const double v = sd.v;
      out.stillValue[m] = std::sqrt(v >= 0.0 ? v : 0.0);
      out.stillExact |= static_cast<uint32_t>(stillExactFor(out.twiceSum[m], out.countSquared[m])) << spreadAt(m);
    }
  });
  return out;
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// primeTerms(t)'s part of the spread slots K to K+3, each lane the slot's operations in their
// order (the target adds no fused operations), so the same doubles. `moved`: t's change enters
// the spreads.
template <size_t K>
__attribute__((target("avx"))) inline void primeSpreadsFour(const double* sums, const double* twiceSums,
                                                            const double* countsSquared, const double* vars,
                                                            const PairScorer::Terms& t, bool moved,
                                                            PairScorer::PrimedTerms& out) {
  const __m256d nn = _mm256_loadu_pd(&countsSquared[K]);
  __m256d sum = _mm256_loadu_pd(&sums[K]), var = _mm256_loadu_pd(&vars[K]);
  if (moved) {
    const __m256d diff = bySlot4<K>(t.diff);
    const __m256d t2 = _mm256_mul_pd(_mm256_loadu_pd(&twiceSums[K]), diff);
    const __m256d tt = _mm256_sub_pd(_mm256_sub_pd(bySlot4<K>(t.countTimesDiffOfSquares), t2), bySlot4<K>(t.diffSquared));
    var = floorZero4(_mm256_add_pd(var, _mm256_div_pd(tt, nn)));
    sum = _mm256_add_pd(sum, diff);
  }
  const __m256d twice = _mm256_add_pd(sum, sum);
  // A floored variance is its own floor: the one root serves the moved and the unmoved.
  const __m256d still = _mm256_sqrt_pd(floorZero4(var));
  const __m256d finite = _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), twice),
                                       _mm256_set1_pd(std::numeric_limits<double>::infinity()), _CMP_LT_OQ);
  const __m256d divides = _mm256_cmp_pd(nn, _mm256_setzero_pd(), _CMP_GT_OQ);
  out.stillExact |= static_cast<uint32_t>(_mm256_movemask_pd(_mm256_and_pd(finite, divides))) << K;
  toSlots4<K>(sum, [&](size_t m) -> double& { return out.primed.sd[m].s; });
  toSlots4<K>(var, [&](size_t m) -> double& { return out.primed.sd[m].v; });
  toSlots4<K>(twice, [&](size_t m) -> double& { return out.twiceSum[m]; });
  toSlots4<K>(nn, [&](size_t m) -> double& { return out.countSquared[m]; });
  toSlots4<K>(still, [&](size_t m) -> double& { return out.stillValue[m]; });
}

// primeTerms(t)'s spread slots four at a time, the node counts copied; the slots done.
__attribute__((target("avx"))) size_t primeSpreadsWide(const double* sums, const double* twiceSums,
                                                       const double* countsSquared, const double* vars,
                                                       const std::array<double, cvMetricCount>& counts,
                                                       const PairScorer::Terms& t, bool moved,
                                                       PairScorer::PrimedTerms& out) {
  static_assert(PairScorer::spreadMetrics / 4 == 3);
  primeSpreadsFour<0>(sums, twiceSums, countsSquared, vars, t, moved, out);
  primeSpreadsFour<4>(sums, twiceSums, countsSquared, vars, t, moved, out);
  primeSpreadsFour<8>(sums, twiceSums, countsSquared, vars, t, moved, out);
  for (size_t k = 0; k < 12; ++k) out.primed.sd[spreadMetricOf[k]].n = counts[spreadMetricOf[k]];
  return 12;
}

}  // namespace
#endif

PairScorer::PrimedTerms PairScorer::primeTerms(const Terms& t) const {
  const Prepared& p = *t.s;
  // Every place is written below, those that no metric uses as zeros: no zeroing of the kilobyte
  // first, which cost as much as the rest.
  PrimedTerms out;
  if (empty_) {
    out = PrimedTerms{Primed{&p, {}}, {}, {}, {}, false};
    return out;
  }
  out.primed.p = &p;
  out.stillExact = 0;
  const bool pOff = p.offline;
  // The spread slots below `wide` are primed side by side, the same doubles.
  size_t wide = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (wideLanes.load(std::memory_order_relaxed))
    wide = primeSpreadsWide(spreadSum_.data(), spreadTwiceSum_.data(), spreadCountSquared_.data(), spreadVar_.data(),
                            n_, t, !pOff, out);
#endif
  forEachMetric([&](auto mc) {
    constexpr size_t m = mc;
    constexpr CVInfoEntry e = scorer::cvTable[m];
    StdDevStatistics& sd = out.primed.sd[m];
    if constexpr (e.kind != StatisticKind::StdDev) {
      sd = StdDevStatistics{0.0, 0.0, 0.0};
      out.twiceSum[m] = out.countSquared[m] = out.stillValue[m] = 0.0;
    }
    if constexpr (e.kind == StatisticKind::Map) {
      out.mapTouched = t.mapTouched;
    } else if constexpr (e.kind == StatisticKind::Sum) {
      sd.s = s_[m];
      if (e.online != pOff) sd.s = sd.s + t.diff[m];
    } else {
      if (spreadAt(m) < wide) return;
      sd = StdDevStatistics{n_[m], s_[m], v_[m]};
      if (e.online != pOff) {
        // stdDevUpdate(sd, vb, va) in its order, its terms of vb and va alone taken from t.
        const double ss = sd.s + sd.s;
        const double t2 = ss * t.diff[m];
        const double tt = (t.countTimesDiffOfSquares[m] - t2) - t.diffSquared[m];
        const double nn = sd.n * sd.n;
        const double v2 = sd.v + tt / nn;
        sd = StdDevStatistics{sd.n, sd.s + t.diff[m], v2 >= 0.0 ? v2 : 0.0};
      }
      out.twiceSum[m] = sd.s + sd.s;
      out.countSquared[m] = sd.n * sd.n;
      const double v = sd.v;
      out.stillValue[m] = std::sqrt(v >= 0.0 ? v : 0.0);
      out.stillExact |= static_cast<uint32_t>(stillExactFor(out.twiceSum[m], out.countSquared[m])) << spreadAt(m);
    }
  });
  return out;
}

namespace {

// Per metric, whether it is a spread, and whether it has a change of its own (all but the per-key
// metric), for loops over every metric that g++ can take several at a time.
constexpr std::array<bool, cvMetricCount> spreadKinds = [] {
  std::array<bool, cvMetricCount> out{};
  for (size_t m = 0; m < cvMetricCount; ++m) out[m] = scorer::cvTable[m].kind == StatisticKind::StdDev;
  return out;
}();
constexpr std::array<bool, cvMetricCount> diffKinds = [] {
  std::array<bool, cvMetricCount> out{};
  for (size_t m = 0; m < cvMetricCount; ++m) out[m] = scorer::cvTable[m].kind != StatisticKind::Map;
  return out;
}();
constexpr size_t mapMetric = [] {
  size_t at = 0;
  for (size_t m = 0; m < cvMetricCount; ++m)
    if (scorer::cvTable[m].kind == StatisticKind::Map) at = m;
  return at;
}();

}  // namespace

PairScorer::Terms PairScorer::terms(const Prepared& s) const {
  // Every field is written below: no zeroing first.
  Terms t;
  t.s = &s;
  // stdDevUpdate's terms of the change alone (x before, y after), as it computes them; zeros where
  // a metric has none of a kind.
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const double x = s.vb[m], y = s.va[m];
    const double ds = y - x;
    const double yy = y * y;
    const double xx = x * x;
    const double dss = yy - xx;
    const double ctd = n_[m] * dss;
    const double dsq = ds * ds;
    t.diff[m] = diffKinds[m] ? ds : 0.0;
    t.countTimesDiffOfSquares[m] = spreadKinds[m] ? ctd : 0.0;
    t.diffSquared[m] = spreadKinds[m] ? dsq : 0.0;
  }
  constexpr CVInfoEntry e = scorer::cvTable[mapMetric];
  t.mapTouched = e.online != s.offline && !(s.mapBefore->empty() && s.mapAfter->empty());
  // Bit m: the metric's three terms are zero; then moved to the spread slots.
  uint32_t zeros = 0;
  size_t k = 0;
#ifdef __SSE2__
  for (const __m128d zero = _mm_setzero_pd(); k + 1 < cvMetricCount; k += 2) {
    const __m128d z = _mm_and_pd(_mm_and_pd(_mm_cmpeq_pd(_mm_loadu_pd(&t.diff[k]), zero),
                                            _mm_cmpeq_pd(_mm_loadu_pd(&t.countTimesDiffOfSquares[k]), zero)),
                                 _mm_cmpeq_pd(_mm_loadu_pd(&t.diffSquared[k]), zero));
    zeros |= static_cast<uint32_t>(_mm_movemask_pd(z)) << k;
  }
#endif
  for (; k < cvMetricCount; ++k)
    zeros |= static_cast<uint32_t>((t.diff[k] == 0.0) & (t.countTimesDiffOfSquares[k] == 0.0) & (t.diffSquared[k] == 0.0)) << k;
  uint32_t still = 0;
  forEachMetric([&](auto mc) {
    constexpr size_t m = mc;
    if constexpr (spreadKinds[m]) still |= (zeros >> m & 1) << spreadAt(m);
  });
  t.still = still;
  return t;
}

double PairScorer::score(const PrimedTerms& pt, const Terms& t) const {
  if (empty_) return 0.0;
  const Primed& primed = pt.primed;
  const bool sOff = t.s->offline;
  double acc = 0.0;
  forEachMetric([&](auto mc) {
    constexpr size_t m = mc;
    constexpr CVInfoEntry e = scorer::cvTable[m];
    double value;
    if constexpr (e.kind == StatisticKind::Map) {
      // Neither change enters the totals: the overlay would give the base's own numbers.
      if (!pt.mapTouched && !t.mapTouched) {
        value = static_cast<double>(mapTotal_ - mapKeys_);
      } else {
        value = mapValue(e.online, *primed.p, *t.s);
      }
    } else if constexpr (e.kind == StatisticKind::Sum) {
      double sum = primed.sd[m].s;
      if (e.online != sOff) sum = sum + t.diff[m];
      value = sum;
    } else {
      // stdDevUpdate(primed.sd[m], x, y) with its terms of x and y alone taken from t.
      double var = primed.sd[m].v;
      if (e.online != sOff && (t.still & pt.stillExact) >> spreadAt(m) & 1) {
        value = pt.stillValue[m];
        acc = acc + e.weight * value;
        return;
      }
      if (e.online != sOff) {
        const double t2 = pt.twiceSum[m] * t.diff[m];
        const double tt = (t.countTimesDiffOfSquares[m] - t2) - t.diffSquared[m];
        const double v2 = var + tt / pt.countSquared[m];
        var = v2 >= 0.0 ? v2 : 0.0;
      }
      value = std::sqrt(var);
    }
    acc = acc + e.weight * value;
  });
  return acc;
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// Metric M of a row of four secondaries' terms, the first in the lowest lane.
template <size_t M>
__attribute__((target("avx"))) inline __m256d termLanes(const PairScorer::Terms* const* t,
                                                        const std::array<double, cvMetricCount> PairScorer::Terms::*row) {
  return _mm256_set_pd((t[3]->*row)[M], (t[2]->*row)[M], (t[1]->*row)[M], (t[0]->*row)[M]);
}

// score(q, *t[k]) for four secondaries of one offline flag with one primary, metric M on: the
// same operations in the same order per lane as scoreEach's two at a time, the per-key metric's
// values given. `still`: the spread slots every secondary leaves where q knows the value.
template <size_t M>
__attribute__((target("avx"))) inline void scoreFourFrom(__m256d& acc, const PairScorer::PrimedTerms& q,
                                                         const PairScorer::Terms* const* t, bool off, uint32_t still,
                                                         const double* mapValues) {
  constexpr CVInfoEntry e = scorer::cvTable[M];
  __m256d value;
  if constexpr (e.kind == StatisticKind::Map) {
    value = _mm256_loadu_pd(mapValues);
  } else if constexpr (e.kind == StatisticKind::Sum) {
    value = _mm256_set1_pd(q.primed.sd[M].s);
    if (e.online != off) value = _mm256_add_pd(value, termLanes<M>(t, &PairScorer::Terms::diff));
  } else {
    if (e.online != off && still >> spreadAt(M) & 1) {
      value = _mm256_set1_pd(q.stillValue[M]);
    } else {
      __m256d var = _mm256_set1_pd(q.primed.sd[M].v);
      if (e.online != off) {
        const __m256d t2 = _mm256_mul_pd(_mm256_set1_pd(q.twiceSum[M]), termLanes<M>(t, &PairScorer::Terms::diff));
        const __m256d tt = _mm256_sub_pd(_mm256_sub_pd(termLanes<M>(t, &PairScorer::Terms::countTimesDiffOfSquares), t2),
                                         termLanes<M>(t, &PairScorer::Terms::diffSquared));
        var = floorZero4(_mm256_add_pd(var, _mm256_div_pd(tt, _mm256_set1_pd(q.countSquared[M]))));
      }
      value = _mm256_sqrt_pd(var);
    }
  }
  acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_set1_pd(e.weight), value));
  if constexpr (M + 1 < cvMetricCount) scoreFourFrom<M + 1>(acc, q, t, off, still, mapValues);
}

__attribute__((target("avx"))) void scoreFour(const PairScorer::PrimedTerms& q, const PairScorer::Terms* const* t,
                                              bool off, const double* mapValues, double* out) {
  const uint32_t still = t[0]->still & t[1]->still & t[2]->still & t[3]->still & q.stillExact;
  __m256d acc = _mm256_setzero_pd();
  scoreFourFrom<0>(acc, q, t, off, still, mapValues);
  _mm256_storeu_pd(out, acc);
}

}  // namespace
#endif

void PairScorer::scoreEach(const Item* items, size_t count, double* out) const {
  size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  // Four pairs of one primary (as a bucket of secondaries is scored) at a time where the
  // processor has the lanes; from the first four that are not, two at a time.
  if (!empty_ && wideLanes.load(std::memory_order_relaxed)) {
    for (; i + 3 < count; i += 4) {
      const PrimedTerms& q = *items[i].primed;
      const bool off = items[i].terms->s->offline;
      const Terms* t[4];
      bool alike = true;
      for (size_t k = 0; k < 4; ++k) {
        t[k] = items[i + k].terms;
        alike = alike && items[i + k].primed == &q && t[k]->s->offline == off;
      }
      if (!alike) break;
      constexpr CVInfoEntry e = scorer::cvTable[mapMetric];
      const double untouched = static_cast<double>(mapTotal_ - mapKeys_);
      double mapValues[4];
      for (size_t k = 0; k < 4; ++k)
        mapValues[k] = !q.mapTouched && !t[k]->mapTouched ? untouched : mapValue(e.online, *q.primed.p, *t[k]->s);
      scoreFour(q, t, off, mapValues, out + i);
    }
  }
#endif
#ifdef __SSE2__
  for (; i + 1 < count; i += 2) {
    const Item& a = items[i];
    const Item& b = items[i + 1];
    const bool off = a.terms->s->offline;
    // Lanes that differ in which metrics the secondary enters take the single path.
    if (empty_ || off != b.terms->s->offline) {
      out[i] = score(*a.primed, *a.terms);
      out[i + 1] = score(*b.primed, *b.terms);
      continue;
    }
    const PrimedTerms &qa = *a.primed, &qb = *b.primed;
    const Primed &pa = qa.primed, &pb = qb.primed;
    const Terms &ta = *a.terms, &tb = *b.terms;
    // The spread metrics both secondaries leave, whose values both primaries know.
    const uint32_t still = ta.still & tb.still & qa.stillExact & qb.stillExact;
    __m128d acc = _mm_setzero_pd();
    // The metrics unrolled as score unrolls them: the same operations in the same order.
    forEachMetric([&](auto mc) {
      constexpr size_t m = mc;
      constexpr CVInfoEntry e = scorer::cvTable[m];
      __m128d value;
      if constexpr (e.kind == StatisticKind::Map) {
        const double untouched = static_cast<double>(mapTotal_ - mapKeys_);
        const double va = !qa.mapTouched && !ta.mapTouched ? untouched : mapValue(e.online, *pa.p, *ta.s);
        const double vb = !qb.mapTouched && !tb.mapTouched ? untouched : mapValue(e.online, *pb.p, *tb.s);
        value = _mm_set_pd(vb, va);
      } else if constexpr (e.kind == StatisticKind::Sum) {
        value = _mm_set_pd(pb.sd[m].s, pa.sd[m].s);
        if (e.online != off) value = _mm_add_pd(value, _mm_set_pd(tb.diff[m], ta.diff[m]));
      } else if (e.online != off && still >> spreadAt(m) & 1) {
        value = _mm_set_pd(qb.stillValue[m], qa.stillValue[m]);
      } else {
        __m128d var = _mm_set_pd(pb.sd[m].v, pa.sd[m].v);
        if (e.online != off) {
          const __m128d t2 = _mm_mul_pd(_mm_set_pd(qb.twiceSum[m], qa.twiceSum[m]), _mm_set_pd(tb.diff[m], ta.diff[m]));
          const __m128d tt = _mm_sub_pd(
              _mm_sub_pd(_mm_set_pd(tb.countTimesDiffOfSquares[m], ta.countTimesDiffOfSquares[m]), t2),
              _mm_set_pd(tb.diffSquared[m], ta.diffSquared[m]));
          const __m128d v2 = _mm_add_pd(var, _mm_div_pd(tt, _mm_set_pd(qb.countSquared[m], qa.countSquared[m])));
          // v2 >= 0 ? v2 : +0 per lane, a NaN included.
          var = _mm_and_pd(_mm_cmpge_pd(v2, _mm_setzero_pd()), v2);
        }
        value = _mm_sqrt_pd(var);
      }
      acc = _mm_add_pd(acc, _mm_mul_pd(_mm_set1_pd(e.weight), value));
    });
    _mm_storel_pd(&out[i], acc);
    _mm_storeh_pd(&out[i + 1], acc);
  }
#endif
  for (; i < count; ++i) out[i] = score(*items[i].primed, *items[i].terms);
}

PairScorer::TermBounds PairScorer::boundsOf(const Terms& t) {
  // Every row is written below.
  TermBounds b;
  b.mapLo = mapLow(*t.s, t.mapTouched);
  b.still = 0;
  b.offline = t.s->offline;
  b.mixed = false;
  forEachMetric([&](auto mc) {
    constexpr size_t m = mc;
    constexpr StatisticKind kind = scorer::cvTable[m].kind;
    if constexpr (kind != StatisticKind::Map) b.diffLo[diffAt(m)] = t.diff[m];
    if constexpr (kind == StatisticKind::StdDev) {
      constexpr size_t at = spreadAt(m);
      b.diffHi[at] = t.diff[m];
      b.countTimesDiffOfSquaresLo[at] = t.countTimesDiffOfSquares[m];
      b.diffSquaredHi[at] = t.diffSquared[m];
      const bool zero = (t.diff[m] == 0.0) & (t.countTimesDiffOfSquares[m] == 0.0) & (t.diffSquared[m] == 0.0);
      b.still |= static_cast<uint32_t>(zero) << at;
    }
  });
  return b;
}

void PairScorer::widen(TermBounds& into, const TermBounds& b) { join(into, into, b); }

void PairScorer::join(TermBounds& out, const TermBounds& a, const TermBounds& b) {
  joinBoxes(out, a, b, wideLanes.load(std::memory_order_relaxed));
}

// The overlay subtracts an old count only where it finds the key, and adds a key for each new
// count it does not find: the total falls by at most the old positive counts, and the keys rise
// by at most the new counts' number.
int64_t PairScorer::mapLow(const Prepared& x, bool touched) {
  if (!touched) return 0;
  int64_t low = 0;
  for (const auto& [k, c] : *x.mapBefore) low -= std::max<int64_t>(c, 0);
  for (const auto& [k, c] : *x.mapAfter) low += c - 1;
  return low;
}

double PairScorer::lowerBound(const PrimedTerms& pt, int64_t pMapLow, const TermBounds& b) const {
  return boundOfSet(pt, pMapLow, b);
}

double PairScorer::lowerBound(const PrimedTerms& pt, int64_t pMapLow, const PackedTermBounds& b) const {
  return boundOfSet(pt, pMapLow, b);
}

// Every end is read as a double before any operation (a float end promoted), so a packed box
// bounds as its unpacked doubles do.
template <class Box>
double PairScorer::boundOfSet(const PrimedTerms& pt, int64_t pMapLow, const Box& b) const {
  if (empty_) return 0.0;
  if (b.mixed) return -std::numeric_limits<double>::infinity();
  const Primed& primed = pt.primed;
  const bool sOff = b.offline;
  double acc = 0.0;
  forEachMetric([&](auto mc) {
    constexpr size_t m = mc;
    constexpr CVInfoEntry e = scorer::cvTable[m];
    double value;
    if constexpr (e.kind == StatisticKind::Map) {
      value = static_cast<double>((mapTotal_ + pMapLow + b.mapLo) - mapKeys_);
    } else if constexpr (e.kind == StatisticKind::Sum) {
      double sum = primed.sd[m].s;
      if (e.online != sOff) sum = sum + b.diffLo[diffAt(m)];
      value = sum;
    } else {
      constexpr size_t at = spreadAt(m);
      double var = primed.sd[m].v;
      if (e.online == sOff) {
        value = std::sqrt(var);
      } else if (b.still >> at & 1) {
        value = pt.stillValue[m];
      } else {
        // The product rises with diff where twiceSum is not negative, and falls otherwise.
        const double t2 =
            pt.twiceSum[m] >= 0.0 ? pt.twiceSum[m] * b.diffHi[at] : pt.twiceSum[m] * b.diffLo[diffAt(m)];
        const double tt = (b.countTimesDiffOfSquaresLo[at] - t2) - b.diffSquaredHi[at];
        const double v2 = var + tt / pt.countSquared[m];
        value = std::sqrt(v2 >= 0.0 ? v2 : 0.0);
      }
    }
    acc = acc + e.weight * value;
  });
  return acc;
}

namespace {

// One spread slot of a set of primaries, as their bounds take it one slot at a time: the primed
// variance and the range of twice the primed sum the secondaries' update reads.
struct PrimedSlot {
  double var, tsLo, tsHi;
};
template <class Box>
PrimedSlot primedSlot(double sum, double ss, double nn, double var, bool primed, const Box& p, size_t k) {
  PrimedSlot out{var, ss, ss};
  if (primed) {
    const double t2 = ss >= 0.0 ? ss * p.diffHi[k] : ss * p.diffLo[k];
    const double tt = (p.countTimesDiffOfSquaresLo[k] - t2) - p.diffSquaredHi[k];
    const double v2 = var + tt / nn;
    out.var = v2 >= 0.0 ? v2 : 0.0;
    const double lo = sum + p.diffLo[k], hi = sum + p.diffHi[k];
    out.tsLo = lo + lo;
    out.tsHi = hi + hi;
  }
  return out;
}
// The variance after the secondaries' update of that slot, not yet floored.
template <class Box>
double pairedSlot(const PrimedSlot& ps, double nn, const Box& b, size_t k) {
  const double t2 = std::max(std::max(ps.tsLo * b.diffLo[k], ps.tsLo * b.diffHi[k]),
                             std::max(ps.tsHi * b.diffLo[k], ps.tsHi * b.diffHi[k]));
  const double tt = (b.countTimesDiffOfSquaresLo[k] - t2) - b.diffSquaredHi[k];
  return ps.var + tt / nn;
}

}  // namespace

#if defined(__x86_64__) && defined(__GNUC__)
namespace {


// Per four bits, the lanes whose bit is set all ones and the others zero, the lowest bit the
// lowest lane: one load, where building the mask took a dozen operations per call.
struct alignas(32) MaskLanes : std::array<double, 4> {};
constexpr std::array<MaskLanes, 16> stillLanes = [] {
  std::array<MaskLanes, 16> out{};
  for (uint32_t bits = 0; bits < 16; ++bits)
    for (uint32_t lane = 0; lane < 4; ++lane)
      out[bits][lane] = std::bit_cast<double>(bits >> lane & 1 ? ~uint64_t{0} : uint64_t{0});
  return out;
}();

// Four slots' variances from k on: the primed one before its floor, and the pair's with the
// secondaries' bounds (the primed one itself where they are offline). spreadBounds' and
// boundParts' operations lane by lane, with no fused operations (the target adds none), so the
// same doubles.
struct PairVarLanes {
  __m256d primed, pair;
};
template <class PBox, class SBox>
__attribute__((target("avx"), always_inline)) inline PairVarLanes pairVarLanes(
    const double* sums, const double* twiceSums, const double* countsSquared, const double* vars, const PBox& p,
    const SBox& b, size_t k) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d sum = _mm256_loadu_pd(&sums[k]), ss = _mm256_loadu_pd(&twiceSums[k]);
  const __m256d nn = _mm256_loadu_pd(&countsSquared[k]);
  __m256d var = _mm256_loadu_pd(&vars[k]);
  __m256d tsLo = ss, tsHi = ss;
  if (!p.offline) {
    const __m256d lo = load4(p.diffLo, k), hi = load4(p.diffHi, k);
    const __m256d up = _mm256_cmp_pd(ss, zero, _CMP_GE_OQ);
    const __m256d t2 = select4(up, _mm256_mul_pd(ss, hi), _mm256_mul_pd(ss, lo));
    const __m256d tt = _mm256_sub_pd(_mm256_sub_pd(load4(p.countTimesDiffOfSquaresLo, k), t2), load4(p.diffSquaredHi, k));
    var = floorZero4(_mm256_add_pd(var, _mm256_div_pd(tt, nn)));
    const __m256d sLo = _mm256_add_pd(sum, lo), sHi = _mm256_add_pd(sum, hi);
    tsLo = _mm256_add_pd(sLo, sLo);
    tsHi = _mm256_add_pd(sHi, sHi);
  }
  if (b.offline) return {var, var};
  const __m256d dLo = load4(b.diffLo, k), dHi = load4(b.diffHi, k);
  const __m256d t2 = max4(max4(_mm256_mul_pd(tsLo, dLo), _mm256_mul_pd(tsLo, dHi)),
                          max4(_mm256_mul_pd(tsHi, dLo), _mm256_mul_pd(tsHi, dHi)));
  const __m256d tt = _mm256_sub_pd(_mm256_sub_pd(load4(b.countTimesDiffOfSquaresLo, k), t2), load4(b.diffSquaredHi, k));
  const __m256d moved = floorZero4(_mm256_add_pd(var, _mm256_div_pd(tt, nn)));
  // A set whose secondaries all leave the metric: the primed spread itself, per lane.
  const __m256d still = _mm256_load_pd(stillLanes[b.still >> k & 0xF].data());
  return {var, select4(still, floorZero4(var), moved)};
}

// spreadBounds' first slots four at a time where the processor has the wider lanes.
template <class PBox, class SBox>
__attribute__((target("avx"))) size_t spreadBoundsWide(const double* sums, const double* twiceSums,
                                                       const double* countsSquared, const double* vars, const PBox& p,
                                                       const SBox& b, double* out) {
  size_t k = 0;
  for (; k + 3 < PairScorer::spreadMetrics; k += 4)
    _mm256_storeu_pd(&out[k], _mm256_sqrt_pd(pairVarLanes(sums, twiceSums, countsSquared, vars, p, b, k).pair));
  return k;
}

// boundParts' variances of its first slots four at a time: primedSlot's and pairedSlot's
// operations lane by lane, so the same doubles.
template <class PBox, class SBox>
__attribute__((target("avx"))) size_t spreadPartsWide(const double* sums, const double* twiceSums,
                                                      const double* countsSquared, const double* vars, const PBox& p,
                                                      const SBox& b, double* primedVars, double* pairVars) {
  size_t k = 0;
  for (; k + 3 < PairScorer::spreadMetrics; k += 4) {
    const PairVarLanes l = pairVarLanes(sums, twiceSums, countsSquared, vars, p, b, k);
    const __m256d primed = floorZero4(l.primed);
    _mm256_storeu_pd(&primedVars[k], primed);
    _mm256_storeu_pd(&pairVars[k], b.offline ? primed : l.pair);
  }
  return k;
}


}  // namespace
#endif

bool pairScorerWideLanes() {
#if defined(__x86_64__) && defined(__GNUC__)
  return wideLanes.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

bool setPairScorerWideLanes(bool on) {
  const bool was = pairScorerWideLanes();
#if defined(__x86_64__) && defined(__GNUC__)
  wideLanes.store(on && wideLanesThere, std::memory_order_relaxed);
#else
  (void)on;
#endif
  return was;
}

namespace {

// A scorer's totals per spread slot, as spreadBounds reads them.
struct SpreadTotals {
  using Row = std::array<double, PairScorer::spreadMetrics>;
  const Row &sum, &twiceSum, &countSquared, &var;
};

// spreadBounds of the first slots, in lanes, up to the slot returned.
template <class PBox, class SBox>
__attribute__((always_inline)) inline size_t spreadBoundsLanes(const SpreadTotals& t, const PBox& p, const SBox& b,
                                                               double* out) {
  constexpr size_t spreadMetrics = PairScorer::spreadMetrics;
  const bool pOn = !p.offline, sOn = !b.offline;
  size_t k = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (wideLanes.load(std::memory_order_relaxed))
    k = spreadBoundsWide(t.sum.data(), t.twiceSum.data(), t.countSquared.data(), t.var.data(), p, b, out);
#endif
#ifdef __SSE2__
  const __m128d zero = _mm_setzero_pd();
  // v >= 0 ? v : +0 per lane, a NaN included.
  auto floorZero = [&](__m128d v) { return _mm_and_pd(_mm_cmpge_pd(v, zero), v); };
  // std::max(x, y) per lane, NaNs and signed zeros included (see joinRow).
  auto max = [](__m128d x, __m128d y) { return _mm_max_pd(y, x); };
  for (; k + 1 < spreadMetrics; k += 2) {
    const __m128d sum = _mm_loadu_pd(&t.sum[k]), ss = _mm_loadu_pd(&t.twiceSum[k]);
    const __m128d nn = _mm_loadu_pd(&t.countSquared[k]);
    // The primed variance at its least and the primed twice-sum's range.
    __m128d var = _mm_loadu_pd(&t.var[k]);
    __m128d tsLo = ss, tsHi = ss;
    if (pOn) {
      const __m128d lo = load2(p.diffLo, k), hi = load2(p.diffHi, k);
      // The product rises with diff where the twice-sum is not negative, and falls otherwise.
      const __m128d up = _mm_cmpge_pd(ss, zero);
      const __m128d t2 = _mm_or_pd(_mm_and_pd(up, _mm_mul_pd(ss, hi)), _mm_andnot_pd(up, _mm_mul_pd(ss, lo)));
      const __m128d tt = _mm_sub_pd(_mm_sub_pd(load2(p.countTimesDiffOfSquaresLo, k), t2), load2(p.diffSquaredHi, k));
      var = floorZero(_mm_add_pd(var, _mm_div_pd(tt, nn)));
      const __m128d sLo = _mm_add_pd(sum, lo), sHi = _mm_add_pd(sum, hi);
      tsLo = _mm_add_pd(sLo, sLo);
      tsHi = _mm_add_pd(sHi, sHi);
    }
    __m128d v = var;
    if (sOn) {
      const __m128d dLo = load2(b.diffLo, k), dHi = load2(b.diffHi, k);
      const __m128d t2 =
          max(max(_mm_mul_pd(tsLo, dLo), _mm_mul_pd(tsLo, dHi)), max(_mm_mul_pd(tsHi, dLo), _mm_mul_pd(tsHi, dHi)));
      const __m128d tt = _mm_sub_pd(_mm_sub_pd(load2(b.countTimesDiffOfSquaresLo, k), t2), load2(b.diffSquaredHi, k));
      const __m128d moved = floorZero(_mm_add_pd(var, _mm_div_pd(tt, nn)));
      // A set whose secondaries all leave the metric: the primed spread itself, per lane.
      const __m128d still =
          _mm_castsi128_pd(_mm_set_epi64x(-static_cast<int64_t>(b.still >> (k + 1) & 1), -static_cast<int64_t>(b.still >> k & 1)));
      v = _mm_or_pd(_mm_and_pd(still, floorZero(var)), _mm_andnot_pd(still, moved));
    }
    _mm_storeu_pd(&out[k], _mm_sqrt_pd(v));
  }
#else
  (void)pOn;
  (void)sOn;
#endif
  return k;
}

// spreadBounds of the slots from k on, one at a time.
template <class PBox, class SBox>
__attribute__((always_inline)) inline void spreadBoundsFrom(const SpreadTotals& t, size_t k, const PBox& p,
                                                            const SBox& b, double* out) {
  constexpr size_t spreadMetrics = PairScorer::spreadMetrics;
  const bool pOn = !p.offline, sOn = !b.offline;
  for (; k < spreadMetrics; ++k) {
    const PrimedSlot ps = primedSlot(t.sum[k], t.twiceSum[k], t.countSquared[k], t.var[k], pOn, p, k);
    if (!sOn) {
      out[k] = std::sqrt(ps.var);
    } else if (b.still >> k & 1) {
      out[k] = std::sqrt(ps.var >= 0.0 ? ps.var : 0.0);
    } else {
      const double v2 = pairedSlot(ps, t.countSquared[k], b, k);
      out[k] = std::sqrt(v2 >= 0.0 ? v2 : 0.0);
    }
  }
}

}  // namespace

// Each spread metric's value in lowerBound(p, b), the metrics side by side: the same operations on
// the same operands, each lane rounding as the single operation does.
template <class PBox, class SBox>
void PairScorer::spreadBounds(const PBox& p, const SBox& b, double* out) const {
  const SpreadTotals t{spreadSum_, spreadTwiceSum_, spreadCountSquared_, spreadVar_};
  spreadBoundsFrom(t, spreadBoundsLanes(t, p, b, out), p, b, out);
}

#ifdef __SSE2__
namespace {

// The last spread slot of two pairs side by side, the first pair's in the low lane: primedSlot's
// and pairedSlot's operations and spreadBoundsFrom's choices lane by lane (each choice a mask, so
// a lane computes what the other pair's choice needs as well, then drops it), so the same doubles.
// The lanes leave the slot that the wider ones leave over to two scalar paths, one per pair.
template <class PBox, class SBox>
void lastSpreadOfTwo(double sum, double twiceSum, double countSquared, double var, const PBox& pa, const SBox& sa,
                     const PBox& pb, const SBox& sb, double* outA, double* outB) {
  constexpr size_t k = PairScorer::spreadMetrics - 1;
  auto two = [](double a, double b) { return _mm_set_pd(b, a); };
  auto lanes = [](bool a, bool b) {
    return _mm_castsi128_pd(_mm_set_epi64x(-static_cast<int64_t>(b), -static_cast<int64_t>(a)));
  };
  auto select = [](__m128d mask, __m128d ifSet, __m128d ifClear) {
    return _mm_or_pd(_mm_and_pd(mask, ifSet), _mm_andnot_pd(mask, ifClear));
  };
  const __m128d zero = _mm_setzero_pd();
  auto floorZero = [&](__m128d v) { return _mm_and_pd(_mm_cmpge_pd(v, zero), v); };
  // std::max(x, y) per lane (see joinRow).
  auto max = [](__m128d x, __m128d y) { return _mm_max_pd(y, x); };
  const __m128d sum2 = _mm_set1_pd(sum), ss = _mm_set1_pd(twiceSum), nn = _mm_set1_pd(countSquared);
  const __m128d var2 = _mm_set1_pd(var);
  // primedSlot, taken where the primaries are online.
  const __m128d lo = two(pa.diffLo[k], pb.diffLo[k]), hi = two(pa.diffHi[k], pb.diffHi[k]);
  const __m128d t2 = twiceSum >= 0.0 ? _mm_mul_pd(ss, hi) : _mm_mul_pd(ss, lo);
  const __m128d tt = _mm_sub_pd(_mm_sub_pd(two(pa.countTimesDiffOfSquaresLo[k], pb.countTimesDiffOfSquaresLo[k]), t2),
                                two(pa.diffSquaredHi[k], pb.diffSquaredHi[k]));
  const __m128d sLo = _mm_add_pd(sum2, lo), sHi = _mm_add_pd(sum2, hi);
  const __m128d pOn = lanes(!pa.offline, !pb.offline);
  const __m128d primed = select(pOn, floorZero(_mm_add_pd(var2, _mm_div_pd(tt, nn))), var2);
  const __m128d tsLo = select(pOn, _mm_add_pd(sLo, sLo), ss), tsHi = select(pOn, _mm_add_pd(sHi, sHi), ss);
  // pairedSlot, taken where the secondaries are online and do not all leave the metric.
  const __m128d dLo = two(sa.diffLo[k], sb.diffLo[k]), dHi = two(sa.diffHi[k], sb.diffHi[k]);
  const __m128d t4 =
      max(max(_mm_mul_pd(tsLo, dLo), _mm_mul_pd(tsLo, dHi)), max(_mm_mul_pd(tsHi, dLo), _mm_mul_pd(tsHi, dHi)));
  const __m128d tt2 = _mm_sub_pd(_mm_sub_pd(two(sa.countTimesDiffOfSquaresLo[k], sb.countTimesDiffOfSquaresLo[k]), t4),
                                 two(sa.diffSquaredHi[k], sb.diffSquaredHi[k]));
  const __m128d paired = floorZero(_mm_add_pd(primed, _mm_div_pd(tt2, nn)));
  const __m128d still = lanes(sa.still >> k & 1, sb.still >> k & 1);
  const __m128d sOn = lanes(!sa.offline, !sb.offline);
  const __m128d v = select(sOn, select(still, floorZero(primed), paired), primed);
  const __m128d root = _mm_sqrt_pd(v);
  _mm_storel_pd(outA, root);
  _mm_storeh_pd(outB, root);
}

}  // namespace
#endif

namespace {

// Metric m's value in lowerBound(p, b) of totals `s` and the per-key counts' `mapTotal - mapKeys`,
// the spread metrics' already taken into `spread`.
template <size_t m, class PBox, class SBox>
inline double boundValue(const std::array<double, cvMetricCount>& s, int64_t mapTotal, int64_t mapKeys, const PBox& p,
                         const SBox& b, const double* spread) {
  constexpr CVInfoEntry e = scorer::cvTable[m];
  if constexpr (e.kind == StatisticKind::Map) {
    return static_cast<double>((mapTotal + p.mapLo + b.mapLo) - mapKeys);
  } else if constexpr (e.kind == StatisticKind::Sum) {
    constexpr size_t d = diffAt(m);
    double sum = s[m];
    if (e.online != p.offline) sum = sum + static_cast<double>(p.diffLo[d]);
    if (e.online != b.offline) sum = sum + static_cast<double>(b.diffLo[d]);
    return sum;
  } else {
    return spread[spreadAt(m)];
  }
}

}  // namespace

template <class PBox, class SBox>
double PairScorer::lowerBound(const PBox& p, const SBox& b) const {
  if (empty_) return 0.0;
  if (p.mixed || b.mixed) return -std::numeric_limits<double>::infinity();
  std::array<double, spreadMetrics> spread;
  spreadBounds(p, b, spread.data());
  double acc = 0.0;
  forEachMetric([&](auto mc) {
    constexpr size_t m = mc;
    acc = acc + scorer::cvTable[m].weight * boundValue<m>(s_, mapTotal_, mapKeys_, p, b, spread.data());
  });
  return acc;
}

template <class PBox, class SBox>
void PairScorer::boundVariances(const PBox& p, const SBox& b, BoundParts& out) const {
  const bool pOff = p.offline, sOff = b.offline;
  // spreadBounds' operations one slot at a time: each rounds as there, so each part is a bound.
  size_t k = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (wideLanes.load(std::memory_order_relaxed))
    k = spreadPartsWide(spreadSum_.data(), spreadTwiceSum_.data(), spreadCountSquared_.data(), spreadVar_.data(), p, b,
                        out.primedVar.data(), out.pairVar.data());
#endif
  for (; k < spreadMetrics; ++k) {
    const PrimedSlot ps =
        primedSlot(spreadSum_[k], spreadTwiceSum_[k], spreadCountSquared_[k], spreadVar_[k], !pOff, p, k);
    out.primedVar[k] = ps.var >= 0.0 ? ps.var : 0.0;
    if (sOff || (b.still >> k & 1)) {
      out.pairVar[k] = out.primedVar[k];
    } else {
      const double v2 = pairedSlot(ps, spreadCountSquared_[k], b, k);
      out.pairVar[k] = v2 >= 0.0 ? v2 : 0.0;
    }
  }
}

template <class PBox, class SBox>
void PairScorer::boundParts(const PBox& p, const SBox& b, BoundParts& out) const {
  const bool pOff = p.offline, sOff = b.offline;
  boundVariances(p, b, out);
  forEachMetric([&](auto mc) {
    constexpr size_t m = mc;
    constexpr CVInfoEntry e = scorer::cvTable[m];
    if constexpr (e.kind == StatisticKind::Map) {
      out.value[m] = static_cast<double>((mapTotal_ + p.mapLo + b.mapLo) - mapKeys_);
    } else if constexpr (e.kind == StatisticKind::Sum) {
      constexpr size_t d = diffAt(m);
      double sum = s_[m];
      if (e.online != pOff) sum = sum + static_cast<double>(p.diffLo[d]);
      if (e.online != sOff) sum = sum + static_cast<double>(b.diffLo[d]);
      out.value[m] = sum;
    } else {
      out.value[m] = std::sqrt(out.pairVar[spreadAt(m)]);
    }
  });
}

void PairScorer::lowerBounds(const PrimedTerms& pt, int64_t pMapLow, const TermBounds& a, const TermBounds& b,
                             double* out) const {
  boundsOfSets(pt, pMapLow, a, b, out);
}

void PairScorer::lowerBounds(const PrimedTerms& pt, int64_t pMapLow, const PackedTermBounds& a,
                             const PackedTermBounds& b, double* out) const {
  boundsOfSets(pt, pMapLow, a, b, out);
}

template <class Box>
void PairScorer::boundsOfSets(const PrimedTerms& pt, int64_t pMapLow, const Box& a, const Box& b, double* out) const {
#ifdef __SSE2__
  if (!empty_ && !a.mixed && !b.mixed && a.offline == b.offline) {
    const Primed& primed = pt.primed;
    const bool sOff = a.offline;
    __m128d acc = _mm_setzero_pd();
    forEachMetric([&](auto mc) {
      constexpr size_t m = mc;
      constexpr CVInfoEntry e = scorer::cvTable[m];
      __m128d value;
      if constexpr (e.kind == StatisticKind::Map) {
        value = _mm_set_pd(static_cast<double>((mapTotal_ + pMapLow + b.mapLo) - mapKeys_),
                           static_cast<double>((mapTotal_ + pMapLow + a.mapLo) - mapKeys_));
      } else if constexpr (e.kind == StatisticKind::Sum) {
        constexpr size_t d = diffAt(m);
        value = _mm_set1_pd(primed.sd[m].s);
        if (e.online != sOff) value = _mm_add_pd(value, _mm_set_pd(b.diffLo[d], a.diffLo[d]));
      } else if (e.online != sOff && (a.still & b.still) >> spreadAt(m) & 1) {
        value = _mm_set1_pd(pt.stillValue[m]);
      } else {
        constexpr size_t d = diffAt(m), at = spreadAt(m);
        __m128d var = _mm_set1_pd(primed.sd[m].v);
        if (e.online != sOff) {
          const __m128d ends =
              pt.twiceSum[m] >= 0.0 ? _mm_set_pd(b.diffHi[at], a.diffHi[at]) : _mm_set_pd(b.diffLo[d], a.diffLo[d]);
          const __m128d t2 = _mm_mul_pd(_mm_set1_pd(pt.twiceSum[m]), ends);
          const __m128d tt =
              _mm_sub_pd(_mm_sub_pd(_mm_set_pd(b.countTimesDiffOfSquaresLo[at], a.countTimesDiffOfSquaresLo[at]), t2),
                         _mm_set_pd(b.diffSquaredHi[at], a.diffSquaredHi[at]));
          const __m128d v2 = _mm_add_pd(var, _mm_div_pd(tt, _mm_set1_pd(pt.countSquared[m])));
          // v2 >= 0 ? v2 : +0 per lane, a NaN included.
          var = _mm_and_pd(_mm_cmpge_pd(v2, _mm_setzero_pd()), v2);
        }
        value = _mm_sqrt_pd(var);
      }
      acc = _mm_add_pd(acc, _mm_mul_pd(_mm_set1_pd(e.weight), value));
    });
    _mm_storel_pd(&out[0], acc);
    _mm_storeh_pd(&out[1], acc);
    return;
  }
#endif
  out[0] = lowerBound(pt, pMapLow, a);
  out[1] = lowerBound(pt, pMapLow, b);
}

template <class PBox, class SBox>
void PairScorer::lowerBounds(const PBox& pa, const SBox& sa, const PBox& pb, const SBox& sb, double* out) const {
  // Each bound takes its spread metrics side by side already, and two of them side by side would
  // divide as often; but each sum waits on its previous term, so the two sums go side by side,
  // each in lowerBound's order.
  if (empty_ || pa.mixed || sa.mixed || pb.mixed || sb.mixed) {
    out[0] = lowerBound(pa, sa);
    out[1] = lowerBound(pb, sb);
    return;
  }
  std::array<double, spreadMetrics> spreadA, spreadB;
  const SpreadTotals t{spreadSum_, spreadTwiceSum_, spreadCountSquared_, spreadVar_};
  const size_t ka = spreadBoundsLanes(t, pa, sa, spreadA.data()), kb = spreadBoundsLanes(t, pb, sb, spreadB.data());
#ifdef __SSE2__
  constexpr size_t last = spreadMetrics - 1;
  if (ka == last && kb == last) {
    lastSpreadOfTwo(spreadSum_[last], spreadTwiceSum_[last], spreadCountSquared_[last], spreadVar_[last], pa, sa, pb,
                    sb, &spreadA[last], &spreadB[last]);
  } else
#endif
  {
    spreadBoundsFrom(t, ka, pa, sa, spreadA.data());
    spreadBoundsFrom(t, kb, pb, sb, spreadB.data());
  }
  double accA = 0.0, accB = 0.0;
  forEachMetric([&](auto mc) {
    constexpr size_t m = mc;
    constexpr double w = scorer::cvTable[m].weight;
    accA = accA + w * boundValue<m>(s_, mapTotal_, mapKeys_, pa, sa, spreadA.data());
    accB = accB + w * boundValue<m>(s_, mapTotal_, mapKeys_, pb, sb, spreadB.data());
  });
  out[0] = accA;
  out[1] = accB;
}

// The boxes the placers bound, of doubles or packed, in each place.
template double PairScorer::lowerBound(const TermBounds&, const TermBounds&) const;
template double PairScorer::lowerBound(const PackedTermBounds&, const TermBounds&) const;
template double PairScorer::lowerBound(const TermBounds&, const PackedTermBounds&) const;
template double PairScorer::lowerBound(const PackedTermBounds&, const PackedTermBounds&) const;
template void PairScorer::lowerBounds(const TermBounds&, const TermBounds&, const TermBounds&, const TermBounds&,
                                      double*) const;
template void PairScorer::lowerBounds(const PackedTermBounds&, const TermBounds&, const PackedTermBounds&,
                                      const TermBounds&, double*) const;
template void PairScorer::lowerBounds(const PackedTermBounds&, const PackedTermBounds&, const PackedTermBounds&,
                                      const PackedTermBounds&, double*) const;
template void PairScorer::boundParts(const TermBounds&, const TermBounds&, BoundParts&) const;
template void PairScorer::boundParts(const PackedTermBounds&, const TermBounds&, BoundParts&) const;
template void PairScorer::boundParts(const PackedTermBounds&, const PackedTermBounds&, BoundParts&) const;
template void PairScorer::boundVariances(const TermBounds&, const TermBounds&, BoundParts&) const;
template void PairScorer::boundVariances(const PackedTermBounds&, const TermBounds&, BoundParts&) const;
template void PairScorer::boundVariances(const PackedTermBounds&, const PackedTermBounds&, BoundParts&) const;

namespace {

// A change's values below 1e40 and totals below 1e100 over at most 1e9 nodes keep every product,
// quotient and sum of score and lowerBound below 1e150: finite, and no NaN.
constexpr double tameValueLimit = 1e40, tameTotalLimit = 1e100, tameCountLimit = 1e9;
// The keys' totals stay well inside the 53 bits a double holds exactly.
constexpr int64_t tameKeyLimit = int64_t{1} << 50;

bool below(const std::array<double, cvMetricCount>& xs, double limit) {
  bool ok = true;
  for (double x : xs) ok &= std::fabs(x) < limit;  // false for a NaN
  return ok;
}

}  // namespace

bool PairScorer::tame() const {
  if (empty_ || !below(s_, tameTotalLimit) || !below(v_, tameTotalLimit) || !below(n_, tameCountLimit)) return false;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const CVInfoEntry& e = detailedCVInfoExt[m];
    if (e.weight < 0.0) return false;
    // A count of at least one keeps the squared count, a divisor, at least one.
    if (e.kind == StatisticKind::StdDev && !(n_[m] >= 1.0)) return false;
  }
  return std::llabs(mapTotal_) < tameKeyLimit && std::llabs(mapKeys_) < tameKeyLimit;
}

bool PairScorer::tame(const Prepared& p) {
  return below(p.vb, tameValueLimit) && below(p.va, tameValueLimit) &&
         p.mapBefore->size() + p.mapAfter->size() < static_cast<size_t>(tameKeyLimit);
}

double PairScorer::score(const Primed& primed, const Prepared& s) const {
  if (empty_) return 0.0;
  const Prepared& p = *primed.p;
  const auto& sb = s.vb;
  const auto& sa = s.va;
  const bool sOff = s.offline;
  double acc = 0.0;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const CVInfoEntry& e = detailedCVInfoExt[m];
    double value;
    if (e.kind == StatisticKind::Map) {
      value = mapValue(e.online, p, s);
    } else if (e.kind == StatisticKind::Sum) {
      double sum = primed.sd[m].s;
      if (e.online != sOff) sum = sum + (sa[m] - sb[m]);
      value = sum;
    } else {
      StdDevStatistics sd = primed.sd[m];
      if (e.online != sOff) sd = stdDevUpdate(sd, sb[m], sa[m]);
      value = std::sqrt(sd.v);
    }
    acc = acc + e.weight * value;
  }
  return acc;
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// stdDevUpdate per lane, its operations in its order, of totals whose twice-sum `ss` and squared
// count `nn` are given as it computes them: x by y in (s, v).
__attribute__((target("avx"))) inline void stdDevUpdate4(__m256d n, __m256d nn, __m256d ss, __m256d x, __m256d y,
                                                         __m256d& s, __m256d& v) {
  const __m256d ds = _mm256_sub_pd(y, x);
  const __m256d dss = _mm256_sub_pd(_mm256_mul_pd(y, y), _mm256_mul_pd(x, x));
  const __m256d t1 = _mm256_mul_pd(n, dss), t2 = _mm256_mul_pd(ss, ds), t3 = _mm256_mul_pd(ds, ds);
  const __m256d t = _mm256_sub_pd(_mm256_sub_pd(t1, t2), t3);
  v = floorZero4(_mm256_add_pd(v, _mm256_div_pd(t, nn)));
  s = _mm256_add_pd(s, ds);
}

// score(prime(p), s)'s value of each spread slot (the root of the variance after both updates),
// four slots at a time and the last alone: the same operations on the same operands.
__attribute__((target("avx"))) void pairSpreadsWide(const double* sums, const double* twiceSums,
                                                    const double* countsSquared, const double* vars,
                                                    const std::array<double, cvMetricCount>& counts,
                                                    const PairScorer::Prepared& p, const PairScorer::Prepared& s,
                                                    double* values) {
  auto four = [&]<size_t K>(std::integral_constant<size_t, K>) __attribute__((target("avx"))) {
    const __m256d n = bySlot4<K>(counts), nn = _mm256_loadu_pd(&countsSquared[K]);
    __m256d sum = _mm256_loadu_pd(&sums[K]), var = _mm256_loadu_pd(&vars[K]);
    if (!p.offline) stdDevUpdate4(n, nn, _mm256_loadu_pd(&twiceSums[K]), bySlot4<K>(p.vb), bySlot4<K>(p.va), sum, var);
    if (!s.offline) stdDevUpdate4(n, nn, _mm256_add_pd(sum, sum), bySlot4<K>(s.vb), bySlot4<K>(s.va), sum, var);
    _mm256_storeu_pd(&values[K], _mm256_sqrt_pd(var));
  };
  static_assert(PairScorer::spreadMetrics == 13);
  four(std::integral_constant<size_t, 0>{});
  four(std::integral_constant<size_t, 4>{});
  four(std::integral_constant<size_t, 8>{});
  constexpr size_t m = spreadMetricOf[12];
  StdDevStatistics sd{counts[m], sums[12], vars[12]};
  if (!p.offline) sd = stdDevUpdate(sd, p.vb[m], p.va[m]);
  if (!s.offline) sd = stdDevUpdate(sd, s.vb[m], s.va[m]);
  values[12] = std::sqrt(sd.v);
}

}  // namespace
#endif

double PairScorer::score(const Prepared& p, const Prepared& s) const {
  if (empty_) return 0.0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (wideLanes.load(std::memory_order_relaxed)) {
    // score(prime(p), s), the spread metrics' updates side by side (every spread counts the
    // online nodes), each metric's value and the weighted sum in their operations and order.
    static_assert(spreadsOnline());
    std::array<double, spreadMetrics> spread;
    pairSpreadsWide(spreadSum_.data(), spreadTwiceSum_.data(), spreadCountSquared_.data(), spreadVar_.data(), n_, p, s,
                    spread.data());
    double acc = 0.0;
    forEachMetric([&](auto mc) {
      constexpr size_t m = mc;
      constexpr CVInfoEntry e = scorer::cvTable[m];
      double value;
      if constexpr (e.kind == StatisticKind::Map) {
        value = mapValue(e.online, p, s);
      } else if constexpr (e.kind == StatisticKind::Sum) {
        value = s_[m];
        if (e.online != p.offline) value = value + (p.va[m] - p.vb[m]);
        if (e.online != s.offline) value = value + (s.va[m] - s.vb[m]);
      } else {
        value = spread[spreadAt(m)];
      }
      acc = acc + e.weight * value;
    });
    return acc;
  }
#endif
  return score(prime(p), s);
}

}  // namespace corvel::mirdex
