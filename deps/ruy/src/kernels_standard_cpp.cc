// Portable kernels: plain C++ that any x86-64 processor runs.
#include <cmath>
#include <cstdint>

#include "float_panel_loop.h"
#include "kernel_set.h"
#include "tile_loop.h"

namespace ruy {
namespace detail {
namespace {

// Float: one std::fma chain per destination element, 4 lhs rows x 8 rhs columns per tile. Without
// an FMA instruction in the x86-64 baseline, std::fma is the C library's exact software version:
// slow, but the same bits as the vector families.
struct FloatKernel {
  static constexpr int kRows = 4;
  static constexpr int kCols = 8;

  template <int R>
  static void Tile(const float* rows, const float* panel, int depth, float* out) {
    float acc[R][kCols] = {};
    for (int k = 0; k < depth; ++k) {
      const float* b = panel + k * kCols;
      for (int r = 0; r < R; ++r) {
        const float a = rows[k * kRows + r];
        for (int c = 0; c < kCols; ++c) acc[r][c] = std::fma(a, b[c], acc[r][c]);
      }
    }
    for (int r = 0; r < R; ++r) {
      for (int c = 0; c < kCols; ++c) out[r * kCols + c] = acc[r][c];
    }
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

void MulFloat(const FloatTask& task) { FloatPanelLoop<FloatKernel>::Run(task); }
void MulInt8(const Int8Task& task) { TileLoop<Int8Kernel>::Run(task); }
}  // namespace

const KernelSet& StandardCppKernels() {
  static constexpr KernelSet kSet{Path::kStandardCpp,   FloatKernel::kCols, Int8Kernel::kCols,
                                  Int8LhsFormat::kInt8, &MulFloat,          &MulInt8};
  return kSet;
}

}  // namespace detail
}  // namespace ruy
