#include "cpu/row_kernels.h"

namespace ctranslate2 {
namespace cpu {

// In row_kernels_avx2.cc; callable only on a processor with AVX2 and FMA.
const RowKernels& avx2_row_kernels_unchecked();

const RowKernels* avx2_row_kernels() {
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return supported ? &avx2_row_kernels_unchecked() : nullptr;
}

const RowKernels& row_kernels() {
  static const RowKernels& best = avx2_row_kernels() ? *avx2_row_kernels() : portable_row_kernels();
  return best;
}

}  // namespace cpu
}  // namespace ctranslate2
