#include "cpu/row_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using ctranslate2::cpu::avx2_row_kernels;
using ctranslate2::cpu::portable_row_kernels;
using ctranslate2::cpu::RowKernels;

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

std::vector<float> random_row(std::mt19937& rng, size_t n, float scale, float offset) {
  std::normal_distribution<float> normal(0.f, scale);
  std::vector<float> row(n);
  for (float& v : row) v = normal(rng) + offset;
  return row;
}

// Widths around every boundary of the lane folding: below, at and above 4 and 8, whole vectors
// plus 1..7, and model widths.
const size_t kWidths[] = {1,  2,  3,  4,  5,  7,  8,   9,   11,   12,  13,
                          15, 16, 17, 20, 31, 33, 100, 512, 1024, 1027};

TEST(RowKernels, AvxBuildGivesTheSameBitsAsThePortableBuild) {
  const RowKernels* avx2 = avx2_row_kernels();
  if (avx2 == nullptr) GTEST_SKIP() << "no AVX2 + FMA on this processor";
  const RowKernels& portable = portable_row_kernels();
  std::mt19937 rng(11);
  for (size_t n : kWidths) {
    for (int rep = 0; rep < 4; ++rep) {
      SCOPED_TRACE("n=" + std::to_string(n) + " rep=" + std::to_string(rep));
      const std::vector<float> x = random_row(rng, n, 1.f + 3 * rep, 0.5f * rep);
      const std::vector<float> gamma = random_row(rng, n, 0.2f, 1.f);
      const std::vector<float> beta = random_row(rng, n, 0.1f, 0.f);
      std::vector<float> a(n), b(n);
      portable.layer_norm(x.data(), gamma.data(), beta.data(), 1e-5f, n, a.data());
      avx2->layer_norm(x.data(), gamma.data(), beta.data(), 1e-5f, n, b.data());
      EXPECT_TRUE(same_bits(a, b)) << "layer norm";

      // Logits as decoding sees them: some tokens masked with -inf, a wide range of values.
      std::vector<float> logits = random_row(rng, n, 4.f + 10 * rep, 0.f);
      if (n > 2) logits[n / 2] = -std::numeric_limits<float>::infinity();
      a = logits;
      b = logits;
      portable.softmax(a.data(), n);
      avx2->softmax(b.data(), n);
      EXPECT_TRUE(same_bits(a, b)) << "softmax";
      a = logits;
      b = logits;
      portable.log_softmax(a.data(), n);
      avx2->log_softmax(b.data(), n);
      EXPECT_TRUE(same_bits(a, b)) << "log softmax";
    }
  }
}

// Each set the processor runs, for the hand-checked rows below.
std::vector<const RowKernels*> runnable_sets() {
  std::vector<const RowKernels*> sets{&portable_row_kernels()};
  if (avx2_row_kernels() != nullptr) sets.push_back(avx2_row_kernels());
  return sets;
}

TEST(RowKernels, EqualValuesGiveExactlyOneOverNAndMinusLogN) {
  for (const RowKernels* kernels : runnable_sets()) {
    for (size_t n : kWidths) {
      SCOPED_TRACE("n=" + std::to_string(n));
      // exp(0) is exactly 1 and sums of ones are exact, so each value is (1 / n) * 1.
      std::vector<float> row(n, 3.5f);
      kernels->softmax(row.data(), n);
      for (float v : row) ASSERT_EQ(v, 1.f / static_cast<float>(n));
      row.assign(n, 3.5f);
      kernels->log_softmax(row.data(), n);
      for (float v : row) ASSERT_EQ(v, (-3.5f - std::log(static_cast<float>(n))) + 3.5f);
    }
  }
}

// Rows of up to 8 values use the C library's exp, summed from left to right.
TEST(RowKernels, ShortLogSoftmaxRowsUseTheLibraryExp) {
  std::mt19937 rng(5);
  for (const RowKernels* kernels : runnable_sets()) {
    for (size_t n = 1; n <= 8; ++n) {
      const std::vector<float> x = random_row(rng, n, 3.f, 0.f);
      float max = x[0];
      for (float v : x) max = std::max(max, v);
      float sum = 0.f;
      for (float v : x) sum = sum + std::exp(v - max);
      const float shift = -max - std::log(sum);
      std::vector<float> y = x;
      kernels->log_softmax(y.data(), n);
      for (size_t i = 0; i < n; ++i) EXPECT_EQ(y[i], shift + x[i]) << "n=" << n << " i=" << i;
    }
  }
}

// 2^24 + 1 rounds back to 2^24, so the order of the sum shows in the mean: the lanes hold
// {2^24, 1, 0, 1} after folding and sum to 2^24 + 2 as (2^24 + 0) + (1 + 1); a left-to-right
// sum would lose both ones (and give another mean and variance). The mean is read where x is 0.
TEST(RowKernels, LayerNormSumsInFoldedLanes) {
  const float big = 16777216.f;  // 2^24
  const std::vector<float> x = {big, 1.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f};
  const std::vector<float> gamma = {0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f, 0.f};
  const std::vector<float> beta(8, 0.f);
  for (const RowKernels* kernels : runnable_sets()) {
    std::vector<float> y(8);
    kernels->layer_norm(x.data(), gamma.data(), beta.data(), 1e-5f, 8, y.data());
    // mean = (2^24 + 2) / 8 = 2^21 + 0.25; variance = 2^48 / 8 - mean^2 (sum of squares: 2^48).
    const float mean = 2097152.25f;
    const float mean_squared = mean * mean;
    const float variance = std::fma(big * big, 0.125f, -mean_squared);
    const float rstd = 1.f / std::sqrt(variance + 1e-5f);
    EXPECT_EQ(y[2], std::fma(0.f - mean, rstd * 1.f, 0.f));
  }
}

}  // namespace
