/*
 * Applies row-wise operations to row-major f32 activations. Layer norm takes each row's mean and
 * variance in double. GELU is read from a 65536-entry f16 table built on first use. matmul picks a
 * path by weight type: f32 weights go straight to gemm, f16 weights get activations rounded to f16
 * first, and quantized weights get each activation row quantized to the dot partner type before
 * tasks of 32 output columns take dot products. linear and embedding_product wrap matmul with
 * different row layouts, and read_row dequantizes one row.
 */
#include "nn/ops.h"

#include <cmath>
#include <vector>

#include "cpu/gemm.h"
#include "cpu/quants.h"

namespace whisper_engine {
namespace {

// gelu(h) for every half h, stored as a half.
const std::vector<fp16_t>& gelu_table() {
  // A function-local static, so the table is built once, on the first call.
  static const std::vector<fp16_t> table = [] {
    std::vector<fp16_t> t(1 << 16);
    constexpr float kSqrt2OverPi = 0.79788456080286535587989211986876f;
    constexpr float kCoef = 0.044715f;
    for (uint32_t i = 0; i < t.size(); ++i) {
      // i is read as the bit pattern of a half, so the 1<<16 entries cover every half value.
      const float x = fp16_to_fp32(static_cast<fp16_t>(i));
      // The inner 1 + c*x*x is one fused step: the table the models were run with was built so.
      t[i] = fp32_to_fp16(0.5f * x *
                          (1.0f + std::tanh(kSqrt2OverPi * x * std::fma(kCoef * x, x, 1.0f))));
    }
    return t;
  }();
  return table;
}

}  // namespace

// y may alias x: the second pass reads xr[i] before writing yr[i], and the third pass reads only
// yr. With n of 0 the mean divides by zero.
void layer_norm(const float* x, float* y, int rows, int n, const Tensor& w, const Tensor& b) {
  const float* gain = w.f32();
  const float* shift = b.f32();
  for (int r = 0; r < rows; ++r) {
    const float* xr = x + static_cast<size_t>(r) * n;
    float* yr = y + static_cast<size_t>(r) * n;
    // Double accumulation limits rounding error over long rows; only the final mean and variance
    // go back to float.
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += xr[i];
    const float mean = static_cast<float>(sum / n);
    double sum2 = 0.0;
    for (int i = 0; i < n; ++i) {
      const float v = xr[i] - mean;
      // Centered values are stored so the last pass needs only yr.
      yr[i] = v;
      sum2 += static_cast<double>(v * v);
    }
    const float variance = static_cast<float>(sum2 / n);
    // The eps keeps a constant row finite: variance 0 gives a scale of 1/sqrt(1e-5), about 316.
    const float scale = 1.0f / std::sqrt(variance + kLayerNormEps);
    for (int i = 0; i < n; ++i) yr[i] = yr[i] * scale * gain[i] + shift[i];
  }
}

void gelu(float* x, size_t n) {
  const std::vector<fp16_t>& table = gelu_table();
  for (size_t i = 0; i < n; ++i) {
    // Inputs of 10 or more are left as they are, and so is NaN, which fails both tests. Mid-range
    // inputs are rounded to f16 and looked up: 1.0 gives about 0.841.
    if (x[i] <= -10.0f) {
      x[i] = 0.0f;
    } else if (x[i] < 10.0f) {
      x[i] = fp16_to_fp32(table[fp32_to_fp16(x[i])]);
    }
  }
}

void add_bias(float* y, int rows, const Tensor& bias) {
  // The row width is the bias's element count, ne[0]*ne[1]; y must have rows of that width.
  const int n = static_cast<int>(bias.ne[0] * bias.ne[1]);
  const float* b = bias.f32();
  for (int r = 0; r < rows; ++r) {
    float* yr = y + static_cast<size_t>(r) * n;
    for (int i = 0; i < n; ++i) yr[i] += b[i];
  }
}

// w holds n_out rows of n_in values, and y is rows×n_out.
void matmul(ComputePool& pool, Type type, const uint8_t* w, int n_in, int n_out, const float* x,
            int rows, float* y, WeightRows rows_held) {
  const GemmShape shape{rows, n_out, n_in};
  if (type == Type::F32) {
    gemm(pool, shape, x, n_in, reinterpret_cast<const float*>(w), n_in, y, n_out);
    return;
  }
  if (type == Type::F16) {
    // Activations are rounded to f16 values but kept as f32, so gemm sees the inputs an f16×f16
    // product would.
    std::vector<float> rounded(static_cast<size_t>(rows) * n_in);
    round_to_fp16_row(x, rounded.data(), rounded.size());
    gemm(pool, shape, rounded.data(), n_in, reinterpret_cast<const fp16_t*>(w), n_in, y, n_out);
    return;
  }
  const Type partner = dot_partner(type);
  const size_t x_row = row_bytes(partner, n_in), w_row = row_bytes(type, n_in);
  std::vector<uint8_t> quantized(x_row * rows);
  // The work estimate handed to parallel_for is scaled by ComputePool::kStreamedCost when there
  // are fewer than 8 rows.
  const double work =
      static_cast<double>(rows) * n_in * n_out * (rows < 8 ? ComputePool::kStreamedCost : 1);
  // Each task quantizes one activation row into its own x_row-byte slice, which the product pass
  // below reads.
  pool.parallel_for(rows, work, [&](int r) {
    quantize_row(partner, x + static_cast<size_t>(r) * n_in, quantized.data() + r * x_row, n_in);
  });
  // Regrouped q4_0 matrices with whole groups of 8 outputs are summed block by block.
  const bool q4_0_blockwise =
      rows_held == WeightRows::kRegrouped && type == Type::Q4_0 && n_out % 8 == 0;
  const auto dot = type_traits(type).dot;
  constexpr int kColumnsPerTask = 32;
  // The task count rounds n_out/32 up: n_out=100 gives 4 tasks, the last covering 96..99. Each
  // task writes only its own columns of y.
  pool.parallel_for((n_out + kColumnsPerTask - 1) / kColumnsPerTask, work, [&](int t) {
    const int o_end = std::min(n_out, (t + 1) * kColumnsPerTask);
    for (int r = 0; r < rows; ++r) {
      for (int o = t * kColumnsPerTask; o < o_end; ++o) {
        const uint8_t* wo = w + o * w_row;
        const uint8_t* xr = quantized.data() + r * x_row;
        y[static_cast<size_t>(r) * n_out + o] =
            q4_0_blockwise ? q4_0_dot_blockwise(wo, xr, n_in) : dot(wo, xr, n_in);
      }
    }
  });
}

// 2-D weights used in products are held regrouped, which permits the q4_0 blockwise sum.
void linear(ComputePool& pool, const Tensor& w, const Tensor* b, const float* x, int rows,
            float* y) {
  matmul(pool, w.type, w.bytes.data(), static_cast<int>(w.ne[0]), static_cast<int>(w.ne[1]), x,
         rows, y, WeightRows::kRegrouped);
  if (b != nullptr) add_bias(y, rows, *b);
}

// The embedding is also read row by row, so its product uses the layout as read.
void embedding_product(ComputePool& pool, const Tensor& embedding, const float* x, int rows,
                       float* y) {
  matmul(pool, embedding.type, embedding.bytes.data(), static_cast<int>(embedding.ne[0]),
         static_cast<int>(embedding.ne[1]), x, rows, y, WeightRows::kAsRead);
}

// Dequantizes ne[0] values of row i.
void read_row(const Tensor& t, int64_t i, float* dst) {
  dequantize_row(t.type, t.row(i), dst, t.ne[0]);
}

}  // namespace whisper_engine
