#include "Corvel/Mirdex/Cluster/Placers/PairCarry.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "Corvel/Mirdex/Cluster/Metrics.hpp"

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
CarriedFloor carriedLow(const PairScorer& now, const ScoreTotals& before, const PairScorer::TermBounds& p,
                        const PairScorer::TermBounds& b, double floor, double above) {
  const CarriedFloor none{-unbounded, -unbounded};
  // No pair of the set scored anything: there is none.
  if (floor == unbounded) return {unbounded, unbounded};
  if (p.mixed || b.mixed || p.offline || b.offline || !std::isfinite(floor) || !std::isfinite(above)) return none;
  const auto& n1 = now.counts();
  const auto& s1 = now.sums();
  const auto& v1 = now.variances();
  for (size_t m = 0; m < cvMetricCount; ++m)
    if (!sameDouble(n1[m], before.n[m]) || !std::isfinite(before.s[m]) || !std::isfinite(before.v[m])) return none;
  PairScorer::BoundParts parts;
  now.boundParts(p, b, parts);
  const double z = above;
  // Every value of every pair is non-negative (checked below), so is every score.
  if (z < 0.0) return {unbounded, z};
  // The weighted parts of the metrics whose values are bounded by their parts alone; the least
  // shift of the sums and the per-key metric; the roundings of the values at both steps.
  double fixedParts = 0.0, sumShift = 0.0, roundBefore = 0.0, roundNow = 0.0, magnitude = std::fabs(floor) + z;
  // Of the spread metrics that moved: the weighted least roots and least shifts; of those whose
  // shift falls as the root rises, the weighted shift at the least root and the steepness there.
  double rootsLow = 0.0, spreadShift = 0.0;
  std::array<std::pair<double, double>, PairScorer::spreadMetrics> falling{};
  size_t fallingCount = 0;
  // The roundings are bounded for any Z up to twice `above`, so that a higher floor can be tried.
  const double zTop = 2.0 * z * (1.0 + 2.0 * scoreEps);
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const CVInfoEntry& e = detailedCVInfoExt[m];
    const double w = e.weight;
    if (w == 0.0) continue;
    const double part = parts.value[m];
    if (!(part >= 0.0)) return none;
    const double top = zTop / w;  // the most a value of P can be
    if (e.kind == StatisticKind::Map) {
      const int64_t moved = (now.mapTotal() - now.mapKeys()) - (before.mapTotal - before.mapKeys);
      const auto shift = static_cast<double>(moved);
      // The value before: the value now less the shift, at least the part less it.
      if (!(part - shift >= 0.0)) return none;
      fixedParts += w * part;
      sumShift += w * shift;
      magnitude += w * (part + std::fabs(shift));
      continue;
    }
    if (e.kind == StatisticKind::Sum) {
      const double shift = s1[m] - before.s[m];
      const double shiftLow = shift - 2.0 * roundUnit * std::fabs(shift);
      const size_t d = PairScorer::diffSlot(m);
      // Each step's value is S + dp + ds rounded twice: off by at most 2 roundUnit (|S + dp| + |value|),
      // where |S + dp| <= |S| + |dp low| + top + |ds low| (ds at least its low, the value at most top).
      const double span = std::fabs(s1[m]) + std::fabs(before.s[m]) + std::fabs(p.diffLo[d]) + std::fabs(b.diffLo[d]) +
                          2.0 * top + 2.0 * std::fabs(shift);
      const double off = 3.0 * roundUnit * span;
      // The value before is at least its part of the box's bound with the totals before, the same
      // operations on the lower ends.
      double partBefore = before.s[m];
      if (e.online != p.offline) partBefore = partBefore + p.diffLo[d];
      if (e.online != b.offline) partBefore = partBefore + b.diffLo[d];
      if (!(partBefore >= 0.0)) return none;
      fixedParts += w * part;
      sumShift += w * shiftLow;
      roundBefore += w * off;
      roundNow += w * off;
      magnitude += w * (part + std::fabs(shift) + span);
      continue;
    }
    const size_t k = PairScorer::spreadSlot(m);
    const double sNow = s1[m], sBefore = before.s[m], vNow = v1[m], vBefore = before.v[m];
    if (sameDouble(sNow, sBefore) && sameDouble(vNow, vBefore)) {
      // The same inputs: every pair's value is the same double at both steps.
      fixedParts += w * part;
      magnitude += w * part;
      continue;
    }
    const double nn = n1[m] * n1[m];
    const double pLo = p.diffLo[k], pHi = p.diffHi[k], bLo = b.diffLo[k], bHi = b.diffHi[k];
    const double pMax = std::max(std::fabs(pLo), std::fabs(pHi)), bMax = std::max(std::fabs(bLo), std::fabs(bHi));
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
    if (!std::isfinite(dLo) || !std::isfinite(dHi) || !std::isfinite(d1Lo) || !std::isfinite(d1Hi)) return none;
    // The rounding of a variance at either step: each of its ten operations off by a roundUnit of its
    // result, every result bounded by the variances (at most top^2 now for P), the totals and the
    // boxes' terms; the secondary's update is at least asLow.
    const double sMax = std::max(std::fabs(sNow), std::fabs(sBefore)) + pMax;
    const double varTop = top * top * (1.0 + 8.0 * roundUnit) * (1.0 + 1e-6);
    const double asLow = (b.countTimesDiffOfSquaresLo[k] - 2.0 * sMax * bMax - b.diffSquaredHi[k]) / nn;
    const double varSpan = varTop + std::fabs(asLow) + std::fabs(dLo) + std::fabs(dHi) + std::fabs(d1Lo) + std::fabs(d1Hi);
    const double err = 32.0 * roundUnit *
                       (std::fabs(vNow) + std::fabs(vBefore) + 4.0 * varSpan + 4.0 * sMax * (pMax + bMax) / nn +
                        2.0 * (p.diffSquaredHi[k] + b.diffSquaredHi[k]) / nn);
    if (!std::isfinite(err) || err > 1e-6 * varTop) return none;
    // Neither variance clamped at either step: each above its rounding.
    const double pairVar = parts.pairVar[k], primedVar = parts.primedVar[k];
    if (!(primedVar > 2.0 * err && primedVar - d1Hi > 4.0 * err && pairVar > 2.0 * err && pairVar - dHi > 4.0 * err))
      return none;
    const double least = pairVar - err;  // the real variance now, at least
    // The real variance before at least a quarter of that, so its root at least half of s0.
    if (!(least - dHi - err >= least / 4)) return none;
    const double s0 = std::sqrt(least) * (1.0 - 2.0 * roundUnit);
    // A root is off by at most the variance's rounding over the least root of the two variances.
    const double offNow = err / s0 * (1.0 + 8.0 * roundUnit);
    double g0;
    if (dLo <= 0.0) {
      g0 = dLo / (s0 + std::sqrt(s0 * s0 - dLo));
    } else {
      const double r2 = s0 * s0 - dLo;
      if (!(r2 > 0.0)) return none;
      const double r = std::sqrt(r2);
      g0 = dLo / (s0 + r);
      // |g'(s0)| = s0 / r - 1 = g0 / r.
      falling[fallingCount++] = {g0 / r * (1.0 + 8.0 * roundUnit), w * g0};
    }
    rootsLow += w * s0;
    spreadShift += w * g0;
    roundBefore += 2.0 * w * offNow;
    roundNow += w * offNow;
    magnitude += w * (s0 + std::fabs(g0) + top);
  }
  std::sort(falling.begin(), falling.begin() + static_cast<std::ptrdiff_t>(fallingCount),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  const double floorReal = floor >= 0.0 ? floor / (1.0 + scoreEps) : floor * (1.0 + scoreEps);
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
      const double rise = shift / steep;  // the weighted rise that takes the whole shift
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
  // Halfway to the bound, where that holds too (and the roundings are still bounded).
  const double half = z + (low - z) / 2;
  return {low, half <= 2.0 * z && half > z && lowAt(half) > half ? half : z};
}

}  // namespace corvel::mirdex::placers
