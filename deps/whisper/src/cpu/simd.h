// Horizontal sums of AVX registers, for the engine's own sources (this header needs the engine's
// instruction-set flags).
#pragma once

#include <immintrin.h>

namespace whisper_engine {

// Lanes (0 + 2) and (1 + 3), then their sum.
inline float hsum4(__m128 s) {
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

// The eight lanes: the low half plus the high half, then hsum4.
inline float hsum8(__m256 v) {
  return hsum4(_mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1)));
}

}  // namespace whisper_engine
