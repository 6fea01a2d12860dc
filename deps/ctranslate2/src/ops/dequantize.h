#pragma once

#include <cstdint>

#include "matrix.h"

namespace ctranslate2 {
namespace ops {

// Turns the int32 result of an int8 product into floats:
//   y[i, j] = float(acc[i, j]) * (1 / row_scales[i]) / col_scales[j] + bias[j]
// evaluated left to right in float, each step rounded: the reciprocal of the row (activation)
// scale is taken once per row and multiplied, the column (weight) scale divides. Then, when
// `relu` is set, negative values become 0.
// bias may be null (no addition). y must already have the shape of acc.
void dequantize_gemm_output(const int32_t* acc, const float* row_scales, const float* col_scales,
                            const float* bias, bool relu, Matrix& y);

}  // namespace ops
}  // namespace ctranslate2
