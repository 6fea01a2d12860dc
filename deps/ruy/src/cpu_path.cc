// Which kernel families this processor runs.
#include "kernel_set.h"

namespace ruy {
namespace observe {

// Answers from the processor's feature bits. The AVX-512 path requires all five listed AVX-512
// subsets plus FMA, not VNNI alone.
bool path_supported(Path path) {
  switch (path) {
    case Path::kStandardCpp:
      return true;
    case Path::kAvx2Fma:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case Path::kAvx512Vnni:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
             __builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("fma");
  }
  // Reached only for a value outside the enum's named members.
  return false;
}

Path best_path() {
  // Computed once, on the first call, as a function-local static, probing from the widest family
  // down to the portable one.
  static const Path best = path_supported(Path::kAvx512Vnni) ? Path::kAvx512Vnni
                           : path_supported(Path::kAvx2Fma)  ? Path::kAvx2Fma
                                                             : Path::kStandardCpp;
  return best;
}

}  // namespace observe

namespace detail {

// Every value other than the two extended families, kStandardCpp included, falls through to the
// portable kernels.
const KernelSet& KernelsFor(Path path) {
  switch (path) {
    case Path::kAvx512Vnni:
      return Avx512VnniKernels();
    case Path::kAvx2Fma:
      return Avx2FmaKernels();
    case Path::kStandardCpp:
      break;
  }
  return StandardCppKernels();
}

}  // namespace detail
}  // namespace ruy
