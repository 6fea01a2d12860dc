// Portable kernels: plain C++ that any x86-64 processor runs. Each dot product keeps kLanes
// partial sums so that the compiler can use whatever vector registers the baseline offers.
#include <cstdint>

#include "kernel_set.h"
#include "tile_loop.h"

namespace ruy {
namespace detail {
namespace {

constexpr int kLanes = 8;

template <typename ScalarT, typename AccumT>
struct PlainKernel {
  using Scalar = ScalarT;
  using Accum = AccumT;
  static constexpr int kRows = 4;
  static constexpr int kCols = 4;

  template <int R, int C>
  static void Tile(const Scalar* lhs, int lhs_stride, const Scalar* const* rhs_cols, int depth,
                   Accum* out) {
    Accum acc[R][C][kLanes] = {};
    int k = 0;
    for (; k + kLanes <= depth; k += kLanes) {
      for (int r = 0; r < R; ++r) {
        const Scalar* a = lhs + r * lhs_stride + k;
        for (int c = 0; c < C; ++c) {
          const Scalar* b = rhs_cols[c] + k;
          for (int l = 0; l < kLanes; ++l) {
            acc[r][c][l] += static_cast<Accum>(a[l]) * static_cast<Accum>(b[l]);
          }
        }
      }
    }
    for (; k < depth; ++k) {
      for (int r = 0; r < R; ++r) {
        for (int c = 0; c < C; ++c) {
          acc[r][c][0] += static_cast<Accum>(lhs[r * lhs_stride + k]) *
                          static_cast<Accum>(rhs_cols[c][k]);
        }
      }
    }
    for (int r = 0; r < R; ++r) {
      for (int c = 0; c < C; ++c) {
        Accum sum = 0;
        for (int l = 0; l < kLanes; ++l) sum += acc[r][c][l];
        out[r * kCols + c] = sum;
      }
    }
  }

  static void ColumnOffsets(const Scalar* const*, int cols, int, Accum* offsets) {
    for (int c = 0; c < cols; ++c) offsets[c] = 0;
  }
};

void MulFloat(const FloatTask& task) { TileLoop<PlainKernel<float, float>>::Run(task); }
void MulInt8(const Int8Task& task) {
  TileLoop<PlainKernel<std::int8_t, std::int32_t>>::Run(task);
}

}  // namespace

const KernelSet& StandardCppKernels() {
  static constexpr KernelSet kSet{Path::kStandardCpp, 4, 0, &MulFloat, &MulInt8};
  return kSet;
}

}  // namespace detail
}  // namespace ruy
