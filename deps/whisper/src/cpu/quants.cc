/*
 * Converts float rows to and from block-quantized formats and computes dot products of quantized
 * weight rows with quantized activation rows, using AVX2 vector instructions. A table ties each
 * type to its row quantizer, dequantizer, activation partner type and dot kernel. The exported
 * quantize_row, dequantize_row and quantized_dot dispatch through that table by type, and
 * find_type_traits looks a row up by a raw number. Each block keeps an fp16 step, and the affine
 * formats also keep an fp16 minimum; 4-bit codes sit two per byte, with the block's second half in
 * the high nibbles, and the 5-bit formats keep each code's fifth bit in a 32-bit mask. Dot kernels
 * pair weight and activation blocks one to one, multiply integer codes in vector lanes and scale
 * each block's sums by the product of both steps, processing only whole blocks.
 */
#include "cpu/quants.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "cpu/simd.h"

namespace whisper_engine {
namespace {

// Reads the four mask bytes as one word in the machine's byte order, so bit j is code j's fifth
// bit; store_high_bits writes it back the same way, keeping both directions consistent.
uint32_t high_bits(const uint8_t qh[4]) {
  uint32_t bits;
  std::memcpy(&bits, qh, 4);
  return bits;
}

void store_high_bits(uint32_t bits, uint8_t qh[4]) { std::memcpy(qh, &bits, 4); }

// --- quantization -------------------------------------------------------------------------------

// Rows may hold NaN, infinities or values whose scale overflows (a block of subnormals has an
// infinite inverse step), and converting a float beyond the integer range is undefined: codes are
// clamped as floats first. A NaN takes code 0, as the conversion gives on x86 for the bits the
// block keeps. Codes within range are untouched, and the q8_1 block sum of codes within +-127
// cannot overflow. The clamps are the vector unit's minimum and maximum, which keep the loops free
// of branches; the maximum returns its second operand for a NaN.
inline float code_from_zero(float v, float top) {
  // Example with top 15: v = 16.5 becomes 15, v = -0.3 becomes 0, and v = 7.5 stays 7.5, which the
  // caller's truncation turns into code 7.
  return _mm_cvtss_f32(_mm_min_ss(_mm_max_ss(_mm_set_ss(v), _mm_setzero_ps()), _mm_set_ss(top)));
}
// Codes within +-127, eight lanes.
inline __m256 signed_codes(__m256 v) {
  const __m256 number = _mm256_and_ps(_mm256_cmp_ps(v, v, _CMP_ORD_Q), v);  // a NaN becomes 0
  // Clamping at -127 rather than -128 keeps the range symmetric, so negating any code still fits
  // in a signed byte.
  return _mm256_max_ps(_mm256_min_ps(number, _mm256_set1_ps(127.0f)), _mm256_set1_ps(-127.0f));
}

// Symmetric formats: the scale comes from the value of largest magnitude, kept with its sign so
// that it maps to the most negative code.
template <typename Block, int kLevels>
void quantize_symmetric(const float* x, Block* y, int64_t nb) {
  for (int64_t i = 0; i < nb; ++i, x += kQuantBlock) {
    // max keeps the sign of the largest-magnitude value; on equal magnitudes the first one stays,
    // since only a strictly larger magnitude replaces it.
    float amax = 0.0f, max = 0.0f;
    for (int j = 0; j < kQuantBlock; ++j) {
      if (std::fabs(x[j]) > amax) {
        amax = std::fabs(x[j]);
        max = x[j];
      }
    }
    // Example with 16 levels and max = 4: d = -0.5 and id = -2, so x = 4 gives 4 * -2 + 8.5 = 0.5,
    // code 0, restored as (0 - 8) * -0.5 = 4; x = -4 gives 16.5, clamped to code 15, restored as
    // -3.5.
    const float d = max / -static_cast<float>(kLevels / 2);
    // An all-zero block gets id = 0, so every code is kLevels / 2 and restores to zero.
    const float id = d != 0.0f ? 1.0f / d : 0.0f;
    y[i].d = fp32_to_fp16(d);
    uint32_t qh = 0;
    // Codes are ORed into these bytes below, so they must start cleared.
    std::memset(y[i].qs, 0, sizeof(y[i].qs));
    for (int j = 0; j < kQuantBlock; ++j) {
      const int q = static_cast<int>(code_from_zero(x[j] * id + kLevels / 2 + 0.5f, kLevels - 1));
      // Code j goes into byte j % 16, the low nibble for the first half of the block and the high
      // nibble for the second, the layout that code_4bit and unpack_nibbles read back.
      y[i].qs[j % 16] |= static_cast<uint8_t>((q & 0x0F) << (j < 16 ? 0 : 4));
      // With 16 levels no code exceeds 15, so this adds nothing and the mask is not stored.
      qh |= static_cast<uint32_t>((q >> 4) & 1) << j;
    }
    if constexpr (kLevels == 32) store_high_bits(qh, y[i].qh);
  }
}

// Asymmetric formats: minimum and step from the block's range.
template <typename Block, int kLevels>
void quantize_affine(const float* x, Block* y, int64_t nb) {
  for (int64_t i = 0; i < nb; ++i, x += kQuantBlock) {
    float min = x[0], max = x[0];
    for (int j = 1; j < kQuantBlock; ++j) {
      min = std::min(min, x[j]);
      max = std::max(max, x[j]);
    }
    // Example with 16 levels, min 0 and max 15: d = 1, and x = 3.7 gives 3.7 + 0.5 = 4.2,
    // truncated to code 4, restored as 4. A constant block gets d = 0, every code 0, and restores
    // to its minimum.
    const float d = (max - min) / (kLevels - 1);
    const float id = d != 0.0f ? 1.0f / d : 0.0f;
    // The codes are computed with the f32 step and minimum, while the block keeps both rounded to
    // fp16.
    y[i].d = fp32_to_fp16(d);
    y[i].m = fp32_to_fp16(min);
    uint32_t qh = 0;
    std::memset(y[i].qs, 0, sizeof(y[i].qs));
    for (int j = 0; j < kQuantBlock; ++j) {
      const int q = static_cast<int>(code_from_zero((x[j] - min) * id + 0.5f, kLevels - 1));
      y[i].qs[j % 16] |= static_cast<uint8_t>((q & 0x0F) << (j < 16 ? 0 : 4));
      qh |= static_cast<uint32_t>((q >> 4) & 1) << j;
    }
    if constexpr (kLevels == 32) store_high_bits(qh, y[i].qh);
  }
}

// 8-bit activations: scale max|x| / 127, codes rounded to nearest even as the vector units do.
template <typename Block>
void quantize_8bit(const float* x, Block* y, int64_t nb) {
  for (int64_t i = 0; i < nb; ++i, x += kQuantBlock) {
    float amax = 0.0f;
    for (int j = 0; j < kQuantBlock; ++j) amax = std::max(amax, std::fabs(x[j]));
    const float d = amax / 127.0f;
    // An all-zero block gets id = 0, so every code is 0.
    const float id = amax != 0.0f ? 127.0f / amax : 0.0f;
    y[i].d = fp32_to_fp16(d);
    // Eight at a time: the same product and rounding as one at a time, then the clamp.
    alignas(32) int32_t q[kQuantBlock];
    const __m256 vid = _mm256_set1_ps(id);
    for (int j = 0; j < kQuantBlock; j += 8) {
      // Rounding follows the current rounding mode, nearest-even by default, so 2.5 becomes 2 and
      // 3.5 becomes 4.
      const __m256 r = _mm256_round_ps(_mm256_mul_ps(_mm256_loadu_ps(x + j), vid),
                                       _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC);
      // The aligned store relies on q's 32-byte alignment; the truncating conversion leaves the
      // rounded, clamped values unchanged.
      _mm256_store_si256(reinterpret_cast<__m256i*>(q + j), _mm256_cvttps_epi32(signed_codes(r)));
    }
    int sum = 0;
    for (int j = 0; j < kQuantBlock; ++j) {
      y[i].qs[j] = static_cast<int8_t>(q[j]);
      // With codes within +-127, the sum of 32 codes stays within +-4064.
      sum += q[j];
    }
    // s is the block's dequantized sum, which dot_q4_1 and dot_q5_1 multiply by the weights'
    // minimum.
    if constexpr (std::is_same_v<Block, BlockQ8_1>)
      y[i].s = fp32_to_fp16(d * static_cast<float>(sum));
  }
}

// --- dequantization -----------------------------------------------------------------------------

int code_4bit(const uint8_t* qs, int j) { return j < 16 ? qs[j] & 0x0F : qs[j - 16] >> 4; }
// The mask bit lifts the code into 16..31; for example, nibble 3 with bit j set gives 19.
int code_5bit(const uint8_t* qs, uint32_t qh, int j) {
  return code_4bit(qs, j) | static_cast<int>(((qh >> j) & 1) << 4);
}

// --- dot products ------------------------------------------------------------------------------

// The 32 codes of a 4-bit block as bytes 0..15, in value order.
inline __m256i unpack_nibbles(const uint8_t* qs) {
  // The 16-bit shift by 4 brings each byte's high nibble down, together with bits from the
  // neighbouring byte that the mask then drops. The low 128 bits end up holding codes 0..15 and
  // the high 128 bits codes 16..31.
  const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(qs));
  const __m256i both = _mm256_set_m128i(_mm_srli_epi16(raw, 4), raw);
  return _mm256_and_si256(both, _mm256_set1_epi8(0x0F));
}

// 0x10 in byte j where bit j of qh is set.
inline __m256i spread_high_bits(uint32_t qh) {
  // The byte shuffle works within each 128-bit half, and every 32-bit lane holds all of qh, so
  // byte j receives mask byte j / 8.
  const __m256i select = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                          2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  // Its bytes 0..7 hold 0x01, 0x02, up to 0x80, so byte j tests bit j % 8 of its mask byte.
  const __m256i bit = _mm256_set1_epi64x(static_cast<int64_t>(0x8040201008040201ULL));
  const __m256i bytes = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int32_t>(qh)), select);
  const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(bytes, bit), bit);
  return _mm256_and_si256(set, _mm256_set1_epi8(0x10));
}

// Sums of four products of unsigned codes with signed activations, per 32-bit lane.
inline __m256i dot_u8_i8(__m256i u, __m256i s) {
  // The first instruction adds adjacent products into saturating 16-bit sums; with 5-bit codes and
  // activations within +-127 a pair is at most 2 * 31 * 127 = 7874, well clear of saturation.
  // Multiplying by 1 then adds pairs into 32-bit lanes.
  return _mm256_madd_epi16(_mm256_maddubs_epi16(u, s), _mm256_set1_epi16(1));
}

// Same for codes centred on `offset` (value = code - offset).
inline __m256i dot_centred(__m256i u, __m256i s, int offset) {
  // Subtracting offset times the activations gives the products of (code - offset) without turning
  // codes signed; for example, code 3, offset 8 and activation 10 give 30 - 80 = -50.
  const __m256i prod =
      _mm256_sub_epi16(_mm256_maddubs_epi16(u, s),
                       _mm256_maddubs_epi16(_mm256_set1_epi8(static_cast<char>(offset)), s));
  return _mm256_madd_epi16(prod, _mm256_set1_epi16(1));
}

inline __m256i load_i8(const int8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

float dot_q4_0(const BlockQ4_0* x, const BlockQ8_0* y, int64_t nb) {
  __m256 acc = _mm256_setzero_ps();
  for (int64_t i = 0; i < nb; ++i) {
    // Both steps are multiplied once per block; the eight lanes stay separate until hsum8 folds
    // them at the end.
    const __m256 d = _mm256_set1_ps(fp16_to_fp32(x[i].d) * fp16_to_fp32(y[i].d));
    const __m256i sums = dot_centred(unpack_nibbles(x[i].qs), load_i8(y[i].qs), 8);
    acc = _mm256_fmadd_ps(d, _mm256_cvtepi32_ps(sums), acc);
  }
  return hsum8(acc);
}

float dot_q4_1(const BlockQ4_1* x, const BlockQ8_1* y, int64_t nb) {
  __m256 acc = _mm256_setzero_ps();
  float mins = 0.0f;
  for (int64_t i = 0; i < nb; ++i) {
    // With weights c * dw + m and activations a * da, a block's dot is dw * da * sum(c * a) + m *
    // da * sum(a); the second term is m times the activation block's stored s, summed here as a
    // scalar.
    mins += fp16_to_fp32(x[i].m) * fp16_to_fp32(y[i].s);
    const __m256 d = _mm256_set1_ps(fp16_to_fp32(x[i].d) * fp16_to_fp32(y[i].d));
    const __m256i sums = dot_u8_i8(unpack_nibbles(x[i].qs), load_i8(y[i].qs));
    acc = _mm256_fmadd_ps(d, _mm256_cvtepi32_ps(sums), acc);
  }
  return hsum8(acc) + mins;
}

float dot_q5_0(const BlockQ5_0* x, const BlockQ8_0* y, int64_t nb) {
  __m256 acc = _mm256_setzero_ps();
  for (int64_t i = 0; i < nb; ++i) {
    const __m256 d = _mm256_set1_ps(fp16_to_fp32(x[i].d) * fp16_to_fp32(y[i].d));
    // OR can merge the 0x10 bit because the unpacked nibbles never use it.
    const __m256i codes =
        _mm256_or_si256(unpack_nibbles(x[i].qs), spread_high_bits(high_bits(x[i].qh)));
    // An offset of 16 centres the 5-bit codes on zero, matching the 16 that dequantize_q5_0
    // subtracts.
    const __m256i sums = dot_centred(codes, load_i8(y[i].qs), 16);
    acc = _mm256_fmadd_ps(d, _mm256_cvtepi32_ps(sums), acc);
  }
  return hsum8(acc);
}

float dot_q5_1(const BlockQ5_1* x, const BlockQ8_1* y, int64_t nb) {
  __m256 acc = _mm256_setzero_ps();
  float mins = 0.0f;
  for (int64_t i = 0; i < nb; ++i) {
    mins += fp16_to_fp32(x[i].m) * fp16_to_fp32(y[i].s);
    const __m256 d = _mm256_set1_ps(fp16_to_fp32(x[i].d) * fp16_to_fp32(y[i].d));
    const __m256i codes =
        _mm256_or_si256(unpack_nibbles(x[i].qs), spread_high_bits(high_bits(x[i].qh)));
    // There is no offset here: these codes are unsigned, and the minimum enters through mins.
    const __m256i sums = dot_u8_i8(codes, load_i8(y[i].qs));
    acc = _mm256_fmadd_ps(d, _mm256_cvtepi32_ps(sums), acc);
  }
  return hsum8(acc) + mins;
}

float dot_q8_0(const BlockQ8_0* x, const BlockQ8_0* y, int64_t nb) {
  __m256 acc = _mm256_setzero_ps();
  for (int64_t i = 0; i < nb; ++i) {
    const __m256 d = _mm256_set1_ps(fp16_to_fp32(x[i].d) * fp16_to_fp32(y[i].d));
    const __m256i qx = load_i8(x[i].qs);
    // signed x signed through the unsigned-by-signed instruction: |x| * (y with x's sign)
    const __m256i sums =
        dot_u8_i8(_mm256_sign_epi8(qx, qx), _mm256_sign_epi8(load_i8(y[i].qs), qx));
    acc = _mm256_fmadd_ps(d, _mm256_cvtepi32_ps(sums), acc);
  }
  return hsum8(acc);
}

// --- the rows of the type table: whole rows of n values ------------------------------------------

void copy_f32(const float* src, void* dst, int64_t n) { std::memcpy(dst, src, n * sizeof(float)); }
// The two copy_f32 overloads fill the quantize slot (float to bytes) and the dequantize slot
// (bytes to float) of the f32 row.
void copy_f32(const void* src, float* dst, int64_t n) { std::memcpy(dst, src, n * sizeof(float)); }
void to_f16(const float* src, void* dst, int64_t n) {
  fp32_to_fp16_row(src, static_cast<fp16_t*>(dst), n);
}
void from_f16(const void* src, float* dst, int64_t n) {
  fp16_to_fp32_row(static_cast<const fp16_t*>(src), dst, n);
}

template <typename Block, int kLevels>
void symmetric_row(const float* src, void* dst, int64_t n) {
  // The row length becomes a count of whole blocks, so a remainder shorter than kQuantBlock is not
  // written.
  quantize_symmetric<Block, kLevels>(src, static_cast<Block*>(dst), n / kQuantBlock);
}
template <typename Block, int kLevels>
void affine_row(const float* src, void* dst, int64_t n) {
  quantize_affine<Block, kLevels>(src, static_cast<Block*>(dst), n / kQuantBlock);
}
template <typename Block>
void q8_row(const float* src, void* dst, int64_t n) {
  quantize_8bit(src, static_cast<Block*>(dst), n / kQuantBlock);
}

void dequantize_q4_0(const void* src, float* dst, int64_t n) {
  for (int64_t i = 0; i < n / kQuantBlock; ++i) {
    const auto& b = static_cast<const BlockQ4_0*>(src)[i];
    const float d = fp16_to_fp32(b.d);
    // Example: code 3 with d = 0.5 restores as (3 - 8) * 0.5 = -2.5.
    for (int j = 0; j < kQuantBlock; ++j) dst[i * kQuantBlock + j] = (code_4bit(b.qs, j) - 8) * d;
  }
}

void dequantize_q4_1(const void* src, float* dst, int64_t n) {
  for (int64_t i = 0; i < n / kQuantBlock; ++i) {
    const auto& b = static_cast<const BlockQ4_1*>(src)[i];
    const float d = fp16_to_fp32(b.d), m = fp16_to_fp32(b.m);
    for (int j = 0; j < kQuantBlock; ++j) dst[i * kQuantBlock + j] = code_4bit(b.qs, j) * d + m;
  }
}

void dequantize_q5_0(const void* src, float* dst, int64_t n) {
  for (int64_t i = 0; i < n / kQuantBlock; ++i) {
    const auto& b = static_cast<const BlockQ5_0*>(src)[i];
    const float d = fp16_to_fp32(b.d);
    const uint32_t qh = high_bits(b.qh);
    for (int j = 0; j < kQuantBlock; ++j)
      dst[i * kQuantBlock + j] = (code_5bit(b.qs, qh, j) - 16) * d;
  }
}

void dequantize_q5_1(const void* src, float* dst, int64_t n) {
  for (int64_t i = 0; i < n / kQuantBlock; ++i) {
    const auto& b = static_cast<const BlockQ5_1*>(src)[i];
    const float d = fp16_to_fp32(b.d), m = fp16_to_fp32(b.m);
    const uint32_t qh = high_bits(b.qh);
    // Example: nibble 2 with its mask bit set is code 18; with d = 0.1 and m = -1 it restores as
    // 18 * 0.1 - 1 = 0.8.
    for (int j = 0; j < kQuantBlock; ++j) dst[i * kQuantBlock + j] = code_5bit(b.qs, qh, j) * d + m;
  }
}

// q8_0 and q8_1: value q * d.
template <typename Block>
void dequantize_q8(const void* src, float* dst, int64_t n) {
  for (int64_t i = 0; i < n / kQuantBlock; ++i) {
    const auto& b = static_cast<const Block*>(src)[i];
    const float d = fp16_to_fp32(b.d);
    for (int j = 0; j < kQuantBlock; ++j) dst[i * kQuantBlock + j] = b.qs[j] * d;
  }
}

template <typename Weights, typename Activations,
          float (*kDot)(const Weights*, const Activations*, int64_t)>
float dot_row(const void* w, const void* a, int64_t n) {
  // Adapts a typed block kernel to the table's untyped row signature, passing the number of whole
  // blocks.
  return kDot(static_cast<const Weights*>(w), static_cast<const Activations*>(a), n / kQuantBlock);
}

// Indexed by the type's number as files store it; 4 and 5 (ggml's retired q4_2 and q4_3) are gaps.
constexpr TypeTraits kTypeTraits[] = {
    {"f32", 0, true, 1, 4, Type::F32, copy_f32, copy_f32, nullptr},
    {"f16", 1, true, 1, 2, Type::F16, to_f16, from_f16, nullptr},
    {"q4_0", 2, true, kQuantBlock, sizeof(BlockQ4_0), Type::Q8_0, symmetric_row<BlockQ4_0, 16>,
     dequantize_q4_0, dot_row<BlockQ4_0, BlockQ8_0, dot_q4_0>},
    {"q4_1", 3, true, kQuantBlock, sizeof(BlockQ4_1), Type::Q8_1, affine_row<BlockQ4_1, 16>,
     dequantize_q4_1, dot_row<BlockQ4_1, BlockQ8_1, dot_q4_1>},
    {},
    {},
    {"q5_0", 8, true, kQuantBlock, sizeof(BlockQ5_0), Type::Q8_0, symmetric_row<BlockQ5_0, 32>,
     dequantize_q5_0, dot_row<BlockQ5_0, BlockQ8_0, dot_q5_0>},
    {"q5_1", 9, true, kQuantBlock, sizeof(BlockQ5_1), Type::Q8_1, affine_row<BlockQ5_1, 32>,
     dequantize_q5_1, dot_row<BlockQ5_1, BlockQ8_1, dot_q5_1>},
    {"q8_0", 7, true, kQuantBlock, sizeof(BlockQ8_0), Type::Q8_0, q8_row<BlockQ8_0>,
     dequantize_q8<BlockQ8_0>, dot_row<BlockQ8_0, BlockQ8_0, dot_q8_0>},
    {"q8_1", -1, false, kQuantBlock, sizeof(BlockQ8_1), Type::Q8_1, q8_row<BlockQ8_1>,
     dequantize_q8<BlockQ8_1>, nullptr},
};
// A type enumerator added without a table row, or a row added without an enumerator, fails to
// compile here.
static_assert(static_cast<int>(Type::Q8_1) + 1 == sizeof(kTypeTraits) / sizeof(kTypeTraits[0]),
              "one row per type number");

}  // namespace

const TypeTraits* find_type_traits(int32_t raw) {
  // Negative or too-large numbers return null, and so do the empty rows, whose name is null.
  if (raw < 0 || raw >= static_cast<int32_t>(sizeof(kTypeTraits) / sizeof(kTypeTraits[0])))
    return nullptr;
  return kTypeTraits[raw].name != nullptr ? &kTypeTraits[raw] : nullptr;
}

void quantize_row(Type type, const float* src, void* dst, int64_t n) {
  type_traits(type).quantize(src, dst, n);
}

void dequantize_row(Type type, const void* src, float* dst, int64_t n) {
  type_traits(type).dequantize(src, dst, n);
}

float quantized_dot(Type type, const void* w, const void* a, int64_t n) {
  const auto dot = type_traits(type).dot;
  // Types whose row has no dot kernel, which here are f32, f16 and q8_1, yield 0.
  return dot != nullptr ? dot(w, a, n) : 0.0f;
}

float q4_0_dot_blockwise(const void* w, const void* a, int64_t n) {
  const auto* x = static_cast<const BlockQ4_0*>(w);
  const auto* y = static_cast<const BlockQ8_0*>(a);
  float acc = 0.0f;
  for (int64_t i = 0; i < n / kQuantBlock; ++i) {
    const __m256i lanes = dot_centred(unpack_nibbles(x[i].qs), load_i8(y[i].qs), 8);
    // Folds the eight lane sums: the two halves are added, then two shuffled additions leave the
    // block's total in every lane, read from lane 0.
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    const float scale = fp16_to_fp32(x[i].d) * fp16_to_fp32(y[i].d);
    // The integer total is at most 32 * 8 * 127 = 32512 in magnitude, so it converts to float
    // exactly, and fma rounds once per block.
    acc = std::fma(static_cast<float>(_mm_cvtsi128_si32(sum)), scale, acc);
  }
  return acc;
}

}  // namespace whisper_engine
