/*
 * Converts between half precision, bfloat16 and float32 by rearranging bits, moving them through
 * memcpy rather than reinterpreting pointers.
 */
#include "primitives/float16.h"

#include <cstring>

namespace ctranslate2 {
namespace primitives {

static float bits_to_float(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

static uint32_t float_to_bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof(bits));
  return bits;
}

float half_to_float(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  const uint32_t exponent = (h >> 10) & 0x1fu;
  uint32_t mantissa = h & 0x3ffu;
  if (exponent == 0x1f)  // infinity or NaN
    return bits_to_float(sign | 0x7f800000u | (mantissa << 13));
  // The exponent bias goes from 15 to 127, so 112 is added, and the 10 mantissa bits move to the
  // top of float's 23; 0x3c00 (1.0) has exponent 15, which becomes 127.
  if (exponent != 0) return bits_to_float(sign | ((exponent + 112) << 23) | (mantissa << 13));
  if (mantissa == 0) return bits_to_float(sign);
  // Subnormal half: normalise it.
  int shift = 0;
  // Shifts until the implicit bit 0x400 appears, lowering the exponent from 113 once per shift;
  // mantissa 1 needs 10 shifts, giving exponent 103, that is 2^-24.
  while ((mantissa & 0x400u) == 0) {
    mantissa <<= 1;
    ++shift;
  }
  mantissa &= 0x3ffu;
  return bits_to_float(sign | static_cast<uint32_t>(113 - shift) << 23 | (mantissa << 13));
}

uint16_t float_to_half(float f) {
  const uint32_t bits = float_to_bits(f);
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
  const uint32_t abs = bits & 0x7fffffffu;
  if (abs >= 0x7f800000u)  // infinity or NaN (NaN keeps a mantissa bit)
    return sign | 0x7c00u | (abs > 0x7f800000u ? 0x200u : 0u);
  // The float halfway between 65504, the largest half, and 65536; a tie there rounds up to even,
  // so anything at or above it becomes infinity.
  if (abs >= 0x477ff000u)  // rounds to a value beyond the largest half
    return sign | 0x7c00u;
  if (abs < 0x38800000u) {  // subnormal half or zero
    if (abs < 0x33000000u)  // below half of the smallest subnormal
      return sign;
    const uint32_t exponent = abs >> 23;
    const uint32_t mantissa = (abs & 0x7fffffu) | 0x800000u;
    const uint32_t shift = 126 - exponent;  // 14..24
    // The mantissa with its implicit bit, shifted to units of 2^-24, the smallest subnormal half;
    // the dropped bits decide the rounding.
    const uint32_t value = mantissa >> shift;
    const uint32_t rest = mantissa & ((1u << shift) - 1);
    const uint32_t halfway = 1u << (shift - 1);
    const bool round_up = rest > halfway || (rest == halfway && (value & 1u));
    return sign | static_cast<uint16_t>(value + round_up);
  }
  // Dropping 13 mantissa bits and subtracting 112 << 10 rebias the exponent in place; a round-up
  // carry may spill into the exponent, which is still the correctly rounded result.
  const uint32_t value = ((abs >> 13) - (112u << 10));
  const uint32_t rest = abs & 0x1fffu;
  const bool round_up = rest > 0x1000u || (rest == 0x1000u && (value & 1u));
  return sign | static_cast<uint16_t>(value + round_up);
}

float bfloat16_to_float(uint16_t b) { return bits_to_float(static_cast<uint32_t>(b) << 16); }

}  // namespace primitives
}  // namespace ctranslate2
