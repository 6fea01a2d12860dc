// Row operations whose floating-point arithmetic follows, operation for operation, the AVX2
// kernels of the reference library (CTranslate2 4.8.1), so that scores and tokens agree exactly.
//
// The order is written once (row_kernels_impl.h) in plain C++ with std::fma and compiled twice:
// for any x86-64 processor, and for AVX2 + FMA, where the compiler turns the same operations into
// vector instructions. Both give the same bits; the second is picked at run time when it can run.
#pragma once

#include <cstddef>

namespace ctranslate2 {
namespace cpu {

struct RowKernels {
  // y = (x - mean) * (rstd * gamma) + beta over one row of n values (n > 0).
  void (*layer_norm)(const float* x, const float* gamma, const float* beta, float epsilon, size_t n,
                     float* y);
  // In place over one row of n values (n > 0).
  void (*softmax)(float* x, size_t n);
  void (*log_softmax)(float* x, size_t n);
};

const RowKernels& portable_row_kernels();
// Null when the processor lacks AVX2 or FMA.
const RowKernels* avx2_row_kernels();
// The fastest set this processor runs.
const RowKernels& row_kernels();

}  // namespace cpu
}  // namespace ctranslate2
