// The join of two boxes of term bounds, of doubles (PairScorer::TermBounds) or packed
// (PackedTermBounds): per row the least of the lower ends and the greatest of the upper ones.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace corvel::mirdex {

namespace boxjoin {

// Per place, the least (`high` false) or the greatest of x and y into o, which may be either.
template <bool high, size_t N>
inline void joinRow(std::array<double, N>& o, const std::array<double, N>& x, const std::array<double, N>& y) {
  size_t m = 0;
#ifdef __SSE2__
  // Two at a time: minpd(y, x) is std::min(x, y) and maxpd(y, x) std::max(x, y), NaNs and signed
  // zeros included (each gives x unless y is below, or above, x).
  for (; m + 1 < N; m += 2) {
    const __m128d yy = _mm_loadu_pd(&y[m]), xx = _mm_loadu_pd(&x[m]);
    _mm_storeu_pd(&o[m], high ? _mm_max_pd(yy, xx) : _mm_min_pd(yy, xx));
  }
#endif
  for (; m < N; ++m) o[m] = high ? std::max(x[m], y[m]) : std::min(x[m], y[m]);
}

#if defined(__x86_64__) && defined(__GNUC__)
// joinRow four at a time where the processor has the wider lanes (the same operations per place),
// the rest two at a time or alone.
template <bool high, size_t N>
__attribute__((target("avx"))) inline void joinRowWide(std::array<double, N>& o, const std::array<double, N>& x,
                                                       const std::array<double, N>& y) {
  size_t m = 0;
  for (; m + 3 < N; m += 4) {
    const __m256d yy = _mm256_loadu_pd(&y[m]), xx = _mm256_loadu_pd(&x[m]);
    _mm256_storeu_pd(&o[m], high ? _mm256_max_pd(yy, xx) : _mm256_min_pd(yy, xx));
  }
  for (; m + 1 < N; m += 2) {
    const __m128d yy = _mm_loadu_pd(&y[m]), xx = _mm_loadu_pd(&x[m]);
    _mm_storeu_pd(&o[m], high ? _mm_max_pd(yy, xx) : _mm_min_pd(yy, xx));
  }
  for (; m < N; ++m) o[m] = high ? std::max(x[m], y[m]) : std::min(x[m], y[m]);
}

#endif

// Per place, the least (`high` false) or the greatest of x and y into o, which may be either, as
// std::min(x, y) and std::max(x, y) take them (minps(y, x) gives x unless y is below it, signed
// zeros included); the rows hold no NaN (see pack).
template <bool high, size_t N>
inline void joinRow(std::array<float, N>& o, const std::array<float, N>& x, const std::array<float, N>& y) {
  size_t i = 0;
#ifdef __SSE2__
  static_assert(N >= 4);
  // Four at a time, the last four overlapping the ones before: a place taken again is the same.
  for (;; i += 4) {
    if (i + 4 > N) i = N - 4;
    const __m128 xx = _mm_loadu_ps(&x[i]), yy = _mm_loadu_ps(&y[i]);
    _mm_storeu_ps(&o[i], high ? _mm_max_ps(yy, xx) : _mm_min_ps(yy, xx));
    if (i + 4 == N) return;
  }
#endif
  for (; i < N; ++i) o[i] = high ? std::max(x[i], y[i]) : std::min(x[i], y[i]);
}

#if defined(__x86_64__) && defined(__GNUC__)
// joinRow eight at a time where the processor has the wider lanes, the last eight overlapping the
// ones before; the same operations per place. Every place is read before any is written: a row
// joined into one of its operands would otherwise read the overlap just written, which the
// processor cannot forward from the store and waits for.
template <bool high, size_t N>
__attribute__((target("avx"))) inline void joinRowWide(std::array<float, N>& o, const std::array<float, N>& x,
                                                       const std::array<float, N>& y) {
  static_assert(N >= 8);
  constexpr size_t chunks = (N + 7) / 8;
  __m256 joined[chunks];
  for (size_t c = 0; c < chunks; ++c) {
    const size_t i = std::min(8 * c, N - 8);
    const __m256 xx = _mm256_loadu_ps(&x[i]), yy = _mm256_loadu_ps(&y[i]);
    joined[c] = high ? _mm256_max_ps(yy, xx) : _mm256_min_ps(yy, xx);
  }
  for (size_t c = 0; c < chunks; ++c) _mm256_storeu_ps(&o[std::min(8 * c, N - 8)], joined[c]);
}

#endif

#if defined(__x86_64__) && defined(__GNUC__)
template <class Box>
__attribute__((target("avx"))) void joinRowsWide(Box& out, const Box& a, const Box& b) {
  joinRowWide<false>(out.diffLo, a.diffLo, b.diffLo);
  joinRowWide<true>(out.diffHi, a.diffHi, b.diffHi);
  joinRowWide<false>(out.countTimesDiffOfSquaresLo, a.countTimesDiffOfSquaresLo, b.countTimesDiffOfSquaresLo);
  joinRowWide<true>(out.diffSquaredHi, a.diffSquaredHi, b.diffSquaredHi);
}
#endif

}  // namespace boxjoin

// The join into `out`, which may be either box, with the wider lanes where `wide`.
template <class Box>
inline void joinBoxes(Box& out, const Box& a, const Box& b, [[maybe_unused]] bool wide) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (wide) {
    boxjoin::joinRowsWide(out, a, b);
  } else
#endif
  {
    boxjoin::joinRow<false>(out.diffLo, a.diffLo, b.diffLo);
    boxjoin::joinRow<true>(out.diffHi, a.diffHi, b.diffHi);
    boxjoin::joinRow<false>(out.countTimesDiffOfSquaresLo, a.countTimesDiffOfSquaresLo, b.countTimesDiffOfSquaresLo);
    boxjoin::joinRow<true>(out.diffSquaredHi, a.diffSquaredHi, b.diffSquaredHi);
  }
  out.mapLo = std::min(a.mapLo, b.mapLo);
  out.still = a.still & b.still;
  out.mixed = a.mixed || b.mixed || a.offline != b.offline;
  out.offline = a.offline;
}

}  // namespace corvel::mirdex
