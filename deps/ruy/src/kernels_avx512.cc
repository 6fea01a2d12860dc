// AVX-512 kernels, with VNNI for int8. Tiles of 4 lhs rows x 6 rhs columns: 24 accumulators, 4
// lhs vectors and 1 rhs vector of the 32 zmm registers. The last partial vector of an rhs column
// is read with a masked load, so nothing past the column is touched.
//
// Int8 uses vpdpbusd, which multiplies unsigned by signed bytes. The lhs bytes are flipped to
// a + 128 (unsigned) as they are loaded, so each dot product comes out as
//   sum((a + 128) * b) = sum(a * b) + 128 * sum(b),
// and ColumnOffsets supplies 128 * sum(b) for each rhs column, computed from the column itself
// (once per tile column, not per row) so that no per-matrix state has to be kept.
#include <immintrin.h>

#include <cstdint>

#include "kernel_set.h"
#include "tile_loop.h"

namespace ruy {
namespace detail {
namespace {

struct FloatKernel {
  using Scalar = float;
  using Accum = float;
  static constexpr int kRows = 4;
  static constexpr int kCols = 6;

  template <int R, int C>
  static void Tile(const float* lhs, int lhs_stride, const float* const* rhs_cols, int depth,
                   float* out) {
    __m512 acc[R][C];
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 6
      for (int c = 0; c < C; ++c) acc[r][c] = _mm512_setzero_ps();
    }
    int k = 0;
    for (; k + 16 <= depth; k += 16) {
      __m512 a[R];
#pragma GCC unroll 6
      for (int r = 0; r < R; ++r) a[r] = _mm512_loadu_ps(lhs + r * lhs_stride + k);
#pragma GCC unroll 6
      for (int c = 0; c < C; ++c) {
        const __m512 b = _mm512_loadu_ps(rhs_cols[c] + k);
#pragma GCC unroll 6
        for (int r = 0; r < R; ++r) acc[r][c] = _mm512_fmadd_ps(a[r], b, acc[r][c]);
      }
    }
    if (k < depth) {
      const __mmask16 mask = static_cast<__mmask16>((1u << (depth - k)) - 1);
      __m512 a[R];
#pragma GCC unroll 6
      for (int r = 0; r < R; ++r) a[r] = _mm512_loadu_ps(lhs + r * lhs_stride + k);
#pragma GCC unroll 6
      for (int c = 0; c < C; ++c) {
        const __m512 b = _mm512_maskz_loadu_ps(mask, rhs_cols[c] + k);
#pragma GCC unroll 6
        for (int r = 0; r < R; ++r) acc[r][c] = _mm512_fmadd_ps(a[r], b, acc[r][c]);
      }
    }
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 6
      for (int c = 0; c < C; ++c) out[r * kCols + c] = _mm512_reduce_add_ps(acc[r][c]);
    }
  }

  static void ColumnOffsets(const float* const*, int cols, int, float* offsets) {
    for (int c = 0; c < cols; ++c) offsets[c] = 0;
  }
};

__mmask64 FirstBytes(int count) {
  return count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
}

__m512i LoadFlipped(const std::int8_t* p) {
  return _mm512_xor_si512(_mm512_loadu_si512(p), _mm512_set1_epi8(static_cast<char>(0x80)));
}

struct Int8Kernel {
  using Scalar = std::int8_t;
  using Accum = std::int32_t;
  static constexpr int kRows = 4;
  static constexpr int kCols = 6;

  template <int R, int C>
  static void Tile(const std::int8_t* lhs, int lhs_stride, const std::int8_t* const* rhs_cols,
                   int depth, std::int32_t* out) {
    __m512i acc[R][C];
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 6
      for (int c = 0; c < C; ++c) acc[r][c] = _mm512_setzero_si512();
    }
    int k = 0;
    for (; k + 64 <= depth; k += 64) {
      __m512i a[R];
#pragma GCC unroll 6
      for (int r = 0; r < R; ++r) a[r] = LoadFlipped(lhs + r * lhs_stride + k);
#pragma GCC unroll 6
      for (int c = 0; c < C; ++c) {
        const __m512i b = _mm512_loadu_si512(rhs_cols[c] + k);
#pragma GCC unroll 6
        for (int r = 0; r < R; ++r) acc[r][c] = _mm512_dpbusd_epi32(acc[r][c], a[r], b);
      }
    }
    if (k < depth) {
      // Lhs padding flips to 128, but the masked rhs bytes are zero, so it adds nothing.
      const __mmask64 mask = FirstBytes(depth - k);
      __m512i a[R];
#pragma GCC unroll 6
      for (int r = 0; r < R; ++r) a[r] = LoadFlipped(lhs + r * lhs_stride + k);
#pragma GCC unroll 6
      for (int c = 0; c < C; ++c) {
        const __m512i b = _mm512_maskz_loadu_epi8(mask, rhs_cols[c] + k);
#pragma GCC unroll 6
        for (int r = 0; r < R; ++r) acc[r][c] = _mm512_dpbusd_epi32(acc[r][c], a[r], b);
      }
    }
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 6
      for (int c = 0; c < C; ++c) out[r * kCols + c] = _mm512_reduce_add_epi32(acc[r][c]);
    }
  }

  static void ColumnOffsets(const std::int8_t* const* rhs_cols, int cols, int depth,
                            std::int32_t* offsets) {
    const __m512i ones = _mm512_set1_epi8(1);
    for (int c = 0; c < cols; ++c) {
      __m512i sum = _mm512_setzero_si512();
      for (int k = 0; k < depth; k += 64) {
        const __m512i b = _mm512_maskz_loadu_epi8(FirstBytes(depth - k), rhs_cols[c] + k);
        sum = _mm512_dpbusd_epi32(sum, ones, b);
      }
      // 128 * sum wraps like the accumulators, so the difference is still exact.
      offsets[c] = static_cast<std::int32_t>(
          static_cast<std::uint32_t>(_mm512_reduce_add_epi32(sum)) << 7);
    }
  }
};

void MulFloat(const FloatTask& task) { TileLoop<FloatKernel>::Run(task); }
void MulInt8(const Int8Task& task) { TileLoop<Int8Kernel>::Run(task); }

}  // namespace

const KernelSet& Avx512VnniKernels() {
  static constexpr KernelSet kSet{Path::kAvx512Vnni, 6, &MulFloat, &MulInt8};
  return kSet;
}

}  // namespace detail
}  // namespace ruy
