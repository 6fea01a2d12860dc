#include "primitives/quantize.h"

#include <algorithm>
#include <cmath>

namespace ctranslate2 {
namespace primitives {

float max_abs(const float* x, size_t n) {
  float m = 0.f;
  for (size_t i = 0; i < n; ++i) m = std::max(m, std::fabs(x[i]));
  return m;
}

void quantize_s8(const float* x, size_t n, float scale, int8_t* y) {
  for (size_t i = 0; i < n; ++i) {
    // std::nearbyint follows the default rounding mode: to nearest, ties to even. Out-of-range
    // values saturate; not-a-number (an infinite input times a zero scale) becomes 0, since
    // converting it to an integer is undefined.
    const float v = std::nearbyint(x[i] * scale);
    const float saturated = v > 127.f ? 127.f : (v < -128.f ? -128.f : v);
    y[i] = static_cast<int8_t>(saturated == saturated ? saturated : 0.f);
  }
}

float activation_scale(const float* x, size_t n) {
  const float m = max_abs(x, n);
  return m != 0.f ? 127.f / m : 1.f;
}

float weight_scale(const float* w, size_t n) {
  const float m = max_abs(w, n);
  return m != 0.f ? 127.f / m : 127.f;
}

}  // namespace primitives
}  // namespace ctranslate2
