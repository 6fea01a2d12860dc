#pragma once

#include <cstddef>
#include <cstdint>

namespace ctranslate2 {
namespace primitives {

// Whether b keeps its contents for as long as its pointer lives (weights) or may change between
// calls (activations).
enum class BContents { kConstant, kVariable };

// c[m, n] = a[m, k] * b[n, k]^T, all row-major, through ruy on the calling thread's context.
// `b_contents` only reaches ruy as b's cache policy (kAlwaysCache for kConstant), and ruy ignores
// that policy: it keeps nothing about any matrix between products and reads b where it lies on
// every call. Both values give the same results at the same speed; the argument states what b is.
void gemm(const float* a, const float* b, float* c, size_t m, size_t n, size_t k,
          BContents b_contents);
void gemm(const int8_t* a, const int8_t* b, int32_t* c, size_t m, size_t n, size_t k,
          BContents b_contents);

// Float product over strided views, for attention over activations (nothing is cached):
// c[m, n] (row stride ldc) = a[m, k] (row stride lda) * B, where B is given either as its
// transpose, rows b[n, k] with row stride ldb (`b_transposed`), or as rows b[k, n] with row
// stride ldb.
void gemm_strided(const float* a, size_t lda, const float* b, size_t ldb, bool b_transposed,
                  float* c, size_t ldc, size_t m, size_t n, size_t k);

}  // namespace primitives
}  // namespace ctranslate2
