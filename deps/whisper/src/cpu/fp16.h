// IEEE half precision as stored in model files and caches. Conversions use the F16C instructions
// (round to nearest even), which is also how values are rounded before products with f16 weights.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace whisper_engine {

using fp16_t = uint16_t;

inline float fp16_to_fp32(fp16_t h) { return _cvtsh_ss(h); }
inline fp16_t fp32_to_fp16(float f) { return _cvtss_sh(f, _MM_FROUND_TO_NEAREST_INT); }

// The float nearest to x that a half can hold.
inline float round_to_fp16(float x) { return fp16_to_fp32(fp32_to_fp16(x)); }

void fp16_to_fp32_row(const fp16_t* src, float* dst, size_t n);
void fp32_to_fp16_row(const float* src, fp16_t* dst, size_t n);
// dst[i] = round_to_fp16(src[i]); src and dst may be the same.
void round_to_fp16_row(const float* src, float* dst, size_t n);

}  // namespace whisper_engine
