#include "ops/softmax.h"

#include <cmath>

namespace ctranslate2 {
namespace ops {

void softmax(float* x, size_t rows, size_t cols) {
  for (size_t i = 0; i < rows; ++i) {
    float* row = x + i * cols;
    float max = row[0];
    for (size_t j = 1; j < cols; ++j)
      max = row[j] > max ? row[j] : max;
    float sum = 0.f;
    for (size_t j = 0; j < cols; ++j) {
      row[j] = std::exp(row[j] - max);
      sum += row[j];
    }
    const float inv_sum = 1.f / sum;
    for (size_t j = 0; j < cols; ++j)
      row[j] *= inv_sum;
  }
}

}  // namespace ops
}  // namespace ctranslate2
