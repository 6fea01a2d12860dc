#include "nn/attention.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "ggml/gemm.h"

namespace whisper_engine {
namespace {
constexpr int kQueryBlock = 96;  // queries per task: their scores stay in cache
}

void attention(ComputePool& pool, const AttentionArgs& a, float* out) {
  const int n_state = a.n_head * a.head_dim;
  const int q_blocks = (a.n_q + kQueryBlock - 1) / kQueryBlock;
  pool.parallel_for(a.n_head * q_blocks, [&](int task) {
    const int h = task / q_blocks;
    const int q0 = (task % q_blocks) * kQueryBlock;
    const int nq = std::min(kQueryBlock, a.n_q - q0);
    std::vector<float> scores(static_cast<size_t>(nq) * a.n_kv);
    gemm_serial({nq, a.n_kv, a.head_dim}, a.q + static_cast<size_t>(q0) * n_state + h * a.head_dim, n_state,
                a.k + h * a.head_dim, a.k_stride, scores.data(), a.n_kv);
    for (int i = 0; i < nq; ++i) {
      float* row = scores.data() + static_cast<size_t>(i) * a.n_kv;
      const int visible = a.causal_past >= 0 ? std::min(a.n_kv, a.causal_past + q0 + i + 1) : a.n_kv;
      float max = -std::numeric_limits<float>::infinity();
      for (int t = 0; t < visible; ++t) {
        row[t] *= a.scale;
        max = std::max(max, row[t]);
      }
      double sum = 0.0;
      for (int t = 0; t < visible; ++t) {
        row[t] = std::exp(row[t] - max);
        sum += row[t];
      }
      const float inv = static_cast<float>(1.0 / sum);
      for (int t = 0; t < visible; ++t) row[t] = round_to_fp16(row[t] * inv);
      std::fill(row + visible, row + a.n_kv, 0.0f);
    }
    gemm_serial({nq, a.head_dim, a.n_kv}, scores.data(), a.n_kv, a.vt + static_cast<size_t>(h) * a.head_dim * a.vt_stride,
                a.vt_stride, out + static_cast<size_t>(q0) * n_state + h * a.head_dim, n_state);
  });
}

}  // namespace whisper_engine
