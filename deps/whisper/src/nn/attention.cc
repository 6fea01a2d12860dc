#include "nn/attention.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "ggml/gemm.h"

namespace whisper_engine {
namespace {

constexpr int kQueryBlock = 96;  // queries per task: their scores stay in cache

// e^x for x <= 0 (scores minus their maximum), to about 2 ulp: x = n ln2 + r with |r| <= ln2 / 2,
// e^r by its Taylor polynomial, 2^n put into the exponent.
inline __m256 exp_nonpositive(__m256 x) {
  x = _mm256_max_ps(x, _mm256_set1_ps(-87.0f));
  const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
  r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
  __m256 p = _mm256_set1_ps(1.0f / 5040);
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 720));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 120));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 24));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 6));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(0.5f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
  const __m256i scale = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(p, _mm256_castsi256_ps(scale));
}

// Softmax of scale * row[0..n) in place, each weight rounded to f16.
void softmax_row(float* row, int n, float scale) {
  const __m256 vscale = _mm256_set1_ps(scale);
  float max = -std::numeric_limits<float>::infinity();
  int t = 0;
  __m256 vmax = _mm256_set1_ps(max);
  for (; t + 8 <= n; t += 8) {
    const __m256 v = _mm256_mul_ps(_mm256_loadu_ps(row + t), vscale);
    _mm256_storeu_ps(row + t, v);
    vmax = _mm256_max_ps(vmax, v);
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, vmax);
  for (float l : lanes) max = std::max(max, l);
  for (; t < n; ++t) {
    row[t] *= scale;
    max = std::max(max, row[t]);
  }

  double sum = 0.0;
  const __m256 vbase = _mm256_set1_ps(max);
  for (t = 0; t + 8 <= n; t += 8) {
    const __m256 e = exp_nonpositive(_mm256_sub_ps(_mm256_loadu_ps(row + t), vbase));
    _mm256_storeu_ps(row + t, e);
    _mm256_store_ps(lanes, e);
    for (float l : lanes) sum += l;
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
    gemm_serial({nq, a.n_kv, a.head_dim}, a.q + static_cast<size_t>(q0) * n_state + h * a.head_dim, n_state,
                a.k + h * a.head_dim, a.k_stride, scores.data(), a.n_kv);
    for (int i = 0; i < nq; ++i) {
      float* row = scores.data() + static_cast<size_t>(i) * a.n_kv;
      const int visible = a.causal_past >= 0 ? std::min(a.n_kv, a.causal_past + q0 + i + 1) : a.n_kv;
      softmax_row(row, visible, a.scale);
      std::fill(row + visible, row + a.n_kv, 0.0f);
    }
    gemm_serial({nq, a.head_dim, a.n_kv}, scores.data(), a.n_kv, a.vt + static_cast<size_t>(h) * a.head_dim * a.vt_stride,
                a.vt_stride, out + static_cast<size_t>(q0) * n_state + h * a.head_dim, n_state);
  });
}

}  // namespace whisper_engine
