// Row-wise operations of the encoder and decoder on row-major f32 activations (one row per
// position), computed as ggml's CPU backend does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/threads.h"
#include "model/weights.h"

namespace whisper_engine {

constexpr float kLayerNormEps = 1e-5f;

// y = normalize(x) * w + b per row of n values (y may be x).
void layer_norm(const float* x, float* y, int rows, int n, const Tensor& w, const Tensor& b);

// GELU (tanh form) looked up by the f16 rounding of each input.
void gelu(float* x, size_t n);

void add_bias(float* y, int rows, const Tensor& bias);

// How the runtime holds a weight matrix for its products. kRegrouped: it regroups the rows (2-D
// weights used only in products), which changes the summation order of q4_0 when n_out is a
// multiple of 8. kAsRead: kept in the file's layout (convolutions, the token embedding).
enum class WeightRows { kAsRead, kRegrouped };

// y[r][o] = sum_i x[r][i] * w[o][i] for weights of any type with rows of n_in values. Activations
// meet f16 weights rounded to f16 and quantized weights quantized to q8_0 / q8_1.
void matmul(ComputePool& pool, Type type, const uint8_t* w, int n_in, int n_out, const float* x,
            int rows, float* y, WeightRows rows_held);

// y = x * w^T + b for a linear layer; b may be null.
void linear(ComputePool& pool, const Tensor& w, const Tensor* b, const float* x, int rows,
            float* y);

// y = x * embedding^T: the logits. The token embedding is also read row by row, so the runtime
// keeps it in its file layout.
void embedding_product(ComputePool& pool, const Tensor& embedding, const float* x, int rows,
                       float* y);

// Row `i` of a matrix of any type as f32 (token embedding lookups).
void read_row(const Tensor& t, int64_t i, float* dst);

}  // namespace whisper_engine
