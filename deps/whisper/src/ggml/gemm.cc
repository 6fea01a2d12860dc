#include "ggml/gemm.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace whisper_engine {
namespace {

// Register tile of the packed kernel: kMr rows of A by kNr columns of B (two vectors of 8).
constexpr int kMr = 6;
constexpr int kNr = 16;
// Depth of one packed slice of B: a kNr-column panel of it stays in L1.
constexpr int kKc = 256;
// Work unit of the parallel product: rows x columns of C.
constexpr int kTaskRows = 64 * kMr;
constexpr int kTaskCols = 8 * kNr;
// Below this many rows the product streams B once instead of packing it.
constexpr int kMinPackedRows = 8;

inline void widen(const float* src, float* dst, int n) { std::memcpy(dst, src, n * sizeof(float)); }
inline void widen(const fp16_t* src, float* dst, int n) { fp16_to_fp32_row(src, dst, n); }

inline __m256 load8(const float* p) { return _mm256_loadu_ps(p); }
inline __m256 load8(const fp16_t* p) { return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
inline float load1(const float* p) { return *p; }
inline float load1(const fp16_t* p) { return fp16_to_fp32(*p); }

inline float hsum(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

// Packs columns [n0, n0 + nn) of B over depth [k0, k0 + kc) into kNr-wide panels laid out
// k-major (panel[k][j]), widening to f32 and padding missing columns with zeros.
template <typename TB>
void pack_b(const TB* b, int ldb, int n0, int nn, int k0, int kc, float* packed) {
  float row[kKc];
  for (int p = 0; p < nn; p += kNr) {
    float* panel = packed + static_cast<size_t>(p) * kc;
    const int cols = std::min(kNr, nn - p);
    for (int j = 0; j < cols; ++j) {
      widen(b + static_cast<size_t>(n0 + p + j) * ldb + k0, row, kc);
      for (int k = 0; k < kc; ++k) panel[k * kNr + j] = row[k];
    }
    for (int j = cols; j < kNr; ++j) {
      for (int k = 0; k < kc; ++k) panel[k * kNr + j] = 0.0f;
    }
  }
}

// C[0..rows)[0..16) (+)= A[0..rows)[0..kc) * panel, the whole tile held in registers.
template <int kRows>
void kernel(int kc, const float* a, int lda, const float* panel, float* c, int ldc, bool accumulate) {
  __m256 acc[kRows][2];
#pragma GCC unroll 6
  for (int i = 0; i < kRows; ++i) {
    acc[i][0] = accumulate ? _mm256_loadu_ps(c + i * ldc) : _mm256_setzero_ps();
    acc[i][1] = accumulate ? _mm256_loadu_ps(c + i * ldc + 8) : _mm256_setzero_ps();
  }
  for (int k = 0; k < kc; ++k) {
    const __m256 b0 = _mm256_load_ps(panel + k * kNr);
    const __m256 b1 = _mm256_load_ps(panel + k * kNr + 8);
#pragma GCC unroll 6
    for (int i = 0; i < kRows; ++i) {
      const __m256 av = _mm256_broadcast_ss(a + i * lda + k);
      acc[i][0] = _mm256_fmadd_ps(av, b0, acc[i][0]);
      acc[i][1] = _mm256_fmadd_ps(av, b1, acc[i][1]);
    }
  }
#pragma GCC unroll 6
  for (int i = 0; i < kRows; ++i) {
    _mm256_storeu_ps(c + i * ldc, acc[i][0]);
    _mm256_storeu_ps(c + i * ldc + 8, acc[i][1]);
  }
}

void run_kernel(int rows, int kc, const float* a, int lda, const float* panel, float* c, int ldc, bool accumulate) {
  switch (rows) {
    case 6: kernel<6>(kc, a, lda, panel, c, ldc, accumulate); break;
    case 5: kernel<5>(kc, a, lda, panel, c, ldc, accumulate); break;
    case 4: kernel<4>(kc, a, lda, panel, c, ldc, accumulate); break;
    case 3: kernel<3>(kc, a, lda, panel, c, ldc, accumulate); break;
    case 2: kernel<2>(kc, a, lda, panel, c, ldc, accumulate); break;
    case 1: kernel<1>(kc, a, lda, panel, c, ldc, accumulate); break;
  }
}

// Packed product over a block of C: slices of B are packed once and swept by every row tile.
template <typename TB>
void gemm_packed(GemmShape s, const float* a, int lda, const TB* b, int ldb, float* c, int ldc) {
  const int padded_cols = (s.n + kNr - 1) / kNr * kNr;
  std::vector<float> storage(static_cast<size_t>(padded_cols) * std::min(kKc, s.k) + 8);
  float* packed = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(storage.data()) + 31) & ~uintptr_t{31});
  float edge[kMr * kNr];
  for (int k0 = 0; k0 < s.k; k0 += kKc) {
    const int kc = std::min(kKc, s.k - k0);
    const bool accumulate = k0 > 0;
    pack_b(b, ldb, 0, s.n, k0, kc, packed);
    for (int m0 = 0; m0 < s.m; m0 += kMr) {
      const int rows = std::min(kMr, s.m - m0);
      const float* a_tile = a + static_cast<size_t>(m0) * lda + k0;
      for (int n0 = 0; n0 < s.n; n0 += kNr) {
        const float* panel = packed + static_cast<size_t>(n0) * kc;
        float* c_tile = c + static_cast<size_t>(m0) * ldc + n0;
        const int cols = std::min(kNr, s.n - n0);
        if (cols == kNr) {
          run_kernel(rows, kc, a_tile, lda, panel, c_tile, ldc, accumulate);
          continue;
        }
        for (int i = 0; i < rows; ++i) std::memcpy(edge + i * kNr, c_tile + static_cast<size_t>(i) * ldc, cols * sizeof(float));
        run_kernel(rows, kc, a_tile, lda, panel, edge, kNr, accumulate);
        for (int i = 0; i < rows; ++i) std::memcpy(c_tile + static_cast<size_t>(i) * ldc, edge + i * kNr, cols * sizeof(float));
      }
    }
  }
}

// Few rows of A: each row of B is read once and dotted with up to four rows of A at a time.
template <typename TB>
void gemm_streamed(GemmShape s, const float* a, int lda, const TB* b, int ldb, float* c, int ldc) {
  for (int m0 = 0; m0 < s.m; m0 += 4) {
    const int rows = std::min(4, s.m - m0);
    for (int n = 0; n < s.n; ++n) {
      const TB* bn = b + static_cast<size_t>(n) * ldb;
      __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
      int k = 0;
      for (; k + 8 <= s.k; k += 8) {
        const __m256 bv = load8(bn + k);
        for (int i = 0; i < rows; ++i) acc[i] = _mm256_fmadd_ps(_mm256_loadu_ps(a + static_cast<size_t>(m0 + i) * lda + k), bv, acc[i]);
      }
      for (int i = 0; i < rows; ++i) {
        float sum = hsum(acc[i]);
        for (int kk = k; kk < s.k; ++kk) sum += a[static_cast<size_t>(m0 + i) * lda + kk] * load1(bn + kk);
        c[static_cast<size_t>(m0 + i) * ldc + n] = sum;
      }
    }
  }
}

template <typename TB>
void gemm_block(GemmShape s, const float* a, int lda, const TB* b, int ldb, float* c, int ldc) {
  if (s.m <= 0 || s.n <= 0) return;
  if (s.k <= 0) {
    for (int i = 0; i < s.m; ++i) std::fill_n(c + static_cast<size_t>(i) * ldc, s.n, 0.0f);
    return;
  }
  if (s.m < kMinPackedRows) {
    gemm_streamed(s, a, lda, b, ldb, c, ldc);
  } else {
    gemm_packed(s, a, lda, b, ldb, c, ldc);
  }
}

template <typename TB>
void gemm_parallel(ComputePool& pool, GemmShape s, const float* a, int lda, const TB* b, int ldb, float* c, int ldc) {
  if (s.m <= 0 || s.n <= 0) return;
  // Few rows: split the columns (each thread streams its share of B); otherwise tiles of C.
  const int task_rows = s.m < kMinPackedRows ? s.m : kTaskRows;
  const int task_cols = s.m < kMinPackedRows ? std::max(kNr, (s.n + 4 * pool.size() - 1) / (4 * pool.size())) : kTaskCols;
  const int row_tasks = (s.m + task_rows - 1) / task_rows;
  const int col_tasks = (s.n + task_cols - 1) / task_cols;
  const double work = static_cast<double>(s.m) * s.n * s.k * (s.m < kMinPackedRows ? ComputePool::kStreamedCost : 1);
  pool.parallel_for(row_tasks * col_tasks, work, [&](int t) {
    const int m0 = (t / col_tasks) * task_rows;
    const int n0 = (t % col_tasks) * task_cols;
    const GemmShape part{std::min(task_rows, s.m - m0), std::min(task_cols, s.n - n0), s.k};
    gemm_block(part, a + static_cast<size_t>(m0) * lda, lda, b + static_cast<size_t>(n0) * ldb, ldb,
               c + static_cast<size_t>(m0) * ldc + n0, ldc);
  });
}

}  // namespace

void gemm_serial(GemmShape s, const float* a, int lda, const float* b, int ldb, float* c, int ldc) {
  gemm_block(s, a, lda, b, ldb, c, ldc);
}
void gemm_serial(GemmShape s, const float* a, int lda, const fp16_t* b, int ldb, float* c, int ldc) {
  gemm_block(s, a, lda, b, ldb, c, ldc);
}
void gemm(ComputePool& pool, GemmShape s, const float* a, int lda, const float* b, int ldb, float* c, int ldc) {
  gemm_parallel(pool, s, a, lda, b, ldb, c, ldc);
}
void gemm(ComputePool& pool, GemmShape s, const float* a, int lda, const fp16_t* b, int ldb, float* c, int ldc) {
  gemm_parallel(pool, s, a, lda, b, ldb, c, ldc);
}

}  // namespace whisper_engine
