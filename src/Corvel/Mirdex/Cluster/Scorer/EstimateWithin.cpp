// The estimates of one source node's change against many targets that keep only those within reach
// of the lowest, the others ruled out by one bound shared by all of them.
#include "Corvel/Mirdex/Cluster/Scorer/Internal.hpp"

#include <type_traits>

#include "Corvel/Mirdex/Cluster/Scorer/Steps.hpp"
#include "Corvel/Utils/PerThread.hpp"

namespace corvel::mirdex {

using namespace scorer;

namespace {

using PairFlags = std::array<bool, cvMetricCount / 2>;

// Pairs of metrics the move leaves as the prefix has them for every target: the move changes
// neither (an online node's step keeps the offline counts and the per-key one), or no target's
// value there differs from its row's. A value equal to its row's lies at most at the prefix's
// largest magnitude: the base's largest magnitude bounds every online row of an online metric
// (the estimate's rounding bounds rely on it too), and the prefix's starts from it and only grows.
// xs[k], ys[k]: target k's row before and after, for the nb bounded targets.
PairFlags stillPairs(const double* const* xs, const double* const* ys, size_t nb) {
  const Pair zero = {0.0, 0.0};
  PairFlags still{};
  auto stillFor = [&](size_t k, size_t m) {
    const Pair xm = pairAt(xs[k] + m), ym = pairAt(ys[k] + m);
    const Bits moved = (xm != ym) & bitsOf(onlineMask.moves.data() + m);
    return (moved[0] | moved[1]) == 0;
  };
#pragma GCC unroll 10
  for (size_t m = 0; m < cvMetricCount; m += 2) still[m / 2] = stillFor(0, m);
  for (size_t m = 0; m < cvMetricCount; m += 2) {
    const Bits moves = bitsOf(onlineMask.moves.data() + m);
    if (!still[m / 2] || (moves[0] | moves[1]) == 0) continue;
    // stillFor's test over the other targets, its lanes or-ed without a branch per target (a pair
    // still for the first target is mostly still for all), a few targets at a time so that a pair
    // that moves stops soon: only whether some target moves it matters. The builtin is the
    // operator's own comparison (!= unordered); or-ing the operator's masks compiles to a select
    // per lane.
    for (size_t from = 1; from < nb && still[m / 2]; from += 8) {
      Pair moved = zero;
      for (size_t k = from, to = std::min(nb, from + 8); k < to; ++k)
        moved = __builtin_ia32_orpd(moved, __builtin_ia32_cmpneqpd(pairAt(xs[k] + m), pairAt(ys[k] + m)));
      const Bits hit = (Bits)moved & moves;
      still[m / 2] = (hit[0] | hit[1]) == 0;
    }
  }
  return still;
}

// What the walk over the bounded targets leaves: per metric, the largest value and magnitude and
// the smallest value, a sum of every statistic read (a pair that stays read once), which is
// finite only where each of them is, and the weighted values of the pairs that stay put.
struct TargetsWalked {
  std::array<double, cvMetricCount> valueHi{}, valueLo, mxHi{};
  Pair size, fixed;
};

// Metric pair by metric pair over the nb bounded targets: estimateEach's step and values for each
// target, bit for bit, stepLanes' operations lane for lane, with the values taken from them as they
// come. Each target's weighted values are added into its lane sums acc[2k, 2k + 2); `nOn` is the
// number of online nodes and `keptMap` the per-key value none of the targets moves.
void walkTargets(const CVScorer::Prefix& pre, const double* const* xs, const double* const* ys, size_t nb,
                 const PairFlags& still, double nOn, double keptMap, double* acc, TargetsWalked& out) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const Pair zero = {0.0, 0.0}, absMask = (Pair)(~(Bits)Pair{-0.0, -0.0});
  const Pair keptMapLanes = {keptMap, keptMap};
  const double inn = 1.0 / (nOn * nOn);
  const Pair nv = {nOn, nOn}, innv = {inn, inn};
  auto& valueHi = out.valueHi;
  auto& valueLo = out.valueLo;
  auto& mxHi = out.mxHi;
  valueLo.fill(inf);
  Pair size = zero, fixed = zero;
  for (size_t m = 0; m < cvMetricCount; m += 2) {
    const Pair sm = pairAt(pre.sum.data() + m), vm = pairAt(pre.var.data() + m), mm = pairAt(pre.maxAbs.data() + m);
    const Pair s2 = sm + sm, w = pairAt(&lanesOf.weight[m]);
    const Bits moves = bitsOf(onlineMask.moves.data() + m), spreadStep = bitsOf(onlineMask.spread.data() + m);
    const Bits spread = bitsOf(&lanesOf.spread[m]), map = bitsOf(&lanesOf.map[m]);
    Pair hi = zero, lo = {inf, inf}, mh = zero;
    // Spreads: both lanes' masks all set, where each pick takes its first operand. Moved: both
    // lanes move, neither is the per-key one, and the spread lanes of the step and of the value
    // are the same, so the picks on `moves` and `map` take their first and second operand alike.
    enum Form { anyPair, movedPair, spreadPair };
    auto lanes = [&](Pair xm, Pair ym, auto form) {
      const Pair d = ym - xm;
      const Pair tm = (nv * (ym * ym - xm * xm) - s2 * d) - d * d;
      const Pair v2 = vm + tm * innv;
      // The step's variance, held at +0 where rounding takes it below, for every form. One that is
      // no number stays so, though no form needs it to: it comes only from a NaN, infinite or
      // overflowing statistic or operand, which shows in `size` (a sum or largest magnitude, or
      // the prefix's variance the spreads' form adds) and leaves the walk's figures unused.
      const Pair held = v2 < zero ? zero : v2;
      const Pair ay = (Pair)((Bits)ym & (Bits)absMask);
      Pair mx, var, sum, value;
      if constexpr (decltype(form)::value == spreadPair) {
        var = held;
        value = __builtin_ia32_sqrtpd(var);
        // A root of a variance held at +0 or above is +0, -0 (the root of a -0 step) or positive.
        // A NaN one comes only from a NaN, infinite or overflowing operand, which shows in `size`
        // and leaves the walk's figures unused (estimateEach takes over). Otherwise, with the
        // largest magnitudes never NaN nor negative, each running extreme is that of the others'
        // order, which takes the running one as the instruction's destination, up to the sign
        // of a zero extreme. Only the spreads' extremes can be a zero of either sign, and those
        // are read only where either sign gives the same bits (a weighted term added to a sum
        // begun at +0; a divisor used only when above 0). The prefix's largest magnitude joins
        // the targets' after the walk, which leaves the same maximum (a NaN magnitude is passed
        // over either way).
        hi = value < hi ? hi : value;
        lo = lo < value ? lo : value;
        mh = mh < ay ? ay : mh;
        // The bound reads a spread's roots and largest magnitudes, never its sum. With the
        // prefix's statistics and the largest magnitude added after the walk, the sum is below
        // 1e100 only where every target's difference is, and so both ends of its step,
        // |x| <= |y| + |d|: the statistics the step makes stay far from overflow, and no NaN
        // passes unseen.
        size = size + (Pair)((Bits)d & (Bits)absMask);
        return w * value;
      } else if constexpr (decltype(form)::value == movedPair) {
        mx = mm < ay ? ay : mm;
        var = pick(spread, held, vm);
        sum = sm + d;
        value = pick(spread, __builtin_ia32_sqrtpd(var), sum);
      } else {
        mx = pick(moves, mm < ay ? ay : mm, mm);
        var = pick(spreadStep, held, vm);
        sum = pick(moves, sm + d, sm);
        value = pick(spread, __builtin_ia32_sqrtpd(var), pick(map, keptMapLanes, sum));
      }
      const Pair mag = (Pair)((Bits)value & (Bits)absMask);
      hi = hi < mag ? mag : hi;
      lo = value < lo ? value : lo;
      mh = mx < mh ? mh : mx;  // as above: the largest magnitudes are never NaN nor negative
      size = size + ((Pair)((Bits)sum & (Bits)absMask) + var + mx);
      return w * value;
    };
    using AnyPair = std::integral_constant<Form, anyPair>;
    if (still[m / 2]) {
      // Every target's lanes are those of a row that stays put at zero: d, the difference of the
      // squares and so the variance's step are +0 alike, and its largest magnitude is the
      // prefix's. (A row's squares or the doubled sum could only overflow with magnitudes the
      // sum of statistics sees, which then leaves the bound unused.)
      fixed = fixed + lanes(zero, zero, AnyPair{});
    } else if ((moves[0] & moves[1] & spreadStep[0] & spreadStep[1] & spread[0] & spread[1]) == -1) {
      for (size_t k = 0; k < nb; ++k) {
        const Pair wv = lanes(pairAt(xs[k] + m), pairAt(ys[k] + m), std::integral_constant<Form, spreadPair>{});
        putPair(acc + 2 * k, pairAt(acc + 2 * k) + wv);
      }
      mh = mh < mm ? mm : mh;
      size = size + (((Pair)((Bits)sm & (Bits)absMask) + vm) + mh);
    } else if ((moves[0] & moves[1]) == -1 && (map[0] | map[1]) == 0 && spreadStep[0] == spread[0] &&
               spreadStep[1] == spread[1]) {
      for (size_t k = 0; k < nb; ++k) {
        const Pair wv = lanes(pairAt(xs[k] + m), pairAt(ys[k] + m), std::integral_constant<Form, movedPair>{});
        putPair(acc + 2 * k, pairAt(acc + 2 * k) + wv);
      }
    } else {
      for (size_t k = 0; k < nb; ++k) {
        const Pair wv = lanes(pairAt(xs[k] + m), pairAt(ys[k] + m), AnyPair{});
        putPair(acc + 2 * k, pairAt(acc + 2 * k) + wv);
      }
    }
    putPair(valueHi.data() + m, hi);
    putPair(valueLo.data() + m, lo);
    putPair(mxHi.data() + m, mh);
  }
  out.size = size;
  out.fixed = fixed;
}

// The scorer's figures the shared bound reads: the node counts and, per spread metric, the
// variance's rounding bound at the base's largest value and its root.
struct BoundInputs {
  double nOn, nOff;
  const double* baseVarRounding;
  const double* baseVarRoundingRoot;
};

// The error's bound for every bounded target, by the fold's own operations on the largest
// operands, with the margin for a sum of the values in another order: what every bounded target's
// lower end lies above its lane sums less. A metric the first change (moving `firstMoved`) and
// every bounded target leave as they are adds no error to any of their estimates (see
// estimateSome's kept columns).
double sharedBelow(const TargetsWalked& walked, const PairFlags& still, uint32_t firstMoved, const BoundInputs& in) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const Pair zero = {0.0, 0.0};
  const auto& mxHi = walked.mxHi;
  const auto& valueLo = walked.valueLo;
  const auto& valueHi = walked.valueHi;
  // Each metric's terms by its kind's operations, two metrics at a time, every kind's taken in
  // each lane and the lane's own picked (the others' roots and quotients are computed for nothing,
  // and may be infinite or NaN); then added up in metric order.
  std::array<double, cvMetricCount> valueTerm, errTerm;
  auto keptByAll = [&](size_t m) -> int64_t { return still[m / 2] && !(firstMoved >> m & 1u) ? -1 : 0; };
  // Unrolled, each pair's node sets, kinds and weights are constants.
#pragma GCC unroll 10
  for (size_t m = 0; m < cvMetricCount; m += 2) {
    Pair n, cSum, cSpread;
    for (size_t l = 0; l < 2; ++l) {
      n[l] = cvTable[m + l].online ? in.nOn : in.nOff;
      cSum[l] = 4.0 * (n[l] + 8.0) * eps;
      cSpread[l] = 32.0 * (n[l] + 8.0) * eps;
    }
    const Pair mx = pairAt(mxHi.data() + m), lo = pairAt(valueLo.data() + m), vh = pairAt(valueHi.data() + m);
    const Pair sumBound = cSum * (n * mx);
    // std::max(a, b) is a < b ? b : a; std::min(a, b) is b < a ? b : a.
    const Pair dv = (cSpread * mx) * mx, br = pairAt(in.baseVarRounding + m);
    const Pair d = br < dv ? dv : br;
    const Pair sq = __builtin_ia32_sqrtpd(d), brr = pairAt(in.baseVarRoundingRoot + m);
    const Pair root = brr < sq ? sq : brr;
    // A quotient's divisor is a target's root, at least the smallest.
    const Pair q = lo > zero ? d / lo : Pair{inf, inf};
    const Pair spreadBound = (q < root ? q : root) + Pair{8.0 * eps, 8.0 * eps} * mx;
    const Bits spread = bitsOf(&lanesOf.spread[m]), map = bitsOf(&lanesOf.map[m]);
    const Bits kept = {keptByAll(m), keptByAll(m + 1)};
    const Pair bound = pick(kept, zero, pick(spread, spreadBound, pick(map, zero, sumBound)));
    const Pair w = pairAt(&lanesOf.weight[m]);
    putPair(valueTerm.data() + m, w * vh);
    putPair(errTerm.data() + m, w * (bound + Pair{4.0 * eps, 4.0 * eps} * vh));
  }
  double errHi = 0.0, accHi = 0.0;
#pragma GCC unroll 20
  for (size_t m = 0; m < cvMetricCount; ++m) {
    accHi = accHi + valueTerm[m];
    errHi = errHi + errTerm[m];
  }
  errHi = errHi + 64.0 * eps * accHi;
  // The values' sum in pairs strays from the fold in metric order by at most 19 roundings of the
  // magnitudes' sum each; a few times that covers both and the subtraction's.
  return errHi + 128.0 * eps * accHi;
}

}  // namespace

// A target's estimate adds up its weighted values after its step, and subtracts their error
// bound, which adds up each metric's bound and magnitude: every operation of the bound is monotone
// in them. Over the targets of one source node, the bound is bounded once from the largest
// magnitudes and the smallest spreads any of them reaches (the same operations on such operands
// round no lower), so a target's lower end lies above its values' sum, taken in any order, less
// that shared bound and the sum's rounding. A target whose bound lies above the lowest upper end
// of those estimated so far lies out of reach.
void CVScorer::estimateWithin(const Scored& first, const Prefix& pre, const Scored* targets, size_t count,
                              std::pair<double, double>* out, uint8_t* ruled, double* ruledLow) const {
  std::fill(ruled, ruled + count, uint8_t{0});
  bool firstMaps = false;
  if (const Slot* s = slotOf(first.idx); s && !s->offline) firstMaps = slotCountsChange(*s, first.instanceMap);
  // Once the first change moves counts, the per-key value is each target's own.
  if (nOn_ == 0.0 || count < 4 || firstMaps) {
    estimateEach(first, pre, targets, count, out);
    return;
  }
  thread_local std::vector<uint32_t>& open = perThread<std::vector<uint32_t>>();  // bounded, and estimated whatever their bound
  thread_local std::vector<uint32_t>& must = perThread<std::vector<uint32_t>>();
  thread_local std::vector<const double*>& rowOf = perThread<std::vector<const double*>>();  // per bounded target, its row before and after
  thread_local std::vector<const double*>& valsOf = perThread<std::vector<const double*>>();
  thread_local std::vector<double>& low = perThread<std::vector<double>>();     // per bounded target, its bound and lane sums
  thread_local std::vector<double>& accOf = perThread<std::vector<double>>();
  // Written by position, grown only past the most targets met so far: appending took most of this
  // loop's time. `must` later takes one of `open`'s too, which still fits in `count`.
  for (auto* v : {&open, &must})
    if (v->size() < count) v->resize(count);
  for (auto* v : {&rowOf, &valsOf})
    if (v->size() < count) v->resize(count);
  // slotOf, with its dense lookup in line. The members it reads are held here: the loop's stores
  // might alias them, so they were read again for every target.
  const int32_t* const dense = dense_.empty() ? nullptr : dense_.data();
  const int64_t keyLo = keys_.empty() ? 0 : keys_.front(), keyHi = keys_.empty() ? -1 : keys_.back();
  const Slot* const slots = slots_.data();
  const std::array<double, cvMetricCount>* const rows = rows_.data();
  const int64_t firstIdx = first.idx;
  auto slotAt = [&](int64_t idx) -> const Slot* {
    if (!dense) return slotOf(idx);
    if (idx < keyLo || idx > keyHi) return nullptr;
    const int32_t at = dense[static_cast<size_t>(idx - keyLo)];
    return at < 0 ? nullptr : slots + at;
  };
  size_t nb = 0, nm = 0;
  uint32_t* const openAt = open.data();
  uint32_t* const mustAt = must.data();
  const double** const rowAt = rowOf.data();
  const double** const valsAt = valsOf.data();
  for (size_t i = 0; i < count; ++i) {
    const Scored& t = targets[i];
    const Slot* sl = slotAt(t.idx);
    // Offline targets, the source itself, nodes the scorer does not hold and targets whose counts
    // move are estimated as they come.
    if (!sl || sl->offline || t.idx == firstIdx || slotCountsChange(*sl, t.instanceMap)) {
      mustAt[nm++] = static_cast<uint32_t>(i);
      continue;
    }
    openAt[nb] = static_cast<uint32_t>(i);
    rowAt[nb] = rows[sl - slots].data();
    valsAt[nb++] = t.vals.data();
  }
  if (nb < 2) {
    estimateEach(first, pre, targets, count, out);
    return;
  }
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double keptMap = static_cast<double>(mapTotal_ - static_cast<int64_t>(mapTotals_.size()));
  const double* const* xs = rowOf.data();
  const double* const* ys = valsOf.data();
  const PairFlags still = stillPairs(xs, ys, nb);
  accOf.assign(2 * nb, 0.0);
  double* const acc = accOf.data();
  TargetsWalked walked;
  walkTargets(pre, xs, ys, nb, still, nOn_, keptMap, acc, walked);
  low.resize(nb);
  // The same values' sum in another order, which the margin below covers.
  const Pair fixed = walked.fixed;
  for (size_t k = 0; k < nb; ++k) low[k] = (acc[2 * k] + acc[2 * k + 1]) + (fixed[0] + fixed[1]);
  const double total = walked.size[0] + walked.size[1];
  // Far from overflow (the bounds square the magnitudes), and no NaN.
  if (!(total < 1e100)) {
    estimateEach(first, pre, targets, count, out);
    return;
  }
  const double nOff = static_cast<double>(off_[0].size());
  const double below =
      sharedBelow(walked, still, pre.moved, {nOn_, nOff, baseVarRounding_.data(), baseVarRoundingRoot_.data()});
  for (double& l : low) l = l - below;
  // The lowest bound's target with those estimated whatever their bound; then the others whose
  // bound is not above the lowest upper end so far, two at a time.
  size_t lowest = 0;
  for (size_t k = 1; k < nb; ++k)
    if (low[k] < low[lowest]) lowest = k;
  must[nm++] = open[lowest];
  estimateSome(first, pre, targets, must.data(), nm, out);
  double reach = inf;
  for (size_t j = 0; j < nm; ++j) reach = std::min(reach, out[must[j]].first + out[must[j]].second);
  std::array<uint32_t, 2> two;
  size_t held = 0;
  auto estimateHeld = [&]() {
    estimateSome(first, pre, targets, two.data(), held, out);
    for (size_t k = 0; k < held; ++k) reach = std::min(reach, out[two[k]].first + out[two[k]].second);
    held = 0;
  };
  for (size_t k = 0; k < nb; ++k) {
    if (k == lowest) continue;
    if (low[k] > reach) {
      ruled[open[k]] = 1;
      if (ruledLow) ruledLow[open[k]] = low[k];
      continue;
    }
    two[held++] = open[k];
    if (held == 2) estimateHeld();
  }
  if (held != 0) estimateHeld();
}

}  // namespace corvel::mirdex
