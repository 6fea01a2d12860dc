#pragma once

#include <cstddef>
#include <cstdint>

namespace ctranslate2 {
namespace primitives {

// Largest absolute value of x[0..n).
float max_abs(const float* x, size_t n);

// y = round_half_even(x * scale), saturated to the int8 range; not-a-number becomes 0.
void quantize_s8(const float* x, size_t n, float scale, int8_t* y);

// Scale of an activation row: 127 / max|x|, or 1 for a row of zeros.
float activation_scale(const float* x, size_t n);

// Scale of a weight row: 127 / max|w|, or 127 for a row of zeros.
float weight_scale(const float* w, size_t n);

}  // namespace primitives
}  // namespace ctranslate2
