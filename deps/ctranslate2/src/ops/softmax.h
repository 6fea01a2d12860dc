#pragma once

#include <cstddef>

namespace ctranslate2 {
namespace ops {

// In-place softmax over each of `rows` rows of `cols` values.
void softmax(float* x, size_t rows, size_t cols);

}  // namespace ops
}  // namespace ctranslate2
