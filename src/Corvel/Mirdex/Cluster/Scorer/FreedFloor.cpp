// Lower bounds of the exact scores of an instance's moves to a block of targets, from the
// statistics with the instance's own nodes without it and the block's spans of values alone.
#include "Corvel/Mirdex/Cluster/EstimatePerturbation.hpp"
#include "Corvel/Mirdex/Cluster/Scorer/Internal.hpp"
#include "Corvel/Utils/PerThread.hpp"

namespace corvel::mirdex {

using namespace scorer;

namespace {

// The metric of the instances on nodes that fail the N+1 check, which a move can bring to 0 at
// one of the instance's own nodes.
constexpr size_t failingMetric = 2;
static_assert(cvTable[failingMetric].kind == K::Sum && cvTable[failingMetric].online, "the failing count is a sum");

// How far the running sum of n values of magnitude at most mx lies from the column's fold (as
// estimateT bounds it), and its mean over n from the column's mean.
double sumError(double n, double mx) { return 4.0 * (n + 8.0) * eps * (n * mx); }
double meanError(double n, double mx) { return 16.0 * (n + 8.0) * eps * mx; }

// The spreads whose values a node keeps, bit for bit, when it takes an instance as secondary: the
// secondary's addition writes none of the fields they are computed from (free and forthcoming
// memory, virtual CPUs, and the CPU, memory and network loads; the disk load alone moves).
constexpr std::array<size_t, 7> keptBySecondary{0, 6, 7, 8, 10, 13, 15};
// And as primary: the reserved memory, which only the secondaries a node holds set.
constexpr std::array<size_t, 1> keptByPrimary{3};
// The spreads whose values never fall at a node taking an instance whose loads are none below
// zero, on a node whose load pools are all above zero: each is the node's load over its pool, and
// the instance's load is added to it (as primary all four, as secondary the disk load alone).
constexpr std::array<size_t, 4> risenByPrimary{7, 8, 9, 10};
constexpr std::array<size_t, 1> risenBySecondary{9};
template <size_t N>
constexpr bool onlineSpreads(const std::array<size_t, N>& ms) {
  for (size_t m : ms)
    if (cvTable[m].kind != K::StdDev || !cvTable[m].online) return false;
  return true;
}
static_assert(onlineSpreads(keptBySecondary) && onlineSpreads(keptByPrimary) && onlineSpreads(risenByPrimary) &&
              onlineSpreads(risenBySecondary));

template <size_t N>
constexpr bool holds(const std::array<size_t, N>& ms, size_t m) {
  return std::find(ms.begin(), ms.end(), m) != ms.end();
}

// The same as bit masks over the metrics, which takenAs tests for every metric of every kind.
template <size_t N>
constexpr uint32_t maskOf(const std::array<size_t, N>& ms) {
  uint32_t mask = 0;
  for (size_t m : ms) mask |= uint32_t{1} << m;
  return mask;
}
static_assert(cvMetricCount <= 32, "the masks hold a bit per metric");
constexpr uint32_t keptBySecondaryMask = maskOf(keptBySecondary), keptByPrimaryMask = maskOf(keptByPrimary);
constexpr uint32_t risenByPrimaryMask = maskOf(risenByPrimary), risenBySecondaryMask = maskOf(risenBySecondary);

}  // namespace

bool CVScorer::keepsOnTarget(TargetTakes takes, size_t m) {
  using T = TargetTakes;
  return takes == T::Primary ? holds(keptByPrimary, m) : takes == T::Secondary && holds(keptBySecondary, m);
}

bool CVScorer::risesOnTarget(TargetTakes takes, size_t m) {
  using T = TargetTakes;
  return takes == T::Primary ? holds(risenByPrimary, m) : takes == T::Secondary && holds(risenBySecondary, m);
}

CVScorer::Freed CVScorer::freed(const Scored* own, size_t count) const {
  Freed f;
  freedInto(own, count, f);
  return f.usable ? f : Freed{};
}

void CVScorer::freedInto(const Scored* own, size_t count, Freed& f) const {
  f.usable = false;
  if (nOn_ < 4.0 || count > f.own.size()) return;
  std::array<StepOf, 2> steps;
  bool maps = false;  // mapValue's test of whether any count changes, on the slots' own copies
  for (size_t i = 0; i < count; ++i) {
    const Slot* sl = slotOf(own[i].idx);
    if (!sl || sl->offline) return;
    maps = maps || slotCountsChange(*sl, own[i].instanceMap);
    for (size_t j = 0; j < i; ++j)
      if (own[j].idx == own[i].idx) return;
    steps[i] = {rows_[static_cast<size_t>(sl - slots_.data())].data(), own[i].vals.data()};
    f.own[i] = own[i].vals;
  }
  f.pre.keepsMap = true;
  f.pre.moved = 0;
  f.pre.changes = 1;
  applySteps(false, nOn_, steps.data(), count, {sum_.data(), var_.data(), maxAbs_.data(), nullptr}, f.pre);
  // Two quotients to a vector operation, each rounding as the scalar one.
  static_assert(cvMetricCount % 2 == 0, "the metrics go in pairs");
  const Lanes n{nOn_, nOn_};
  for (size_t m = 0; m < cvMetricCount; m += 2) {
    const Lanes mean = loadLanes(f.pre.sum.data() + m) / n;
    std::memcpy(f.mean.data() + m, &mean, sizeof mean);
  }
  // The per-key counts only grow from the own nodes' states without the instance (the moves add
  // it, to the target and maybe to an own node), and with them the value: its exact value there
  // is a floor.
  f.map = maps ? mapValue(own, count) : static_cast<double>(mapTotal_ - static_cast<int64_t>(mapTotals_.size()));
#if MIRDEX_PERTURB_ESTIMATES
  movedFreed(own, count, f);
#endif
  f.count = count;
  f.usable = true;
}

CVScorer::Freed CVScorer::freedWithout(const Instance& inst, const Node& p, const Node* s) const {
  if (!inst.exclTags().empty()) return freedWithoutAs<Node>(inst, p, s);
  return freedWithoutAs<NodeDraft>(inst, p, s);
}

// Drafts keep every node's tag counts: an instance with exclusion tags, which changes them, leaves
// whole nodes.
template <class N>
CVScorer::Freed CVScorer::freedWithoutAs(const Instance& inst, const Node& p, const Node* s) const {
  N pri, sec;
  removePriInto(p, inst, pri);
  std::array<Scored, 2> own{scored(inst.pNode, pri)};
  if (s) {
    removeSecInto(*s, inst, sec);
    own[1] = scored(inst.sNode, sec);
  }
  return freed(own.data(), s ? 2 : 1);
}

#if MIRDEX_PERTURB_ESTIMATES
// A test build moves the running statistics a floor takes within the errors freedTerms claims for
// them (EstimatePerturbation.hpp): each sum from the fold of the column, each spread's mean and
// variance from the column's own, each on its own.
void CVScorer::movedFreed(const Scored* own, size_t count, Freed& f) const {
  if (perturb::mode() == perturb::Mode::Off) return;
  const double n = nOn_;
  // The online column with the own nodes in their states without the instance, in key order.
  std::vector<const double*> column;
  column.reserve(slots_.size());
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].offline) continue;
    const double* row = rows_[i].data();
    for (size_t j = 0; j < count; ++j)
      if (slotOf(own[j].idx) == &slots_[i]) row = own[j].vals.data();
    column.push_back(row);
  }
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = cvTable[m];
    if (!e.online || e.kind == K::Map) continue;
    const double mx = f.pre.maxAbs[m];
    if (!std::isfinite(mx)) continue;
    if (e.kind == K::Sum) {
      f.pre.sum[m] = perturb::estimate(f.pre.sum[m], sumError(n, mx), [&] {
        double fold = 0.0;
        for (const double* row : column) fold = fold + row[m];
        return fold;
      });
      continue;
    }
    long double total = 0.0L;
    for (const double* row : column) total += row[m];
    const long double mu = total / static_cast<long double>(n);
    long double squares = 0.0L;
    for (const double* row : column) squares += (row[m] - mu) * (row[m] - mu);
    f.mean[m] = perturb::estimate(f.mean[m], meanError(n, mx), [&] { return static_cast<double>(mu); });
    f.pre.var[m] = perturb::estimate(f.pre.var[m], varRounding(n, mx),
                                     [&] { return static_cast<double>(squares / static_cast<long double>(n)); });
  }
}
#endif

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
//
// A spread the target keeps (see keptBySecondary, keptByPrimary) leaves it at its value before,
// which the column's variance holds: it frees at most the own node, whose room rest already takes
// off (for two free values, which is more than for one), so its squared deviation counts for
// nothing.
CVScorer::FreedTerms CVScorer::freedTerms(const Freed& f, size_t which, bool countFalls, TargetTakes takes) const {
  FreedTerms out;
  freedTerms(f, which, countFalls, takes, out);
  return out;
}

void CVScorer::freedTerms(const Freed& f, size_t which, bool countFalls, TargetTakes takes, FreedTerms& out) const {
  eitherTerms(f, which, countFalls, out);
  takenAs(out, f, which, takes);
}

namespace {

// The own node's deviation from the column's mean, widened by the mean's error and its rounding.
double ownDeviation(const CVScorer::Freed& f, size_t which, size_t m, double mu, double dmu, double mx) {
  return std::fabs(f.own[which][m] - mu) + dmu + 4.0 * eps * (std::fabs(f.own[which][m]) + mx);
}

}  // namespace

void CVScorer::takenAs(FreedTerms& terms, const Freed& f, size_t which, TargetTakes takes) const {
  if (!terms.usable || takes == TargetTakes::Either) return;
  const double n = nOn_;
  const bool freesOwn = which < f.count;
  const double k = freesOwn ? 2.0 : 1.0;
  const bool asPri = takes == TargetTakes::Primary;
  const uint32_t kept = asPri ? keptByPrimaryMask : keptBySecondaryMask;
  const uint32_t risen = asPri ? risenByPrimaryMask : risenBySecondaryMask;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    if (kept >> m & 1) terms.factor[m] = 0.0;
    if (!(risen >> m & 1)) continue;
    terms.above[m] = 0.0;
    if (!freesOwn) continue;
    const double mx = f.pre.maxAbs[m];
    const double eO = ownDeviation(f, which, m, f.mean[m], meanError(n, mx), mx);
    terms.allowance[m] = terms.allowance[m] + eO / (n - k) * (1.0 + 8.0 * eps);
  }
}

void CVScorer::eitherTerms(const Freed& f, size_t which, bool countFalls, FreedTerms& out) const {
  // Every field is written metric by metric (zero where the kind has no use for it), which spares
  // clearing the terms first.
  if (!f.usable) {
    out = FreedTerms{};
    return;
  }
  const double n = nOn_;
  const bool freesOwn = which < f.count;
  const double k = freesOwn ? 2.0 : 1.0;
  const double factor = (1.0 + 32.0 * eps) / (n - k);  // every spread's: one division, not one each
  // Unrolled, each metric's kind is known where its terms are taken.
#pragma GCC unroll 20
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = cvTable[m];
    double value;
    out.mean[m] = out.rest[m] = out.allowance[m] = out.factor[m] = out.above[m] = 0.0;
    if (e.kind == K::Map) {
      value = f.map;
    } else if (!e.online) {
      value = keptValue(m);
    } else {
      const double mx = f.pre.maxAbs[m];
      if (!std::isfinite(mx)) {
        out = FreedTerms{};
        return;
      }
      if (e.kind == K::StdDev) {
        // The target's deviation from the column's mean is at most the larger distance of its
        // span from the computed mean, widened by the mean's error and the distances' rounding
        // (the span's values are the base's, at most mx in magnitude).
        const double mu = f.mean[m];
        const double dmu = meanError(n, mx);
        double rOwn = 0.0;
        if (freesOwn) {
          const double eO = ownDeviation(f, which, m, mu, dmu, mx);
          rOwn = eO * eO / (n - k) * (1.0 + 16.0 * eps);
        }
        const double dv = varRounding(n, mx);
        const double rest = (f.pre.var[m] - dv) - rOwn;
        out.weighted[m] = 0.0;
        out.mean[m] = mu;
        out.rest[m] = rest - 8.0 * eps * (std::fabs(f.pre.var[m]) + dv + rOwn);
        out.allowance[m] = dmu + 12.0 * eps * mx;
        out.factor[m] = factor;
        out.above[m] = 1.0;
        continue;
      }
      double s = f.pre.sum[m] - sumError(n, mx);
      if (countFalls && freesOwn && m == failingMetric) s = s - f.own[which][m];
      value = s - 8.0 * eps * (std::fabs(s) + n * mx);
    }
    out.weighted[m] = e.weight * value;
  }
  out.shrink = 1.0 - (n + 16.0) * eps;
  out.usable = true;
}

namespace {

// The online spreads, in metric order, padded to whole lanes: a floor takes their roots two at a
// time.
constexpr size_t spreadCount = [] {
  size_t k = 0;
  for (const auto& e : cvTable) k += e.online && e.kind == K::StdDev ? 1 : 0;
  return k;
}();
constexpr size_t spreadLanes = (spreadCount + 1) / 2;
constexpr std::array<size_t, spreadCount> spreadMetrics = [] {
  std::array<size_t, spreadCount> out{};
  size_t k = 0;
  for (size_t m = 0; m < cvMetricCount; ++m)
    if (cvTable[m].online && cvTable[m].kind == K::StdDev) out[k++] = m;
  return out;
}();

}  // namespace

double CVScorer::freedFloor(const FreedTerms& terms, const double* lo, const double* hi) {
  constexpr double none = -std::numeric_limits<double>::infinity();
  if (!terms.usable) return none;
  // Each spread's variance bound, then the roots of all of them by lanes (a lane's root rounds
  // as the scalar one does), then the fold in metric order.
  std::array<double, 2 * spreadLanes> v{}, root{};
#pragma GCC unroll 16
  for (size_t k = 0; k < spreadCount; ++k) {
    const size_t m = spreadMetrics[k];
    const double mu = terms.mean[m];
    const double eT = std::max({terms.above[m] * (hi[m] - mu), mu - lo[m], 0.0}) + terms.allowance[m];
    const double r = eT * eT * terms.factor[m];
    const double x = terms.rest[m] - r;
    v[k] = x - 8.0 * eps * (std::fabs(terms.rest[m]) + r);
  }
#pragma GCC unroll 8
  for (size_t k = 0; k < spreadLanes; ++k) {
    const Lanes x = loadLanes(v.data() + 2 * k);
    const Lanes r = __builtin_ia32_sqrtpd(x > Lanes{0.0, 0.0} ? x : Lanes{0.0, 0.0});
    std::memcpy(root.data() + 2 * k, &r, sizeof r);
  }
  double acc = 0.0;
  size_t k = 0;
#pragma GCC unroll 20
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = cvTable[m];
    double weighted = terms.weighted[m];
    if (e.online && e.kind == K::StdDev) {
      weighted = e.weight * (v[k] > 1e-250 ? root[k] * terms.shrink : 0.0);
      ++k;
    }
    acc = acc + weighted;
  }
  return std::isfinite(acc) ? acc : none;
}


namespace {

#ifdef MIRDEX_WIDE_LANES
// The four kinds of a mirrored instance's moves whose target takes it either way, the target's
// loads rising: lane 0 frees the primary and the target takes the instance as primary, lane 1 as
// secondary; lanes 2 and 3 free the secondary, its failing count falling, the same ways.
constexpr std::array<CVScorer::FreedKind, 4> mirroredKinds{{{0, false, CVScorer::TargetTakes::Primary},
                                                            {0, false, CVScorer::TargetTakes::Secondary},
                                                            {1, true, CVScorer::TargetTakes::Primary},
                                                            {1, true, CVScorer::TargetTakes::Secondary}}};

bool mirroredLanes(const CVScorer::FreedKind* kinds, size_t count) {
  if (count != mirroredKinds.size()) return false;
  for (size_t j = 0; j < count; ++j)
    if (kinds[j].which != mirroredKinds[j].which || kinds[j].countFalls != mirroredKinds[j].countFalls ||
        kinds[j].takes != mirroredKinds[j].takes)
      return false;
  return true;
}

// Spread M of the mirrored kinds' floors into `acc`, lane by lane the operations of eitherTerms,
// takenAs and freedFloor in their order (std::max over a list keeps the first of equals, as the
// selects do); the masks of what each lane's target keeps and raises are known here.
template <size_t M>
MIRDEX_WIDE void mirroredSpread(const CVScorer::Freed& f, double n, const double* lo, const double* hi, Quad& acc) {
  constexpr bool keptP = keptByPrimaryMask >> M & 1, keptS = keptBySecondaryMask >> M & 1;
  constexpr bool risenP = risenByPrimaryMask >> M & 1, risenS = risenBySecondaryMask >> M & 1;
  const double mx = f.pre.maxAbs[M], mu = f.mean[M];
  const double dmu = meanError(n, mx), dv = varRounding(n, mx);
  const double factor = (1.0 + 32.0 * eps) / (n - 2.0);
  std::array<double, 2> rest, lift{};
  for (size_t o = 0; o < 2; ++o) {
    const double eO = ownDeviation(f, o, M, mu, dmu, mx);
    const double rOwn = eO * eO / (n - 2.0) * (1.0 + 16.0 * eps);
    const double part = (f.pre.var[M] - dv) - rOwn;
    rest[o] = part - 8.0 * eps * (std::fabs(f.pre.var[M]) + dv + rOwn);
    if (risenP || risenS) lift[o] = eO / (n - 2.0) * (1.0 + 8.0 * eps);
  }
  const double base = dmu + 12.0 * eps * mx;
  const double aP0 = risenP ? base + lift[0] : base, aS0 = risenS ? base + lift[0] : base;
  const double aP1 = risenP ? base + lift[1] : base, aS1 = risenS ? base + lift[1] : base;
  const Quad allowance{aP0, aS0, aP1, aS1};
  const double fP = keptP ? 0.0 : factor, fS = keptS ? 0.0 : factor;
  const double upP = (risenP ? 0.0 : 1.0) * (hi[M] - mu), upS = (risenS ? 0.0 : 1.0) * (hi[M] - mu);
  const Quad zero = quadOf(0.0), up{upP, upS, upP, upS}, down = quadOf(mu - lo[M]);
  Quad dev = up < down ? down : up;
  dev = dev < zero ? zero : dev;
  const Quad eT = dev + allowance;
  const Quad r = eT * eT * Quad{fP, fS, fP, fS};
  const Quad rs{rest[0], rest[0], rest[1], rest[1]};
  const Quad v = (rs - r) - quadOf(8.0 * eps) * (magnitudeOf(rs) + r);
  const Quad root = rootOf(v > zero ? v : zero);
  const Quad shrink = quadOf(1.0 - (n + 16.0) * eps);
  acc = acc + quadOf(cvTable[M].weight) * (v > quadOf(1e-250) ? root * shrink : zero);
}

// Metric M, any other than a spread, into `acc` as eitherTerms weighs it.
template <size_t M>
MIRDEX_WIDE void mirroredOther(const CVScorer::Freed& f, double n, double kept, Quad& acc) {
  const auto& e = cvTable[M];
  if constexpr (e.kind == K::Map || !e.online) {
    acc = acc + quadOf(e.weight * (e.kind == K::Map ? f.map : kept));
  } else {
    const double mx = f.pre.maxAbs[M];
    const double s = f.pre.sum[M] - sumError(n, mx);
    const double w0 = e.weight * (s - 8.0 * eps * (std::fabs(s) + n * mx));
    double w1 = w0;
    if constexpr (M == failingMetric) {
      const double fell = s - f.own[1][M];
      w1 = e.weight * (fell - 8.0 * eps * (std::fabs(fell) + n * mx));
    }
    acc = acc + Quad{w0, w0, w1, w1};
  }
}

template <size_t... M>
__attribute__((target("avx"))) void mirroredFloorsOf(const CVScorer::Freed& f, double n, const double* kept,
                                                     const double* lo, const double* hi, double* out,
                                                     std::index_sequence<M...>) {
  Quad acc = quadOf(0.0);
  auto metric = [&]<size_t Mi>(std::integral_constant<size_t, Mi>) __attribute__((target("avx"))) {
    if constexpr (cvTable[Mi].online && cvTable[Mi].kind == K::StdDev)
      mirroredSpread<Mi>(f, n, lo, hi, acc);
    else
      mirroredOther<Mi>(f, n, kept[Mi], acc);
  };
  (metric(std::integral_constant<size_t, M>{}), ...);
  std::array<double, 4> sums;
  putQuad(sums.data(), acc);
  for (size_t j = 0; j < 4; ++j) out[j] = std::isfinite(sums[j]) ? sums[j] : -std::numeric_limits<double>::infinity();
}
#endif

}  // namespace

// Mostly the kinds share all but a few of the terms' parts: the four kinds of a mirrored instance
// are taken side by side, each in its lane, from the parts they share.
void CVScorer::freedKindFloors(const Freed& f, const FreedKind* kinds, size_t count, const double* lo,
                               const double* hi, double* out) const {
#ifdef MIRDEX_WIDE_LANES
  // Metric by metric at compile time: each visit of a step asks, and a loop read the table.
  constexpr auto metrics = std::make_index_sequence<cvMetricCount>{};
  auto finite = [&]<size_t... M>(std::index_sequence<M...>) {  // else eitherTerms leaves every kind's terms unusable
    return (... && (!(cvTable[M].online && cvTable[M].kind != K::Map) || std::isfinite(f.pre.maxAbs[M])));
  };
  if (estimateWideLanes() && f.usable && f.count == 2 && mirroredLanes(kinds, count) && finite(metrics)) {
    MetricRow kept;
    [&]<size_t... M>(std::index_sequence<M...>) { ((kept[M] = cvTable[M].online ? 0.0 : keptValue(M)), ...); }(metrics);
    mirroredFloorsOf(f, nOn_, kept.data(), lo, hi, out, metrics);
    return;
  }
#endif
  thread_local FreedTerms& terms = perThread<FreedTerms>();
  for (size_t j = 0; j < count; ++j) {
    freedTerms(f, kinds[j].which, kinds[j].countFalls, kinds[j].takes, terms);
    out[j] = freedFloor(terms, lo, hi);
  }
}

namespace {

#ifdef MIRDEX_WIDE_LANES
// freedFloor with a group of targets per lane: each lane's operations are the scalar ones, in
// their order (std::max over a list keeps the first of equals and passes over a NaN after the
// first, as the selects below do), and the fold runs over the metrics in their order. A spread
// the terms keep adds its part where the squared deviation is finite (its product with the factor
// +0 is then +0, which leaves the rest as keptParts takes it) and +0 elsewhere (the product is
// NaN, which takes no root).
__attribute__((target("avx"))) void freedFloorsWide(const CVScorer::FreedTerms& terms,
                                                    const CVScorer::KeptParts& kept,
                                                    const CVScorer::SpanLanes& spans, std::array<double, 4>& out) {
  const Quad zero = quadOf(0.0), tiny = quadOf(1e-250), shrink = quadOf(terms.shrink);
  const Quad inf = quadOf(std::numeric_limits<double>::infinity());
  Quad acc = zero;
#pragma GCC unroll 20
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = cvTable[m];
    if (!(e.online && e.kind == K::StdDev)) {
      acc = acc + quadOf(terms.weighted[m]);
      continue;
    }
    const Quad mu = quadOf(terms.mean[m]);
    const Quad up = quadOf(terms.above[m]) * (quadAt(spans.hi[m].data()) - mu);
    const Quad down = mu - quadAt(spans.lo[m].data());
    Quad dev = up < down ? down : up;
    dev = dev < zero ? zero : dev;
    const Quad eT = dev + quadOf(terms.allowance[m]);
    const Quad squared = eT * eT;
    if (kept.mask >> m & 1) {
      acc = acc + pickQuad(squared < inf, quadOf(kept.part[m]), zero);
      continue;
    }
    const Quad r = squared * quadOf(terms.factor[m]);
    const Quad rest = quadOf(terms.rest[m]);
    const Quad v = (rest - r) - quadOf(8.0 * eps) * (quadOf(std::fabs(terms.rest[m])) + r);
    const Quad root = rootOf(v > zero ? v : zero);
    acc = acc + quadOf(e.weight) * (v > tiny ? root * shrink : zero);
  }
  putQuad(out.data(), pickQuad(magnitudeOf(acc) < inf, acc, quadOf(-std::numeric_limits<double>::infinity())));
}
#endif

}  // namespace

CVScorer::KeptParts CVScorer::keptParts(const FreedTerms& terms) {
  KeptParts kept;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = cvTable[m];
    if (!(e.online && e.kind == K::StdDev) || terms.factor[m] != 0.0) continue;
    // freedFloor's variance bound and root with the squared deviation's product +0.
    const double r = 0.0;
    const double x = terms.rest[m] - r;
    const double v = x - 8.0 * eps * (std::fabs(terms.rest[m]) + r);
    kept.mask |= uint32_t{1} << m;
    kept.part[m] = e.weight * (v > 1e-250 ? std::sqrt(v > 0.0 ? v : 0.0) * terms.shrink : 0.0);
  }
  return kept;
}

void CVScorer::freedFloors(const FreedTerms& terms, const SpanLanes& spans, std::array<double, 4>& out) {
  freedFloors(terms, keptParts(terms), spans, out);
}

void CVScorer::freedFloors(const FreedTerms& terms, const KeptParts& kept, const SpanLanes& spans,
                           std::array<double, 4>& out) {
  if (!terms.usable) {
    out.fill(-std::numeric_limits<double>::infinity());
    return;
  }
#ifdef MIRDEX_WIDE_LANES
  if (estimateWideLanes()) {
    freedFloorsWide(terms, kept, spans, out);
    return;
  }
#endif
  MetricRow lo, hi;
  for (size_t j = 0; j < 4; ++j) {
    for (size_t m = 0; m < cvMetricCount; ++m) {
      lo[m] = spans.lo[m][j];
      hi[m] = spans.hi[m][j];
    }
    out[j] = freedFloor(terms, lo.data(), hi.data());
  }
}

}  // namespace corvel::mirdex
