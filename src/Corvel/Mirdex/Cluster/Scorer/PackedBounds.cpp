#include "Corvel/Mirdex/Cluster/Scorer/PackedBounds.hpp"

#include <bit>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "Corvel/Mirdex/Cluster/PairLanes.hpp"
#include "Corvel/Mirdex/Cluster/Scorer/BoxJoin.hpp"

namespace corvel::mirdex {

namespace {

// x rounded to a float at or below it (`up` false) or at or above it; false where that float is
// not finite (x a NaN, or beyond the floats on the side the rounding goes). Where the nearest
// float is on the wrong side it is stepped one place: of a float's bits, one less moves towards
// zero and one more away from it (from -0 to the least negative float, from +0 to the least
// positive), and the wrong side is never a zero of the sign that step would need.
template <bool up>
inline bool outward(double x, float& out) {
  const auto f = static_cast<float>(x);
  auto bits = std::bit_cast<uint32_t>(f);
  const auto wide = static_cast<double>(f);
  if (up ? wide < x : wide > x) {
    const bool negative = bits >> 31;
    bits += negative == up ? uint32_t{0xffffffff} : uint32_t{1};
  }
  out = std::bit_cast<float>(bits);
  return (bits & 0x7f800000u) != 0x7f800000u;
}

template <bool up, size_t N, size_t M>
inline bool outwardRow(const std::array<double, N>& in, std::array<float, M>& out) {
  static_assert(N == M);
  size_t i = 0;
#ifdef __SSE2__
  static_assert(N >= 4);
  // outward four at a time, the last four overlapping the ones before (each place the same).
  __m128i bad = _mm_setzero_si128();
  const __m128i exponent = _mm_set1_epi32(0x7f800000);
  for (;; i += 4) {
    if (i + 4 > N) i = N - 4;
    const __m128d x0 = _mm_loadu_pd(&in[i]), x1 = _mm_loadu_pd(&in[i + 2]);
    const __m128 f = _mm_movelh_ps(_mm_cvtpd_ps(x0), _mm_cvtpd_ps(x1));
    const __m128d w0 = _mm_cvtps_pd(f), w1 = _mm_cvtps_pd(_mm_movehl_ps(f, f));
    const __m128d wrong0 = up ? _mm_cmplt_pd(w0, x0) : _mm_cmpgt_pd(w0, x0);
    const __m128d wrong1 = up ? _mm_cmplt_pd(w1, x1) : _mm_cmpgt_pd(w1, x1);
    // The low half of each 64-bit mask is the mask of its place.
    const __m128i wrong =
        _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(wrong0), _mm_castpd_ps(wrong1), _MM_SHUFFLE(2, 0, 2, 0)));
    __m128i bits = _mm_castps_si128(f);
    // Per place -1 where negative, else 0: the step up is 1 + 2 sign, the step down -1 - 2 sign.
    const __m128i sign = _mm_srai_epi32(bits, 31);
    const __m128i twice = _mm_add_epi32(sign, sign);
    const __m128i step = up ? _mm_sub_epi32(_mm_set1_epi32(1), _mm_sub_epi32(_mm_setzero_si128(), twice))
                            : _mm_sub_epi32(_mm_set1_epi32(-1), twice);
    bits = _mm_add_epi32(bits, _mm_and_si128(step, wrong));
    _mm_storeu_ps(&out[i], _mm_castsi128_ps(bits));
    bad = _mm_or_si128(bad, _mm_cmpeq_epi32(_mm_and_si128(bits, exponent), exponent));
    if (i + 4 == N) return _mm_movemask_epi8(bad) == 0;
  }
#endif
  bool fits = true;
  for (; i < N; ++i) fits &= outward<up>(in[i], out[i]);
  return fits;
}

// Whether no end of the row but a zero was packed to a zero.
template <size_t N>
bool keepsZeros(const std::array<double, N>& in, const std::array<float, N>& out) {
  bool kept = true;
  for (size_t i = 0; i < N; ++i) kept &= !(out[i] == 0.0f && in[i] != 0.0);
  return kept;
}

}  // namespace

bool PackedTermBounds::joinsAsPacked(const Box& b, const PackedTermBounds& p) {
  return !p.mixed && keepsZeros(b.diffLo, p.diffLo) && keepsZeros(b.diffHi, p.diffHi) &&
         keepsZeros(b.countTimesDiffOfSquaresLo, p.countTimesDiffOfSquaresLo) &&
         keepsZeros(b.diffSquaredHi, p.diffSquaredHi);
}

PackedTermBounds PackedTermBounds::pack(const Box& b) {
  PackedTermBounds p;
  bool fits = outwardRow<false>(b.diffLo, p.diffLo);
  fits &= outwardRow<true>(b.diffHi, p.diffHi);
  fits &= outwardRow<false>(b.countTimesDiffOfSquaresLo, p.countTimesDiffOfSquaresLo);
  fits &= outwardRow<true>(b.diffSquaredHi, p.diffSquaredHi);
  p.mapLo = b.mapLo;
  p.still = b.still;
  p.offline = b.offline;
  p.mixed = b.mixed || !fits;
  if (!fits) {
    // Never read as ends (a mixed box bounds nothing), only joined: kept finite.
    p.diffLo.fill(0.0f);
    p.diffHi.fill(0.0f);
    p.countTimesDiffOfSquaresLo.fill(0.0f);
    p.diffSquaredHi.fill(0.0f);
  }
  return p;
}

void PackedTermBounds::join(PackedTermBounds& out, const PackedTermBounds& a, const PackedTermBounds& b) {
  joinBoxes(out, a, b, pairScorerWideLanes());
}

}  // namespace corvel::mirdex
