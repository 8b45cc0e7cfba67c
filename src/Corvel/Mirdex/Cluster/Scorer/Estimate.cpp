// The estimates of a changed base's score, in constant time per metric, each with a bound on how
// far it lies from the exact score.
#include "Corvel/Mirdex/Cluster/Scorer/Internal.hpp"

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

CVScorer::Floor::Floor() : score(std::numeric_limits<double>::infinity()) {
  varLo.fill(std::numeric_limits<double>::infinity());
  varHi.fill(-std::numeric_limits<double>::infinity());
}

// Change by change, each a vector step over every metric: a metric's operations are those of
// taking its changes in their order, and the metrics' chains do not meet, so the order in which
// the metrics take their steps changes no bit.
void CVScorer::applySteps(bool offline, double n, const StepOf* st, size_t cnt, Prefix& state) {
  applySteps(offline, n, st, cnt, {state.sum.data(), state.var.data(), state.maxAbs.data(), state.dsum.data()},
             state);
}

void CVScorer::applySteps(bool offline, double n, const StepOf* st, size_t cnt, const StepFrom& from,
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
  // A product for the quotient: its extra rounding, at most 2 eps |t / n^2| <= 16 eps mx^2 / n, is
  // far inside the variance's rounding bound, and a division would hold up every step.
  const double inn = 1.0 / (n * n);
  auto steps = [&](auto offlineSet) {
    constexpr bool off = decltype(offlineSet)::value;
    // The first step writes every lane (the unmoved ones as they were), so nothing is copied first.
    stepLanes<off>(n, inn, st[0].before, st[0].after, from.sum, from.var, from.maxAbs, dsum, state.sum.data(),
                   state.var.data(), state.maxAbs.data(), state.dsum.data());
    for (size_t i = 1; i < cnt; ++i)
      stepLanes<off>(n, inn, st[i].before, st[i].after, state.sum.data(), state.var.data(), state.maxAbs.data(),
                     state.dsum.data(), state.sum.data(), state.var.data(), state.maxAbs.data(), state.dsum.data());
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
  applySteps(sl->offline, sl->offline ? static_cast<double>(off_[0].size()) : nOn_, &step, 1,
             {sum_.data(), var_.data(), maxAbs_.data(), nullptr}, p);
  return p;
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
      const double inn = 1.0 / (n * n);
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
  state.keepsMap = pre ? pre->keepsMap : true;
  if (!few) applySteps(false, nOn_, nullptr, 0, from, state);
  std::array<double, cvMetricCount>&s = state.sum, &v = state.var, &mx = state.maxAbs, &ds = state.dsum;
  [[maybe_unused]] bool keepsMap = state.keepsMap;
  double nOff = static_cast<double>(off_[0].size());
  // The changes of online nodes and of offline ones, each with the values it starts from.
  std::array<std::array<StepOf, maxChanges>, 2> steps;
  std::array<size_t, 2> stepCount{};
  // The metrics the changes move (see movedMetrics), the first's taken with its prefix; a node
  // changed twice moves a metric where either change does.
  uint32_t moved = pre ? pre->moved : 0;
  for (size_t i = pre ? 1 : 0; i < count; ++i) {
    const Slot* sl = slotOf(changes[i].idx);
    if (!sl) continue;
    const std::array<double, cvMetricCount>* before = &rows_[static_cast<size_t>(sl - slots_.data())];
    // A node changed twice starts its second change from its first.
    for (size_t j = 0; j < i; ++j)
      if (changes[j].idx == changes[i].idx) before = &changes[j].vals;
    if constexpr (WithFloor) {
      if (!sl->offline && slotCountsChange(*sl, changes[i].instanceMap)) keepsMap = false;
    }
    moved |= movedMetrics(sl->offline, before->data(), changes[i].vals.data());
    const StepOf step{before->data(), changes[i].vals.data()};
    if (few) {
      const size_t g = sl->offline ? 1 : 0;
      steps[g][stepCount[g]++] = step;
    } else {
      applySteps(sl->offline, sl->offline ? nOff : nOn_, &step, 1, state);
    }
  }
  if (few) {
    // The first group that steps starts from `from`, the other from where it left: each moves
    // metrics the other keeps.
    if (stepCount[0] != 0) {
      applySteps(false, nOn_, steps[0].data(), stepCount[0], from, state);
      if (stepCount[1] != 0) applySteps(true, nOff, steps[1].data(), stepCount[1], state);
    } else if (stepCount[1] != 0) {
      applySteps(true, nOff, steps[1].data(), stepCount[1], from, state);
    } else {
      applySteps(false, nOn_, nullptr, 0, from, state);
    }
  }
  double acc = 0.0, err = 0.0;
  [[maybe_unused]] std::array<double, cvMetricCount> rounding;
  // The rounding bounds' factors of n, per node set, as the products below begin them.
  const double cSumOn = 4.0 * (nOn_ + 8.0) * eps, cSumOff = 4.0 * (nOff + 8.0) * eps;
  const double cVarOn = 32.0 * (nOn_ + 8.0) * eps, cVarOff = 32.0 * (nOff + 8.0) * eps;
  // Unrolled, each metric's kind and node set are constants.
#pragma GCC unroll 20
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = cvTable[m];
    const double n = e.online ? nOn_ : nOff;
    double value, bound;
    if (e.kind == K::Map) {
      // keepsMap is mapValue's own test of whether any count changes.
      if constexpr (WithFloor)
        value = keepsMap ? static_cast<double>(mapTotal_ - static_cast<int64_t>(mapTotals_.size()))
                         : mapValue(changes, count);
      else
        value = mapValue(changes, count);
      bound = 0.0;
    } else if (e.kind == K::Sum) {
      value = s[m];
      bound = (e.online ? cSumOn : cSumOff) * (n * mx[m]);
    } else {
      value = std::sqrt(v[m]);
      // Both variances lie within c of the true one; a square root narrows a difference d to at
      // most d / sqrt(v) and never more than sqrt(d).
      const bool atBase = mx[m] == maxAbs_[m];
      // varRounding(n, mx[m]), as it rounds.
      const double d = atBase ? baseVarRounding_[m] : ((e.online ? cVarOn : cVarOff) * mx[m]) * mx[m];
      const double root = atBase ? baseVarRoundingRoot_[m] : std::sqrt(d);
      if constexpr (WithFloor) rounding[m] = d;
      bound = value > 0.0 ? std::min(root, d / value) : root;
      bound += 8.0 * eps * mx[m];
    }
    // A column none of the changes moves scores as the base's, exactly: near a variance of 0 (a
    // balanced column) the bound above is the root of the rounding, far above the gains at stake.
    if (e.kind != K::Map && !(moved >> m & 1u)) {
      value = keptValue(m);
      bound = 0.0;
    }
    acc = acc + e.weight * value;
    err = err + e.weight * (bound + 4.0 * eps * std::fabs(value));
  }
  err = err + 64.0 * eps * std::fabs(acc);
  // A test build moves the estimate within its error, floor included (EstimatePerturbation.hpp).
  acc = perturb::estimate(acc, err, [&] { return exact(changes, count); });
  if constexpr (WithFloor) {
    if (!keepsMap || !std::isfinite(acc) || !std::isfinite(err)) floor->usable = false;
    floor->score = std::min(floor->score, acc - err);
    for (size_t m = 0; m < cvMetricCount; ++m) {
      const auto& e = cvTable[m];
      if (e.kind == K::Map) continue;
      if (!std::isfinite(mx[m]) || !std::isfinite(ds[m])) floor->usable = false;
      if (e.kind == K::StdDev) {
        floor->varLo[m] = std::min(floor->varLo[m], std::max(0.0, v[m] - rounding[m]));
        floor->varHi[m] = std::max(floor->varHi[m], v[m] + rounding[m]);
      }
      floor->dsum[m] = std::max(floor->dsum[m], std::fabs(ds[m]) + 8.0 * eps * mx[m] * static_cast<double>(count));
      floor->maxAbs[m] = std::max(floor->maxAbs[m], mx[m]);
    }
  }
  return {acc, err};
}

}  // namespace corvel::mirdex
