#pragma once

#include <cstddef>
#include <cstdint>

namespace ctranslate2 {
namespace primitives {

// c[m, n] = a[m, k] * b[n, k]^T, all row-major, through ruy on the calling thread's context.
// `b_is_constant` marks b as data that does not change while its pointer lives (weights), so
// that ruy may keep its packed form between calls.
void gemm(const float* a, const float* b, float* c, size_t m, size_t n, size_t k,
          bool b_is_constant);
void gemm(const int8_t* a, const int8_t* b, int32_t* c, size_t m, size_t n, size_t k,
          bool b_is_constant);

// Float product over strided views, for attention over activations (nothing is cached):
// c[m, n] (row stride ldc) = a[m, k] (row stride lda) * B, where B is given either as its
// transpose, rows b[n, k] with row stride ldb (`b_transposed`), or as rows b[k, n] with row
// stride ldb.
void gemm_strided(const float* a, size_t lda, const float* b, size_t ldb, bool b_transposed,
                  float* c, size_t ldc, size_t m, size_t n, size_t k);

}  // namespace primitives
}  // namespace ctranslate2
