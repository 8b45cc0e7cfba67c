// A stored form of a box of term bounds in half the room, for the trees that keep a box per node
// of every primary's secondaries.
#pragma once

#include <array>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"

namespace corvel::mirdex {

// Each row of a PairScorer::TermBounds as floats, every lower end rounded down and every upper end
// up, so the packed box holds the box it was packed from, and so every set of terms that box held.
// A wider box only lowers a bound: every bound of the scorer takes the ends of its operands that
// lower the result, each operation rounding to nearest, which never reverses an order; a carried
// floor holds for every pair within its boxes, however wide. The still bits stay as they are: a
// bit tells every term of its slot is zero, and a zero is a float exactly. A box whose rows do
// not all fit a finite float is packed as mixed, which bounds nothing (-infinity): a float end at
// infinity would meet a zero in some product and give a NaN, which is no bound.
struct PackedTermBounds {
  using Box = PairScorer::TermBounds;
  int64_t mapLo;
  std::array<float, PairScorer::diffMetrics> diffLo;
  std::array<float, PairScorer::spreadMetrics> diffHi, countTimesDiffOfSquaresLo, diffSquaredHi;
  uint32_t still;
  bool offline;
  bool mixed;

  static PackedTermBounds pack(const Box& b);
  // Whether `p`, the box `b` packed, joins as `b` does: then the packed join of such packs is, bit
  // for bit, the pack of the join of their boxes. Rounding outward keeps the order of the ends, so
  // the least (or greatest) of packed ends is the packed least, and where the join of the boxes
  // keeps the earlier of equal ends, so does the join of the packs; two ends that differ but
  // round to one float are one float, but for zeros of two signs. What breaks it is a box not
  // packed whole (mixed: its rows are not kept) or an end other than zero packed to a zero.
  static bool joinsAsPacked(const Box& b, const PackedTermBounds& p);
  // The box as the scorer reads it; every float is a double exactly.
  void unpack(Box& out) const {
    out.mapLo = mapLo;
    widenRow(diffLo, out.diffLo);
    widenRow(diffHi, out.diffHi);
    widenRow(countTimesDiffOfSquaresLo, out.countTimesDiffOfSquaresLo);
    widenRow(diffSquaredHi, out.diffSquaredHi);
    out.still = still;
    out.offline = offline;
    out.mixed = mixed;
  }
  // PairScorer::join of packed boxes into `out`, which may be either: the least and greatest of
  // ends rounded outward are ends rounded outward of the least and greatest, so the join of two
  // packed boxes is the packed join of the boxes they were packed from.
  static void join(PackedTermBounds& out, const PackedTermBounds& a, const PackedTermBounds& b);

 private:
  template <size_t N>
  static void widenRow(const std::array<float, N>& in, std::array<double, N>& out) {
    size_t i = 0;
#ifdef __SSE2__
    static_assert(N >= 4);
    // Four at a time, the last four overlapping the ones before: each place is written the same.
    for (;; i += 4) {
      if (i + 4 > N) i = N - 4;
      const __m128 f = _mm_loadu_ps(&in[i]);
      _mm_storeu_pd(&out[i], _mm_cvtps_pd(f));
      _mm_storeu_pd(&out[i + 2], _mm_cvtps_pd(_mm_movehl_ps(f, f)));
      if (i + 4 == N) return;
    }
#endif
    for (; i < N; ++i) out[i] = in[i];
  }
};

}  // namespace corvel::mirdex
