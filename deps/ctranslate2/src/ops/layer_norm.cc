/*
 * Normalizes each row of x into y with the selected CPU row kernel, sharing gamma and beta across
 * rows.
 */
#include "ops/layer_norm.h"

#include "cpu/row_kernels.h"

namespace ctranslate2 {
namespace ops {

void layer_norm(const Matrix& x, const float* gamma, const float* beta, float epsilon, Matrix& y) {
  y.resize(x.rows, x.cols);
  // y is resized first, so zero columns still give a correctly shaped result.
  if (x.cols == 0) return;
  const cpu::RowKernels& kernels = cpu::row_kernels();
  for (size_t i = 0; i < x.rows; ++i)
    kernels.layer_norm(x.row(i), gamma, beta, epsilon, x.cols, y.row(i));
}

}  // namespace ops
}  // namespace ctranslate2
