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

// Bit m set where a change of a node of that set (offline or online) from `before` to `after`
// moves metric m's value there. A metric that no change of a candidate moves leaves its column the
// base's bit for bit, whose statistic exact() takes as the base's (see keptValue).
inline uint32_t movedMetrics(bool offline, const double* before, const double* after) {
  uint32_t moved = 0;
#pragma GCC unroll 20
  for (size_t m = 0; m < cvMetricCount; ++m)
    moved |= static_cast<uint32_t>(cvTable[m].online != offline && !sameBits(before[m], after[m])) << m;
  return moved;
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

// One change's step of the running statistics (x the values before, y after), which runs as vector
// code: every metric computed the same way and the unmoved ones kept, each metric's operations those
// of taking the change alone. In place where the outputs are the inputs; `dsum` may be none.
template <bool Offline>
[[gnu::always_inline]] inline void stepLanes(double n, double inn, const double* x, const double* y, const double* sum,
               const double* var, const double* maxAbs, const double* dsum, double* sumOut, double* varOut,
               double* maxOut, double* dsumOut) {
  // Unrolled, each pair's masks are constants: picks between equal masks' lanes fold away, and
  // so does the work of a pair the change keeps.
  constexpr const MetricMask& k = Offline ? offlineMask : onlineMask;
  const Pair nv = {n, n}, innv = {inn, inn}, zero = {0.0, 0.0};
#pragma GCC unroll 10
  for (size_t m = 0; m < cvMetricCount; m += 2) {
    const Pair xm = pairAt(x + m), ym = pairAt(y + m), d = ym - xm;
    const Pair sm = pairAt(sum + m), vm = pairAt(var + m), mm = pairAt(maxAbs + m);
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
    putPair(maxOut + m, pick(moves, mx, mm));
    putPair(varOut + m, pick(spread, vv, vm));
    putPair(sumOut + m, pick(moves, sm + d, sm));
    if (dsum) {
      const Pair dm = pairAt(dsum + m);
      putPair(dsumOut + m, pick(moves, dm + d, dm));
    }
  }
}

}  // namespace corvel::mirdex::scorer
