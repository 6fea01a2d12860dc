// The numeric building blocks: block layouts, quantized dot products against their dequantized
// values, f16 rounding, and the blocked matrix products against a plain triple loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "cpu/gemm.h"
#include "cpu/quants.h"
#include "nn/ops.h"

namespace whisper_engine {
namespace {

std::vector<float> random_values(size_t n, uint32_t seed, float scale = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-scale, scale);
  std::vector<float> v(n);
  for (auto& x : v) x = dist(rng);
  return v;
}

TEST(Numerics, BlockLayoutsDecodeAsTheFileFormatSays) {
  // Byte j of the codes holds value j (low nibble) and value j + 16 (high nibble); bit j of qh is
  // bit 4 of value j.
  BlockQ4_0 q4_0{fp32_to_fp16(0.5f), {}};
  q4_0.qs[0] = 0x2F;  // value 0: 15, value 16: 2
  BlockQ4_1 q4_1{fp32_to_fp16(2.0f), fp32_to_fp16(-1.0f), {}};
  q4_1.qs[3] = 0x70;  // value 3: 0, value 19: 7
  BlockQ5_0 q5_0{fp32_to_fp16(1.0f), {}, {}};
  q5_0.qs[1] = 0x03;  // value 1: 3 | 16, value 17: 0 | 16
  q5_0.qh[0] = 0x02;
  q5_0.qh[2] = 0x02;
  BlockQ5_1 q5_1{fp32_to_fp16(0.25f), fp32_to_fp16(1.0f), {}, {}};
  q5_1.qh[3] = 0x80;  // value 31: 16
  BlockQ8_0 q8_0{fp32_to_fp16(0.125f), {}};
  q8_0.qs[5] = -100;

  float v[32];
  dequantize_row(Type::Q4_0, &q4_0, v, 32);
  EXPECT_EQ(v[0], 3.5f);
  EXPECT_EQ(v[16], -3.0f);
  EXPECT_EQ(v[1], -4.0f);
  dequantize_row(Type::Q4_1, &q4_1, v, 32);
  EXPECT_EQ(v[3], -1.0f);
  EXPECT_EQ(v[19], 13.0f);
  dequantize_row(Type::Q5_0, &q5_0, v, 32);
  EXPECT_EQ(v[1], 3.0f);
  EXPECT_EQ(v[17], 0.0f);
  EXPECT_EQ(v[0], -16.0f);
  dequantize_row(Type::Q5_1, &q5_1, v, 32);
  EXPECT_EQ(v[31], 5.0f);
  EXPECT_EQ(v[30], 1.0f);
  dequantize_row(Type::Q8_0, &q8_0, v, 32);
  EXPECT_EQ(v[5], -12.5f);
}

struct QuantCase {
  Type type;
  float max_error;  // worst error of a value, relative to the block's largest magnitude
};

TEST(Numerics, QuantizationKeepsValuesWithinOneStep) {
  // Half a step, except at the clamped top code of the symmetric formats (a whole step).
  const QuantCase cases[] = {{Type::Q4_0, 1.0f / 8},   {Type::Q4_1, 1.0f / 15},
                             {Type::Q5_0, 1.0f / 16},  {Type::Q5_1, 1.0f / 31},
                             {Type::Q8_0, 1.0f / 254}, {Type::Q8_1, 1.0f / 254}};
  const std::vector<float> x = random_values(256, 7);
  for (const auto& c : cases) {
    SCOPED_TRACE(type_name(c.type));
    std::vector<uint8_t> q(row_bytes(c.type, 256));
    std::vector<float> back(256);
    quantize_row(c.type, x.data(), q.data(), 256);
    dequantize_row(c.type, q.data(), back.data(), 256);
    for (int b = 0; b < 8; ++b) {
      float amax = 0;
      for (int j = 0; j < 32; ++j) amax = std::max(amax, std::fabs(x[b * 32 + j]));
      for (int j = 0; j < 32; ++j)
        EXPECT_LE(std::fabs(back[b * 32 + j] - x[b * 32 + j]), amax * c.max_error * 1.01f + 1e-3f);
    }
  }
}

// The 32 codes of a quantized block, as integers.
std::vector<int> block_codes(Type type, const std::vector<uint8_t>& block) {
  std::vector<int> codes(32);
  auto nibble = [&](size_t qs, int j) {
    return j < 16 ? block[qs + j] & 0x0F : block[qs + j - 16] >> 4;
  };
  uint32_t qh = 0;
  for (int j = 0; j < 32; ++j) {
    switch (type) {
      case Type::Q4_0:
        codes[j] = nibble(2, j);
        break;
      case Type::Q4_1:
        codes[j] = nibble(4, j);
        break;
      case Type::Q5_0:
        std::memcpy(&qh, &block[2], 4);
        codes[j] = nibble(6, j) | static_cast<int>(((qh >> j) & 1) << 4);
        break;
      case Type::Q5_1:
        std::memcpy(&qh, &block[4], 4);
        codes[j] = nibble(8, j) | static_cast<int>(((qh >> j) & 1) << 4);
        break;
      case Type::Q8_0:
        codes[j] = static_cast<int8_t>(block[2 + j]);
        break;
      case Type::Q8_1:
        codes[j] = static_cast<int8_t>(block[4 + j]);
        break;
      default:
        ADD_FAILURE();
    }
  }
  return codes;
}

std::vector<int> quantize_block(Type type, const std::vector<float>& x) {
  std::vector<uint8_t> block(row_bytes(type, 32));
  quantize_row(type, x.data(), block.data(), 32);
  return block_codes(type, block);
}

// One block of ordinary values, -1.55 to 1.55, with `v` at index 3 (and `w` at 4 if given).
std::vector<float> block_with(float v, float w = NAN) {
  std::vector<float> x(32);
  for (int j = 0; j < 32; ++j) x[j] = j * 0.1f - 1.55f;
  x[3] = v;
  if (!std::isnan(w)) x[4] = w;
  return x;
}

// `n` codes of `fill` with `at` at index 3 (and `at4` at 4 if not -1000).
std::vector<int> codes_with(int fill, int at, int at4 = -1000) {
  std::vector<int> codes(32, fill);
  codes[3] = at;
  if (at4 != -1000) codes[4] = at4;
  return codes;
}

constexpr Type kQuantTypes[] = {Type::Q4_0, Type::Q4_1, Type::Q5_0,
                                Type::Q5_1, Type::Q8_0, Type::Q8_1};

bool symmetric(Type t) { return t == Type::Q4_0 || t == Type::Q5_0; }
bool affine(Type t) { return t == Type::Q4_1 || t == Type::Q5_1; }
int top_code(Type t) { return t == Type::Q4_0 || t == Type::Q4_1 ? 15 : 31; }

// A NaN takes code 0; the rest of its block is quantized as it would be without it.
TEST(Numerics, QuantizingANanGivesCodeZeroAndLeavesTheBlock) {
  for (Type type : kQuantTypes) {
    SCOPED_TRACE(type_name(type));
    std::vector<int> expected = quantize_block(type, block_with(0.05f));  // within the range
    expected[3] = 0;
    EXPECT_EQ(quantize_block(type, block_with(NAN)), expected);
    // A block of NaN only: every code 0.
    EXPECT_EQ(quantize_block(type, std::vector<float>(32, NAN)), std::vector<int>(32, 0));
  }
}

TEST(Numerics, QuantizingInfinitiesAndHugeValuesGivesDefinedCodes) {
  for (Type type : kQuantTypes) {
    SCOPED_TRACE(type_name(type));
    const int mid = top_code(type) / 2 + 1;  // the code of zero in the symmetric formats
    const int top = top_code(type);
    // An infinity makes the step infinite: every finite value rounds to zero's code, the infinity
    // itself (infinity times a zero inverse step) is NaN, code 0.
    for (float inf : {INFINITY, -INFINITY}) {
      SCOPED_TRACE(inf);
      EXPECT_EQ(quantize_block(type, block_with(inf)),
                symmetric(type) ? codes_with(mid, 0) : codes_with(0, 0));
    }
    // The largest magnitude takes the end code; the rest are near zero beside it.
    if (symmetric(type)) {
      EXPECT_EQ(quantize_block(type, block_with(3e38f)), codes_with(mid, 0));
      EXPECT_EQ(quantize_block(type, block_with(-3e38f)), codes_with(mid, 0));
      // the second one is the opposite end, clamped to the top code
      EXPECT_EQ(quantize_block(type, block_with(3e38f, -3e38f)), codes_with(mid, 0, top));
    } else if (affine(type)) {
      EXPECT_EQ(quantize_block(type, block_with(3e38f)), codes_with(0, top));
      EXPECT_EQ(quantize_block(type, block_with(-3e38f)), codes_with(top, 0));
      // the range overflows: an infinite step, zero codes, the top value's code NaN
      EXPECT_EQ(quantize_block(type, block_with(3e38f, -3e38f)), codes_with(0, 0, 0));
    } else {
      EXPECT_EQ(quantize_block(type, block_with(3e38f)), codes_with(0, 127));
      EXPECT_EQ(quantize_block(type, block_with(-3e38f)), codes_with(0, -127));
      EXPECT_EQ(quantize_block(type, block_with(3e38f, -3e38f)), codes_with(0, 127, -127));
    }
  }
}

// Subnormal values make the inverse step infinite: values become infinite codes, which saturate.
TEST(Numerics, QuantizingSubnormalsSaturatesTheCodes) {
  std::vector<float> x(32, 0.0f);
  x[3] = 1e-40f;
  x[4] = -1e-40f;
  for (Type type : kQuantTypes) {
    SCOPED_TRACE(type_name(type));
    const int top = top_code(type);
    if (symmetric(type)) {
      EXPECT_EQ(quantize_block(type, x), codes_with(0, 0, top));  // zeros: 0 * infinity, NaN
    } else if (affine(type)) {
      EXPECT_EQ(quantize_block(type, x), codes_with(top, top, 0));
    } else {
      EXPECT_EQ(quantize_block(type, x), codes_with(0, 127, -127));
    }
  }
}

TEST(Numerics, QuantizedDotEqualsDotOfDequantizedRows) {
  constexpr int n = 512;
  const std::vector<float> w = random_values(n, 11), a = random_values(n, 12, 3.0f);
  for (Type type : {Type::Q4_0, Type::Q4_1, Type::Q5_0, Type::Q5_1, Type::Q8_0}) {
    SCOPED_TRACE(type_name(type));
    const Type partner = dot_partner(type);
    std::vector<uint8_t> wq(row_bytes(type, n)), aq(row_bytes(partner, n));
    quantize_row(type, w.data(), wq.data(), n);
    quantize_row(partner, a.data(), aq.data(), n);
    std::vector<float> wd(n), ad(n);
    dequantize_row(type, wq.data(), wd.data(), n);
    dequantize_row(partner, aq.data(), ad.data(), n);
    double expected = 0, magnitude = 0;
    for (int i = 0; i < n; ++i) {
      expected += static_cast<double>(wd[i]) * ad[i];
      magnitude += std::fabs(static_cast<double>(wd[i]) * ad[i]);
    }
    // q8_1 carries its block sum rounded to f16, so the affine types differ by that rounding.
    const double tolerance = magnitude * (partner == Type::Q8_1 ? 2e-3 : 1e-5);
    EXPECT_NEAR(quantized_dot(type, wq.data(), aq.data(), n), expected, tolerance);
  }
}

TEST(Numerics, HalfConversionRoundsToNearestEven) {
  EXPECT_EQ(fp32_to_fp16(1.0f), 0x3C00);
  EXPECT_EQ(fp32_to_fp16(-2.0f), 0xC000);
  EXPECT_EQ(fp32_to_fp16(1.0f + 1.0f / 2048), 0x3C00);  // halfway: to even
  EXPECT_EQ(fp32_to_fp16(1.0f + 3.0f / 2048), 0x3C02);  // halfway: to even (up)
  EXPECT_EQ(fp32_to_fp16(65520.0f), 0x7C00);            // overflows to infinity
  std::vector<float> x = random_values(37, 3, 100.0f), rounded(37), back(37);
  std::vector<fp16_t> halves(37);
  round_to_fp16_row(x.data(), rounded.data(), x.size());
  fp32_to_fp16_row(x.data(), halves.data(), x.size());
  fp16_to_fp32_row(halves.data(), back.data(), x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    EXPECT_EQ(rounded[i], back[i]);
    EXPECT_EQ(rounded[i], round_to_fp16(x[i]));
    EXPECT_LE(std::fabs(rounded[i] - x[i]), std::fabs(x[i]) / 2048);
  }
}

struct GemmCase {
  int m, n, k;
};

template <typename TB>
void check_gemm(const GemmCase& c, const std::vector<TB>& b, const std::vector<float>& b_values,
                int threads) {
  const int lda = c.k + 3, ldb = c.k + 5, ldc = c.n + 2;  // strides wider than the rows
  const std::vector<float> a = random_values(static_cast<size_t>(c.m) * lda, 21);
  std::vector<float> out(static_cast<size_t>(c.m) * ldc, -7.0f);
  ComputePool pool(threads);
  gemm(pool, {c.m, c.n, c.k}, a.data(), lda, b.data(), ldb, out.data(), ldc);
  for (int i = 0; i < c.m; ++i) {
    for (int j = 0; j < c.n; ++j) {
      double expected = 0, magnitude = 0;
      for (int k = 0; k < c.k; ++k) {
        const double p = static_cast<double>(a[static_cast<size_t>(i) * lda + k]) *
                         b_values[static_cast<size_t>(j) * ldb + k];
        expected += p;
        magnitude += std::fabs(p);
      }
      ASSERT_NEAR(out[static_cast<size_t>(i) * ldc + j], expected, 1e-5 * magnitude + 1e-7)
          << i << "," << j;
    }
    for (int j = c.n; j < ldc; ++j)
      ASSERT_EQ(out[static_cast<size_t>(i) * ldc + j], -7.0f);  // padding untouched
  }
}

TEST(Numerics, GemmMatchesPlainLoopOnEveryEdge) {
  const GemmCase cases[] = {{1, 1, 1},     {1, 300, 64},   {3, 17, 9},     {7, 40, 33}, {8, 16, 8},
                            {13, 31, 300}, {100, 65, 257}, {385, 130, 70}, {6, 16, 513}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.m << "x" << c.n << "x" << c.k);
    const int ldb = c.k + 5;
    const std::vector<float> b = random_values(static_cast<size_t>(c.n) * ldb, 22);
    std::vector<fp16_t> b16(b.size());
    std::vector<float> b16_values(b.size());
    fp32_to_fp16_row(b.data(), b16.data(), b.size());
    fp16_to_fp32_row(b16.data(), b16_values.data(), b.size());
    for (int threads : {1, 3}) {
      check_gemm(c, b, b, threads);
      check_gemm(c, b16, b16_values, threads);
    }
  }
}

// The GELU of every half inside (-10, 10), where the lookup table is used, hashed (FNV-1a 64 over
// the little-endian halves). The expected hash is that of the table the models were run with, so a
// change of formula or of the rounding of any one step shows here.
TEST(Numerics, GeluTableEqualsTheModelsTable) {
  uint64_t hash = 1469598103934665603ULL;
  int inside = 0;
  for (uint32_t i = 0; i < (1u << 16); ++i) {
    const float x = fp16_to_fp32(static_cast<fp16_t>(i));
    if (!(x > -10.0f && x < 10.0f)) continue;
    float y = x;
    gelu(&y, 1);
    const fp16_t h = fp32_to_fp16(y);
    for (int byte = 0; byte < 2; ++byte) {
      hash ^= (h >> (8 * byte)) & 0xff;
      hash *= 1099511628211ULL;
    }
    ++inside;
  }
  EXPECT_EQ(inside, 37376);
  EXPECT_EQ(hash, 0xf0f8429dfdb90568ULL);
}

// With f16 rows, where each product lands decides the bits of the sum: products k = 32 b + r run
// in chain r, the chains fold as fixed pairs, and the last k % 32 products are added in double.
// Each case puts a few products where a plain left-to-right sum would round differently.
TEST(Numerics, GemmWithHalfRowsSumsInTheRuntimesOrder) {
  struct Product {
    int k;
    float a, b;
  };
  struct OrderCase {
    const char* name;
    int k;
    std::vector<Product> products;
    float expected;
  };
  const float big = 4096.0f;  // big * big = 2^24, where float steps are 2
  const OrderCase cases[] = {
      // Chains 0 (k = 0), 8 and 16 meet as (chain 0 + chain 16) + (chain 8 + chain 24).
      {"chains fold in pairs", 32, {{0, 1, 1}, {8, 1, 1}, {16, big, big}}, 16777216.0f},
      // One chain adds its blocks in order: 2^24 first, each 1 then lost to rounding.
      {"a chain runs over its blocks", 96, {{5, big, big}, {37, 1, 1}, {69, 1, 1}}, 16777216.0f},
      // Lanes fold as (l + l+4), then (0 + 1) + (2 + 3): 1 + 2^24 and 1 + 0.
      {"lanes fold across halves", 32, {{1, 1, 1}, {2, 1, 1}, {6, big, big}}, 16777216.0f},
      // Leftover products join the float total in double: 2^24 + 1 + 1 is exact there.
      {"leftovers add in double", 34, {{0, big, big}, {32, 1, 1}, {33, 1, 1}}, 16777218.0f},
      {"no whole block", 3, {{0, big, big}, {1, 1, 1}, {2, 1, 1}}, 16777218.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int m : {1, 3, 8, 13}) {  // streamed and packed, full and partial row tiles
      const int n = 19;            // a full and a partial column tile
      std::vector<float> a(static_cast<size_t>(m) * c.k, 0.0f);
      std::vector<fp16_t> b(static_cast<size_t>(n) * c.k, fp32_to_fp16(0.0f));
      for (const Product& p : c.products) {
        for (int i = 0; i < m; ++i) a[static_cast<size_t>(i) * c.k + p.k] = p.a;
        for (int j = 0; j < n; ++j) b[static_cast<size_t>(j) * c.k + p.k] = fp32_to_fp16(p.b);
      }
      std::vector<float> out(static_cast<size_t>(m) * n, -1.0f);
      gemm_serial({m, n, c.k}, a.data(), c.k, b.data(), c.k, out.data(), n);
      for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], c.expected) << "m " << m << ", output " << i;
    }
  }
}

// q4_0 rows in groups of 8 outputs: each block's sum joins the total at once. Block 0 gives 2^24
// in its first lane, block 1 gives 1 in two other lanes: joined block by block the sum is exact,
// while lanes folded at the end lose each 1 to rounding.
TEST(Numerics, Q4_0BlockwiseDotJoinsBlockSumsInOrder) {
  BlockQ4_0 w[2];
  BlockQ8_0 a[2] = {};
  for (auto& block : w) std::memset(block.qs, 0x88, sizeof(block.qs));  // every value (8 - 8) = 0
  w[0].d = fp32_to_fp16(128.0f);
  w[0].qs[0] = 0x80;  // value 0: code 0, i.e. -8
  a[0].d = fp32_to_fp16(128.0f);
  a[0].qs[0] = -128;  // -8 * -128 * 128 * 128 = 2^24
  w[1].d = fp32_to_fp16(1.0f);
  w[1].qs[4] = 0x89;  // value 4: +1
  w[1].qs[8] = 0x89;  // value 8: +1
  a[1].d = fp32_to_fp16(1.0f);
  a[1].qs[4] = 1;
  a[1].qs[8] = 1;
  EXPECT_EQ(q4_0_dot_blockwise(w, a, 64), 16777218.0f);
  EXPECT_EQ(quantized_dot(Type::Q4_0, w, a, 64), 16777216.0f);
}

}  // namespace
}  // namespace whisper_engine
