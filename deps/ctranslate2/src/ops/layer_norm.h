#pragma once

#include "matrix.h"

namespace ctranslate2 {
namespace ops {

// y = (x - mean) / sqrt(variance + epsilon) * gamma + beta, over each row.
void layer_norm(const Matrix& x, const float* gamma, const float* beta, float epsilon, Matrix& y);

}  // namespace ops
}  // namespace ctranslate2
