// The estimates of a changed base's score, in constant time per metric, each with a bound on how
// far it lies from the exact score.
#include "Corvel/Mirdex/Cluster/Scorer/Internal.hpp"

#include <atomic>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include <type_traits>

#include "Corvel/Mirdex/Cluster/EstimatePerturbation.hpp"
#include "Corvel/Mirdex/Cluster/Scorer/Steps.hpp"

namespace corvel::mirdex {

using namespace scorer;

std::pair<double, double> CVScorer::estimate(const Change* changes, size_t count) const {
  return withScored(changes, count, [&](const Scored* s, size_t n) { return estimate(s, n); });
}

std::pair<double, double> CVScorer::estimate(const Scored* changes, size_t count) const {
  return estimateT<false>(changes, count, nullptr);
}

std::pair<double, double> CVScorer::estimate(const Scored* changes, size_t count, Floor& floor) const {
  return estimateT<true>(changes, count, &floor);
}

std::pair<double, double> CVScorer::estimate(const Scored* changes, size_t count, Floor& floor,
                                             const Prefix& pre) const {
  return estimateT<true>(changes, count, &floor, &pre);
}

std::pair<double, double> CVScorer::estimate(const Scored* changes, size_t count, const Prefix& pre) const {
  return estimateT<false>(changes, count, nullptr, &pre);
}

CVScorer::Floor::Floor() {
  varLo.fill(std::numeric_limits<double>::infinity());
  varHi.fill(-std::numeric_limits<double>::infinity());
}

// Change by change, each a vector step over every metric: a metric's operations are those of
// taking its changes in their order, and the metrics' chains do not meet, so the order in which
// the metrics take their steps changes no bit.
void CVScorer::applySteps(bool offline, double n, const StepOf* st, size_t cnt, const StepFrom& from,
                          Prefix& state) {
  // A product for the quotient: its extra rounding, at most 2 eps |t / n^2| <= 16 eps mx^2 / n, is
  // far inside the variance's rounding bound, and a division would hold up every step.
  applySteps(offline, n, 1.0 / (n * n), st, cnt, from, state);
}

void CVScorer::applySteps(bool offline, double n, double inn, const StepOf* st, size_t cnt, const StepFrom& from,
                          Prefix& state) {
  static constexpr MetricRow noSums{};
  const double* dsum = from.dsum ? from.dsum : noSums.data();
  if (cnt == 0) {
    std::memcpy(state.sum.data(), from.sum, sizeof state.sum);
    std::memcpy(state.var.data(), from.var, sizeof state.var);
    std::memcpy(state.maxAbs.data(), from.maxAbs, sizeof state.maxAbs);
    std::memcpy(state.dsum.data(), dsum, sizeof state.dsum);
    return;
  }
  auto steps = [&](auto offlineSet) {
    constexpr bool off = decltype(offlineSet)::value;
    // Every lane is written (the unmoved ones as they were), so nothing is copied first. One or
    // two steps, as most candidates take, are unrolled.
    auto run = [&](auto counted) {
      stepsLanes<off, decltype(counted)::value>(n, inn, st, cnt, from.sum, from.var, from.maxAbs, dsum,
                                                state.sum.data(), state.var.data(), state.maxAbs.data(),
                                                state.dsum.data());
    };
    if (cnt == 1)
      run(std::integral_constant<size_t, 1>{});
    else if (cnt == 2)
      run(std::integral_constant<size_t, 2>{});
    else
      run(std::integral_constant<size_t, 0>{});
  };
  if (offline)
    steps(std::true_type{});
  else
    steps(std::false_type{});
}

CVScorer::Prefix CVScorer::prefix(const Scored& first) const {
  const Slot* sl = slotOf(first.idx);
  if (!sl || nOn_ == 0.0) return Prefix{sum_, var_, maxAbs_, {}, true};
  Prefix p;
  p.keepsMap = true;
  const size_t at = static_cast<size_t>(sl - slots_.data());
  if (!sl->offline && slotCountsChange(*sl, first.instanceMap)) p.keepsMap = false;
  p.moved = movedMetrics(sl->offline, rows_[at].data(), first.vals.data());
  const StepOf step{rows_[at].data(), first.vals.data()};
  applySteps(sl->offline, sl->offline ? static_cast<double>(off_[0].size()) : nOn_, innOf(sl->offline), &step, 1,
             {sum_.data(), var_.data(), maxAbs_.data(), nullptr}, p);
  return p;
}

CVScorer::Prefix CVScorer::prefix(const Prefix& pre, const Scored* changes) const {
  Prefix p = pre;
  const Scored& next = changes[pre.changes];
  ++p.changes;
  const Slot* sl = slotOf(next.idx);
  // As estimateT takes the change: skipped without a slot, else one step from where the earlier
  // ones left (a node changed twice starting from its first change).
  if (!sl || nOn_ == 0.0) return p;
  const size_t at = static_cast<size_t>(sl - slots_.data());
  const double* before = rows_[at].data();
  for (size_t j = 0; j < pre.changes; ++j)
    if (changes[j].idx == next.idx) before = changes[j].vals.data();
  if (!sl->offline && slotCountsChange(*sl, next.instanceMap)) p.keepsMap = false;
  p.moved |= movedMetrics(sl->offline, before, next.vals.data());
  const StepOf step{before, next.vals.data()};
  applySteps(sl->offline, sl->offline ? static_cast<double>(off_[0].size()) : nOn_, innOf(sl->offline), &step, 1,
             {pre.sum.data(), pre.var.data(), pre.maxAbs.data(), pre.dsum.data()}, p);
  return p;
}

namespace {

bool sameScored(const CVScorer::Scored& a, const CVScorer::Scored& b) {
  return a.idx == b.idx && a.instanceMap == b.instanceMap &&
         std::memcmp(a.vals.data(), b.vals.data(), sizeof a.vals) == 0;
}

}  // namespace

const CVScorer::Prefix& CVScorer::TwoPrefix::of(const CVScorer& scorer, const Prefix* first, const Scored* changes) {
  // The prefix depends on the changes only through their indices, values and per-key counts.
  if (has_ && sameScored(from_[1], changes[1]) && sameScored(from_[0], changes[0])) return pre_;
  pre_ = scorer.prefix(first ? *first : scorer.prefix(changes[0]), changes);
  from_ = {changes[0], changes[1]};
  has_ = true;
  return pre_;
}

// The operations of estimateT's for two changes after a prefix, target by target: the step as
// applySteps takes a single change, then the same fold of the metrics' values and bounds. Only the
// prefix's copy, the call and the first change's part of the per-key test are not made again.
void CVScorer::estimateEach(const Scored& first, const Prefix& pre, const Scored* targets, size_t count,
                            std::pair<double, double>* out) const {
  estimateSome(first, pre, targets, nullptr, count, out);
}

// Each lane's operations are its own target's, so which targets share a pass changes no bit.
void CVScorer::estimateSome(const Scored& first, const Prefix& pre, const Scored* targets, const uint32_t* which,
                            size_t count, std::pair<double, double>* out) const {
  static_assert(maxChanges >= 2, "two changes take the few-changes path");
  auto target = [&](size_t k) -> size_t { return which ? which[k] : k; };
  if (nOn_ == 0.0) {
    for (size_t k = 0; k < count; ++k) out[target(k)] = {0.0, 0.0};
    return;
  }
  const double nOff = static_cast<double>(off_[0].size());
  // mapValue's test of whether any count changes, for the first change.
  bool firstMaps = false;
  if (const Slot* s = slotOf(first.idx); s && !s->offline) firstMaps = slotCountsChange(*s, first.instanceMap);
  const double keptMap = static_cast<double>(mapTotal_ - static_cast<int64_t>(mapTotals_.size()));
  // A target's statistics after its step, the per-key value with both changes, and the metrics
  // the two changes move (see movedMetrics).
  struct After {
    std::array<double, cvMetricCount> s, v, mx;
    double map;
    uint32_t moved;
  };
  const uint32_t firstMoved = pre.moved;
  auto step = [&](const Scored& t, After& a) {
    const Slot* sl = slotOf(t.idx);
    bool maps = firstMaps;
    a.moved = firstMoved;
    if (!sl) {
      a.s = pre.sum;
      a.v = pre.var;
      a.mx = pre.maxAbs;
    } else {
      const size_t at = static_cast<size_t>(sl - slots_.data());
      const double* x = t.idx == first.idx ? first.vals.data() : rows_[at].data();
      const double* y = t.vals.data();
      const double n = sl->offline ? nOff : nOn_;
      const double inn = innOf(sl->offline);
      // applySteps' single change, lane for lane.
      if (sl->offline)
        stepLanes<true>(n, inn, x, y, pre.sum.data(), pre.var.data(), pre.maxAbs.data(), nullptr, a.s.data(),
                        a.v.data(), a.mx.data(), nullptr);
      else
        stepLanes<false>(n, inn, x, y, pre.sum.data(), pre.var.data(), pre.maxAbs.data(), nullptr, a.s.data(),
                         a.v.data(), a.mx.data(), nullptr);
      if (!sl->offline) maps = maps || slotCountsChange(*sl, t.instanceMap);
      a.moved |= movedMetrics(sl->offline, x, y);
    }
    if (maps) {
      const std::array<Scored, 2> ch{first, t};
      a.map = mapValue(ch.data(), ch.size());
    } else {
      a.map = keptMap;
    }
  };
  // The fold of two targets at once, one in each lane: every lane's operations are those of the
  // scalar fold, rounded alike, and the two folds' chains of additions overlap.
  const Pair zero = {0.0, 0.0}, absMask = (Pair)(~(Bits)Pair{-0.0, -0.0});
  std::array<After, 2> two;
  // The rounding bounds' factors of n, per node set, as the products below begin them.
  const double cSumOn = 4.0 * (nOn_ + 8.0) * eps, cSumOff = 4.0 * (nOff + 8.0) * eps;
  const double cVarOn = 32.0 * (nOn_ + 8.0) * eps, cVarOff = 32.0 * (nOff + 8.0) * eps;
  for (size_t i = 0; i < count; i += 2) {
    const bool pair = i + 1 < count;
    step(targets[target(i)], two[0]);
    if (pair)
      step(targets[target(i + 1)], two[1]);
    else
      two[1] = two[0];  // a lane computed for nothing
    Pair acc = zero, err = zero;
    // Unrolled, each metric's kind and node set are constants.
#pragma GCC unroll 20
    for (size_t m = 0; m < cvMetricCount; ++m) {
      const auto& e = cvTable[m];
      const double n = e.online ? nOn_ : nOff;
      Pair value, bound;
      if (e.kind == K::Map) {
        value = Pair{two[0].map, two[1].map};
        bound = zero;
      } else if (e.kind == K::Sum) {
        value = Pair{two[0].s[m], two[1].s[m]};
        const double c = e.online ? cSumOn : cSumOff;
        const Pair mx = {two[0].mx[m], two[1].mx[m]};
        bound = Pair{c, c} * (Pair{n, n} * mx);
      } else {
        const Pair var = {two[0].v[m], two[1].v[m]}, mx = {two[0].mx[m], two[1].mx[m]};
        value = __builtin_ia32_sqrtpd(var);
        const Bits atBase = mx == Pair{maxAbs_[m], maxAbs_[m]};
        // varRounding(n, mx), as it rounds.
        const double c = e.online ? cVarOn : cVarOff;
        const Pair d = atBase ? Pair{baseVarRounding_[m], baseVarRounding_[m]} : (Pair{c, c} * mx) * mx;
        const Pair root =
            atBase ? Pair{baseVarRoundingRoot_[m], baseVarRoundingRoot_[m]} : __builtin_ia32_sqrtpd(d);
        // std::min(root, q) is q < root ? q : root.
        const Pair q = d / value;
        bound = value > zero ? (q < root ? q : root) : root;
        bound = bound + Pair{8.0 * eps, 8.0 * eps} * mx;
      }
      if (e.kind != K::Map) {
        // estimateT's kept columns, lane by lane.
        const Bits kept = {(two[0].moved >> m & 1u) ? 0 : -1, (two[1].moved >> m & 1u) ? 0 : -1};
        const double base = keptValue(m);
        value = pick(kept, Pair{base, base}, value);
        bound = pick(kept, zero, bound);
      }
      const Pair w = {e.weight, e.weight};
      acc = acc + w * value;
      err = err + w * (bound + Pair{4.0 * eps, 4.0 * eps} * (Pair)((Bits)value & (Bits)absMask));
    }
    err = err + Pair{64.0 * eps, 64.0 * eps} * (Pair)((Bits)acc & (Bits)absMask);
    // A test build moves each estimate within its error (EstimatePerturbation.hpp).
    auto moved = [&](size_t lane, size_t k) {
      return perturb::estimate(acc[lane], err[lane], [&] {
        const std::array<Scored, 2> ch{first, targets[k]};
        return exact(ch.data(), ch.size());
      });
    };
    out[target(i)] = {moved(0, target(i)), err[0]};
    if (pair) out[target(i + 1)] = {moved(1, target(i + 1)), err[1]};
  }
}

namespace {

// The base's figures an estimate's fold reads besides the running statistics.
struct FoldBase {
  const double *sum, *var, *maxAbs, *varRounding, *varRoundingRoot, *spread;
  double nOn, nOff;
};

// The estimate and its error from the running statistics `st`, the metrics the changes move and
// the per-key value, with each spread's variance rounding into `rounding`. Two metrics per vector
// operation: each lane's operations are the scalar fold's for its metric (a lane of the other
// kind computed for nothing and dropped), and the sums over the metrics are taken one metric
// after another, in their order, as scalars.
[[gnu::always_inline]] inline std::pair<double, double> foldEstimate(const FoldBase& b, const CVScorer::Prefix& st, uint32_t moved, double map,
                                       MetricRow& rounding) {
  const Pair zero = {0.0, 0.0}, absMask = (Pair)(~(Bits)Pair{-0.0, -0.0});
  const Pair nOn = {b.nOn, b.nOn}, nOff = {b.nOff, b.nOff}, mapLanes = {map, map};
  // The rounding bounds' factors of n, per node set, as the products below begin them.
  const double cSumOn = 4.0 * (b.nOn + 8.0) * eps, cSumOff = 4.0 * (b.nOff + 8.0) * eps;
  const double cVarOn = 32.0 * (b.nOn + 8.0) * eps, cVarOff = 32.0 * (b.nOff + 8.0) * eps;
  double acc = 0.0, err = 0.0;
  // Unrolled, each pair's lane masks are constants.
#pragma GCC unroll 10
  for (size_t m = 0; m < cvMetricCount; m += 2) {
    const Bits online = bitsOf(&lanesOf.online[m]), spread = bitsOf(&lanesOf.spread[m]);
    const Bits isMap = bitsOf(&lanesOf.map[m]);
    // A column none of the changes moves scores as the base's, exactly: near a variance of 0 (a
    // balanced column) the bound below is the root of the rounding, far above the gains at stake.
    // Such a lane takes the base's sum and variance (keptValue), whose root is taken with the
    // others', and no bound.
    const Bits kept = Bits{(moved >> m & 1u) ? 0 : -1, (moved >> (m + 1) & 1u) ? 0 : -1} & ~isMap;
    const Pair sum = pick(kept, pairAt(b.sum + m), pairAt(st.sum.data() + m));
    const Pair spreadValue = __builtin_ia32_sqrtpd(pick(kept, pairAt(b.var + m), pairAt(st.var.data() + m)));
    const Pair n = pick(online, nOn, nOff), mx = pairAt(st.maxAbs.data() + m);
    const Pair sumBound = pick(online, Pair{cSumOn, cSumOn}, Pair{cSumOff, cSumOff}) * (n * mx);
    // Both variances lie within d of the true one; a square root narrows a difference d to at
    // most d / sqrt(v) and never more than sqrt(d). varRounding(n, mx), as it rounds; most
    // candidates keep the base's largest magnitudes, whose roots are at hand.
    const Bits atBase = mx == pairAt(b.maxAbs + m);
    const Pair cVar = pick(online, Pair{cVarOn, cVarOn}, Pair{cVarOff, cVarOff});
    const Pair d = pick(atBase, pairAt(b.varRounding + m), (cVar * mx) * mx);
    Pair root = pairAt(b.varRoundingRoot + m);
    if ((atBase[0] & atBase[1]) == 0) root = pick(atBase, root, __builtin_ia32_sqrtpd(d));
    putPair(rounding.data() + m, d);
    // std::min(root, q) is q < root ? q : root.
    const Pair q = d / spreadValue;
    const Pair spreadBound = (spreadValue > zero ? (q < root ? q : root) : root) + Pair{8.0 * eps, 8.0 * eps} * mx;
    const Pair value = pick(spread, spreadValue, pick(isMap, mapLanes, sum));
    const Pair bound = pick(kept, zero, pick(spread, spreadBound, pick(isMap, zero, sumBound)));
    const Pair w = pairAt(&lanesOf.weight[m]);
    const Pair wv = w * value, we = w * (bound + Pair{4.0 * eps, 4.0 * eps} * (Pair)((Bits)value & (Bits)absMask));
    acc = acc + wv[0];
    err = err + we[0];
    acc = acc + wv[1];
    err = err + we[1];
  }
  return {acc, err + 64.0 * eps * std::fabs(acc)};
}

// A candidate's part of the floor, from its running statistics and `rounding` as foldEstimate
// gave them; the per-metric updates two metrics at a time, each lane the scalar one's.
void addToFloor(CVScorer::Floor& f, const CVScorer::Prefix& st, const MetricRow& rounding, double acc, double err,
                bool keepsMap, size_t count) {
  if (!keepsMap || !std::isfinite(acc) || !std::isfinite(err)) f.usable = false;
  f.score = std::min(f.score, acc - err);
  constexpr double inf = std::numeric_limits<double>::infinity();
  const Pair zero = {0.0, 0.0}, infs = {inf, inf}, absMask = (Pair)(~(Bits)Pair{-0.0, -0.0});
  const Pair changes = {static_cast<double>(count), static_cast<double>(count)};
  auto magnitude = [&](Pair x) { return (Pair)((Bits)x & (Bits)absMask); };
  Bits finite = {-1, -1};
  // std::min(a, b) is b < a ? b : a, std::max(a, b) is a < b ? b : a, lane by lane; a value is
  // finite where its magnitude lies below infinity.
#pragma GCC unroll 10
  for (size_t m = 0; m < cvMetricCount; m += 2) {
    const Bits spread = bitsOf(&lanesOf.spread[m]), stat = ~bitsOf(&lanesOf.map[m]);
    const Pair mx = pairAt(st.maxAbs.data() + m), ds = pairAt(st.dsum.data() + m);
    const Pair v = pairAt(st.var.data() + m), r = pairAt(rounding.data() + m);
    finite &= ((magnitude(mx) < infs) & (magnitude(ds) < infs)) | ~stat;
    const Pair below = v - r, lo = zero < below ? below : zero, above = v + r;
    const Pair varLo = pairAt(f.varLo.data() + m), varHi = pairAt(f.varHi.data() + m);
    putPair(f.varLo.data() + m, pick(spread, lo < varLo ? lo : varLo, varLo));
    putPair(f.varHi.data() + m, pick(spread, varHi < above ? above : varHi, varHi));
    const Pair grown = magnitude(ds) + (Pair{8.0 * eps, 8.0 * eps} * mx) * changes;
    const Pair dsum = pairAt(f.dsum.data() + m), maxAbs = pairAt(f.maxAbs.data() + m);
    putPair(f.dsum.data() + m, pick(stat, dsum < grown ? grown : dsum, dsum));
    putPair(f.maxAbs.data() + m, pick(stat, maxAbs < mx ? mx : maxAbs, maxAbs));
  }
  if ((finite[0] & finite[1]) == 0) f.usable = false;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define MIRDEX_WIDE_ESTIMATES 1

// Whether the processor has lanes of four doubles, and whether the estimates take them.
const bool wideThere = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));
std::atomic<bool> wideOn{wideThere};

// Where the statistics one step starts from lie (`dsum` never none here).
struct WideFrom {
  const double *sum, *var, *maxAbs, *dsum;
};

// Per four bits of moved metrics, all bits set in the lanes whose bit is clear: the kept lanes of
// four metrics, taken in one load instead of being assembled lane by lane.
struct ClearLanes {
  alignas(32) std::array<std::array<int64_t, 4>, 16> of{};
};
constexpr ClearLanes clearLanes() {
  ClearLanes c;
  for (size_t bits = 0; bits < 16; ++bits)
    for (size_t j = 0; j < 4; ++j) c.of[bits][j] = (bits >> j & 1u) ? 0 : -1;
  return c;
}
inline constexpr ClearLanes clearLanesOf = clearLanes();

// Bit m set where metric m is a spread.
constexpr uint32_t spreadMetricBits() {
  uint32_t bits = 0;
  for (size_t m = 0; m < cvMetricCount; ++m) bits |= static_cast<uint32_t>(cvTable[m].kind == K::StdDev) << m;
  return bits;
}
inline constexpr uint32_t spreadMetricBitsOf = spreadMetricBits();

// One group of four metrics of stepFoldWide after the steps: the statistics, which lanes are
// kept, the sums as the fold takes them, the variances' rounding bounds, and the spreads with
// their bounds.
struct WideGroup {
  Quad mm, vm, dm, sum, d, spreadValue, spreadBound;
  QuadBits kept;
};

// stepFoldWide's steps and spreads of the four metrics from m: stepPair<false> for each change in
// turn, then foldEstimate's lanes up to the spreads' roots and quotients.
template <size_t Count, class Step>
[[gnu::always_inline]] inline __attribute__((target("avx"))) void wideGroup(const FoldBase& b, const WideFrom& from,
                                                                          const Step* st, double inn,
                                                                          uint32_t moved, size_t m, WideGroup& g) {
  const Quad zero = quadOf(0.0), nv = quadOf(b.nOn), innv = quadOf(inn);
  Quad sm = quadAt(from.sum + m), vm = quadAt(from.var + m), mm = quadAt(from.maxAbs + m);
  Quad dm = quadAt(from.dsum + m);
  for (size_t i = 0; i < Count; ++i) {
    const Quad xm = quadAt(st[i].before + m), ym = quadAt(st[i].after + m);
    const Quad d = ym - xm;
    const Quad t = (nv * (ym * ym - xm * xm) - (sm + sm) * d) - d * d;
    const Quad v2 = vm + t * innv;
    const Quad ay = magnitudeOf(ym);
    const QuadBits moves = quadBitsAt(&onlineMask.moves[m]), spread = quadBitsAt(&onlineMask.spread[m]);
    const Quad mx = mm < ay ? ay : mm;
    const Quad vv = v2 < zero ? zero : v2;
    mm = pickQuad(moves, mx, mm);
    vm = pickQuad(spread, vv, vm);
    dm = pickQuad(moves, dm + d, dm);
    sm = pickQuad(moves, sm + d, sm);
  }
  const QuadBits online = quadBitsAt(&lanesOf.online[m]), isMap = quadBitsAt(&lanesOf.map[m]);
  const QuadBits kept = quadBitsAt(clearLanesOf.of[moved >> m & 15u].data()) & ~isMap;
  const double cVarOn = 32.0 * (b.nOn + 8.0) * eps, cVarOff = 32.0 * (b.nOff + 8.0) * eps;
  const QuadBits atBase = mm == quadAt(b.maxAbs + m);
  const Quad cVar = pickQuad(online, quadOf(cVarOn), quadOf(cVarOff));
  const Quad d = pickQuad(atBase, quadAt(b.varRounding + m), (cVar * mm) * mm);
  g = {mm, vm, dm, pickQuad(kept, quadAt(b.sum + m), sm), d, quadAt(b.spread + m), zero, kept};
  // A lane is a moved spread where spread & ~kept is set: a spread (never the per-key one)
  // whose moved bit is set, which the bits say without the lanes. Where none of the four moves
  // (a new secondary's candidates leave the loads and the CPU ratio so), each spread lane's value
  // is the root of the base's variance, at hand (a square root rounds alike wherever it is
  // taken), and its bound, kept, 0; the others read neither.
  if ((moved & spreadMetricBitsOf & (15u << m)) == 0) return;
  g.spreadValue = rootOf(pickQuad(kept, quadAt(b.var + m), vm));
  // Most candidates keep the base's largest magnitudes in all four lanes, whose roots are at
  // hand: the roots of d are then not taken (foldEstimate's test, for four lanes). A comparison's
  // lanes are all ones or all zeros: the four sign bits tell them.
  Quad root = quadAt(b.varRoundingRoot + m);
  if (_mm256_movemask_pd((__m256d)atBase) != 15) root = pickQuad(atBase, root, rootOf(d));
  const Quad q = d / g.spreadValue;
  g.spreadBound = (g.spreadValue > zero ? (q < root ? q : root) : root) + quadOf(8.0 * eps) * mm;
}

// The estimate and its error of a candidate whose steps left are `Count` changes of online nodes
// (each with its values before and after), the candidate's part of the floor's envelope included:
// the steps of stepsLanes, the fold of foldEstimate and the envelope of addToFloor, four metrics
// per vector operation with the statistics kept in registers in between. Each lane's operations
// are those for its metric there, in their order, and the sums over the metrics are taken one
// metric after another, in their order, as scalars: the bits are theirs. `finite` is cleared where
// addToFloor finds a statistic that is no finite number. Every group's steps and spreads come
// first: their roots and quotients, the longest waits, then overlap, and only the sums wait.
template <size_t Count, class Step>
__attribute__((target("avx"))) std::pair<double, double> stepFoldWide(const FoldBase& b, const WideFrom& from,
                                                                     const Step* st, double inn, uint32_t moved,
                                                                     double map, CVScorer::Floor& f, size_t count,
                                                                     bool& finite) {
  static_assert(cvMetricCount % 4 == 0, "the metrics go in fours");
  constexpr size_t groups = cvMetricCount / 4;
  std::array<WideGroup, groups> gs;
#pragma GCC unroll 5
  for (size_t k = 0; k < groups; ++k) wideGroup<Count>(b, from, st, inn, moved, 4 * k, gs[k]);
  const Quad zero = quadOf(0.0), nOn = quadOf(b.nOn), nOff = quadOf(b.nOff);
  const Quad mapLanes = quadOf(map), infs = quadOf(std::numeric_limits<double>::infinity());
  const Quad changes = quadOf(static_cast<double>(count));
  // The rounding bounds' factors of n, per node set, as foldEstimate begins them.
  const double cSumOn = 4.0 * (b.nOn + 8.0) * eps, cSumOff = 4.0 * (b.nOff + 8.0) * eps;
  QuadBits finiteLanes = {-1, -1, -1, -1};
  double acc = 0.0, err = 0.0;
#pragma GCC unroll 5
  for (size_t k = 0; k < groups; ++k) {
    const size_t m = 4 * k;
    const WideGroup& g = gs[k];
    // foldEstimate's lanes.
    const QuadBits online = quadBitsAt(&lanesOf.online[m]), spread = quadBitsAt(&lanesOf.spread[m]);
    const QuadBits isMap = quadBitsAt(&lanesOf.map[m]);
    const Quad n = pickQuad(online, nOn, nOff);
    const Quad sumBound = pickQuad(online, quadOf(cSumOn), quadOf(cSumOff)) * (n * g.mm);
    const Quad value = pickQuad(spread, g.spreadValue, pickQuad(isMap, mapLanes, g.sum));
    const Quad bound = pickQuad(g.kept, zero, pickQuad(spread, g.spreadBound, pickQuad(isMap, zero, sumBound)));
    const Quad w = quadAt(&lanesOf.weight[m]);
    const Quad wv = w * value, we = w * (bound + quadOf(4.0 * eps) * magnitudeOf(value));
    acc = acc + wv[0];
    err = err + we[0];
    acc = acc + wv[1];
    err = err + we[1];
    acc = acc + wv[2];
    err = err + we[2];
    acc = acc + wv[3];
    err = err + we[3];
    // addToFloor's envelope.
    const QuadBits stat = ~isMap;
    finiteLanes &= ((magnitudeOf(g.mm) < infs) & (magnitudeOf(g.dm) < infs)) | ~stat;
    const Quad below = g.vm - g.d, lo = zero < below ? below : zero, above = g.vm + g.d;
    const Quad varLo = quadAt(f.varLo.data() + m), varHi = quadAt(f.varHi.data() + m);
    putQuad(f.varLo.data() + m, pickQuad(spread, lo < varLo ? lo : varLo, varLo));
    putQuad(f.varHi.data() + m, pickQuad(spread, varHi < above ? above : varHi, varHi));
    const Quad grown = magnitudeOf(g.dm) + (quadOf(8.0 * eps) * g.mm) * changes;
    const Quad dsum = quadAt(f.dsum.data() + m), maxAbs = quadAt(f.maxAbs.data() + m);
    putQuad(f.dsum.data() + m, pickQuad(stat, dsum < grown ? grown : dsum, dsum));
    putQuad(f.maxAbs.data() + m, pickQuad(stat, maxAbs < g.mm ? g.mm : maxAbs, maxAbs));
  }
  if ((finiteLanes[0] & finiteLanes[1] & finiteLanes[2] & finiteLanes[3]) == 0) finite = false;
  return {acc, err + 64.0 * eps * std::fabs(acc)};
}
#endif

}  // namespace

bool estimateWideLanes() {
#ifdef MIRDEX_WIDE_ESTIMATES
  return wideOn.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

bool setEstimateWideLanes(bool on) {
  const bool was = estimateWideLanes();
#ifdef MIRDEX_WIDE_ESTIMATES
  wideOn.store(on && wideThere, std::memory_order_relaxed);
#else
  (void)on;
#endif
  return was;
}

template <bool WithFloor>
std::pair<double, double> CVScorer::estimateT(const Scored* changes, size_t count, Floor* floor,
                                              const Prefix* pre) const {
  if (nOn_ == 0.0) {
    if constexpr (WithFloor) floor->usable = false;
    return {0.0, 0.0};
  }
  const bool few = count <= maxChanges;
  if (!few) pre = nullptr;
  // The running statistics, from the base or from the first change: the first group of steps
  // reads them there and writes them here, so they are copied only for many changes.
  const StepFrom from = pre ? StepFrom{pre->sum.data(), pre->var.data(), pre->maxAbs.data(), pre->dsum.data()}
                            : StepFrom{sum_.data(), var_.data(), maxAbs_.data(), nullptr};
  Prefix state;
  // Later groups of steps start from where the earlier ones left.
  const StepFrom inPlace{state.sum.data(), state.var.data(), state.maxAbs.data(), state.dsum.data()};
  if (!few) applySteps(false, nOn_, nullptr, 0, from, state);
  [[maybe_unused]] bool keepsMap = pre ? pre->keepsMap : true;
  const double nOff = static_cast<double>(off_[0].size());
  // The changes of online nodes and of offline ones, each with the values it starts from.
  std::array<std::array<StepOf, maxChanges>, 2> steps;
  std::array<size_t, 2> stepCount{};
  // The metrics the changes move (see movedMetrics), the first's taken with its prefix; a node
  // changed twice moves a metric where either change does.
  uint32_t moved = pre ? pre->moved : 0;
  for (size_t i = pre ? pre->changes : 0; i < count; ++i) {
    const Slot* sl = slotOf(changes[i].idx);
    if (!sl) continue;
    const double* before = rows_[static_cast<size_t>(sl - slots_.data())].data();
    // A node changed twice starts its second change from its first.
    for (size_t j = 0; j < i; ++j)
      if (changes[j].idx == changes[i].idx) before = changes[j].vals.data();
    if constexpr (WithFloor) {
      if (!sl->offline && slotCountsChange(*sl, changes[i].instanceMap)) keepsMap = false;
    }
    moved |= movedMetrics(sl->offline, before, changes[i].vals.data());
    if (few) {
      // Written in place, field by field: a step built aside and copied in whole was read back
      // before its two halves had been stored.
      StepOf& step = steps[sl->offline ? 1 : 0][stepCount[sl->offline ? 1 : 0]++];
      step.before = before;
      step.after = changes[i].vals.data();
    } else {
      const StepOf step{before, changes[i].vals.data()};
      applySteps(sl->offline, sl->offline ? nOff : nOn_, innOf(sl->offline), &step, 1, inPlace, state);
    }
  }
  // keepsMap is mapValue's own test of whether any count changes.
  double map;
  if constexpr (WithFloor)
    map = keepsMap ? static_cast<double>(mapTotal_ - static_cast<int64_t>(mapTotals_.size())) : mapValue(changes, count);
  else
    map = mapValue(changes, count);
  const FoldBase base{sum_.data(), var_.data(), maxAbs_.data(), baseVarRounding_.data(), baseVarRoundingRoot_.data(), baseSpread_.data(),
                      nOn_, nOff};
#ifdef MIRDEX_WIDE_ESTIMATES
  // Most candidates of a search take one or two steps after their prefix, of online nodes: their
  // steps, fold and envelope in lanes of four.
  if constexpr (WithFloor) {
    if (few && (stepCount[0] == 1 || stepCount[0] == 2) && stepCount[1] == 0 &&
        wideOn.load(std::memory_order_relaxed)) {
      static constexpr MetricRow noSums{};
      const WideFrom wideFrom{from.sum, from.var, from.maxAbs, from.dsum ? from.dsum : noSums.data()};
      bool finite = true;
      auto [acc, err] =
          stepCount[0] == 1
              ? stepFoldWide<1>(base, wideFrom, steps[0].data(), innOn_, moved, map, *floor, count, finite)
              : stepFoldWide<2>(base, wideFrom, steps[0].data(), innOn_, moved, map, *floor, count, finite);
      acc = perturb::estimate(acc, err, [&] { return exact(changes, count); });
      // addToFloor's score and flags.
      if (!keepsMap || !std::isfinite(acc) || !std::isfinite(err) || !finite) floor->usable = false;
      floor->score = std::min(floor->score, acc - err);
      return {acc, err};
    }
  }
#endif
  if (few) {
    // The first group that steps starts from `from`, the other from where it left: each moves
    // metrics the other keeps.
    if (stepCount[0] != 0) {
      applySteps(false, nOn_, innOn_, steps[0].data(), stepCount[0], from, state);
      if (stepCount[1] != 0) applySteps(true, nOff, innOff_, steps[1].data(), stepCount[1], inPlace, state);
    } else if (stepCount[1] != 0) {
      applySteps(true, nOff, innOff_, steps[1].data(), stepCount[1], from, state);
    } else {
      applySteps(false, nOn_, nullptr, 0, from, state);
    }
  }
  MetricRow rounding;
  auto [acc, err] = foldEstimate(base, state, moved, map, rounding);
  // A test build moves the estimate within its error, floor included (EstimatePerturbation.hpp).
  acc = perturb::estimate(acc, err, [&] { return exact(changes, count); });
  if constexpr (WithFloor) addToFloor(*floor, state, rounding, acc, err, keepsMap, count);
  return {acc, err};
}

}  // namespace corvel::mirdex
