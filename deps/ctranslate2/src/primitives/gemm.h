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

}  // namespace primitives
}  // namespace ctranslate2
