// AVX2 + FMA kernels. Int8: both operands are
// widened to int16 (the lhs once, at packing) and multiplied with vpmaddwd, which is exact for
// every int8 pair (the u8 x s8 instruction of this family saturates at int16 and would not be).
#include <immintrin.h>

#include <cstdint>

#include "float_panel_loop.h"
#include "kernel_set.h"
#include "tile_loop.h"

namespace ruy {
namespace detail {
namespace {

std::int32_t SumLanes(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(s);
}

// Float: 6 lhs rows x 16 rhs columns per tile (12 accumulators, 2 panel vectors and 1 broadcast
// lhs value: 15 of the 16 ymm registers).
struct FloatKernel {
  static constexpr int kRows = 6;
  static constexpr int kCols = 16;

  template <int R>
  static void Tile(const float* rows, const float* panel, int depth, float* out) {
    __m256 acc[R][2];
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) acc[r][0] = acc[r][1] = _mm256_setzero_ps();
    for (int k = 0; k < depth; ++k) {
      const __m256 b0 = _mm256_loadu_ps(panel + k * kCols);
      const __m256 b1 = _mm256_loadu_ps(panel + k * kCols + 8);
#pragma GCC unroll 6
      for (int r = 0; r < R; ++r) {
        const __m256 a = _mm256_broadcast_ss(rows + k * kRows + r);
        acc[r][0] = _mm256_fmadd_ps(a, b0, acc[r][0]);
        acc[r][1] = _mm256_fmadd_ps(a, b1, acc[r][1]);
      }
    }
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) {
      _mm256_storeu_ps(out + r * kCols, acc[r][0]);
      _mm256_storeu_ps(out + r * kCols + 8, acc[r][1]);
    }
  }
};

__m256i WidenInt8(const std::int8_t* p) {
  return _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__m256i Load16(const std::int16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The last `count` (< 16) values of an rhs column, zero-extended to a whole vector.
__m256i WidenInt8Tail(const std::int8_t* p, int count) {
  alignas(16) std::int8_t tail[16] = {};
  for (int i = 0; i < count; ++i) tail[i] = p[i];
  return WidenInt8(tail);
}

struct Int8Kernel {
  using Scalar = std::int8_t;
  using LhsScalar = std::int16_t;  // widened at packing, so a tile widens only its rhs columns
  using Accum = std::int32_t;
  static constexpr int kRows = 2;
  static constexpr int kCols = 4;

  template <int R, int C>
  static void Tile(const std::int16_t* lhs, int lhs_stride, const std::int8_t* const* rhs_cols,
                   int depth, std::int32_t* out) {
    __m256i acc[R][C];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 4
      for (int c = 0; c < C; ++c) acc[r][c] = _mm256_setzero_si256();
    }
    int k = 0;
    for (; k + 16 <= depth; k += 16) {
#pragma GCC unroll 4
      for (int c = 0; c < C; ++c) {
        const __m256i b = WidenInt8(rhs_cols[c] + k);
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
          acc[r][c] =
              _mm256_add_epi32(acc[r][c], _mm256_madd_epi16(Load16(lhs + r * lhs_stride + k), b));
        }
      }
    }
    if (k < depth) {
#pragma GCC unroll 4
      for (int c = 0; c < C; ++c) {
        const __m256i b = WidenInt8Tail(rhs_cols[c] + k, depth - k);
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
          acc[r][c] =
              _mm256_add_epi32(acc[r][c], _mm256_madd_epi16(Load16(lhs + r * lhs_stride + k), b));
        }
      }
    }
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 4
      for (int c = 0; c < C; ++c) out[r * kCols + c] = SumLanes(acc[r][c]);
    }
  }

  static void ColumnOffsets(const std::int8_t* const*, int cols, int, std::int32_t* offsets) {
    for (int c = 0; c < cols; ++c) offsets[c] = 0;
  }
};

void MulFloat(const FloatTask& task) { FloatPanelLoop<FloatKernel>::Run(task); }
void MulInt8(const Int8Task& task) { TileLoop<Int8Kernel>::Run(task); }

}  // namespace

const KernelSet& Avx2FmaKernels() {
  static constexpr KernelSet kSet{Path::kAvx2Fma,        FloatKernel::kCols, Int8Kernel::kCols,
                                  Int8LhsFormat::kInt16, &MulFloat,          &MulInt8};
  return kSet;
}

}  // namespace detail
}  // namespace ruy
