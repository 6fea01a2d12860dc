#include "ops/dequantize.h"

#include <vector>

namespace ctranslate2 {
namespace ops {

void dequantize_gemm_output(const int32_t* acc, const float* row_scales, const float* col_scales,
                            const float* bias, bool relu, Matrix& y) {
  // Reciprocals first, then two products per value, in this order: the rounding of the
  // reference library's CPU path.
  std::vector<float> inverse_col_scales(y.cols);
  for (size_t j = 0; j < y.cols; ++j)
    inverse_col_scales[j] = 1.f / col_scales[j];
  for (size_t i = 0; i < y.rows; ++i) {
    const float inverse_row_scale = 1.f / row_scales[i];
    const int32_t* in = acc + i * y.cols;
    float* out = y.row(i);
    for (size_t j = 0; j < y.cols; ++j) {
      float v = static_cast<float>(in[j]) * inverse_row_scale * inverse_col_scales[j];
      if (bias)
        v += bias[j];
      out[j] = relu && v < 0.f ? 0.f : v;
    }
  }
}

}  // namespace ops
}  // namespace ctranslate2
