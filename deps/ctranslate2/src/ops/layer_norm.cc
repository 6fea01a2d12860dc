#include "ops/layer_norm.h"

#include <cmath>

namespace ctranslate2 {
namespace ops {

void layer_norm(const Matrix& x, const float* gamma, const float* beta, float epsilon, Matrix& y) {
  y.resize(x.rows, x.cols);
  const size_t n = x.cols;
  for (size_t i = 0; i < x.rows; ++i) {
    const float* in = x.row(i);
    float* out = y.row(i);
    float mean = 0.f;
    for (size_t j = 0; j < n; ++j)
      mean += in[j];
    mean /= static_cast<float>(n);
    float variance = 0.f;
    for (size_t j = 0; j < n; ++j) {
      const float diff = in[j] - mean;
      variance += diff * diff;
    }
    variance /= static_cast<float>(n);
    const float inv_std = 1.f / std::sqrt(variance + epsilon);
    for (size_t j = 0; j < n; ++j)
      out[j] = (in[j] - mean) * inv_std * gamma[j] + beta[j];
  }
}

}  // namespace ops
}  // namespace ctranslate2
