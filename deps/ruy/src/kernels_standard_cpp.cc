// Portable kernels: plain C++ that any x86-64 processor runs, written so that the compiler can
// use the vector registers of the x86-64 baseline (SSE2).
#include <cstdint>

#include "kernel_set.h"
#include "tile_loop.h"

namespace ruy {
namespace detail {
namespace {

constexpr int kLanes = 8;

// Float: each dot product keeps kLanes partial sums, which the compiler maps onto vector
// registers (a float sum may not be reordered otherwise).
struct FloatKernel {
  using Scalar = float;
  using LhsScalar = float;
  using Accum = float;
  static constexpr int kRows = 2;
  static constexpr int kCols = 2;

  template <int R, int C>
  static void Tile(const float* lhs, int lhs_stride, const float* const* rhs_cols, int depth,
                   float* out) {
    float acc[R][C][kLanes] = {};
    int k = 0;
    for (; k + kLanes <= depth; k += kLanes) {
      for (int r = 0; r < R; ++r) {
        const float* a = lhs + r * lhs_stride + k;
        for (int c = 0; c < C; ++c) {
          const float* b = rhs_cols[c] + k;
          for (int l = 0; l < kLanes; ++l) acc[r][c][l] += a[l] * b[l];
        }
      }
    }
    for (; k < depth; ++k) {
      for (int r = 0; r < R; ++r) {
        for (int c = 0; c < C; ++c) acc[r][c][0] += lhs[r * lhs_stride + k] * rhs_cols[c][k];
      }
    }
    for (int r = 0; r < R; ++r) {
      for (int c = 0; c < C; ++c) {
        float sum = 0;
        for (int l = 0; l < kLanes; ++l) sum += acc[r][c][l];
        out[r * kCols + c] = sum;
      }
    }
  }

  static void ColumnOffsets(const float* const*, int cols, int, float* offsets) {
    for (int c = 0; c < cols; ++c) offsets[c] = 0;
  }
};

// Int8: one integer dot product at a time, a loop the compiler vectorizes by itself (integer
// sums may be reordered freely).
struct Int8Kernel {
  using Scalar = std::int8_t;
  using LhsScalar = std::int8_t;
  using Accum = std::int32_t;
  static constexpr int kRows = 2;
  static constexpr int kCols = 2;

  template <int R, int C>
  static void Tile(const std::int8_t* lhs, int lhs_stride, const std::int8_t* const* rhs_cols,
                   int depth, std::int32_t* out) {
    for (int r = 0; r < R; ++r) {
      const std::int8_t* a = lhs + r * lhs_stride;
      for (int c = 0; c < C; ++c) {
        const std::int8_t* b = rhs_cols[c];
        std::int32_t sum = 0;
        for (int k = 0; k < depth; ++k) sum += std::int32_t{a[k]} * std::int32_t{b[k]};
        out[r * kCols + c] = sum;
      }
    }
  }

  static void ColumnOffsets(const std::int8_t* const*, int cols, int, std::int32_t* offsets) {
    for (int c = 0; c < cols; ++c) offsets[c] = 0;
  }
};

void MulFloat(const FloatTask& task) { TileLoop<FloatKernel>::Run(task); }
void MulInt8(const Int8Task& task) { TileLoop<Int8Kernel>::Run(task); }
}  // namespace

const KernelSet& StandardCppKernels() {
  static constexpr KernelSet kSet{Path::kStandardCpp, 2, Int8LhsFormat::kInt8, &MulFloat, &MulInt8};
  return kSet;
}

}  // namespace detail
}  // namespace ruy
