// Lower bounds of a set of candidates' exact scores, carried from the base they were taken on to a
// later one.
#include "Corvel/Mirdex/Cluster/Scorer/Internal.hpp"

#include "Corvel/Mirdex/Cluster/Scorer/Steps.hpp"

namespace corvel::mirdex {

using namespace scorer;

CVScorer::Floor CVScorer::merged(const Floor& a, const Floor& b) {
  Floor f = a;
  mergeInto(f, b);
  return f;
}

void CVScorer::mergeInto(Floor& into, const Floor& b) {
  into.score = std::min(into.score, b.score);
  into.usable = into.usable && b.usable;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    into.varLo[m] = std::min(into.varLo[m], b.varLo[m]);
    into.varHi[m] = std::max(into.varHi[m], b.varHi[m]);
    into.dsum[m] = std::max(into.dsum[m], b.dsum[m]);
    into.maxAbs[m] = std::max(into.maxAbs[m], b.maxAbs[m]);
  }
}

// The candidates change the same nodes on both bases, and the bases differ elsewhere: per
// metric, the sum moves by the bases' difference of sums, and the variance by the bases'
// difference of variances less 2 * (change of the mean) * (candidate's change of the sum) / n.
// Every statistic computed in doubles is widened by its rounding bound.
CVScorer::Floor CVScorer::carry(const Floor& f, const BaseStats& then) const {
  Floor out = f;
  carryInto(f, out, then, nullptr);
  return out;
}

CVScorer::Floor CVScorer::carryOwn(const Floor& f, const BaseStats& then, const OwnChange& own) const {
  Floor out = f;
  carryInto(f, out, then, &own);
  return out;
}

void CVScorer::carryInPlace(Floor& f, const BaseStats& then, const OwnChange* own) const {
  carryInto(f, f, then, own);
}

// With `own`, the candidates also change one node the base changed. With s the bases' sums then,
// e = s_c - s a candidate's (|e| <= f.dsum), ds the change of the base's sum, and dq, dd the change
// of the candidate's state at the own node less the node's own change, in squares and in value: the
// candidate's variance moves by the base's change + dq / n - (2 ds e + dd (2 (s + ds) + 2 e + dd)) / n^2.
// `out` starts as a copy of `f` or is `f` itself: each of f's fields is read before it is written.
void CVScorer::carryInto(const Floor& f, Floor& out, const BaseStats& then, const OwnChange* own) const {
  constexpr double inf = std::numeric_limits<double>::infinity();
  out.lift = 0.0;
  out.allowance = 0.0;
  const Slot* sl = own ? slotOf(own->idx) : nullptr;
  if (!f.usable || nOn_ == 0.0 || (own && (!sl || sl->offline || own->statesWas.size() != own->statesIs.size()))) {
    out.usable = false;
    out.score = -inf;
    out.allowance = inf;
    return;
  }
  if (f.score == inf) return;
  const double score = f.score;
  const double nOff = static_cast<double>(off_[0].size());
  const double mapNow = mapValue(nullptr, 0);
  const size_t states = own ? own->statesIs.size() : 0;
  double adj = 0.0, size = std::fabs(score), scale = 0.0;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = cvTable[m];
    const double n = e.online ? nOn_ : nOff;
    // Whether every state kept its values, bit for bit.
    bool kept = true;
    for (size_t k = 0; k < states && e.online; ++k)
      if (std::bit_cast<uint64_t>(own->statesWas[k][m]) != std::bit_cast<uint64_t>(own->statesIs[k][m])) kept = false;
    double a, mag;
    if (e.kind == K::Map) {
      a = mapNow - then.map;
      mag = std::fabs(mapNow) + std::fabs(then.map);
    } else if (n == 0.0) {
      a = 0.0;
      mag = 0.0;
    } else if (kept && then.version[m] != 0 && then.version[m] == versions_[m]) {
      // The column is the same bit for bit, and the candidates change the same nodes of it: their
      // statistic is computed from the same values in the same order.
      out.maxAbs[m] = std::max(f.maxAbs[m], maxAbs_[m]);
      a = 0.0;
      mag = e.kind == K::Sum ? 2.0 * n * out.maxAbs[m] : 4.0 * out.maxAbs[m];
    } else {
      double mx = std::max({f.maxAbs[m], then.maxAbs[m], maxAbs_[m]});
      if (own && e.online) {
        mx = std::max(mx, own->reach[m]);
        for (size_t k = 0; k < states; ++k) mx = std::max(mx, std::fabs(own->statesIs[k][m]));
      }
      out.maxAbs[m] = mx;
      const double es = sumRounding(n, mx), dsum = sum_[m] - then.sum[m], fDsum = f.dsum[m];
      // Over the states: the lowest and highest dd, and the interval of the variance's correction.
      double ddLo = 0.0, ddAbs = 0.0, cLo = 0.0, cHi = 0.0;
      for (size_t k = 0; k < states && e.online; ++k) {
        const double x = own->was[m], y = own->is[m];
        const double u = own->statesWas[k][m], w = own->statesIs[k][m];
        const double dd = (w - u) - (y - x);
        const double rd = std::fabs(dd) + 8.0 * eps * mx;
        const double dq = (w * w - u * u) - (y * y - x * x);
        const double c = dq / n - dd * ((sum_[m] + sum_[m]) + dd) / (n * n);
        const double wide = 2.0 * rd * fDsum / (n * n);
        ddLo = k == 0 ? dd : std::min(ddLo, dd);
        cLo = k == 0 ? c - wide : std::min(cLo, c - wide);
        cHi = k == 0 ? c + wide : std::max(cHi, c + wide);
        ddAbs = std::max(ddAbs, rd);
      }
      if (own) out.dsum[m] = fDsum + ddAbs;
      if (e.kind == K::Sum) {
        a = own ? (dsum + ddLo) - (4.0 * es + 8.0 * eps * mx) : dsum - 4.0 * es;
        mag = 2.0 * n * mx;
      } else {
        // The change of each candidate's variance lies in [kLo, kHi]; the corrections' own
        // rounding is far below a variance's bound, which is taken twice more for them.
        const double dmean = (std::fabs(dsum) + 2.0 * es) / n;
        const double spread = 2.0 * dmean * fDsum / n + (own ? 4.0 : 2.0) * varRounding(n, mx);
        const double dv = var_[m] - then.var[m];
        const double kLo = (own ? dv + cLo : dv) - spread, kHi = (own ? dv + cHi : dv) + spread;
        const double lo = f.varLo[m], hi = std::max(lo, f.varHi[m]);
        // sqrt(v + k) - sqrt(v) rises with k; over v in [lo, hi] it is lowest at hi when k >= 0,
        // and at the v nearest to -k otherwise.
        double fall;
        if (kLo >= 0.0) {
          fall = std::sqrt(hi + kLo) - std::sqrt(hi);
        } else {
          const double v = std::clamp(-kLo, lo, hi);
          fall = std::sqrt(std::max(0.0, v + kLo)) - std::sqrt(v);
        }
        out.varLo[m] = std::max(0.0, lo + kLo);
        out.varHi[m] = std::max(out.varLo[m], hi + kHi);
        a = fall - stdDevRounding(n, mx, lo) - stdDevRounding(n, mx, out.varLo[m]);
        mag = 4.0 * mx;
      }
    }
    adj = adj + e.weight * a;
    size = size + e.weight * std::fabs(a);
    scale = scale + e.weight * mag;
  }
  // Both exact scores are sums of weighted statistics, and this bound is itself computed in doubles.
  out.lift = adj;
  out.allowance = 128.0 * eps * scale + 64.0 * eps * (size - std::fabs(score));
  out.score = carryScore(out, score);
  if (!std::isfinite(out.score)) {
    out.usable = false;
    out.score = -inf;
  }
}

}  // namespace corvel::mirdex
