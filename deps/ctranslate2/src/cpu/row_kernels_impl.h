// The arithmetic of the row kernels, included by each instruction-set build of them
// (row_kernels_portable.cc, row_kernels_avx2.cc). Everything here has internal linkage so that
// each build keeps its own copy. Those files are compiled without floating-point contraction: every
// fused multiply-add is an explicit std::fma, every other product and sum is rounded on its own.
//
// The reference kernels work on 8-lane vectors; the lane arrays below reproduce their partial sums
// and the order in which the lanes are folded.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "cpu/row_kernels.h"

namespace ctranslate2 {
namespace cpu {
namespace {

constexpr size_t kLanes = 8;

// ((v0 + v4) + (v2 + v6)) + ((v1 + v5) + (v3 + v7)): a 256-bit horizontal sum.
inline float fold_lanes(const float* v) {
  float half[4];
  for (size_t l = 0; l < 4; ++l) half[l] = v[l] + v[l + 4];
  return (half[0] + half[2]) + (half[1] + half[3]);
}

// exp(x) by the single-precision Cephes method as the reference's vector code computes it:
// x = g + n ln 2 with n = floor(x log2(e) + 1/2), a degree-5 polynomial in g, then 2^n built in the
// exponent bits. Inputs are clamped to +-88.376; the steps marked fused are single roundings there.
inline float cephes_exp(float x) {
  constexpr float kHi = 88.3762626647949f, kLo = -88.3762626647949f;
  constexpr float kLog2e = 1.44269504088896341f;
  constexpr float kC1 = 0.693359375f, kC2 = -2.12194440e-4f;
  constexpr float kP0 = 1.9875691500e-4f, kP1 = 1.3981999507e-3f, kP2 = 8.3334519073e-3f,
                  kP3 = 4.1665795894e-2f, kP4 = 1.6666665459e-1f, kP5 = 5.0000001201e-1f;
  x = x < kHi ? x : kHi;  // min then max with the vector instructions' NaN behaviour
  x = x > kLo ? x : kLo;
  const float n = std::floor(std::fma(x, kLog2e, 0.5f));
  x = std::fma(-n, kC1, x);
  x = std::fma(-n, kC2, x);
  const float x2 = x * x;
  float y = std::fma(kP0, x, kP1);
  y = std::fma(y, x, kP2);
  y = std::fma(y, x, kP3);
  y = std::fma(y, x, kP4);
  y = std::fma(y, x, kP5);
  y = std::fma(y, x2, x);
  y = y + 1.f;
  const uint32_t bits = static_cast<uint32_t>(static_cast<int32_t>(n) + 127) << 23;
  float pow2n;
  std::memcpy(&pow2n, &bits, sizeof(pow2n));
  return y * pow2n;
}

inline float row_max(const float* x, size_t n) {
  float max = std::numeric_limits<float>::lowest();
  for (size_t i = 0; i < n; ++i) max = x[i] > max ? x[i] : max;
  return max;
}

// Rows of up to 8 values are summed one by one; longer rows in 8 lanes over whole vectors, then
// folded, then the remaining values one by one.
inline float row_sum(const float* x, size_t n) {
  if (n <= kLanes) {
    float sum = 0.f;
    for (size_t i = 0; i < n; ++i) sum = sum + x[i];
    return sum;
  }
  float lanes[kLanes] = {};
  size_t i = 0;
  for (; i + kLanes <= n; i += kLanes)
    for (size_t l = 0; l < kLanes; ++l) lanes[l] = lanes[l] + x[i + l];
  float sum = fold_lanes(lanes);
  for (; i < n; ++i) sum = sum + x[i];
  return sum;
}

// One pass of 8 lane sums of x and of x^2 (fused); lane l is folded onto lane l + 4, one more block
// of 4 values is added when at least 4 remain, the 4 lanes are summed as (v0 + v2) + (v1 + v3),
// then the last values are added one by one. Then mean = sum / n, var = sumsq / n - mean^2 (fused,
// with mean^2 rounded first) and y = (x - mean) * (rstd * gamma) + beta (fused).
void layer_norm_row(const float* x, const float* gamma, const float* beta, float epsilon, size_t n,
                    float* y) {
  float sums[kLanes] = {}, squares[kLanes] = {};
  size_t j = 0;
  for (; j + kLanes <= n; j += kLanes) {
    for (size_t l = 0; l < kLanes; ++l) {
      sums[l] = sums[l] + x[j + l];
      squares[l] = std::fma(x[j + l], x[j + l], squares[l]);
    }
  }
  float sums4[4], squares4[4];
  for (size_t l = 0; l < 4; ++l) {
    sums4[l] = sums[l] + sums[l + 4];
    squares4[l] = squares[l] + squares[l + 4];
  }
  if (n - j >= 4) {
    for (size_t l = 0; l < 4; ++l) {
      sums4[l] = sums4[l] + x[j + l];
      squares4[l] = std::fma(x[j + l], x[j + l], squares4[l]);
    }
    j += 4;
  }
  float sum = (sums4[0] + sums4[2]) + (sums4[1] + sums4[3]);
  float sum_squares = (squares4[0] + squares4[2]) + (squares4[1] + squares4[3]);
  for (; j < n; ++j) {
    sum = sum + x[j];
    sum_squares = std::fma(x[j], x[j], sum_squares);
  }
  const float inverse_n = 1.f / static_cast<float>(n);
  const float mean = sum * inverse_n;
  const float mean_squared = mean * mean;
  const float variance = std::max(std::fma(sum_squares, inverse_n, -mean_squared), 0.f);
  const float rstd = 1.f / std::sqrt(variance + epsilon);
  for (size_t k = 0; k < n; ++k) {
    const float scale = rstd * gamma[k];
    y[k] = std::fma(x[k] - mean, scale, beta[k]);
  }
}

// Every value goes through cephes_exp; the sum as row_sum; then a product by 1 / sum.
void softmax_row(float* x, size_t n) {
  const float max = row_max(x, n);
  for (size_t i = 0; i < n; ++i) x[i] = cephes_exp(x[i] - max);
  const float inverse_sum = 1.f / row_sum(x, n);
  for (size_t i = 0; i < n; ++i) x[i] = inverse_sum * x[i];
}

// The sum of exponentials uses cephes_exp in 8 lanes over whole vectors and the C library's exp for
// the remaining values and for rows of up to 8 values; then y = x + (-max - log(sum)).
void log_softmax_row(float* x, size_t n) {
  const float max = row_max(x, n);
  float exp_sum = 0.f;
  size_t i = 0;
  if (n > kLanes) {
    float lanes[kLanes] = {};
    for (; i + kLanes <= n; i += kLanes)
      for (size_t l = 0; l < kLanes; ++l) lanes[l] = lanes[l] + cephes_exp(x[i + l] - max);
    exp_sum = fold_lanes(lanes);
  }
  for (; i < n; ++i) exp_sum = exp_sum + std::exp(x[i] - max);
  const float shift = -max - std::log(exp_sum);
  for (size_t k = 0; k < n; ++k) x[k] = shift + x[k];
}

constexpr RowKernels kRowKernels{&layer_norm_row, &softmax_row, &log_softmax_row};

}  // namespace
}  // namespace cpu
}  // namespace ctranslate2
