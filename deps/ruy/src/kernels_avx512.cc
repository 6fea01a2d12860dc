// AVX-512 kernels, with VNNI for int8. Tiles of 4 lhs rows x 6 rhs columns: 24 accumulators, 4
// lhs vectors and 1 rhs vector of the 32 zmm registers. The last partial vector of an rhs column
// is read with a masked load, so nothing past the column is touched.
//
// Int8 uses vpdpbusd, which multiplies unsigned by signed bytes. The lhs bytes are packed flipped
// to a + 128 (unsigned; int8_lhs_flip), so each dot product comes out as
//   sum((a + 128) * b) = sum(a * b) + 128 * sum(b),
// and ColumnOffsets supplies 128 * sum(b) for each rhs column, computed from the column itself
// (once per tile column, not per row) so that no per-matrix state has to be kept.
#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "kernel_set.h"
#include "tile_loop.h"

namespace ruy {
namespace detail {
namespace {

// Horizontal sums of up to 16 vectors at once: out[i] = sum of the lanes of v[i]. Four rounds of
// pairing halve the lanes per vector each time (512 -> 256 -> 128 -> 64 -> 32 bits), 45
// shuffles and adds for 16 vectors instead of 16 separate reductions of about 8 each.
template <typename Vec>
Vec AddLanes(Vec a, Vec b) {
  if constexpr (std::is_same_v<Vec, __m512>) {
    return _mm512_add_ps(a, b);
  } else {
    return _mm512_add_epi32(a, b);
  }
}

template <typename Vec>
__m512i Bits(Vec v) {
  if constexpr (std::is_same_v<Vec, __m512>) {
    return _mm512_castps_si512(v);
  } else {
    return v;
  }
}

template <typename Vec>
Vec FromBits(__m512i v) {
  if constexpr (std::is_same_v<Vec, __m512>) {
    return _mm512_castsi512_ps(v);
  } else {
    return v;
  }
}

// Pairs x and y: adds the halves picked by two 128-bit-block shuffles of the pair.
template <typename Vec, int kFirst, int kSecond>
Vec PairBlocks(Vec x, Vec y) {
  const __m512i a = Bits(x), b = Bits(y);
  return AddLanes(FromBits<Vec>(_mm512_shuffle_i64x2(a, b, kFirst)),
                  FromBits<Vec>(_mm512_shuffle_i64x2(a, b, kSecond)));
}

template <typename Vec>
Vec PairDwords(Vec x, Vec y) {
  const __m512i a = Bits(x), b = Bits(y);
  return AddLanes(FromBits<Vec>(_mm512_unpacklo_epi32(a, b)),
                  FromBits<Vec>(_mm512_unpackhi_epi32(a, b)));
}

template <typename Vec>
Vec PairQwords(Vec x, Vec y) {
  const __m512i a = Bits(x), b = Bits(y);
  return AddLanes(FromBits<Vec>(_mm512_unpacklo_epi64(a, b)),
                  FromBits<Vec>(_mm512_unpackhi_epi64(a, b)));
}

// Returns a vector whose lane i is the sum of the lanes of w[i], for i < count (others: 0).
template <typename Vec, int kCount>
Vec SumLanesOfEach(const Vec* w) {
  // After the four rounds, lane 4 * q + i holds the sum of input 4 * i + q: feed w transposed.
  Vec v[16];
#pragma GCC unroll 16
  for (int n = 0; n < 16; ++n) {
    const int source = (n % 4) * 4 + n / 4;
    v[n] = source < kCount ? w[source] : FromBits<Vec>(_mm512_setzero_si512());
  }
  Vec a[8], b[4], c[2];
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) {
    a[j] = PairBlocks<Vec, _MM_SHUFFLE(1, 0, 1, 0), _MM_SHUFFLE(3, 2, 3, 2)>(v[2 * j], v[2 * j + 1]);
  }
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    b[j] = PairBlocks<Vec, _MM_SHUFFLE(2, 0, 2, 0), _MM_SHUFFLE(3, 1, 3, 1)>(a[2 * j], a[2 * j + 1]);
  }
  c[0] = PairDwords(b[0], b[1]);
  c[1] = PairDwords(b[2], b[3]);
  return PairQwords(c[0], c[1]);
}

// Writes the lane sums of the R x C accumulators to out (row stride out_stride).
template <typename Vec, typename Scalar, int R, int C>
void StoreSums(const Vec (&acc)[R][C], Scalar* out, int out_stride) {
  constexpr int kTotal = R * C;
  const Vec* flat = &acc[0][0];
  alignas(64) Scalar sums[kTotal + 16];
  _mm512_store_si512(sums, Bits(SumLanesOfEach<Vec, (kTotal < 16 ? kTotal : 16)>(flat)));
  if constexpr (kTotal > 16) {
    _mm512_store_si512(sums + 16, Bits(SumLanesOfEach<Vec, kTotal - 16>(flat + 16)));
  }
#pragma GCC unroll 6
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 6
    for (int c = 0; c < C; ++c) out[r * out_stride + c] = sums[r * C + c];
  }
}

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
    StoreSums<__m512, float, R, C>(acc, out, kCols);
  }

  static void ColumnOffsets(const float* const*, int cols, int, float* offsets) {
    for (int c = 0; c < cols; ++c) offsets[c] = 0;
  }
};

__mmask64 FirstBytes(int count) {
  return count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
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
    // One loop for whole and partial vectors: a masked load costs no more than a plain one, and
    // a single copy of the body keeps every accumulator in a register.
    for (int k = 0; k < depth; k += 64) {
      const __mmask64 mask = FirstBytes(depth - k);
      __m512i a[R];
#pragma GCC unroll 6
      for (int r = 0; r < R; ++r) a[r] = _mm512_loadu_si512(lhs + r * lhs_stride + k);
#pragma GCC unroll 6
      for (int c = 0; c < C; ++c) {
        // Masked-off rhs bytes are zero, so the lhs padding (128 once flipped) adds nothing.
        const __m512i b = _mm512_maskz_loadu_epi8(mask, rhs_cols[c] + k);
#pragma GCC unroll 6
        for (int r = 0; r < R; ++r) acc[r][c] = _mm512_dpbusd_epi32(acc[r][c], a[r], b);
      }
    }
    StoreSums<__m512i, std::int32_t, R, C>(acc, out, kCols);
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
  static constexpr KernelSet kSet{Path::kAvx512Vnni, 6, 0x80, &MulFloat, &MulInt8};
  return kSet;
}

}  // namespace detail
}  // namespace ruy
