#pragma once

#include <cstdint>
#include <vector>

#include "matrix.h"

namespace ctranslate2 {
namespace ops {

// Quantizes each row of x on its own: scale = 127 / max|row| (1 for a row of zeros),
// q = saturate(round_half_even(x * scale)).
void quantize_rows(const Matrix& x, std::vector<int8_t>& q, std::vector<float>& scales);

}  // namespace ops
}  // namespace ctranslate2
