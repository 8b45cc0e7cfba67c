// Choices per lane of four doubles that the pair scorer's wide kernels and its carried floors
// share, each the choice the scalar code makes, NaNs and signed zeros included.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace corvel::mirdex {

// std::max(x, y) per lane.
__attribute__((target("avx"))) inline __m256d max4(__m256d x, __m256d y) { return _mm256_max_pd(y, x); }
// Per lane `ifSet` where the lane of `mask` is all ones, `ifClear` where it is all zeros: the
// choice of _mm256_blendv_pd in bitwise operations, which g++ keeps as they are, where it turns
// some blends of a comparison's mask into a branch per lane.
__attribute__((target("avx"))) inline __m256d select4(__m256d mask, __m256d ifSet, __m256d ifClear) {
  return _mm256_or_pd(_mm256_and_pd(mask, ifSet), _mm256_andnot_pd(mask, ifClear));
}

}  // namespace corvel::mirdex
#endif
