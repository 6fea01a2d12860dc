#pragma once

#include <cstddef>

namespace ctranslate2 {
namespace ops {

// In-place softmax over each of `rows` rows of `cols` values.
void softmax(float* x, size_t rows, size_t cols);

// Turns one row of logits into log-probabilities, in place.
void log_softmax(float* row, size_t size);

}  // namespace ops
}  // namespace ctranslate2
