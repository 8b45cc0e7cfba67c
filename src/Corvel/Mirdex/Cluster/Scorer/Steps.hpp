// One change's step of an estimate's running statistics, two metrics per vector operation, and the
// rounding bounds of the statistics it gives.
#pragma once

#include "Corvel/Mirdex/Cluster/Scorer/Internal.hpp"

namespace corvel::mirdex::scorer {

// How far a standard deviation computed in doubles lies from the real one when the real variance
// is at least v: the variance's error through the square root, and the root's own rounding.
inline double stdDevRounding(double n, double mx, double v) {
  const double d = varRounding(n, mx);
  return (v > 0.0 ? std::min(std::sqrt(d), d / std::sqrt(v)) : std::sqrt(d)) + 8.0 * eps * mx;
}

// Bit m set where metric m is one of the online nodes' (online) or of the offline nodes'.
constexpr uint32_t nodeSetMetricBits(bool online) {
  uint32_t bits = 0;
  for (size_t m = 0; m < cvMetricCount; ++m) bits |= static_cast<uint32_t>(cvTable[m].online == online) << m;
  return bits;
}
inline constexpr uint32_t onlineMetricBitsOf = nodeSetMetricBits(true), offlineMetricBitsOf = nodeSetMetricBits(false);

// Bit m set where a change of a node of that set (offline or online) from `before` to `after`
// moves metric m's value there. A metric that no change of a candidate moves leaves its column the
// base's bit for bit, whose statistic exact() takes as the base's (see keptValue).
// The node set's metrics are a constant mask, and the values' differences are taken without a
// branch: a branch per metric on whether its value moved was taken differently target by target.
inline uint32_t movedMetrics(bool offline, const double* before, const double* after) {
  uint32_t differ = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  // Two metrics per comparison: a value keeps its bits where both of its halves do.
#pragma GCC unroll 10
  for (size_t m = 0; m < cvMetricCount; m += 2) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(before + m));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(after + m));
    const __m128i halves = _mm_cmpeq_epi32(x, y);
    const __m128i same = _mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1)));
    differ |= static_cast<uint32_t>(_mm_movemask_pd(_mm_castsi128_pd(same)) ^ 3) << m;
  }
#else
  for (size_t m = 0; m < cvMetricCount; ++m) differ |= static_cast<uint32_t>(!sameBits(before[m], after[m])) << m;
#endif
  return differ & (offline ? offlineMetricBitsOf : onlineMetricBitsOf);
}

// Per metric, whether a change of an online node, or of an offline one, moves it (but the per-key
// one), and whether it is a moved spread: all bits set where it is.
struct MetricMask {
  std::array<int64_t, cvMetricCount> moves{}, spread{};
};

constexpr MetricMask maskOf(bool online) {
  MetricMask k;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = cvTable[m];
    k.moves[m] = e.kind != K::Map && e.online == online ? -1 : 0;
    k.spread[m] = k.moves[m] && e.kind == K::StdDev ? -1 : 0;
  }
  return k;
}

inline constexpr MetricMask onlineMask = maskOf(true), offlineMask = maskOf(false);

// Two metrics at a time: each lane's operations are those of one metric, rounded alike.
typedef double Pair __attribute__((vector_size(16)));
typedef int64_t Bits __attribute__((vector_size(16)));
static_assert(cvMetricCount % 2 == 0, "the metrics go in pairs");

inline Pair pairAt(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void putPair(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }

inline Bits bitsOf(const int64_t* p) {
  Bits v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Per metric, its weight and all bits set where it is an online one, a spread, or the per-key
// one: read a pair at a time by the estimate's fold, whose loop, unrolled, finds them constant.
struct MetricLanes {
  std::array<double, cvMetricCount> weight{};
  std::array<int64_t, cvMetricCount> online{}, spread{}, map{};
};

constexpr MetricLanes metricLanes() {
  MetricLanes k;
  for (size_t m = 0; m < cvMetricCount; ++m) {
    const auto& e = cvTable[m];
    k.weight[m] = e.weight;
    k.online[m] = e.online ? -1 : 0;
    k.spread[m] = e.kind == K::StdDev ? -1 : 0;
    k.map[m] = e.kind == K::Map ? -1 : 0;
  }
  return k;
}

inline constexpr MetricLanes lanesOf = metricLanes();

// a where the lane's mask is set, b where it is clear, as bit operations: a conditional on a mask
// loaded from memory compiles to a test and a branch per lane.
inline Pair pick(Bits mask, Pair a, Pair b) { return (Pair)(((Bits)a & mask) | ((Bits)b & ~mask)); }

// One change's step of metrics m and m + 1 of the running statistics (x the values before, y
// after), in place: every metric computed the same way and the unmoved ones kept, each metric's
// operations those of taking the change alone. `dm` may be none.
template <bool Offline>
[[gnu::always_inline]] inline void stepPair(size_t m, Pair nv, Pair innv, Pair xm, Pair ym, Pair& sm, Pair& vm,
                                            Pair& mm, Pair* dm) {
  constexpr const MetricMask& k = Offline ? offlineMask : onlineMask;
  const Pair zero = {0.0, 0.0}, d = ym - xm;
  const Pair t = (nv * (ym * ym - xm * xm) - (sm + sm) * d) - d * d;
  const Pair v2 = vm + t * innv;
  // |y| as std::fabs takes it: the sign bit cleared.
  const Pair ay = (Pair)((Bits)ym & ~(Bits)Pair{-0.0, -0.0});
  Bits moves, spread;
  std::memcpy(&moves, &k.moves[m], sizeof moves);
  std::memcpy(&spread, &k.spread[m], sizeof spread);
  // std::max(mm, ay) is mm < ay ? ay : mm, lane by lane.
  const Pair mx = mm < ay ? ay : mm;
  // A variance the rounding takes below zero is held at +0; a NaN one (a statistic that is no
  // number, or infinite) stays NaN, as the score anew is then NaN too: held at +0, it gave a
  // finite estimate that no error bound relates to that score.
  const Pair vv = v2 < zero ? zero : v2;
  mm = pick(moves, mx, mm);
  vm = pick(spread, vv, vm);
  if (dm) *dm = pick(moves, *dm + d, *dm);
  sm = pick(moves, sm + d, sm);
}

// One change's step of the running statistics (x the values before, y after), which runs as vector
// code. In place where the outputs are the inputs; `dsum` may be none.
template <bool Offline>
[[gnu::always_inline]] inline void stepLanes(double n, double inn, const double* x, const double* y, const double* sum,
               const double* var, const double* maxAbs, const double* dsum, double* sumOut, double* varOut,
               double* maxOut, double* dsumOut) {
  // Unrolled, each pair's masks are constants: picks between equal masks' lanes fold away, and
  // so does the work of a pair the change keeps.
  const Pair nv = {n, n}, innv = {inn, inn};
#pragma GCC unroll 10
  for (size_t m = 0; m < cvMetricCount; m += 2) {
    Pair sm = pairAt(sum + m), vm = pairAt(var + m), mm = pairAt(maxAbs + m), dm{};
    if (dsum) dm = pairAt(dsum + m);
    stepPair<Offline>(m, nv, innv, pairAt(x + m), pairAt(y + m), sm, vm, mm, dsum ? &dm : nullptr);
    putPair(maxOut + m, mm);
    putPair(varOut + m, vm);
    putPair(sumOut + m, sm);
    if (dsum) putPair(dsumOut + m, dm);
  }
}

// The steps of `count` changes (each with its values `before` and `after`) one after another,
// metric pair by metric pair: each lane's operations are those of stepLanes taking the changes in
// turn, while the statistics stay in registers from one change to the next. In place where the
// outputs are the inputs. `Count`, where not 0, is `count` known beforehand.
template <bool Offline, size_t Count, class Step>
[[gnu::always_inline]] inline void stepsLanes(double n, double inn, const Step* st, size_t count, const double* sum,
                                              const double* var, const double* maxAbs, const double* dsum,
                                              double* sumOut, double* varOut, double* maxOut, double* dsumOut) {
  const Pair nv = {n, n}, innv = {inn, inn};
#pragma GCC unroll 10
  for (size_t m = 0; m < cvMetricCount; m += 2) {
    Pair sm = pairAt(sum + m), vm = pairAt(var + m), mm = pairAt(maxAbs + m), dm = pairAt(dsum + m);
    for (size_t i = 0; i < (Count ? Count : count); ++i)
      stepPair<Offline>(m, nv, innv, pairAt(st[i].before + m), pairAt(st[i].after + m), sm, vm, mm, &dm);
    putPair(maxOut + m, mm);
    putPair(varOut + m, vm);
    putPair(sumOut + m, sm);
    putPair(dsumOut + m, dm);
  }
}

}  // namespace corvel::mirdex::scorer
