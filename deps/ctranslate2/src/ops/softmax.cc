/*
 * Applies softmax or log-softmax in place, row by row, through the selected CPU row kernels; empty
 * rows skip the kernel.
 */
#include "ops/softmax.h"

#include "cpu/row_kernels.h"

namespace ctranslate2 {
namespace ops {

void softmax(float* x, size_t rows, size_t cols) {
  if (cols == 0) return;
  const cpu::RowKernels& kernels = cpu::row_kernels();
  for (size_t i = 0; i < rows; ++i) kernels.softmax(x + i * cols, cols);
}

void log_softmax(float* row, size_t size) {
  if (size > 0) cpu::row_kernels().log_softmax(row, size);
}

}  // namespace ops
}  // namespace ctranslate2
