#pragma once

#include <cstdint>

namespace ctranslate2 {
namespace primitives {

// IEEE 754 half precision <-> single precision, bit exact (round to nearest even).
float half_to_float(uint16_t h);
uint16_t float_to_half(float f);

// bfloat16: the upper half of a float32.
float bfloat16_to_float(uint16_t b);

}  // namespace primitives
}  // namespace ctranslate2
