#include "cpu/row_kernels_impl.h"

namespace ctranslate2 {
namespace cpu {

const RowKernels& portable_row_kernels() { return kRowKernels; }

}  // namespace cpu
}  // namespace ctranslate2
