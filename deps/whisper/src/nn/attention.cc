#include "nn/attention.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "cpu/gemm.h"
#include "cpu/simd.h"

namespace whisper_engine {
namespace {

constexpr int kQueryBlock = 96;  // queries per task: their scores stay in cache

// e^x, eight lanes: x = n ln2 + b with n rounded to nearest by adding 1.5 * 2^23 (n then sits in
// the low mantissa bits of z), e^b = 1 + b + ... as c1 b + (c2 + c3 b) b^2 + (c4 + c5 b) b^4, and
// 2^n put into the exponent. Where |n| > 126, 2^n is not a normal float: it is split into two
// factors s1 * s2 (beyond |n| > 192 the result is 0 or infinity, which s1 * s1 gives).
inline __m256 exp8(__m256 x) {
  const __m256 round = _mm256_set1_ps(0x1.8p23f);
  const __m256 z = _mm256_fmadd_ps(x, _mm256_set1_ps(0x1.715476p+0f), round);
  const __m256 n = _mm256_sub_ps(z, round);
  const __m256 b = _mm256_fnmadd_ps(n, _mm256_set1_ps(0x1.7f7d1cp-20f),
                                    _mm256_fnmadd_ps(n, _mm256_set1_ps(0x1.62e4p-1f), x));
  const __m256i exponent = _mm256_slli_epi32(_mm256_castps_si256(z), 23);
  const __m256 two_n =
      _mm256_castsi256_ps(_mm256_add_epi32(exponent, _mm256_castps_si256(_mm256_set1_ps(1.0f))));
  const __m256 abs_n = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), n);
  const __m256 out_of_range = _mm256_cmp_ps(abs_n, _mm256_set1_ps(126.0f), _CMP_GT_OQ);
  const __m256 b2 = _mm256_mul_ps(b, b);
  const __m256 odd_even_high =
      _mm256_fmadd_ps(_mm256_set1_ps(0x1.0e4020p-7f), b, _mm256_set1_ps(0x1.573e2ep-5f));
  const __m256 odd_even_low =
      _mm256_fmadd_ps(_mm256_set1_ps(0x1.555e66p-3f), b, _mm256_set1_ps(0x1.fffdb6p-2f));
  const __m256 poly = _mm256_fmadd_ps(_mm256_fmadd_ps(odd_even_high, b2, odd_even_low), b2,
                                      _mm256_mul_ps(_mm256_set1_ps(0x1.ffffecp-1f), b));
  if (!_mm256_movemask_ps(out_of_range)) return _mm256_fmadd_ps(poly, two_n, two_n);
  // 2^n as s1 * s2, s1 = 2^127 or 2^-125 by the sign of n, s2 the rest.
  const __m256i sign_bias =
      _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(n, _mm256_setzero_ps(), _CMP_LE_OQ)),
                       _mm256_set1_epi32(static_cast<int>(0x82000000u)));
  const __m256 s1 = _mm256_castsi256_ps(_mm256_add_epi32(sign_bias, _mm256_set1_epi32(0x7f000000)));
  const __m256 s2 = _mm256_castsi256_ps(_mm256_sub_epi32(exponent, sign_bias));
  const __m256 far = _mm256_cmp_ps(abs_n, _mm256_set1_ps(192.0f), _CMP_GT_OQ);
  const __m256 split = _mm256_mul_ps(_mm256_fmadd_ps(s2, poly, s2), s1);
  const __m256 near = _mm256_blendv_ps(_mm256_fmadd_ps(two_n, poly, two_n), split, out_of_range);
  return _mm256_blendv_ps(near, _mm256_mul_ps(s1, s1), far);
}

// Softmax of scale * row[0..n) in place, cells from `visible` on masked out, each weight rounded
// to f16. The exponentials run over the whole row (masked cells give 0) so that the eight-wide
// chunks, each summed in float before joining the double total, always start at the same cells.
void softmax_row(float* row, int n, int visible, float scale) {
  float max = -std::numeric_limits<float>::infinity();
  for (int t = 0; t < n; ++t) {
    row[t] = t < visible ? row[t] * scale : -std::numeric_limits<float>::infinity();
    max = std::max(max, row[t]);
  }
  double sum = 0.0;
  const __m256 vmax = _mm256_set1_ps(max);
  int t = 0;
  for (; t + 8 <= n; t += 8) {
    const __m256 e = exp8(_mm256_sub_ps(_mm256_loadu_ps(row + t), vmax));
    _mm256_storeu_ps(row + t, e);
    // High half plus low half here (hsum8 adds them the other way round).
    sum += hsum4(_mm_add_ps(_mm256_extractf128_ps(e, 1), _mm256_castps256_ps128(e)));
  }
  for (; t < n; ++t) {
    row[t] = std::exp(row[t] - max);
    sum += row[t];
  }
  const float inv = static_cast<float>(1.0 / sum);
  for (t = 0; t < n; ++t) row[t] *= inv;
  round_to_fp16_row(row, row, n);
}

}  // namespace

void attention(ComputePool& pool, const AttentionArgs& a, float* out) {
  const int n_state = a.n_head * a.head_dim;
  const int q_blocks = (a.n_q + kQueryBlock - 1) / kQueryBlock;
  const double work = 2.0 * a.n_q * a.n_kv * n_state * (a.n_q < 8 ? ComputePool::kStreamedCost : 1);
  pool.parallel_for(a.n_head * q_blocks, work, [&](int task) {
    const int h = task / q_blocks;
    const int q0 = (task % q_blocks) * kQueryBlock;
    const int nq = std::min(kQueryBlock, a.n_q - q0);
    std::vector<float> scores(static_cast<size_t>(nq) * a.n_kv);
    gemm_serial({nq, a.n_kv, a.head_dim}, a.q + static_cast<size_t>(q0) * n_state + h * a.head_dim,
                n_state, a.k + h * a.head_dim, a.k_stride, scores.data(), a.n_kv);
    for (int i = 0; i < nq; ++i) {
      float* row = scores.data() + static_cast<size_t>(i) * a.n_kv;
      const int visible =
          a.causal_past >= 0 ? std::min(a.n_kv, a.causal_past + q0 + i + 1) : a.n_kv;
      softmax_row(row, a.n_kv, visible, a.scale);
    }
    gemm_serial({nq, a.head_dim, a.n_kv}, scores.data(), a.n_kv,
                a.vt + static_cast<size_t>(h) * a.head_dim * a.vt_stride, a.vt_stride,
                out + static_cast<size_t>(q0) * n_state + h * a.head_dim, n_state);
  });
}

}  // namespace whisper_engine
