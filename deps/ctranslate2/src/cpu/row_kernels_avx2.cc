// Compiled with AVX2 and FMA enabled (see CMakeLists.txt).
#include "cpu/row_kernels_impl.h"

namespace ctranslate2 {
namespace cpu {

const RowKernels& avx2_row_kernels_unchecked() { return kRowKernels; }

}  // namespace cpu
}  // namespace ctranslate2
