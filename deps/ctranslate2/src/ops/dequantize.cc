#include "ops/dequantize.h"

namespace ctranslate2 {
namespace ops {

void dequantize_gemm_output(const int32_t* acc, const float* row_scales, const float* col_scales,
                            const float* bias, bool relu, Matrix& y) {
  // The row (activation) scale is applied as a reciprocal and the column (weight) scale as a
  // division, in this order: the reference library rounds exactly so, and tokens depend on it.
  for (size_t i = 0; i < y.rows; ++i) {
    const float inverse_row_scale = 1.f / row_scales[i];
    const int32_t* in = acc + i * y.cols;
    float* out = y.row(i);
    for (size_t j = 0; j < y.cols; ++j) {
      float v = static_cast<float>(in[j]) * inverse_row_scale / col_scales[j];
      if (bias) v += bias[j];
      out[j] = relu && v < 0.f ? 0.f : v;
    }
  }
}

}  // namespace ops
}  // namespace ctranslate2
