#pragma once

#include <cstdint>

#include "matrix.h"

namespace ctranslate2 {
namespace ops {

// Turns the int32 result of an int8 product into floats:
// y[i, j] = acc[i, j] * (1 / row_scales[i]) * (1 / col_scales[j]) + bias[j], then ReLU when
// asked.
// bias may be null. y must already have the shape of acc.
void dequantize_gemm_output(const int32_t* acc, const float* row_scales, const float* col_scales,
                            const float* bias, bool relu, Matrix& y);

}  // namespace ops
}  // namespace ctranslate2
