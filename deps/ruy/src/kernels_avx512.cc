// AVX-512 kernels, with VNNI for int8. Int8 tiles of 4 lhs rows x 6 rhs columns: 24 accumulators,
// 4 lhs vectors and 1 rhs vector of the 32 zmm registers. Rhs columns are read with masked loads,
// so nothing past a column is touched.
//
// Int8 uses vpdpbusd, which multiplies unsigned by signed bytes. The lhs is packed as a + 128
// (unsigned), so each dot product comes out as
//   sum((a + 128) * b) = sum(a * b) + 128 * sum(b),
// and ColumnOffsets supplies 128 * sum(b) for each rhs column, computed from the column itself
// (once per tile column, not per row) so that no per-matrix state has to be kept.
// GCC 12's AVX-512 intrinsics start some results from a deliberately uninitialised vector
// (`__m512i __Y = __Y;`), which -Wuninitialized reports inside the header itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cstdint>

#include "float_panel_loop.h"
#include "kernel_set.h"
#include "tile_loop.h"

namespace ruy {
namespace detail {
namespace {

// Horizontal sums of up to 16 int32 vectors at once: out[i] = sum of the lanes of v[i]. Four
// rounds of pairing halve the lanes per vector each time (512 -> 256 -> 128 -> 64 -> 32 bits), 45
// shuffles and adds for 16 vectors instead of 16 separate reductions of about 8 each.

// Pairs x and y: adds the halves picked by two 128-bit-block shuffles of the pair.
template <int kFirst, int kSecond>
__m512i PairBlocks(__m512i x, __m512i y) {
  return _mm512_add_epi32(_mm512_shuffle_i64x2(x, y, kFirst), _mm512_shuffle_i64x2(x, y, kSecond));
}

__m512i PairDwords(__m512i x, __m512i y) {
  return _mm512_add_epi32(_mm512_unpacklo_epi32(x, y), _mm512_unpackhi_epi32(x, y));
}

__m512i PairQwords(__m512i x, __m512i y) {
  return _mm512_add_epi32(_mm512_unpacklo_epi64(x, y), _mm512_unpackhi_epi64(x, y));
}

// Returns a vector whose lane i is the sum of the lanes of accumulator kFirst + i (accumulators
// numbered row by row), for the accumulators that exist; other lanes are 0. The accumulators are
// read by name, never through a pointer, so that they can stay in registers.
template <int kFirst, int R, int C>
__m512i SumLanesOfEach(const __m512i (&acc)[R][C]) {
  // After the four rounds, lane 4 * q + i holds the sum of input 4 * i + q: feed them transposed.
  __m512i v[16];
#pragma GCC unroll 16
  for (int n = 0; n < 16; ++n) {
    const int source = kFirst + (n % 4) * 4 + n / 4;
    v[n] = source < R * C ? acc[source / C][source % C] : _mm512_setzero_si512();
  }
  __m512i a[8], b[4];
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) {
    a[j] = PairBlocks<_MM_SHUFFLE(1, 0, 1, 0), _MM_SHUFFLE(3, 2, 3, 2)>(v[2 * j], v[2 * j + 1]);
  }
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    b[j] = PairBlocks<_MM_SHUFFLE(2, 0, 2, 0), _MM_SHUFFLE(3, 1, 3, 1)>(a[2 * j], a[2 * j + 1]);
  }
  return PairQwords(PairDwords(b[0], b[1]), PairDwords(b[2], b[3]));
}

// Writes the lane sums of the R x C accumulators to out (row stride out_stride).
template <int R, int C>
void StoreSums(const __m512i (&acc)[R][C], std::int32_t* out, int out_stride) {
  static_assert(R * C <= 32, "two rounds of 16 sums cover every tile");
  alignas(64) std::int32_t sums[32];
  _mm512_store_si512(sums, SumLanesOfEach<0>(acc));
  if constexpr (R * C > 16) _mm512_store_si512(sums + 16, SumLanesOfEach<16>(acc));
#pragma GCC unroll 6
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 6
    for (int c = 0; c < C; ++c) out[r * out_stride + c] = sums[r * C + c];
  }
}

// Mask of the first `count` bytes, all bytes from a whole vector on.
__mmask64 FirstBytes(int count) {
  return count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
}

// Float: 12 lhs rows x 32 rhs columns per tile (24 accumulators, 2 panel vectors and 1 broadcast
// lhs value). Each accumulator lane is one destination element's multiply-add chain.
struct FloatKernel {
  static constexpr int kRows = 12;
  static constexpr int kCols = 32;

  template <int R>
  static void Tile(const float* rows, const float* panel, int depth, float* out) {
    __m512 acc[R][2];
#pragma GCC unroll 12
    for (int r = 0; r < R; ++r) acc[r][0] = acc[r][1] = _mm512_setzero_ps();
    for (int k = 0; k < depth; ++k) {
      const __m512 b0 = _mm512_loadu_ps(panel + k * kCols);
      const __m512 b1 = _mm512_loadu_ps(panel + k * kCols + 16);
#pragma GCC unroll 12
      for (int r = 0; r < R; ++r) {
        const __m512 a = _mm512_set1_ps(rows[k * kRows + r]);
        acc[r][0] = _mm512_fmadd_ps(a, b0, acc[r][0]);
        acc[r][1] = _mm512_fmadd_ps(a, b1, acc[r][1]);
      }
    }
#pragma GCC unroll 12
    for (int r = 0; r < R; ++r) {
      _mm512_storeu_ps(out + r * kCols, acc[r][0]);
      _mm512_storeu_ps(out + r * kCols + 16, acc[r][1]);
    }
  }
};

struct Int8Kernel {
  using Scalar = std::int8_t;
  using LhsScalar = std::uint8_t;  // a + 128
  using Accum = std::int32_t;
  static constexpr int kRows = 4;
  static constexpr int kCols = 6;

  template <int R, int C>
  static void Tile(const std::uint8_t* lhs, int lhs_stride, const std::int8_t* const* rhs_cols,
                   int depth, std::int32_t* out) {
    __m512i acc[R][C];
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 6
      for (int c = 0; c < C; ++c) acc[r][c] = _mm512_setzero_si512();
    }
    // One loop for whole and partial vectors: a masked load costs no more than a plain one, and
    // a single copy of the body keeps every accumulator in a register.
    for (int k = 0; k < depth; k += 64) {
      const __mmask64 mask = FirstBytes(depth - k);
      __m512i a[R];
#pragma GCC unroll 6
      for (int r = 0; r < R; ++r) a[r] = _mm512_loadu_si512(lhs + r * lhs_stride + k);
#pragma GCC unroll 6
      for (int c = 0; c < C; ++c) {
        // Masked-off rhs bytes are zero, so whatever pads the lhs adds nothing.
        const __m512i b = _mm512_maskz_loadu_epi8(mask, rhs_cols[c] + k);
#pragma GCC unroll 6
        for (int r = 0; r < R; ++r) acc[r][c] = _mm512_dpbusd_epi32(acc[r][c], a[r], b);
      }
    }
    StoreSums(acc, out, kCols);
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
      offsets[c] =
          static_cast<std::int32_t>(static_cast<std::uint32_t>(_mm512_reduce_add_epi32(sum)) << 7);
    }
  }
};

void MulFloat(const FloatTask& task) { FloatPanelLoop<FloatKernel>::Run(task); }
void MulInt8(const Int8Task& task) { TileLoop<Int8Kernel>::Run(task); }

}  // namespace

const KernelSet& Avx512VnniKernels() {
  static constexpr KernelSet kSet{Path::kAvx512Vnni,     FloatKernel::kCols, Int8Kernel::kCols,
                                  Int8LhsFormat::kUint8, &MulFloat,          &MulInt8};
  return kSet;
}

}  // namespace detail
}  // namespace ruy
