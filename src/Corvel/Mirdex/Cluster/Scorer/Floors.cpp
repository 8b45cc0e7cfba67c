// Lower bounds of a set of candidates' exact scores, carried from the base they were taken on to a
// later one.
#include "Corvel/Mirdex/Cluster/Scorer/Internal.hpp"

#include <bit>
#include <cstring>

#include "Corvel/Mirdex/Cluster/Scorer/Steps.hpp"
#include "Corvel/Utils/PerThread.hpp"

namespace corvel::mirdex {

using namespace scorer;

CVScorer::BaseValues CVScorer::baseValues(int64_t idx) const {
  const Slot* sl = slotOf(idx);
  if (!sl) return {};
  return {&rows_[static_cast<size_t>(sl - slots_.data())], sl->map};
}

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

bool CVScorer::emptyEnvelope(const Floor& f) {
  // Metric by metric, the first line first: a floor with candidates mostly differs in its first
  // metric's bounds, and the test runs at every search of a held floor.
  constexpr double inf = std::numeric_limits<double>::infinity();
  for (size_t m = 0; m < cvMetricCount; ++m)
    if (!sameBits(f.varLo[m], inf) || !sameBits(f.varHi[m], -inf) || !sameBits(f.dsum[m], 0.0) ||
        !sameBits(f.maxAbs[m], 0.0))
      return false;
  return true;
}

namespace {

constexpr size_t packedBounds() {
  size_t n = 0;
  for (const auto& e : cvTable) n += (e.kind == K::StdDev ? 2 : 0) + (e.kind == K::Map ? 0 : 2);
  return n;
}
static_assert(packedBounds() == CVScorer::packedEnvelopeSize, "a packed envelope holds every bound a candidate sets");

}  // namespace

bool CVScorer::packEnvelope(const Floor& f, PackedEnvelope& out) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto kind = cvTable[m].kind;
    if (kind != K::StdDev && (!sameBits(f.varLo[m], inf) || !sameBits(f.varHi[m], -inf))) return false;
    if (kind == K::Map && (!sameBits(f.dsum[m], 0.0) || !sameBits(f.maxAbs[m], 0.0))) return false;
  }
  double* b = out.bounds.data();
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto kind = cvTable[m].kind;
    if (kind == K::StdDev) {
      *b++ = f.varLo[m];
      *b++ = f.varHi[m];
    }
    if (kind != K::Map) {
      *b++ = f.dsum[m];
      *b++ = f.maxAbs[m];
    }
  }
  return true;
}

void CVScorer::unpackEnvelope(const PackedEnvelope& p, Floor& f) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double* b = p.bounds.data();
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto kind = cvTable[m].kind;
    f.varLo[m] = kind == K::StdDev ? *b++ : inf;
    f.varHi[m] = kind == K::StdDev ? *b++ : -inf;
    f.dsum[m] = kind != K::Map ? *b++ : 0.0;
    f.maxAbs[m] = kind != K::Map ? *b++ : 0.0;
  }
}

bool CVScorer::sameFloor(const Floor& a, const Floor& b) {
  const auto same = [](const auto& x, const auto& y) { return std::memcmp(x.data(), y.data(), sizeof x) == 0; };
  const auto bits = [](double x) { return std::bit_cast<uint64_t>(x); };
  return a.usable == b.usable && bits(a.score) == bits(b.score) && same(a.varLo, b.varLo) && same(a.varHi, b.varHi) &&
         same(a.dsum, b.dsum) && same(a.maxAbs, b.maxAbs) && bits(a.lift) == bits(b.lift) &&
         bits(a.allowance) == bits(b.allowance);
}

namespace {

// What an envelope pass reads of the scorer besides the targets' rows: the prefix it steps from,
// the base's largest magnitudes and variance roundings, and the rounding factors of n.
struct EnvelopeBase {
  const CVScorer::Prefix& pre;
  const double *maxAbs, *varRounding;
  double nOn, inn, cVarOn, cVarOff;
};

// addToFloor's updates of the envelope by one target's statistics vm, mm, dm (after the step),
// lane for lane, in pairs or fours of metrics: the variance widened by the rounding foldEstimate
// gives (the base's where the magnitude is the base's largest), the sum of changes with its
// rounding, and the largest magnitude.
template <class V, class B>
[[gnu::always_inline]] inline void addEnvelopeLanes(const V& vm, const V& mm, const V& dm, const V& baseMax,
                                                    const V& baseRounding, const V& cVar, const B& spread,
                                                    const B& stat, V& varLo, V& varHi, V& dsumHi, V& maxHi) {
  const V zero = V{}, changes = V{} + 2.0, rel = V{} + 8.0 * eps;
  const B magnitude = ~(B)(-V{});  // all but the sign bit
  const B base = mm == baseMax;
  const V d = (V)(((B)baseRounding & base) | ((B)((cVar * mm) * mm) & ~base));
  const V below = vm - d, lo = zero < below ? below : zero, above = vm + d;
  varLo = (V)(((B)(lo < varLo ? lo : varLo) & spread) | ((B)varLo & ~spread));
  varHi = (V)(((B)(varHi < above ? above : varHi) & spread) | ((B)varHi & ~spread));
  const V grown = (V)((B)dm & magnitude) + (rel * mm) * changes;
  dsumHi = (V)(((B)(dsumHi < grown ? grown : dsumHi) & stat) | ((B)dsumHi & ~stat));
  maxHi = (V)(((B)(maxHi < mm ? mm : maxHi) & stat) | ((B)maxHi & ~stat));
}

// The envelopes of the nb targets (rows xs[k] before, ys[k] after) merged into `f`, metric pair by
// metric pair: each target's step as stepPair takes it after the prefix, then addToFloor's updates
// with the variance rounding foldEstimate gives, lane for lane. Merging takes minima and maxima
// of values that are never NaN where the estimate would leave the floor usable, so the targets'
// order changes no bit. size[2k, 2k + 2) gets target k's lanes of a sum of its statistics, whose
// total is below 1e100 only where each of them is, NaN where one is.
void mergeEnvelopes(CVScorer::Floor& f, const EnvelopeBase& b, const double* const* xs, const double* const* ys,
                    size_t nb, double* size) {
  const Pair absMask = (Pair)(~(Bits)Pair{-0.0, -0.0});
  const Pair nv = {b.nOn, b.nOn}, innv = {b.inn, b.inn};
  std::fill(size, size + 2 * nb, 0.0);
#pragma GCC unroll 10
  for (size_t m = 0; m < cvMetricCount; m += 2) {
    const Bits online = bitsOf(&lanesOf.online[m]), spread = bitsOf(&lanesOf.spread[m]);
    const Bits stat = ~bitsOf(&lanesOf.map[m]);
    const Pair baseMax = pairAt(b.maxAbs + m), baseRounding = pairAt(b.varRounding + m);
    const Pair cVar = pick(online, Pair{b.cVarOn, b.cVarOn}, Pair{b.cVarOff, b.cVarOff});
    const Pair s0 = pairAt(b.pre.sum.data() + m), v0 = pairAt(b.pre.var.data() + m);
    const Pair m0 = pairAt(b.pre.maxAbs.data() + m), d0 = pairAt(b.pre.dsum.data() + m);
    Pair varLo = pairAt(f.varLo.data() + m), varHi = pairAt(f.varHi.data() + m);
    Pair dsumHi = pairAt(f.dsum.data() + m), maxHi = pairAt(f.maxAbs.data() + m);
    for (size_t k = 0; k < nb; ++k) {
      Pair sm = s0, vm = v0, mm = m0, dm = d0;
      stepPair<false>(m, nv, innv, pairAt(xs[k] + m), pairAt(ys[k] + m), sm, vm, mm, &dm);
      putPair(size + 2 * k, pairAt(size + 2 * k) + (((Pair)((Bits)sm & (Bits)absMask) + vm) +
                                                     (mm + (Pair)((Bits)dm & (Bits)absMask))));
      addEnvelopeLanes(vm, mm, dm, baseMax, baseRounding, cVar, spread, stat, varLo, varHi, dsumHi, maxHi);
    }
    putPair(f.varLo.data() + m, varLo);
    putPair(f.varHi.data() + m, varHi);
    putPair(f.dsum.data() + m, dsumHi);
    putPair(f.maxAbs.data() + m, maxHi);
  }
}

#ifdef MIRDEX_WIDE_LANES
// mergeEnvelopes four metrics per vector operation, each lane's operations those of its metric
// there (stepFoldWide's step and envelope); size[4k, 4k + 4) gets target k's lanes.
__attribute__((target("avx"))) void mergeEnvelopesWide(CVScorer::Floor& f, const EnvelopeBase& b,
                                                       const double* const* xs, const double* const* ys, size_t nb,
                                                       double* size) {
  static_assert(cvMetricCount % 4 == 0, "the metrics go in fours");
  const Quad zero = quadOf(0.0), nv = quadOf(b.nOn), innv = quadOf(b.inn);
  std::fill(size, size + 4 * nb, 0.0);
#pragma GCC unroll 5
  for (size_t m = 0; m < cvMetricCount; m += 4) {
    const QuadBits online = quadBitsAt(&lanesOf.online[m]), spread = quadBitsAt(&lanesOf.spread[m]);
    const QuadBits stat = ~quadBitsAt(&lanesOf.map[m]);
    const QuadBits moves = quadBitsAt(&onlineMask.moves[m]), spreadStep = quadBitsAt(&onlineMask.spread[m]);
    const Quad baseMax = quadAt(b.maxAbs + m), baseRounding = quadAt(b.varRounding + m);
    const Quad cVar = pickQuad(online, quadOf(b.cVarOn), quadOf(b.cVarOff));
    const Quad s0 = quadAt(b.pre.sum.data() + m), v0 = quadAt(b.pre.var.data() + m);
    const Quad m0 = quadAt(b.pre.maxAbs.data() + m), d0 = quadAt(b.pre.dsum.data() + m);
    Quad varLo = quadAt(f.varLo.data() + m), varHi = quadAt(f.varHi.data() + m);
    Quad dsumHi = quadAt(f.dsum.data() + m), maxHi = quadAt(f.maxAbs.data() + m);
    for (size_t k = 0; k < nb; ++k) {
      // stepPair<false>'s step.
      const Quad xm = quadAt(xs[k] + m), ym = quadAt(ys[k] + m);
      const Quad d = ym - xm;
      const Quad t = (nv * (ym * ym - xm * xm) - (s0 + s0) * d) - d * d;
      const Quad v2 = v0 + t * innv;
      const Quad ay = magnitudeOf(ym);
      const Quad mx = m0 < ay ? ay : m0;
      const Quad vv = v2 < zero ? zero : v2;
      const Quad mm = pickQuad(moves, mx, m0), vm = pickQuad(spreadStep, vv, v0);
      const Quad dm = pickQuad(moves, d0 + d, d0), sm = pickQuad(moves, s0 + d, s0);
      putQuad(size + 4 * k, quadAt(size + 4 * k) + ((magnitudeOf(sm) + vm) + (mm + magnitudeOf(dm))));
      addEnvelopeLanes(vm, mm, dm, baseMax, baseRounding, cVar, spread, stat, varLo, varHi, dsumHi, maxHi);
    }
    putQuad(f.varLo.data() + m, varLo);
    putQuad(f.varHi.data() + m, varHi);
    putQuad(f.dsum.data() + m, dsumHi);
    putQuad(f.maxAbs.data() + m, maxHi);
  }
}
#endif

}  // namespace

// Where every statistic lies below 1e100, the estimate's value and error are finite and it keeps
// the per-key value: the estimate would leave the floor usable as it was, and its envelope is all
// it adds besides its score. A target out of that range is estimated as well, which adds the same
// envelope again (a minimum or maximum taken twice) with its score and usability.
void CVScorer::addEnvelopes(const Scored& first, const Prefix& pre, const Scored* targets, const uint32_t* which,
                            size_t count, Floor& floor) const {
  thread_local std::vector<uint32_t>& whole = perThread<std::vector<uint32_t>>();
  thread_local std::vector<const double*>& rows = perThread<std::vector<const double*>>();
  thread_local std::vector<const double*>& vals = perThread<std::vector<const double*>>();
  thread_local std::vector<uint32_t>& stepped = perThread<std::vector<uint32_t>>();
  thread_local std::vector<double>& size = perThread<std::vector<double>>();
  whole.clear();
  rows.clear();
  vals.clear();
  stepped.clear();
  // The fold reads the base's own statistics for the metrics no change moves.
  double baseSize = 0.0;
  for (size_t m = 0; m < cvMetricCount; ++m) baseSize = baseSize + (std::fabs(sum_[m]) + var_[m] + maxAbs_[m]);
  const bool fast = nOn_ != 0.0 && pre.keepsMap && pre.changes == 1 && baseSize < 1e100;
  for (size_t k = 0; k < count; ++k) {
    const Scored& t = targets[which[k]];
    const Slot* sl = fast ? slotOf(t.idx) : nullptr;
    if (!sl || sl->offline || t.idx == first.idx || slotCountsChange(*sl, t.instanceMap)) {
      whole.push_back(which[k]);
      continue;
    }
    rows.push_back(rows_[static_cast<size_t>(sl - slots_.data())].data());
    vals.push_back(t.vals.data());
    stepped.push_back(which[k]);
  }
  const double nOff = static_cast<double>(off_[0].size());
  const EnvelopeBase base{pre,   maxAbs_.data(), baseVarRounding_.data(), nOn_, innOn_, 32.0 * (nOn_ + 8.0) * eps,
                          32.0 * (nOff + 8.0) * eps};
  size_t lanes = 2;
#ifdef MIRDEX_WIDE_LANES
  if (estimateWideLanes()) lanes = 4;
#endif
  size.resize(lanes * rows.size());
  if (lanes == 2) mergeEnvelopes(floor, base, rows.data(), vals.data(), rows.size(), size.data());
#ifdef MIRDEX_WIDE_LANES
  else
    mergeEnvelopesWide(floor, base, rows.data(), vals.data(), rows.size(), size.data());
#endif
  for (size_t k = 0; k < stepped.size(); ++k) {
    double all = 0.0;
    for (size_t l = 0; l < lanes; ++l) all = all + size[lanes * k + l];
    if (!(all < 1e100)) whole.push_back(stepped[k]);
  }
  for (uint32_t j : whole) {
    const std::array<Scored, 2> ch{first, targets[j]};
    estimate(ch.data(), ch.size(), floor, pre);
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

void CVScorer::carryInPlace(Floor& f, const BaseStats& then, const OwnChange* own, const CarryBase* base) const {
  carryStates(f, f, then, own, 0, own ? own->statesIs.size() : 0, base && base->then == &then && !own ? base : nullptr);
}

// The operations carryStates takes for a metric whose largest magnitude is the bases', in its
// order, so that a floor whose own lies at or below it takes the same bits from here.
CVScorer::CarryBase CVScorer::carryBase(const BaseStats& then) const {
  CarryBase b;
  b.then = &then;
  const double nOff = static_cast<double>(off_[0].size());
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = cvTable[m];
    const double n = e.online ? nOn_ : nOff;
    if (e.kind == K::Map || n == 0.0 || std::isnan(then.maxAbs[m]) || std::isnan(maxAbs_[m])) continue;
    // std::max over {floor's, then's, now's}: the first of the largest, and with the floor's at or
    // below the others' (none NaN, all magnitudes, so no -0) the value of the larger of theirs.
    const double mx = std::max(then.maxAbs[m], maxAbs_[m]);
    const double es = sumRounding(n, mx), dsum = sum_[m] - then.sum[m];
    b.shared[m] = true;
    b.mx[m] = mx;
    b.es[m] = es;
    b.sumLift[m] = dsum - 4.0 * es;
    b.sumMag[m] = 2.0 * n * mx;
    const double dmean = (std::fabs(dsum) + 2.0 * es) / n;
    b.twoDmean[m] = 2.0 * dmean;
    b.var[m] = varRounding(n, mx);
    b.twoVar[m] = 2.0 * b.var[m];
    b.rootVar[m] = std::sqrt(b.var[m]);
  }
  return b;
}

namespace {

// The roots a carry's spreads take, gathered so that they go two to a vector operation (a lane's
// root and quotient round as the scalar ones do): per spread carried, the variance's bound after
// and before (their roots' difference is the fall), the variance's rounding bound d, and the
// lower bounds whose roots divide d (those at or below 0, or NaN, take none).
struct CarryRoots {
  static constexpr size_t most = cvMetricCount + 1;
  size_t count = 0;
  std::array<size_t, most> metric;
  std::array<double, most> mx;
  std::array<double, most> after, before, d, rd, lo, loAfter;  // the roots' operands, lane by lane (rd: d's root)
  std::array<double, most> a;  // out: the fall less both roundings, as stdDevRounding takes them

  // `rdm` is dm's root, as a lane's root rounds: taken once where many floors share dm.
  void add(size_t m, double mxm, double riseTo, double riseFrom, double dm, double rdm, double lo0, double lo1) {
    metric[count] = m;
    mx[count] = mxm;
    after[count] = riseTo;
    before[count] = riseFrom;
    d[count] = dm;
    rd[count] = rdm;
    lo[count] = lo0;
    loAfter[count] = lo1;
    ++count;
  }

  void take() {
    if (count % 2) {  // the spare lane's operands, past the last
      mx[count] = 0.0;
      after[count] = before[count] = d[count] = rd[count] = lo[count] = loAfter[count] = 1.0;
    }
    const Lanes zero{0.0, 0.0}, one{1.0, 1.0};
    for (size_t k = 0; k < count; k += 2) {
      const Lanes rise = __builtin_ia32_sqrtpd(loadLanes(&after[k])) - __builtin_ia32_sqrtpd(loadLanes(&before[k]));
      const Lanes dv = loadLanes(&d[k]), rd = loadLanes(&this->rd[k]);
      const Lanes l0 = loadLanes(&lo[k]), l1 = loadLanes(&loAfter[k]);
      // v > 0 ? min(sqrt(d), d / sqrt(v)) : sqrt(d), with a root of 1 where none is taken.
      const Lanes q0 = dv / __builtin_ia32_sqrtpd(l0 > zero ? l0 : one);
      const Lanes q1 = dv / __builtin_ia32_sqrtpd(l1 > zero ? l1 : one);
      const Lanes s0 = l0 > zero ? (q0 < rd ? q0 : rd) : rd, s1 = l1 > zero ? (q1 < rd ? q1 : rd) : rd;
      for (size_t j = 0; j < 2; ++j) {
        const double slack = 8.0 * eps * mx[k + j];
        a[k + j] = (rise[j] - (s0[j] + slack)) - (s1[j] + slack);
      }
    }
  }
};

}  // namespace

// With `own`, the candidates also change one node the base changed. With s the bases' sums then,
// e = s_c - s a candidate's (|e| <= f.dsum), ds the change of the base's sum, and dq, dd the change
// of the candidate's state at the own node less the node's own change, in squares and in value: the
// candidate's variance moves by the base's change + dq / n - (2 ds e + dd (2 (s + ds) + 2 e + dd)) / n^2.
// `out` starts as a copy of `f` or is `f` itself: each of f's fields is read before it is written.
void CVScorer::carryInto(const Floor& f, Floor& out, const BaseStats& then, const OwnChange* own) const {
  carryStates(f, out, then, own, 0, own ? own->statesIs.size() : 0);
}

std::pair<double, double> CVScorer::carryTermsOf(const Floor& f, const BaseStats& then, const OwnChange& own,
                                                 size_t state) const {
  constexpr double inf = std::numeric_limits<double>::infinity();
  thread_local Floor& out = perThread<Floor>();
  out = f;
  carryStates(f, out, then, &own, state, 1);
  if (!out.usable) return {-inf, inf};
  return {out.lift, out.allowance};
}

[[gnu::always_inline]] inline bool CVScorer::carryHead(const FloorHead& f, FloorHead& out, const OwnChange* own) const {
  constexpr double inf = std::numeric_limits<double>::infinity();
  out.lift = 0.0;
  out.allowance = 0.0;
  const Slot* sl = own ? slotOf(own->idx) : nullptr;
  if (!f.usable || nOn_ == 0.0 || (own && (!sl || sl->offline || own->statesWas.size() != own->statesIs.size()))) {
    out.usable = false;
    out.score = -inf;
    out.allowance = inf;
    return true;
  }
  return f.score == inf;
}

bool CVScorer::carryHeadInPlace(FloorHead& h, const OwnChange* own) const {
  // The first stage reads the score and usability alone, which the heads keep apart.
  const FloorHead was = h;
  if (carryHead(was, h, own)) return true;
  h = was;
  return false;
}

void CVScorer::carryStates(const Floor& f, Floor& out, const BaseStats& then, const OwnChange* own, size_t first,
                           size_t count, const CarryBase* base) const {
  constexpr double inf = std::numeric_limits<double>::infinity();
  if (carryHead(f, out, own)) return;
  const double score = f.score;
  const double nOff = static_cast<double>(off_[0].size());
  const double mapNow = mapValue(nullptr, 0);
  const size_t states = first + count;
  thread_local CarryRoots& roots = perThread<CarryRoots>();
  roots.count = 0;
  std::array<double, cvMetricCount> as, mags;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = cvTable[m];
    const double n = e.online ? nOn_ : nOff;
    // Whether every state kept its values, bit for bit.
    bool kept = true;
    for (size_t k = first; k < states && e.online; ++k)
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
      // From `base` where the floor's largest magnitude lies at or below the bases' (base is given
      // only without an own node): the largest of the three is then the bases'.
      const bool shared = base && base->shared[m] && f.maxAbs[m] <= base->mx[m];
      double mx = shared ? base->mx[m] : std::max({f.maxAbs[m], then.maxAbs[m], maxAbs_[m]});
      if (own && e.online) {
        mx = std::max(mx, own->reach[m]);
        for (size_t k = first; k < states; ++k) mx = std::max(mx, std::fabs(own->statesIs[k][m]));
      }
      out.maxAbs[m] = mx;
      const double es = shared ? base->es[m] : sumRounding(n, mx), dsum = sum_[m] - then.sum[m], fDsum = f.dsum[m];
      // Over the states: the lowest and highest dd, and the interval of the variance's correction.
      double ddLo = 0.0, ddAbs = 0.0, cLo = 0.0, cHi = 0.0;
      for (size_t k = first; k < states && e.online; ++k) {
        const double x = own->was[m], y = own->is[m];
        const double u = own->statesWas[k][m], w = own->statesIs[k][m];
        const double dd = (w - u) - (y - x);
        const double rd = std::fabs(dd) + 8.0 * eps * mx;
        const double dq = (w * w - u * u) - (y * y - x * x);
        const double c = dq / n - dd * ((sum_[m] + sum_[m]) + dd) / (n * n);
        const double wide = 2.0 * rd * fDsum / (n * n);
        ddLo = k == first ? dd : std::min(ddLo, dd);
        cLo = k == first ? c - wide : std::min(cLo, c - wide);
        cHi = k == first ? c + wide : std::max(cHi, c + wide);
        ddAbs = std::max(ddAbs, rd);
      }
      if (own) out.dsum[m] = fDsum + ddAbs;
      if (e.kind == K::Sum) {
        a = own ? (dsum + ddLo) - (4.0 * es + 8.0 * eps * mx) : shared ? base->sumLift[m] : dsum - 4.0 * es;
        mag = shared ? base->sumMag[m] : 2.0 * n * mx;
      } else {
        // The change of each candidate's variance lies in [kLo, kHi]; the corrections' own
        // rounding is far below a variance's bound, which is taken twice more for them.
        const double twoDmean = shared ? base->twoDmean[m] : 2.0 * ((std::fabs(dsum) + 2.0 * es) / n);
        const double rounding = shared ? base->twoVar[m] : (own ? 4.0 : 2.0) * varRounding(n, mx);
        const double spread = twoDmean * fDsum / n + rounding;
        const double dv = var_[m] - then.var[m];
        const double kLo = (own ? dv + cLo : dv) - spread, kHi = (own ? dv + cHi : dv) + spread;
        const double lo = f.varLo[m], hi = std::max(lo, f.varHi[m]);
        // sqrt(v + k) - sqrt(v) rises with k; over v in [lo, hi] it is lowest at hi when k >= 0,
        // and at the v nearest to -k otherwise.
        double riseTo = hi + kLo, riseFrom = hi;
        if (!(kLo >= 0.0)) {
          const double v = std::clamp(-kLo, lo, hi);
          riseTo = std::max(0.0, v + kLo);
          riseFrom = v;
        }
        out.varLo[m] = std::max(0.0, lo + kLo);
        out.varHi[m] = std::max(out.varLo[m], hi + kHi);
        // The fall less stdDevRounding at lo and at the new lower bound, taken below with the others.
        const double d = shared ? base->var[m] : varRounding(n, mx);
        roots.add(m, mx, riseTo, riseFrom, d, shared ? base->rootVar[m] : std::sqrt(d), lo, out.varLo[m]);
        a = 0.0;
        mag = 4.0 * mx;
      }
    }
    as[m] = a;
    mags[m] = mag;
  }
  roots.take();
  for (size_t k = 0; k < roots.count; ++k) as[roots.metric[k]] = roots.a[k];
  double adj = 0.0, size = std::fabs(score), scale = 0.0;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const double w = cvTable[m].weight;
    adj = adj + w * as[m];
    size = size + w * std::fabs(as[m]);
    scale = scale + w * mags[m];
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
