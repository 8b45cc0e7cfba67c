// Lower bounds of the exact scores of an instance's moves to a block of targets, from the
// statistics with the instance's own nodes without it and the block's spans of values alone.
#include "Corvel/Mirdex/Cluster/Scorer/Internal.hpp"

namespace corvel::mirdex {

using namespace scorer;

namespace {

// The metric of the instances on nodes that fail the N+1 check, which a move can bring to 0 at
// one of the instance's own nodes.
constexpr size_t failingMetric = 2;
static_assert(cvTable[failingMetric].kind == K::Sum && cvTable[failingMetric].online, "the failing count is a sum");

}  // namespace

CVScorer::Freed CVScorer::freed(const Scored* own, size_t count) const {
  Freed f;
  if (nOn_ < 4.0 || count > f.own.size()) return f;
  std::array<StepOf, 2> steps;
  for (size_t i = 0; i < count; ++i) {
    const Slot* sl = slotOf(own[i].idx);
    if (!sl || sl->offline || slotCountsChange(*sl, own[i].instanceMap)) return f;
    for (size_t j = 0; j < i; ++j)
      if (own[j].idx == own[i].idx) return f;
    steps[i] = {rows_[static_cast<size_t>(sl - slots_.data())].data(), own[i].vals.data()};
    f.own[i] = own[i].vals;
  }
  applySteps(false, nOn_, steps.data(), count, {sum_.data(), var_.data(), maxAbs_.data(), nullptr}, f.pre);
  f.count = count;
  f.usable = true;
  return f;
}

// Per metric, a double that the exact statistic of every such cluster is at least; the exact
// score adds the weighted statistics in metric order, and both the products and the additions
// round monotonically, so the same fold of these doubles is at most every exact score.
//
// A sum metric: the moved nodes' values only grow, and a fold of additions that round to nearest
// grows with every addend, so the exact sum is at least the fold of the column with the own nodes
// without the instance and the target as it is, which the running sum estimates within its
// rounding bound (as in estimateT).
//
// A spread: with k values of n left free, the variance is at least that of the other n - k values
// with the k set to their mean, which is the column's variance v less (sum of e_i^2 + (sum of
// e_i)^2 / (n - k)) / n, e_i the free values' deviations from the column's mean: at most
// (sum of e_i^2) / (n - k) for k <= 2 (and exactly e^2 / (n - 1) for one). The running variance
// and mean lie within their rounding bounds of the column's; the deviation of the target is at
// most the larger distance of the block's span from the mean. The exact spread folds the squared
// deviations from a computed mean, whose sum is at least that from the true mean (the mean makes
// it least), each term and addition rounding by at most a relative u: the exact spread is at
// least the true one times (1 - u)^(n + 4). Tiny variances are taken as 0, where underflow could
// break that.
CVScorer::FreedTerms CVScorer::freedTerms(const Freed& f, size_t which, bool countFalls) const {
  FreedTerms out;
  if (!f.usable) return out;
  const double n = nOn_;
  const bool freesOwn = which < f.count;
  const double k = freesOwn ? 2.0 : 1.0;
  const double keptMap = static_cast<double>(mapTotal_ - static_cast<int64_t>(mapTotals_.size()));
  out.shrink = 1.0 - (n + 16.0) * eps;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = cvTable[m];
    double value;
    if (e.kind == K::Map) {
      value = keptMap;
    } else if (!e.online) {
      value = keptValue(m);
    } else {
      const double mx = f.pre.maxAbs[m];
      if (!std::isfinite(mx)) return out;
      if (e.kind == K::StdDev) {
        // The target's deviation from the column's mean is at most the larger distance of its
        // span from the computed mean, widened by the mean's error and the distances' rounding
        // (the span's values are the base's, at most mx in magnitude).
        const double mu = f.pre.sum[m] / n;
        const double dmu = 16.0 * (n + 8.0) * eps * mx;
        double rOwn = 0.0;
        if (freesOwn) {
          const double eO = std::fabs(f.own[which][m] - mu) + dmu + 4.0 * eps * (std::fabs(f.own[which][m]) + mx);
          rOwn = eO * eO / (n - k) * (1.0 + 16.0 * eps);
        }
        const double dv = varRounding(n, mx);
        const double rest = (f.pre.var[m] - dv) - rOwn;
        out.mean[m] = mu;
        out.rest[m] = rest - 8.0 * eps * (std::fabs(f.pre.var[m]) + dv + rOwn);
        out.allowance[m] = dmu + 12.0 * eps * mx;
        out.factor[m] = (1.0 + 32.0 * eps) / (n - k);
        continue;
      }
      double s = f.pre.sum[m] - 4.0 * (n + 8.0) * eps * (n * mx);
      if (countFalls && freesOwn && m == failingMetric) s = s - f.own[which][m];
      value = s - 8.0 * eps * (std::fabs(s) + n * mx);
    }
    out.weighted[m] = e.weight * value;
  }
  out.usable = true;
  return out;
}

double CVScorer::freedFloor(const FreedTerms& terms, const double* lo, const double* hi) {
  constexpr double none = -std::numeric_limits<double>::infinity();
  if (!terms.usable) return none;
  double acc = 0.0;
#pragma GCC unroll 20
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = cvTable[m];
    double weighted = terms.weighted[m];
    if (e.online && e.kind == K::StdDev) {
      const double mu = terms.mean[m];
      const double eT = std::max(hi[m] - mu, mu - lo[m]) + terms.allowance[m];
      const double r = eT * eT * terms.factor[m];
      double v = terms.rest[m] - r;
      v = v - 8.0 * eps * (std::fabs(terms.rest[m]) + r);
      weighted = e.weight * (v > 1e-250 ? std::sqrt(v) * terms.shrink : 0.0);
    }
    acc = acc + weighted;
  }
  return std::isfinite(acc) ? acc : none;
}

}  // namespace corvel::mirdex
