// Rounding and saturation of the int8 quantization, half-precision conversion, and the int8
// product path of a dense layer against the float one.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "layers/dense.h"
#include "ops/quantize.h"
#include "primitives/float16.h"
#include "primitives/quantize.h"

namespace ctranslate2 {
namespace {

// Each value is x * scale, rounded half to even, then clamped to [-128, 127]. For example, -0.25 *
// 10 = -2.5 becomes -2, and 1 * 1000 clamps to 127. The range is asymmetric, so -300 gives -128
// while 300 gives 127.
TEST(QuantizeS8, RoundsHalfToEvenAndSaturates) {
  struct Case {
    float x;
    float scale;
    int expected;
  };
  const Case cases[] = {
      {0.5f, 1.f, 0},     {1.5f, 1.f, 2},     {2.5f, 1.f, 2},    {-0.5f, 1.f, 0},
      {-1.5f, 1.f, -2},   {-2.5f, 1.f, -2},   {2.4f, 1.f, 2},    {2.6f, 1.f, 3},
      {126.5f, 1.f, 126}, {127.5f, 1.f, 127}, {300.f, 1.f, 127}, {-300.f, 1.f, -128},
      {1.f, 1000.f, 127}, {-0.25f, 10.f, -2},  // -2.5 -> -2
  };
  for (const auto& c : cases) {
    int8_t y = 0;
    // Quantizes one element at a time, so each case checks a single rounding.
    primitives::quantize_s8(&c.x, 1, c.scale, &y);
    EXPECT_EQ(y, c.expected) << "x=" << c.x << " scale=" << c.scale;
  }
}

TEST(QuantizeS8, NotANumberBecomesZeroAndInfinitiesSaturate) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> x = {nan, inf, -inf, 3e38f, -3e38f, 1.f};
  // The output starts at 99, so every expected value shows its element was actually written.
  std::vector<int8_t> y(x.size(), 99);
  primitives::quantize_s8(x.data(), x.size(), 1.f, y.data());
  EXPECT_EQ(y, (std::vector<int8_t>{0, 127, -128, 127, -128, 1}));
}

TEST(QuantizeRows, ARowWithAnInfinityQuantizesItsOtherValuesToZero) {
  // The row's scale is 127 / inf = 0: infinity times 0 is not a number, which becomes 0.
  Matrix x(1, 3);
  x.data = {std::numeric_limits<float>::infinity(), 1.f, std::numeric_limits<float>::quiet_NaN()};
  std::vector<int8_t> q;
  std::vector<float> scales;
  ops::quantize_rows(x, q, scales);
  EXPECT_EQ(scales[0], 0.f);
  EXPECT_EQ(q, (std::vector<int8_t>{0, 0, 0}));
}

TEST(QuantizeS8, ScalesOfActivationsAndWeights) {
  const std::vector<float> row = {0.5f, -2.f, 1.f};
  // Both scales are 127 divided by the largest magnitude, here 2.
  EXPECT_FLOAT_EQ(primitives::activation_scale(row.data(), row.size()), 127.f / 2.f);
  EXPECT_FLOAT_EQ(primitives::weight_scale(row.data(), row.size()), 127.f / 2.f);
  const std::vector<float> zeros(4, 0.f);
  // An all-zero input gives 1 as the activation scale but 127 as the weight scale.
  EXPECT_EQ(primitives::activation_scale(zeros.data(), zeros.size()), 1.f);
  EXPECT_EQ(primitives::weight_scale(zeros.data(), zeros.size()), 127.f);
}

TEST(QuantizeRows, EachRowHasItsOwnScaleAndItsMaximumBecomes127) {
  Matrix x(3, 4);
  x.data = {1.f,  -4.f,  2.f,     0.f,  //
            0.f,  0.f,   0.f,     0.f,  //
            0.1f, 0.05f, -0.025f, 0.0125f};
  std::vector<int8_t> q;
  std::vector<float> scales;
  ops::quantize_rows(x, q, scales);
  ASSERT_EQ(scales.size(), 3u);
  EXPECT_FLOAT_EQ(scales[0], 127.f / 4.f);
  EXPECT_EQ(scales[1], 1.f);
  EXPECT_FLOAT_EQ(scales[2], 127.f / 0.1f);
  const std::vector<int8_t> expected = {32,  -127, 64,  0,    // 31.75 -> 32, 63.5 -> 64 (even)
                                        0,   0,    0,   0,    //
                                        127, 64,   -32, 16};  // 63.5 -> 64, -31.75, 15.875
  EXPECT_EQ(q, expected);
}

TEST(Float16, ConvertsExactValuesSpecialsAndRoundsToEven) {
  struct Case {
    float value;
    uint16_t bits;
  };
  const Case exact[] = {
      {0.f, 0x0000},
      {-0.f, 0x8000},
      {1.f, 0x3c00},
      {-2.f, 0xc000},
      {65504.f, 0x7bff},
      {0.5f, 0x3800},
      {6.103515625e-05f, 0x0400},        // smallest normal
      {5.960464477539063e-08f, 0x0001},  // smallest subnormal
  };
  // Each exact value must convert both ways bit for bit.
  for (const auto& c : exact) {
    EXPECT_EQ(primitives::float_to_half(c.value), c.bits) << c.value;
    EXPECT_EQ(primitives::half_to_float(c.bits), c.value) << c.bits;
  }
  // 1 + 2^-11 lies halfway between 1 and the next half (1 + 2^-10): ties go to the even one.
  EXPECT_EQ(primitives::float_to_half(1.f + std::ldexp(1.f, -11)), 0x3c00);
  // 1 + 3 * 2^-11 lies halfway between 0x3c01 (1 + 2^-10) and 0x3c02 (1 + 2^-9). The tie goes to
  // the even pattern 0x3c02.
  EXPECT_EQ(primitives::float_to_half(1.f + 3 * std::ldexp(1.f, -11)), 0x3c02);
  EXPECT_EQ(primitives::float_to_half(70000.f), 0x7c00);  // overflow to infinity
  EXPECT_TRUE(std::isinf(primitives::half_to_float(0xfc00)));
  EXPECT_TRUE(std::isnan(primitives::half_to_float(primitives::float_to_half(NAN))));
  EXPECT_EQ(primitives::bfloat16_to_float(0x3f80), 1.f);
}

TEST(Float16, EveryHalfSurvivesARoundTrip) {
  // All 65536 bit patterns are tried. NaN patterns are skipped, and every other value must map
  // back to its exact bits.
  for (uint32_t bits = 0; bits < 0x10000; ++bits) {
    const auto h = static_cast<uint16_t>(bits);
    const float f = primitives::half_to_float(h);
    if (std::isnan(f)) continue;
    ASSERT_EQ(primitives::float_to_half(f), h) << std::hex << bits;
  }
}

// The int8 path of a dense layer computes acc * (1 / row scale) * (1 / weight scale) + bias.
TEST(DenseInt8, MatchesTheDequantizationFormula) {
  auto weight = std::make_shared<layers::LinearWeight>();
  weight->out = 2;
  weight->in = 3;
  // Row-major weight with one row per output: {127, -64, 0} and {10, 20, -127}, each row with its
  // own scale.
  weight->quantized = {127, -64, 0, 10, 20, -127};
  weight->scales = {127.f / 2.f, 127.f / 0.5f};
  layers::Dense dense(weight, {0.25f, -1.f});
  Matrix x(2, 3);
  x.data = {1.f, 2.f, -4.f, 0.f, 0.f, 0.f};
  Matrix y;
  dense(x, y, /*relu=*/false);
  ASSERT_EQ(y.rows, 2u);
  ASSERT_EQ(y.cols, 2u);
  // Row 0 quantizes with scale 127/4 to {32, 64, -127} (31.75 -> 32, 63.5 -> 64).
  const float rs = 127.f / 4.f;
  // acc0 = 4064 - 4096 = -32 and acc1 = 320 + 1280 + 16129 = 17729. The exact equality requires
  // the layer to multiply in this same order.
  const int32_t acc0 = 32 * 127 + 64 * -64 + -127 * 0;
  const int32_t acc1 = 32 * 10 + 64 * 20 + -127 * -127;
  EXPECT_EQ(y.row(0)[0], acc0 * (1.f / rs) * (1.f / weight->scales[0]) + 0.25f);
  EXPECT_EQ(y.row(0)[1], acc1 * (1.f / rs) * (1.f / weight->scales[1]) - 1.f);
  // A zero row quantizes with scale 1 and yields the bias alone.
  EXPECT_FLOAT_EQ(y.row(1)[0], 0.25f);
  EXPECT_FLOAT_EQ(y.row(1)[1], -1.f);

  // With ReLU, -1 is clipped to 0 while 0.25 passes through.
  dense(x, y, /*relu=*/true);
  EXPECT_EQ(y.row(1)[1], 0.f);
  EXPECT_EQ(y.row(1)[0], 0.25f);
}

TEST(DenseFloat, ComputesXTimesWTransposedPlusBias) {
  auto weight = std::make_shared<layers::LinearWeight>();
  weight->out = 3;
  weight->in = 2;
  // Row i of the weight feeds output i: the rows are {1, 2}, {-1, 0.5} and {0, 3}.
  weight->values = {1.f, 2.f, -1.f, 0.5f, 0.f, 3.f};
  layers::Dense dense(weight, {1.f, 0.f, -10.f});
  Matrix x(2, 2);
  x.data = {1.f, 1.f, 2.f, -1.f};
  Matrix y;
  dense(x, y, /*relu=*/true);
  const std::vector<float> expected = {4.f, 0.f, 0.f,   // -0.5 and -7 clipped by ReLU
                                       1.f, 0.f, 0.f};  // 2-2+1=1, -2-0.5=-2.5, -3-10
  EXPECT_EQ(y.data, expected);
}

}  // namespace
}  // namespace ctranslate2
