#include "cpu/gemm.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "cpu/simd.h"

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

inline __m256 load8(const float* p) { return _mm256_loadu_ps(p); }
inline __m256 load8(const fp16_t* p) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
inline float load1(const float* p) { return *p; }
inline float load1(const fp16_t* p) { return fp16_to_fp32(*p); }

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

// Where a register tile's sums go: into C (added to what it holds when asked), or to an aligned
// scratch of kNr-float rows, starting from zero.
enum class TileOut { kC, kScratch };

// A kRows x 16 tile held in registers: out[i][*] (+)= sum over d < depth of
// A[i][kAStep * d] * panel[d][*]. The plain product steps through A column by column (kAStep 1);
// the f16 product runs one residue's chain at a time (kAStep kResidues, see below).
template <int kRows, int kAStep, TileOut kOut>
void tile_kernel(int depth, const float* a, int lda, const float* panel, float* out, int ldo,
                 bool accumulate) {
  __m256 acc[kRows][2];
#pragma GCC unroll 6
  for (int i = 0; i < kRows; ++i) {
    if constexpr (kOut == TileOut::kC) {
      acc[i][0] = accumulate ? _mm256_loadu_ps(out + i * ldo) : _mm256_setzero_ps();
      acc[i][1] = accumulate ? _mm256_loadu_ps(out + i * ldo + 8) : _mm256_setzero_ps();
    } else {
      acc[i][0] = acc[i][1] = _mm256_setzero_ps();
    }
  }
  for (int d = 0; d < depth; ++d) {
    const __m256 b0 = _mm256_load_ps(panel + d * kNr);
    const __m256 b1 = _mm256_load_ps(panel + d * kNr + 8);
#pragma GCC unroll 6
    for (int i = 0; i < kRows; ++i) {
      const __m256 av = _mm256_broadcast_ss(a + i * lda + d * kAStep);
      acc[i][0] = _mm256_fmadd_ps(av, b0, acc[i][0]);
      acc[i][1] = _mm256_fmadd_ps(av, b1, acc[i][1]);
    }
  }
#pragma GCC unroll 6
  for (int i = 0; i < kRows; ++i) {
    if constexpr (kOut == TileOut::kC) {
      _mm256_storeu_ps(out + i * ldo, acc[i][0]);
      _mm256_storeu_ps(out + i * ldo + 8, acc[i][1]);
    } else {
      _mm256_store_ps(out + i * ldo, acc[i][0]);
      _mm256_store_ps(out + i * ldo + 8, acc[i][1]);
    }
  }
}

template <int kAStep, TileOut kOut>
void run_tile(int rows, int depth, const float* a, int lda, const float* panel, float* out, int ldo,
              bool accumulate) {
  switch (rows) {
    case 6:
      tile_kernel<6, kAStep, kOut>(depth, a, lda, panel, out, ldo, accumulate);
      break;
    case 5:
      tile_kernel<5, kAStep, kOut>(depth, a, lda, panel, out, ldo, accumulate);
      break;
    case 4:
      tile_kernel<4, kAStep, kOut>(depth, a, lda, panel, out, ldo, accumulate);
      break;
    case 3:
      tile_kernel<3, kAStep, kOut>(depth, a, lda, panel, out, ldo, accumulate);
      break;
    case 2:
      tile_kernel<2, kAStep, kOut>(depth, a, lda, panel, out, ldo, accumulate);
      break;
    case 1:
      tile_kernel<1, kAStep, kOut>(depth, a, lda, panel, out, ldo, accumulate);
      break;
  }
}

// C[0..rows)[0..16) (+)= A[0..rows)[0..kc) * panel.
void run_kernel(int rows, int kc, const float* a, int lda, const float* panel, float* c, int ldc,
                bool accumulate) {
  run_tile<1, TileOut::kC>(rows, kc, a, lda, panel, c, ldc, accumulate);
}

// Packed product over a block of C: slices of B are packed once and swept by every row tile.
template <typename TB>
void gemm_packed(GemmShape s, const float* a, int lda, const TB* b, int ldb, float* c, int ldc) {
  const int padded_cols = (s.n + kNr - 1) / kNr * kNr;
  std::vector<float> storage(static_cast<size_t>(padded_cols) * std::min(kKc, s.k) + 8);
  float* packed =
      reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(storage.data()) + 31) & ~uintptr_t{31});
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
        for (int i = 0; i < rows; ++i)
          std::memcpy(edge + i * kNr, c_tile + static_cast<size_t>(i) * ldc, cols * sizeof(float));
        run_kernel(rows, kc, a_tile, lda, panel, edge, kNr, accumulate);
        for (int i = 0; i < rows; ++i)
          std::memcpy(c_tile + static_cast<size_t>(i) * ldc, edge + i * kNr, cols * sizeof(float));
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
      __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                       _mm256_setzero_ps()};
      int k = 0;
      for (; k + 8 <= s.k; k += 8) {
        const __m256 bv = load8(bn + k);
        for (int i = 0; i < rows; ++i)
          acc[i] = _mm256_fmadd_ps(_mm256_loadu_ps(a + static_cast<size_t>(m0 + i) * lda + k), bv,
                                   acc[i]);
      }
      for (int i = 0; i < rows; ++i) {
        float sum = hsum8(acc[i]);
        for (int kk = k; kk < s.k; ++kk)
          sum += a[static_cast<size_t>(m0 + i) * lda + kk] * load1(bn + kk);
        c[static_cast<size_t>(m0 + i) * ldc + n] = sum;
      }
    }
  }
}

// Products with f16 rows of B keep the model runtime's summation order, output by output: lane l
// of accumulator j takes the products at k = 32 b + 8 j + l, fused in order of b; the four
// accumulators fold as (0 + 2) + (1 + 3), then the two halves of the eight lanes, then lanes
// (0 + 1) + (2 + 3); the last k % 32 products, each rounded to float, join that total in double.
// Rounding follows the order, so any other order would give other bits.
constexpr int kResidues = 32;

// The folded total of one output from its 32 chains, chain[r] for residue r.
inline float add(float x, float y) { return x + y; }
inline __m256 add(__m256 x, __m256 y) { return _mm256_add_ps(x, y); }

template <typename V>
inline V fold_chains(const V* chain) {
  V lane[8];
  for (int l = 0; l < 8; ++l)
    lane[l] = add(add(chain[l], chain[16 + l]), add(chain[8 + l], chain[24 + l]));
  V half[4];
  for (int l = 0; l < 4; ++l) half[l] = add(lane[l], lane[l + 4]);
  return add(add(half[0], half[1]), add(half[2], half[3]));
}

// Row k of a packed f16 panel: the first whole blocks residue by residue (each residue's chain is
// contiguous), then the leftover products in order.
inline int residue_row(int k, int blocks) {
  return k < blocks * kResidues ? (k % kResidues) * blocks + k / kResidues : k;
}

void pack_f16_panels(const fp16_t* b, int ldb, int nn, int kk, float* packed) {
  const int blocks = kk / kResidues;
  std::vector<float> row(kk);
  for (int p = 0; p < nn; p += kNr) {
    float* panel = packed + static_cast<size_t>(p) * kk;
    const int cols = std::min(kNr, nn - p);
    for (int j = 0; j < kNr; ++j) {
      if (j < cols) {
        fp16_to_fp32_row(b + static_cast<size_t>(p + j) * ldb, row.data(), kk);
      } else {
        std::fill(row.begin(), row.end(), 0.0f);
      }
      for (int k = 0; k < kk; ++k)
        panel[static_cast<size_t>(residue_row(k, blocks)) * kNr + j] = row[k];
    }
  }
}

// The chains of one residue for a rows x 16 tile: chain[i][*] = fused sum over b of
// A[i][32 b] * chain_panel[b][*], where a points at the residue's first column of A.
void run_chain_kernel(int rows, int blocks, const float* a, int lda, const float* chain_panel,
                      float* chains) {
  run_tile<kResidues, TileOut::kScratch>(rows, blocks, a, lda, chain_panel, chains, kNr, false);
}

// Packed f16 product: per tile, the 32 chains go to an L1 scratch, then each output is folded.
void gemm_packed_f16(GemmShape s, const float* a, int lda, const fp16_t* b, int ldb, float* c,
                     int ldc) {
  const int blocks = s.k / kResidues;
  const int whole = blocks * kResidues;
  const int padded_cols = (s.n + kNr - 1) / kNr * kNr;
  std::vector<float> storage(static_cast<size_t>(padded_cols) * s.k + 8);
  float* packed =
      reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(storage.data()) + 31) & ~uintptr_t{31});
  pack_f16_panels(b, ldb, s.n, s.k, packed);
  alignas(32) float chains[kResidues][kMr * kNr];
  for (int m0 = 0; m0 < s.m; m0 += kMr) {
    const int rows = std::min(kMr, s.m - m0);
    const float* a_tile = a + static_cast<size_t>(m0) * lda;
    for (int n0 = 0; n0 < s.n; n0 += kNr) {
      const float* panel = packed + static_cast<size_t>(n0) * s.k;
      for (int r = 0; r < kResidues; ++r) {
        run_chain_kernel(rows, blocks, a_tile + r, lda,
                         panel + static_cast<size_t>(r) * blocks * kNr, chains[r]);
      }
      const int cols = std::min(kNr, s.n - n0);
      for (int i = 0; i < rows; ++i) {
        __m256 chain[kResidues];
        float total[kNr];
        for (int half = 0; half < 2; ++half) {
          for (int r = 0; r < kResidues; ++r)
            chain[r] = _mm256_load_ps(chains[r] + i * kNr + 8 * half);
          _mm256_storeu_ps(total + 8 * half, fold_chains(chain));
        }
        const float* a_row = a_tile + static_cast<size_t>(i) * lda;
        float* c_row = c + static_cast<size_t>(m0 + i) * ldc + n0;
        for (int j = 0; j < cols; ++j) {
          double sum = total[j];
          for (int k = whole; k < s.k; ++k)
            sum += static_cast<double>(a_row[k] * panel[static_cast<size_t>(k) * kNr + j]);
          c_row[j] = static_cast<float>(sum);
        }
      }
    }
  }
}

// Few rows of A, f16 B: each row of B is widened once per block and dotted with two rows of A.
void gemm_streamed_f16(GemmShape s, const float* a, int lda, const fp16_t* b, int ldb, float* c,
                       int ldc) {
  constexpr int kRowsAtOnce = 2;
  const int whole = s.k / kResidues * kResidues;
  for (int m0 = 0; m0 < s.m; m0 += kRowsAtOnce) {
    const int rows = std::min(kRowsAtOnce, s.m - m0);
    for (int n = 0; n < s.n; ++n) {
      const fp16_t* bn = b + static_cast<size_t>(n) * ldb;
      __m256 acc[kRowsAtOnce][4];
      for (auto& row_acc : acc) {
        for (__m256& v : row_acc) v = _mm256_setzero_ps();
      }
      for (int k = 0; k < whole; k += kResidues) {
        __m256 bv[4];
        for (int j = 0; j < 4; ++j) bv[j] = load8(bn + k + 8 * j);
        for (int i = 0; i < rows; ++i) {
          const float* ai = a + static_cast<size_t>(m0 + i) * lda + k;
          for (int j = 0; j < 4; ++j)
            acc[i][j] = _mm256_fmadd_ps(_mm256_loadu_ps(ai + 8 * j), bv[j], acc[i][j]);
        }
      }
      for (int i = 0; i < rows; ++i) {
        alignas(32) float chain[kResidues];
        for (int j = 0; j < 4; ++j) _mm256_store_ps(chain + 8 * j, acc[i][j]);
        double sum = fold_chains(chain);
        const float* ai = a + static_cast<size_t>(m0 + i) * lda;
        for (int k = whole; k < s.k; ++k) sum += static_cast<double>(ai[k] * load1(bn + k));
        c[static_cast<size_t>(m0 + i) * ldc + n] = static_cast<float>(sum);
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
  if constexpr (std::is_same_v<TB, fp16_t>) {
    if (s.m < kMinPackedRows) {
      gemm_streamed_f16(s, a, lda, b, ldb, c, ldc);
    } else {
      gemm_packed_f16(s, a, lda, b, ldb, c, ldc);
    }
  } else if (s.m < kMinPackedRows) {
    gemm_streamed(s, a, lda, b, ldb, c, ldc);
  } else {
    gemm_packed(s, a, lda, b, ldb, c, ldc);
  }
}

template <typename TB>
void gemm_parallel(ComputePool& pool, GemmShape s, const float* a, int lda, const TB* b, int ldb,
                   float* c, int ldc) {
  if (s.m <= 0 || s.n <= 0) return;
  // Few rows: split the columns (each thread streams its share of B); otherwise tiles of C.
  const int task_rows = s.m < kMinPackedRows ? s.m : kTaskRows;
  const int task_cols = s.m < kMinPackedRows
                            ? std::max(kNr, (s.n + 4 * pool.size() - 1) / (4 * pool.size()))
                            : kTaskCols;
  const int row_tasks = (s.m + task_rows - 1) / task_rows;
  const int col_tasks = (s.n + task_cols - 1) / task_cols;
  const double work = static_cast<double>(s.m) * s.n * s.k *
                      (s.m < kMinPackedRows ? ComputePool::kStreamedCost : 1);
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
void gemm_serial(GemmShape s, const float* a, int lda, const fp16_t* b, int ldb, float* c,
                 int ldc) {
  gemm_block(s, a, lda, b, ldb, c, ldc);
}
void gemm(ComputePool& pool, GemmShape s, const float* a, int lda, const float* b, int ldb,
          float* c, int ldc) {
  gemm_parallel(pool, s, a, lda, b, ldb, c, ldc);
}
void gemm(ComputePool& pool, GemmShape s, const float* a, int lda, const fp16_t* b, int ldb,
          float* c, int ldc) {
  gemm_parallel(pool, s, a, lda, b, ldb, c, ldc);
}

}  // namespace whisper_engine
