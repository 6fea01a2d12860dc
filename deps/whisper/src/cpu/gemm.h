// Matrix products C = A * B^T with f32 activations A and f32 or f16 rows B (weights, keys, values):
//   C[m][n] = sum_k A[m][k] * B[n][k]
// Rows of A are lda floats apart, rows of B ldb elements apart, rows of C ldc floats apart.
// f16 rows are widened to f32; products and sums are f32. With f16 rows each output is summed in
// the model runtime's order (see gemm.cc), which the callers' f16-rounded activations complete.
#pragma once

#include "cpu/fp16.h"
#include "cpu/threads.h"

namespace whisper_engine {

struct GemmShape {
  int m, n, k;
};

// On the calling thread only.
void gemm_serial(GemmShape s, const float* a, int lda, const float* b, int ldb, float* c, int ldc);
void gemm_serial(GemmShape s, const float* a, int lda, const fp16_t* b, int ldb, float* c, int ldc);

// Spread over the pool's threads.
void gemm(ComputePool& pool, GemmShape s, const float* a, int lda, const float* b, int ldb,
          float* c, int ldc);
void gemm(ComputePool& pool, GemmShape s, const float* a, int lda, const fp16_t* b, int ldb,
          float* c, int ldc);

}  // namespace whisper_engine
