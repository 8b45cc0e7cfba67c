#include "Corvel/Mirdex/Cluster/Placers/PairCarry.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <initializer_list>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/Lanes4.hpp"
#include "Corvel/Mirdex/Cluster/PairLanes.hpp"
#include "Corvel/Mirdex/Cluster/Scorer/PackedBounds.hpp"

namespace corvel::mirdex::placers {

ScoreTotals ScoreTotals::of(const PairScorer& scorer) {
  ScoreTotals t;
  t.n = scorer.counts();
  t.s = scorer.sums();
  t.v = scorer.variances();
  t.mapTotal = scorer.mapTotal();
  t.mapKeys = scorer.mapKeys();
  return t;
}

namespace {

constexpr double unbounded = std::numeric_limits<double>::infinity();
// The unit roundoff, and the relative error of a score's weighted sum of non-negative values with
// the root and product of each (at most 22 roundings of 20 terms), with room to spare.
constexpr double roundUnit = 0x1p-53, scoreEps = 64 * roundUnit;

bool sameDouble(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

}  // namespace

namespace {

// The slot's part of the proof (see carriedLow) one slot at a time.
void movedSlot(const CarriedSlotsIn& in, double zTop, size_t k, CarriedSlotsOut& out) {
  out.ok[k] = 0;
  const double top = zTop / in.w[k];
  out.top[k] = top;
  const double nn = in.n[k] * in.n[k];
  const double pLo = in.pLo[k], pHi = in.pHi[k], bLo = in.bLo[k], bHi = in.bHi[k];
  const double pMax = std::max(std::fabs(pLo), std::fabs(pHi)), bMax = std::max(std::fabs(bLo), std::fabs(bHi));
  const double sNow = in.sNow[k], sBefore = in.sBefore[k], vNow = in.vNow[k], vBefore = in.vBefore[k];
  const double dq = sNow - sBefore, dv = vNow - vBefore;
  // D = dv - 2 dq (dp + ds) / nn over the boxes, and the primary's own D1 = dv - 2 dq dp / nn.
  const double both = 2.0 * dq / nn;
  const double pairLo = pLo + bLo, pairHi = pHi + bHi;
  const double dErr = 8.0 * roundUnit * (std::fabs(dv) + 2.0 * std::fabs(dq) * std::max(std::fabs(pairLo), std::fabs(pairHi)) / nn) +
                      2.0 * roundUnit * (std::fabs(vNow) + std::fabs(vBefore));
  const double dLo = dv - (dq >= 0.0 ? both * pairHi : both * pairLo) - dErr;
  const double dHi = dv - (dq >= 0.0 ? both * pairLo : both * pairHi) + dErr;
  const double d1Lo = dv - (dq >= 0.0 ? both * pHi : both * pLo) - dErr;
  const double d1Hi = dv - (dq >= 0.0 ? both * pLo : both * pHi) + dErr;
  if (!std::isfinite(dLo) || !std::isfinite(dHi) || !std::isfinite(d1Lo) || !std::isfinite(d1Hi)) return;
  // The rounding of a variance at either step: each of its ten operations off by a roundUnit of its
  // result, every result bounded by the variances (at most top^2 now for P), the totals and the
  // boxes' terms; the secondary's update is at least asLow.
  const double sMax = std::max(std::fabs(sNow), std::fabs(sBefore)) + pMax;
  const double varTop = top * top * (1.0 + 8.0 * roundUnit) * (1.0 + 1e-6);
  const double asLow = (in.bCtd[k] - 2.0 * sMax * bMax - in.bSq[k]) / nn;
  const double varSpan = varTop + std::fabs(asLow) + std::fabs(dLo) + std::fabs(dHi) + std::fabs(d1Lo) + std::fabs(d1Hi);
  const double err = 32.0 * roundUnit *
                     (std::fabs(vNow) + std::fabs(vBefore) + 4.0 * varSpan + 4.0 * sMax * (pMax + bMax) / nn +
                      2.0 * (in.pSq[k] + in.bSq[k]) / nn);
  if (!std::isfinite(err) || err > 1e-6 * varTop) return;
  // Neither variance clamped at either step: each above its rounding.
  const double pairVar = in.pairVar[k], primedVar = in.primedVar[k];
  if (!(primedVar > 2.0 * err && primedVar - d1Hi > 4.0 * err && pairVar > 2.0 * err && pairVar - dHi > 4.0 * err))
    return;
  const double least = pairVar - err;  // the real variance now, at least
  // The real variance before at least a quarter of that, so its root at least half of s0.
  if (!(least - dHi - err >= least / 4)) return;
  const double s0 = std::sqrt(least) * (1.0 - 2.0 * roundUnit);
  // A root is off by at most the variance's rounding over the least root of the two variances.
  out.offNow[k] = err / s0 * (1.0 + 8.0 * roundUnit);
  // For D <= 0 the shift is g(s0) = D / (s0 + sqrt(s0^2 - D)); for D > 0 the same with r, its root,
  // above zero, and |g'(s0)| = s0 / r - 1 = g0 / r.
  const double r2 = s0 * s0 - dLo;
  out.falling[k] = dLo > 0.0;
  if (out.falling[k] && !(r2 > 0.0)) return;
  const double r = std::sqrt(r2);
  const double g0 = dLo / (s0 + r);
  out.s0[k] = s0;
  out.g0[k] = g0;
  out.steep[k] = g0 / r * (1.0 + 8.0 * roundUnit);
  out.ok[k] = 1;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Four lanes at a time (sharedSlotsWide): the same operations on the same operands as movedSlot,
// in the same order (the target adds no fused operations), each lane rounding as the single one
// does, so the same doubles; a lane's checks are those of the slot.
__attribute__((target("avx"))) inline __m256d abs4(__m256d x) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), x); }
__attribute__((target("avx"))) inline __m256d finite4(__m256d x) {
  return _mm256_cmp_pd(abs4(x), _mm256_set1_pd(unbounded), _CMP_LT_OQ);
}
#endif

// The metrics' table as carriedLow reads it: per metric its entry and its slot (a spread
// metric's spread slot, a sum's place in diffLo), and the metric of each spread slot.
struct MetricSlots {
  std::array<const CVInfoEntry*, cvMetricCount> entry;
  std::array<size_t, cvMetricCount> slot;
  std::array<size_t, PairScorer::spreadMetrics> spreadMetric;
};
const MetricSlots& metricSlots() {
  static const MetricSlots slots = [] {
    MetricSlots t{};
    for (size_t m = 0; m < cvMetricCount; ++m) {
      t.entry[m] = &detailedCVInfoExt[m];
      const bool spread = detailedCVInfoExt[m].kind == StatisticKind::StdDev;
      t.slot[m] = spread ? PairScorer::spreadSlot(m) : PairScorer::diffSlot(m);
      if (spread) t.spreadMetric[t.slot[m]] = m;
    }
    return t;
  }();
  return slots;
}

// The node counts the same and the totals before finite: else no pair's score is carried.
bool totalsUsable(const PairScorer& now, const ScoreTotals& before) {
  const auto& n1 = now.counts();
  for (size_t m = 0; m < cvMetricCount; ++m)
    if (!sameDouble(n1[m], before.n[m]) || !std::isfinite(before.s[m]) || !std::isfinite(before.v[m])) return false;
  return true;
}
// With the same inputs every pair's value of the spread metric is the same double at both steps.
bool spreadMoved(const PairScorer& now, const ScoreTotals& before, size_t m) {
  return !(sameDouble(now.sums()[m], before.s[m]) && sameDouble(now.variances()[m], before.v[m]));
}
double mapShift(const PairScorer& now, const ScoreTotals& before) {
  return static_cast<double>((now.mapTotal() - now.mapKeys()) - (before.mapTotal - before.mapKeys));
}
// A sum metric's value with the boxes' lower ends, in the score's operations.
template <class PBox, class BBox>
double withLows(double total, bool online, const PBox& p, const BBox& b, size_t d) {
  if (!online) return total;
  total = total + static_cast<double>(p.diffLo[d]);
  return total + static_cast<double>(b.diffLo[d]);
}

// Of the spread metrics that moved, those whose shift falls as the root rises: the weighted shift
// at the least root and the steepness there.
struct FallingShifts {
  struct Falling {
    double steep, shift;
  };
  std::array<Falling, PairScorer::spreadMetrics> at;
  size_t count = 0;
};

// The proof's sums over the metrics (see carriedLow), taken in the metrics' order. The falling
// shifts, an array filled by place, are kept apart, so that the sums stay in registers: kept in
// memory beside it, they were stored a double at a time and loaded two at a time, each load
// waiting for its stores.
struct CarrySums {
  FallingShifts* falling;
  // The weighted parts of the metrics whose values are bounded by their parts alone; the least
  // shift of the sums and the per-key metric; the roundings of the values at both steps.
  double fixedParts = 0.0, sumShift = 0.0, roundBefore = 0.0, roundNow = 0.0, magnitude = 0.0;
  // Of the spread metrics that moved: the weighted least roots and least shifts.
  double rootsLow = 0.0, spreadShift = 0.0;

  // A metric whose value is the same double at both steps.
  bool addFixed(double w, double part) {
    fixedParts += w * part;
    magnitude += w * part;
    return true;
  }
  // The per-key metric: its value before is the value now less the shift, at least the part less
  // it. False where a value may be below zero.
  bool addMap(double w, double part, double shift) {
    if (!(part >= 0.0) || !(part - shift >= 0.0)) return false;
    fixedParts += w * part;
    sumShift += w * shift;
    magnitude += w * (part + std::fabs(shift));
    return true;
  }
  // A sum metric whose values at most `top`, and at least `part` now and `partBefore` before.
  // Each step's value is S + dp + ds rounded twice: off by at most 2 roundUnit (|S + dp| + |value|),
  // where |S + dp| <= |S| + |dp low| + top + |ds low| (ds at least its low, the value at most top).
  bool addSum(double w, double part, double partBefore, const CarryTotals::SumShift& sum, double top, double pLo,
              double bLo) {
    if (!(part >= 0.0) || !(partBefore >= 0.0)) return false;
    const double span = sum.spanTotals + std::fabs(pLo) + std::fabs(bLo) + 2.0 * top + sum.twoAbsShift;
    const double off = 3.0 * roundUnit * span;
    fixedParts += w * part;
    sumShift += w * sum.shiftLow;
    roundBefore += w * off;
    roundNow += w * off;
    magnitude += w * (part + std::fabs(sum.shift) + span);
    return true;
  }
  // A moved spread metric of weight w, whose slot's part of the proof is lane k of `moved`.
  bool addSpread(double w, const CarriedSlotsOut& moved, size_t k) {
    const double s0 = moved.s0[k], g0 = moved.g0[k], offNow = moved.offNow[k];
    if (moved.falling[k]) falling->at[falling->count++] = {moved.steep[k], w * g0};
    rootsLow += w * s0;
    spreadShift += w * g0;
    roundBefore += 2.0 * w * offNow;
    roundNow += w * offNow;
    magnitude += w * (s0 + std::fabs(g0) + moved.top[k]);
    return true;
  }
};
// The bound the sums give (see carriedLow); `sums` by value, so that no address of them escapes
// the loop that takes them.
CarriedFloor carried(CarrySums sums, double floor, double z);

// The proof's sums over the weighted metrics in their order, `add` taking each metric's part
// into them (given its entry and slot): `none` at the first that fails.
template <class Add>
CarriedFloor carriedSums(double floor, double z, Add add) {
  FallingShifts falling;
  CarrySums sums{&falling};
  sums.magnitude = std::fabs(floor) + z;
  const MetricSlots& table = metricSlots();
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const CVInfoEntry& e = *table.entry[m];
    if (e.weight != 0.0 && !add(sums, m, e, table.slot[m])) return {-unbounded, -unbounded};
  }
  return carried(sums, floor, z);
}

CarriedFloor carried(CarrySums sums, double floor, double z) {
  using Falling = FallingShifts::Falling;
  auto& falling = sums.falling->at;
  const size_t fallingCount = sums.falling->count;
  const double fixedParts = sums.fixedParts, sumShift = sums.sumShift, roundBefore = sums.roundBefore,
               roundNow = sums.roundNow, magnitude = sums.magnitude, rootsLow = sums.rootsLow,
               spreadShift = sums.spreadShift;
  std::sort(falling.begin(), falling.begin() + static_cast<std::ptrdiff_t>(fallingCount),
            [](const Falling& a, const Falling& b) { return a.steep > b.steep; });
  const double floorReal = floor >= 0.0 ? floor / (1.0 + scoreEps) : floor * (1.0 + scoreEps);
  // The weighted rise that takes the whole shift, of each: the same at every bound tried.
  std::array<double, PairScorer::spreadMetrics> rises;
  for (size_t i = 0; i < fallingCount; ++i) rises[i] = falling[i].shift / falling[i].steep;
  auto lowAt = [&](double zz) {
    // G: the weighted roots of P's moved spread metrics above their least.
    const double rootsTop =
        ((zz / (1.0 - scoreEps) - fixedParts * (1.0 - scoreEps) + roundNow) / (1.0 - roundUnit)) * (1.0 + 8.0 * roundUnit);
    const double gap = std::max(0.0, rootsTop - rootsLow * (1.0 - scoreEps));
    // The most the falling shifts lose to roots above their least: a metric's weighted shift falls
    // by at most its steepness times its weighted root's rise, and never below zero, the rises
    // summing to at most G; the steepest take G first.
    double lost = 0.0, left = gap;
    for (size_t i = 0; i < fallingCount && left > 0.0; ++i) {
      const auto [steep, shift] = falling[i];
      const double rise = rises[i];
      if (!(rise < left)) {
        lost += steep * left;
        break;
      }
      lost += shift;
      left -= rise;
    }
    const double real = floorReal - roundBefore + spreadShift - lost + sumShift - roundNow;
    const double low = (real >= 0.0 ? real * (1.0 - scoreEps) : real * (1.0 + scoreEps)) -
                       1024.0 * roundUnit * (magnitude + lost + roundBefore + roundNow + std::fabs(zz));
    return std::isfinite(low) ? low : -unbounded;
  };
  const double low = lowAt(z);
  if (!(low > z)) return {low, -unbounded};
  // The highest of a few floors on the way to the bound where that holds too (and the roundings
  // are still bounded), else `above` itself: a floor handed on is where the next step starts,
  // and one kept close to the bound carries for more steps before it comes too near the best.
  for (const double part : {0.99, 0.9375, 0.75, 0.5}) {
    const double higher = z + (low - z) * part;
    if (higher <= 2.0 * z && lowAt(higher) > higher) return {low, higher};
  }
  return {low, z};
}

}  // namespace


// The proof, for a pair P of the set with score(P) <= above now (Z below):
// - Every value the score weighs is at least its part of the box's bound, all of them checked
//   non-negative at both steps, so a double score is within a factor (1 +- scoreEps) of the weighted sum
//   of its values, and no value exceeds Z / weight.
// - A sum metric's value is S + dp + ds, rounded twice: it moves by the sum's shift exactly, off by
//   the roundings of both steps. The per-key metric's value is the totals' sum less their keys plus
//   what the pair's counts add, which reads of the totals only which keys they hold: with the same
//   keys it moves by the shift of the totals' sum less keys, exactly.
// - A spread metric's variance (before its root) is V + (ctd_p - 2 S dp - dsq_p) / nn
//   + (ctd_s - 2 (S + dp) ds - dsq_s) / nn in exact arithmetic on the same inputs (unclamped where
//   both variances are checked above their rounding error), so from `before` to `now` it moves by
//   D = dV - 2 dS (dp + ds) / nn, which the boxes' ranges of dp and ds bound. Its root s then moves
//   by g(s, D) = s - sqrt(s^2 - D), rising in D; for D <= 0 rising in s too, so at least its value
//   at the least root s0; for D > 0 falling and convex in s, so at least g(s0) - |g'(s0)| (s - s0).
// - P scoring at most Z bounds the sum over spread metrics of weight * (s - s0) by G: Z less the
//   parts of the other metrics less those of the least roots, with the rounding of the roots.
// - So P scored at step `before` at least `floor`, and now at least floor + the shifts' least sum
//   less max |g'(s0)| * G, less the roundings at both steps.
template <class PBox, class BBox>
CarriedFloor carriedLow(const PairScorer& now, const ScoreTotals& before, const PBox& p, const BBox& b, double floor,
                        double above) {
  const CarriedFloor none{-unbounded, -unbounded};
  // No pair of the set scored anything: there is none.
  if (floor == unbounded) return {unbounded, unbounded};
  if (p.mixed || b.mixed || p.offline || b.offline || !std::isfinite(floor) || !std::isfinite(above)) return none;
  if (!totalsUsable(now, before)) return none;
  const auto& n1 = now.counts();
  const auto& s1 = now.sums();
  const auto& v1 = now.variances();
  PairScorer::BoundParts parts;
  now.boundParts(p, b, parts);
  const double z = above;
  // Every value of every pair is non-negative (checked below), so is every score.
  if (z < 0.0) return {unbounded, z};
  // The roundings are bounded for any Z up to twice `above`, so that a higher floor can be tried.
  const double zTop = 2.0 * z * (1.0 + 2.0 * scoreEps);
  // The spread metrics' parts of the proof, every slot at once (those of unmoved or unweighted
  // metrics are not read).
  CarriedSlotsIn in;
  // The lanes past the slots compute what no one reads, of zeros.
  for (double* row : {in.sNow, in.sBefore, in.vNow, in.vBefore, in.n, in.w, in.pLo, in.pHi, in.bLo, in.bHi, in.bCtd,
                      in.bSq, in.pSq, in.pairVar, in.primedVar})
    std::fill(row + PairScorer::spreadMetrics, row + carriedLanes, 0.0);
  const MetricSlots& table = metricSlots();
  for (size_t k = 0; k < PairScorer::spreadMetrics; ++k) {
    const size_t m = table.spreadMetric[k];
    in.sNow[k] = s1[m];
    in.sBefore[k] = before.s[m];
    in.vNow[k] = v1[m];
    in.vBefore[k] = before.v[m];
    in.n[k] = n1[m];
    in.w[k] = table.entry[m]->weight;
    in.pLo[k] = p.diffLo[k];
    in.pHi[k] = p.diffHi[k];
    in.bLo[k] = b.diffLo[k];
    in.bHi[k] = b.diffHi[k];
    in.bCtd[k] = b.countTimesDiffOfSquaresLo[k];
    in.bSq[k] = b.diffSquaredHi[k];
    in.pSq[k] = p.diffSquaredHi[k];
    in.pairVar[k] = parts.pairVar[k];
    in.primedVar[k] = parts.primedVar[k];
  }
  CarriedSlotsOut moved;
  carriedSlots(in, zTop, moved);
  return carriedSums(floor, z, [&](CarrySums& sums, size_t m, const CVInfoEntry& e, size_t k) {
    const double w = e.weight, part = parts.value[m];
    if (!(part >= 0.0)) return false;
    if (e.kind == StatisticKind::Map) return sums.addMap(w, part, mapShift(now, before));
    // The value before is at least its part of the box's bound with the totals before, the same
    // operations on the lower ends.
    if (e.kind == StatisticKind::Sum)
      return sums.addSum(w, part, withLows(before.s[m], e.online, p, b, k), CarryTotals::SumShift::of(s1[m], before.s[m]),
                         zTop / w, p.diffLo[k], b.diffLo[k]);
    if (!spreadMoved(now, before, m)) return sums.addFixed(w, part);
    return moved.ok[k] && sums.addSpread(w, moved, k);
  });
}

CarryTotals::SumShift CarryTotals::SumShift::of(double sNow, double sBefore) {
  SumShift t;
  t.before = sBefore;
  t.shift = sNow - sBefore;
  t.shiftLow = t.shift - 2.0 * roundUnit * std::fabs(t.shift);
  t.spanTotals = std::fabs(sNow) + std::fabs(sBefore);
  t.twoAbsShift = 2.0 * std::fabs(t.shift);
  return t;
}

void CarryTotals::take(const PairScorer& now, const ScoreTotals& before) {
  usable = false;
  moved = 0;
  zTaken = false;
  spreadMoved.fill(false);
  if (!totalsUsable(now, before)) return;
  usable = true;
  const auto& n1 = now.counts();
  const auto& s1 = now.sums();
  const auto& v1 = now.variances();
  const MetricSlots& table = metricSlots();
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const CVInfoEntry& e = *table.entry[m];
    if (e.weight == 0.0) continue;
    if (e.kind == StatisticKind::Map) {
      mapShift = placers::mapShift(now, before);
    } else if (e.kind == StatisticKind::Sum) {
      sum[m] = SumShift::of(s1[m], before.s[m]);
    } else if (placers::spreadMoved(now, before, m)) {
      const size_t j = moved++;
      spreadMoved[m] = true;
      laneOf[m] = static_cast<uint8_t>(j);
      slotOf[j] = static_cast<uint8_t>(table.slot[m]);
      takeLane(j, s1[m], before.s[m], v1[m], before.v[m], n1[m], e.weight);
    }
  }
  // The lanes past those in use, up to a whole four, compute what no one reads, of zeros.
  for (size_t j = moved; j % 4 != 0; ++j) takeLane(j, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
}

void CarryTotals::takeLane(size_t j, double sNowJ, double sBeforeJ, double vNowJ, double vBeforeJ, double nJ,
                           double wJ) {
  sNow[j] = sNowJ;
  sBefore[j] = sBeforeJ;
  vNow[j] = vNowJ;
  vBefore[j] = vBeforeJ;
  n[j] = nJ;
  w[j] = wJ;
  // movedSlot's first operations, those that read the totals alone, in its order.
  nn[j] = n[j] * n[j];
  dq[j] = sNow[j] - sBefore[j];
  dv[j] = vNow[j] - vBefore[j];
  both[j] = 2.0 * dq[j] / nn[j];
  absDv[j] = std::fabs(dv[j]);
  twoAbsDq[j] = 2.0 * std::fabs(dq[j]);
  vAbs[j] = std::fabs(vNow[j]) + std::fabs(vBefore[j]);
  vRound[j] = 2.0 * roundUnit * vAbs[j];
  sAbs[j] = std::max(std::fabs(sNow[j]), std::fabs(sBefore[j]));
}

namespace {

// What `zTop` gives of the totals' terms: movedSlot's top and varTop, and a sum's top, as there.
void takeTop(CarryTotals& t, double zTop) {
  if (t.zTaken && sameDouble(t.zTop, zTop)) return;
  t.zTaken = true;
  t.zTop = zTop;
  for (size_t j = 0; j < (t.moved + 3) / 4 * 4; ++j) {
    t.top[j] = zTop / t.w[j];
    t.varTop[j] = t.top[j] * t.top[j] * (1.0 + 8.0 * roundUnit) * (1.0 + 1e-6);
  }
  for (size_t m = 0; m < cvMetricCount; ++m)
    if (detailedCVInfoExt[m].kind == StatisticKind::Sum && detailedCVInfoExt[m].weight != 0.0)
      t.sumTop[m] = zTop / detailedCVInfoExt[m].weight;
}

// movedSlot of each lane in use, on the inputs it would read laid out as CarriedSlotsIn.
void sharedSlotsNarrow(const CarryTotals& t, const CarriedBoxIn& box, CarriedSlotsOut& out) {
  CarriedSlotsIn in;
  static_cast<CarriedBoxIn&>(in) = box;
  for (size_t j = 0; j < t.moved; ++j) {
    in.sNow[j] = t.sNow[j];
    in.sBefore[j] = t.sBefore[j];
    in.vNow[j] = t.vNow[j];
    in.vBefore[j] = t.vBefore[j];
    in.n[j] = t.n[j];
    in.w[j] = t.w[j];
    movedSlot(in, t.zTop, j, out);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// movedSlot of the lanes in use, four at a time, the terms of the totals alone read as
// CarryTotals took them in movedSlot's order.
__attribute__((target("avx"))) void sharedSlotsWide(const CarryTotals& t, const CarriedBoxIn& in, CarriedSlotsOut& out) {
  const __m256d c = _mm256_set1_pd(1.0 + 8.0 * roundUnit), zero = _mm256_setzero_pd();
  for (size_t k = 0; k < t.moved; k += 4) {
    const __m256d top = _mm256_load_pd(&t.top[k]);
    _mm256_store_pd(&out.top[k], top);
    const __m256d nn = _mm256_load_pd(&t.nn[k]);
    const __m256d pLo = _mm256_load_pd(&in.pLo[k]), pHi = _mm256_load_pd(&in.pHi[k]);
    const __m256d bLo = _mm256_load_pd(&in.bLo[k]), bHi = _mm256_load_pd(&in.bHi[k]);
    const __m256d pMax = max4(abs4(pLo), abs4(pHi)), bMax = max4(abs4(bLo), abs4(bHi));
    const __m256d dq = _mm256_load_pd(&t.dq[k]), dv = _mm256_load_pd(&t.dv[k]);
    const __m256d both = _mm256_load_pd(&t.both[k]);
    const __m256d pairLo = _mm256_add_pd(pLo, bLo), pairHi = _mm256_add_pd(pHi, bHi);
    const __m256d dErr = _mm256_add_pd(
        _mm256_mul_pd(_mm256_set1_pd(8.0 * roundUnit),
                      _mm256_add_pd(_mm256_load_pd(&t.absDv[k]),
                                    _mm256_div_pd(_mm256_mul_pd(_mm256_load_pd(&t.twoAbsDq[k]), max4(abs4(pairLo), abs4(pairHi))),
                                                  nn))),
        _mm256_load_pd(&t.vRound[k]));
    const __m256d up = _mm256_cmp_pd(dq, zero, _CMP_GE_OQ);
    const __m256d dLo = _mm256_sub_pd(_mm256_sub_pd(dv, select4(up, _mm256_mul_pd(both, pairHi), _mm256_mul_pd(both, pairLo))), dErr);
    const __m256d dHi = _mm256_add_pd(_mm256_sub_pd(dv, select4(up, _mm256_mul_pd(both, pairLo), _mm256_mul_pd(both, pairHi))), dErr);
    const __m256d d1Lo = _mm256_sub_pd(_mm256_sub_pd(dv, select4(up, _mm256_mul_pd(both, pHi), _mm256_mul_pd(both, pLo))), dErr);
    const __m256d d1Hi = _mm256_add_pd(_mm256_sub_pd(dv, select4(up, _mm256_mul_pd(both, pLo), _mm256_mul_pd(both, pHi))), dErr);
    __m256d ok = _mm256_and_pd(_mm256_and_pd(finite4(dLo), finite4(dHi)), _mm256_and_pd(finite4(d1Lo), finite4(d1Hi)));
    const __m256d sMax = _mm256_add_pd(_mm256_load_pd(&t.sAbs[k]), pMax);
    const __m256d varTop = _mm256_load_pd(&t.varTop[k]);
    const __m256d bSq = _mm256_load_pd(&in.bSq[k]);
    const __m256d asLow = _mm256_div_pd(
        _mm256_sub_pd(_mm256_sub_pd(_mm256_load_pd(&in.bCtd[k]), _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), sMax), bMax)),
                      bSq),
        nn);
    const __m256d varSpan = _mm256_add_pd(
        _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_add_pd(varTop, abs4(asLow)), abs4(dLo)), abs4(dHi)), abs4(d1Lo)),
        abs4(d1Hi));
    const __m256d err = _mm256_mul_pd(
        _mm256_set1_pd(32.0 * roundUnit),
        _mm256_add_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_load_pd(&t.vAbs[k]), _mm256_mul_pd(_mm256_set1_pd(4.0), varSpan)),
                          _mm256_div_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(4.0), sMax), _mm256_add_pd(pMax, bMax)), nn)),
            _mm256_div_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), _mm256_add_pd(_mm256_load_pd(&in.pSq[k]), bSq)), nn)));
    ok = _mm256_and_pd(ok, _mm256_and_pd(finite4(err),
                                         _mm256_cmp_pd(err, _mm256_mul_pd(_mm256_set1_pd(1e-6), varTop), _CMP_NGT_UQ)));
    const __m256d pairVar = _mm256_load_pd(&in.pairVar[k]), primedVar = _mm256_load_pd(&in.primedVar[k]);
    const __m256d err2 = _mm256_mul_pd(_mm256_set1_pd(2.0), err), err4 = _mm256_mul_pd(_mm256_set1_pd(4.0), err);
    ok = _mm256_and_pd(ok, _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(primedVar, err2, _CMP_GT_OQ),
                                                       _mm256_cmp_pd(_mm256_sub_pd(primedVar, d1Hi), err4, _CMP_GT_OQ)),
                                         _mm256_and_pd(_mm256_cmp_pd(pairVar, err2, _CMP_GT_OQ),
                                                       _mm256_cmp_pd(_mm256_sub_pd(pairVar, dHi), err4, _CMP_GT_OQ))));
    const __m256d least = _mm256_sub_pd(pairVar, err);
    // A quarter by a product: least / 4 and least * 0.25 are the same real number, so the same
    // double in every case (a NaN, an infinity, a subnormal, a zero of either sign), for no division.
    ok = _mm256_and_pd(ok, _mm256_cmp_pd(_mm256_sub_pd(_mm256_sub_pd(least, dHi), err),
                                         _mm256_mul_pd(least, _mm256_set1_pd(0.25)), _CMP_GE_OQ));
    const __m256d s0 = _mm256_mul_pd(_mm256_sqrt_pd(least), _mm256_set1_pd(1.0 - 2.0 * roundUnit));
    _mm256_store_pd(&out.offNow[k], _mm256_mul_pd(_mm256_div_pd(err, s0), c));
    const __m256d r2 = _mm256_sub_pd(_mm256_mul_pd(s0, s0), dLo);
    const __m256d falling = _mm256_cmp_pd(dLo, zero, _CMP_GT_OQ);
    ok = _mm256_andnot_pd(_mm256_andnot_pd(_mm256_cmp_pd(r2, zero, _CMP_GT_OQ), falling), ok);
    const __m256d r = _mm256_sqrt_pd(r2);
    const __m256d g0 = _mm256_div_pd(dLo, _mm256_add_pd(s0, r));
    _mm256_store_pd(&out.s0[k], s0);
    _mm256_store_pd(&out.g0[k], g0);
    _mm256_store_pd(&out.steep[k], _mm256_mul_pd(_mm256_div_pd(g0, r), c));
    _mm256_store_si256(reinterpret_cast<__m256i*>(&out.ok[k]), _mm256_castpd_si256(ok));
    _mm256_store_si256(reinterpret_cast<__m256i*>(&out.falling[k]), _mm256_castpd_si256(falling));
  }
  // All ones or zero per lane: 1 or 0 as the single slot tells.
  for (size_t k = 0; k < (t.moved + 3) / 4 * 4; ++k) {
    out.ok[k] &= 1;
    out.falling[k] &= 1;
  }
}
#endif

// The boxes' rows of the moved slots, lane by lane; the lanes up to a whole four, zeros.
template <class PBox, class BBox>
void gatherBoxes(const CarryTotals& t, const PBox& p, const BBox& b, const PairScorer::BoundParts& parts,
                 CarriedBoxIn& in) {
  size_t j = 0;
  for (; j < t.moved; ++j) {
    const size_t k = t.slotOf[j];
    in.pLo[j] = p.diffLo[k];
    in.pHi[j] = p.diffHi[k];
    in.bLo[j] = b.diffLo[k];
    in.bHi[j] = b.diffHi[k];
    in.bCtd[j] = b.countTimesDiffOfSquaresLo[k];
    in.bSq[j] = b.diffSquaredHi[k];
    in.pSq[j] = p.diffSquaredHi[k];
    in.pairVar[j] = parts.pairVar[k];
    in.primedVar[j] = parts.primedVar[k];
  }
  for (; j % 4 != 0; ++j)
    for (double* row : {in.pLo, in.pHi, in.bLo, in.bHi, in.bCtd, in.bSq, in.pSq, in.pairVar, in.primedVar}) row[j] = 0.0;
}

}  // namespace

void carriedSlots(const CarriedSlotsIn& in, double zTop, CarriedSlotsOut& out) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (pairScorerWideLanes()) {
    // Every slot as a lane of totals in which all moved, the lane past them too: one wide kernel.
    CarryTotals t;
    t.moved = PairScorer::spreadMetrics;
    for (size_t k = 0; k < carriedLanes; ++k)
      t.takeLane(k, in.sNow[k], in.sBefore[k], in.vNow[k], in.vBefore[k], in.n[k], in.w[k]);
    takeTop(t, zTop);
    return sharedSlotsWide(t, in, out);
  }
#endif
  for (size_t k = 0; k < PairScorer::spreadMetrics; ++k) movedSlot(in, zTop, k, out);
}

// carriedLow's steps, those of the totals alone read from `t`, in the same order: the checks it
// makes before the loop over the metrics return what they return there (any failing check in
// the loop returns `none`, whichever comes first), and every sum and lane the same doubles.
template <class PBox, class BBox>
CarriedFloor carriedLow(const PairScorer& now, CarryTotals& t, const PBox& p, const BBox& b, double floor,
                        double above) {
  const CarriedFloor none{-unbounded, -unbounded};
  if (floor == unbounded) return {unbounded, unbounded};
  if (p.mixed || b.mixed || p.offline || b.offline || !std::isfinite(floor) || !std::isfinite(above)) return none;
  if (!t.usable) return none;
  const double z = above;
  if (z < 0.0) return {unbounded, z};
  // boundParts' variances; the values it would give are taken below where they are read, the
  // same operations (neither box offline).
  PairScorer::BoundParts parts;
  now.boundVariances(p, b, parts);
  takeTop(t, 2.0 * z * (1.0 + 2.0 * scoreEps));
  CarriedBoxIn in;
  gatherBoxes(t, p, b, parts, in);
  CarriedSlotsOut moved;
#if defined(__x86_64__) && defined(__GNUC__)
  if (pairScorerWideLanes())
    sharedSlotsWide(t, in, moved);
  else
#endif
    sharedSlotsNarrow(t, in, moved);
  const auto& s1 = now.sums();
  return carriedSums(floor, z, [&](CarrySums& sums, size_t m, const CVInfoEntry& e, size_t k) {
    const double w = e.weight;
    if (e.kind == StatisticKind::Map)
      return sums.addMap(w, static_cast<double>((now.mapTotal() + p.mapLo + b.mapLo) - now.mapKeys()), t.mapShift);
    if (e.kind == StatisticKind::Sum)
      return sums.addSum(w, withLows(s1[m], e.online, p, b, k), withLows(t.sum[m].before, e.online, p, b, k), t.sum[m],
                         t.sumTop[m], p.diffLo[k], b.diffLo[k]);
    // A root of a variance floored at zero (a NaN taken as zero) is never below zero: a moved
    // one's value is not read.
    if (!t.spreadMoved[m]) return sums.addFixed(w, std::sqrt(parts.pairVar[k]));
    const size_t j = t.laneOf[m];
    return moved.ok[j] && sums.addSpread(w, moved, j);
  });
}

template CarriedFloor carriedLow(const PairScorer&, const ScoreTotals&, const PairScorer::TermBounds&,
                                 const PairScorer::TermBounds&, double, double);
template CarriedFloor carriedLow(const PairScorer&, const ScoreTotals&, const PackedTermBounds&,
                                 const PairScorer::TermBounds&, double, double);
template CarriedFloor carriedLow(const PairScorer&, const ScoreTotals&, const PackedTermBounds&,
                                 const PackedTermBounds&, double, double);
template CarriedFloor carriedLow(const PairScorer&, CarryTotals&, const PairScorer::TermBounds&,
                                 const PairScorer::TermBounds&, double, double);
template CarriedFloor carriedLow(const PairScorer&, CarryTotals&, const PackedTermBounds&,
                                 const PairScorer::TermBounds&, double, double);
template CarriedFloor carriedLow(const PairScorer&, CarryTotals&, const PackedTermBounds&,
                                 const PackedTermBounds&, double, double);

}  // namespace corvel::mirdex::placers
