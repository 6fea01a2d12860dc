// Products against the plain triple loop, for every kernel family this processor runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "ruy/ruy.h"
#include "test_matrices.h"

namespace ruy_test {
namespace {

using ruy::ChannelDimension;
using ruy::Order;

// The three sizes of one product, lhs rows x depth times rhs depth x cols; extra_stride is added
// to the dense stride of lhs, rhs and dst alike, so each gets unused padding between rows or
// columns.
struct Shape {
  int rows;
  int depth;
  int cols;
  int extra_stride;
};

// One-row products (decoding), odd sizes, depths on and off every vector width of every family
// (8 and 16 floats, 16 and 64 bytes), and strides larger than the sizes.
constexpr Shape kShapes[] = {
    {1, 1, 1, 0},  {1, 64, 7, 0},    {1, 1000, 13, 3}, {2, 63, 6, 0},
    {3, 17, 5, 1}, {4, 65, 12, 0},   {5, 127, 11, 2},  {7, 129, 31, 5},
    {9, 8, 25, 0}, {13, 200, 19, 1}, {33, 300, 50, 0}, {70, 31, 9, 4},
};

// Each of lhs, rhs and dst takes both orders, so every shape is run in eight layout combinations.
constexpr Order kOrders[] = {Order::kRowMajor, Order::kColMajor};

// kPerRow indexes the bias by dst row, kPerCol by dst column; kNone passes no bias at all.
enum class BiasKind { kNone, kPerRow, kPerCol };

// Builds the SCOPED_TRACE label of one case, e.g. "3x17x5 stride+1 lhs row rhs col dst row bias
// 1", where the bias kind prints as its enumerator index 0, 1 or 2.
std::string Describe(const Shape& shape, Order lhs, Order rhs, Order dst, BiasKind bias) {
  std::ostringstream out;
  out << shape.rows << "x" << shape.depth << "x" << shape.cols << " stride+" << shape.extra_stride
      << " lhs " << OrderName(lhs) << " rhs " << OrderName(rhs) << " dst " << OrderName(dst)
      << " bias " << static_cast<int>(bias);
  return out.str();
}

// Every element equals the reference, and the destination's padding is left alone.
template <typename T>
void ExpectEqualToReference(const OwnedMatrix<T>& dst, const std::vector<T>& expected) {
  // `expected` is dense and row-major whatever dst's order, as Reference returns it, so it is
  // indexed i * cols + j while dst.at follows dst's own layout and stride.
  const int rows = dst.matrix.layout().rows();
  const int cols = dst.matrix.layout().cols();
  int mismatches = 0;
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      // Only the first three mismatches get their own message, to keep output short; the count
      // keeps running so the check below reports the total.
      if (dst.at(i, j) != expected[std::size_t(i) * cols + j] && ++mismatches <= 3) {
        ADD_FAILURE() << "at (" << i << ", " << j << "): got " << dst.at(i, j) << ", expected "
                      << expected[std::size_t(i) * cols + j];
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  // MakeDst fills all storage with -7777, so counting changed elements bounds what was written: 3
  // x 5 row-major with stride+1 has 18 elements, and more than 15 changed means padding was
  // touched. A true result equal to -7777 counts as unwritten, so this is only a bound.
  std::size_t written = 0;
  for (const T& value : dst.storage) written += value != T(-7777);
  EXPECT_LE(written, std::size_t(rows) * cols) << "padding of dst was written";
}

// Runs 12 shapes x 8 order combinations x 3 bias kinds, 288 products, on one context, with
// operands drawn in [low, high] from one fixed seed so any failure reproduces.
template <typename T, typename Accum>
void ExpectMatchesReference(ruy::Path path, int low, int high) {
  std::mt19937 rng(1234);
  ruy::Context context;
  context.set_path_for_testing(path);
  for (const Shape& shape : kShapes) {
    for (Order lhs_order : kOrders) {
      for (Order rhs_order : kOrders) {
        for (Order dst_order : kOrders) {
          for (BiasKind bias_kind : {BiasKind::kNone, BiasKind::kPerRow, BiasKind::kPerCol}) {
            SCOPED_TRACE(Describe(shape, lhs_order, rhs_order, dst_order, bias_kind));
            const auto lhs = MakeMatrix<T>(shape.rows, shape.depth, lhs_order, shape.extra_stride,
                                           &rng, low, high);
            auto rhs = MakeMatrix<T>(shape.depth, shape.cols, rhs_order, shape.extra_stride, &rng,
                                     low, high);
            // The weights are marked kAlwaysCache as the engine marks them, so each new rhs,
            // possibly at a reused address, must still be read afresh.
            rhs.matrix.set_cache_policy(ruy::CachePolicy::kAlwaysCache);
            // Length max(rows, cols) lets the same vector serve both per-row and per-column
            // indexing.
            std::vector<Accum> bias(std::max(shape.rows, shape.cols));
            std::uniform_int_distribution<int> bias_values(-1000, 1000);
            for (Accum& b : bias) b = static_cast<Accum>(bias_values(rng));
            // Passed to Reference even for kNone, where the null bias makes it unused.
            const ChannelDimension dimension =
                bias_kind == BiasKind::kPerCol ? ChannelDimension::kCol : ChannelDimension::kRow;

            ruy::MulParams<Accum, Accum> params;
            if (bias_kind != BiasKind::kNone) {
              params.set_bias(bias.data());
              params.set_channel_dimension(dimension);
            }
            auto dst = MakeDst<Accum>(shape.rows, shape.cols, dst_order, shape.extra_stride);
            ruy::Mul(lhs.matrix, rhs.matrix, params, &context, &dst.matrix);
            ExpectEqualToReference(
                dst, Reference(lhs, rhs, bias_kind == BiasKind::kNone ? nullptr : bias.data(),
                               dimension));
            // Stops at the first failing combination rather than repeating the same fault hundreds
            // of times.
            if (::testing::Test::HasFailure()) return;
          }
        }
      }
    }
  }
}

class MulOnPath : public ::testing::TestWithParam<ruy::Path> {};

// Small whole numbers keep every float sum exact, so any indexing fault shows as a difference.
TEST_P(MulOnPath, FloatMatchesReferenceForEveryShapeOrderAndBias) {
  // With values in [-8, 8] and depth at most 1000 the largest sum is 64000 plus a bias of 1000,
  // far below 2^24, so every order of float summation gives the exact result.
  ExpectMatchesReference<float, float>(GetParam(), -8, 8);
}

TEST_P(MulOnPath, Int8MatchesReferenceForEveryShapeOrderAndBias) {
  // The full int8 range: the worst sum, 128 x 128 x 1000 = 16,384,000, fits the int32 accumulator.
  ExpectMatchesReference<std::int8_t, std::int32_t>(GetParam(), -128, 127);
}

// Each float result is one fused multiply-add chain over the depth, in order, from 0, and the
// bias is added after it: the rounding is fixed, so the comparison is exact.
TEST_P(MulOnPath, FloatOnRealNumbersIsOneFmaChainPerElement) {
  std::mt19937 rng(99);
  ruy::Context context;
  context.set_path_for_testing(GetParam());
  for (const Shape& shape : kShapes) {
    for (Order rhs_order : kOrders) {
      SCOPED_TRACE(
          Describe(shape, Order::kRowMajor, rhs_order, Order::kRowMajor, BiasKind::kPerCol));
      // Filled with zeros first (low = high = 0) only to get the layout and NaN padding; MakeReal
      // then replaces every non-padding element with a real value.
      auto lhs = MakeMatrix<float>(shape.rows, shape.depth, Order::kRowMajor, shape.extra_stride,
                                   &rng, 0, 0);
      auto rhs =
          MakeMatrix<float>(shape.depth, shape.cols, rhs_order, shape.extra_stride, &rng, 0, 0);
      MakeReal(&lhs, &rng);
      MakeReal(&rhs, &rng);
      std::vector<float> bias(shape.cols);
      std::uniform_real_distribution<float> bias_values(-1.f, 1.f);
      for (float& b : bias) b = bias_values(rng);
      ruy::MulParams<float, float> params;
      params.set_bias(bias.data());
      params.set_channel_dimension(ChannelDimension::kCol);
      // The destination is dense and row-major here, so only lhs shape and rhs order vary.
      auto dst = MakeDst<float>(shape.rows, shape.cols, Order::kRowMajor, 0);
      ruy::Mul(lhs.matrix, rhs.matrix, params, &context, &dst.matrix);
      for (int i = 0; i < shape.rows; ++i) {
        for (int j = 0; j < shape.cols; ++j) {
          float chain = 0.f;
          for (int k = 0; k < shape.depth; ++k) chain = std::fma(lhs.at(i, k), rhs.at(k, j), chain);
          // The expected value is the float fma chain from zero over k in order, then one float
          // add of bias[j]; any other order or a double accumulator would round differently and
          // fail this exact comparison.
          ASSERT_EQ(dst.at(i, j), chain + bias[j]) << "at (" << i << ", " << j << ")";
        }
      }
    }
  }
}

// The u8 x s8 trick and the int16 widening must both stay exact at the ends of the int8 range.
TEST_P(MulOnPath, Int8ExtremesAreExact) {
  struct Case {
    std::int8_t lhs;
    std::int8_t rhs;
  };
  // The extreme products: -128 x -128 = 16384, the largest, times 1031 gives 16,891,904, still
  // inside int32; {0, -128} must give exactly zero.
  constexpr Case kCases[] = {{-128, -128}, {-128, 127}, {127, -128}, {127, 127}, {0, -128}};
  constexpr int kDepth = 1031;  // ends in a partial vector on every family
  ruy::Context context;
  context.set_path_for_testing(GetParam());
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.lhs) + " x " + std::to_string(c.rhs));
    // Dense storage holding one value, so each dst element is the same known sum.
    const std::vector<std::int8_t> lhs_data(std::size_t(3) * kDepth, c.lhs);
    const std::vector<std::int8_t> rhs_data(std::size_t(kDepth) * 7, c.rhs);
    ruy::Matrix<std::int8_t> lhs, rhs;
    ruy::MakeSimpleLayout(3, kDepth, Order::kRowMajor, lhs.mutable_layout());
    ruy::MakeSimpleLayout(kDepth, 7, Order::kColMajor, rhs.mutable_layout());
    lhs.set_data(lhs_data.data());
    rhs.set_data(rhs_data.data());
    std::vector<std::int32_t> dst_data(3 * 7, 0);
    ruy::Matrix<std::int32_t> dst;
    ruy::MakeSimpleLayout(3, 7, Order::kRowMajor, dst.mutable_layout());
    dst.set_data(dst_data.data());
    ruy::Mul(lhs, rhs, ruy::MulParams<std::int32_t, std::int32_t>(), &context, &dst);
    // The expected value is computed in int: at most 16384 x 1031, which does not overflow.
    for (std::int32_t value : dst_data) ASSERT_EQ(value, std::int32_t{c.lhs} * c.rhs * kDepth);
  }
}

// Splitting the columns among threads changes nothing in any result, also on real-valued floats.
TEST_P(MulOnPath, FourThreadsGiveTheSameBitsAsOne) {
  std::mt19937 rng(7);
  for (Order rhs_order : kOrders) {
    SCOPED_TRACE("rhs " + OrderName(rhs_order));
    // 24 x 515 x 1001 is large enough for the four-thread context to start its three workers, as
    // checked at the end.
    auto lhs = MakeMatrix<float>(24, 515, Order::kRowMajor, 0, &rng, 0, 0);
    auto rhs = MakeMatrix<float>(515, 1001, rhs_order, 0, &rng, 0, 0);
    MakeReal(&lhs, &rng);
    MakeReal(&rhs, &rng);
    const auto lhs8 = MakeMatrix<std::int8_t>(24, 515, Order::kRowMajor, 0, &rng, -128, 127);
    const auto rhs8 = MakeMatrix<std::int8_t>(515, 1001, rhs_order, 0, &rng, -128, 127);

    // `one` keeps the default maximum of one thread; `four` may split across the calling thread
    // and three workers.
    ruy::Context one, four;
    one.set_path_for_testing(GetParam());
    four.set_path_for_testing(GetParam());
    four.set_max_num_threads(4);
    auto dst_one = MakeDst<float>(24, 1001, Order::kRowMajor, 0);
    auto dst_four = MakeDst<float>(24, 1001, Order::kRowMajor, 0);
    ruy::Mul(lhs.matrix, rhs.matrix, ruy::MulParams<float, float>(), &one, &dst_one.matrix);
    ruy::Mul(lhs.matrix, rhs.matrix, ruy::MulParams<float, float>(), &four, &dst_four.matrix);
    // Compared with vector equality, which for these NaN-free results checks that every float is
    // the same.
    EXPECT_EQ(dst_one.storage, dst_four.storage);

    auto dst8_one = MakeDst<std::int32_t>(24, 1001, Order::kRowMajor, 0);
    auto dst8_four = MakeDst<std::int32_t>(24, 1001, Order::kRowMajor, 0);
    ruy::MulParams<std::int32_t, std::int32_t> params;
    ruy::Mul(lhs8.matrix, rhs8.matrix, params, &one, &dst8_one.matrix);
    ruy::Mul(lhs8.matrix, rhs8.matrix, params, &four, &dst8_four.matrix);
    EXPECT_EQ(dst8_one.storage, dst8_four.storage);
    // The int8 product is also checked against the plain loop, so both contexts being equally
    // wrong would still fail.
    EXPECT_EQ(dst8_one.storage,
              Reference(lhs8, rhs8, static_cast<std::int32_t*>(nullptr), ChannelDimension::kRow));

    EXPECT_EQ(ruy::observe::context_threads(&one), 0);
    EXPECT_EQ(ruy::observe::context_threads(&four), 3);
  }
}

// One instance per family that observe::path_supported reports, named through PrintTo and
// PathName.
INSTANTIATE_TEST_SUITE_P(EveryPath, MulOnPath, ::testing::ValuesIn(SupportedPaths()),
                         ::testing::PrintToStringParamName());

// Results do not depend on the kernel family, float ones included, bit for bit.
TEST(MulAcrossPaths, FamiliesAgree) {
  // One operand set shared by all families; each family gets a fresh context so nothing carries
  // between them.
  std::mt19937 rng(5);
  auto lhs = MakeMatrix<float>(11, 777, Order::kRowMajor, 0, &rng, 0, 0);
  auto rhs = MakeMatrix<float>(777, 45, Order::kColMajor, 0, &rng, 0, 0);
  MakeReal(&lhs, &rng);
  MakeReal(&rhs, &rng);
  const auto lhs8 = MakeMatrix<std::int8_t>(11, 777, Order::kRowMajor, 0, &rng, -128, 127);
  const auto rhs8 = MakeMatrix<std::int8_t>(777, 45, Order::kColMajor, 0, &rng, -128, 127);
  std::vector<std::vector<float>> float_results;
  std::vector<std::vector<std::int32_t>> int_results;
  for (ruy::Path path : SupportedPaths()) {
    ruy::Context context;
    context.set_path_for_testing(path);
    auto dst = MakeDst<float>(11, 45, Order::kRowMajor, 0);
    ruy::Mul(lhs.matrix, rhs.matrix, ruy::MulParams<float, float>(), &context, &dst.matrix);
    float_results.push_back(dst.storage);
    auto dst8 = MakeDst<std::int32_t>(11, 45, Order::kRowMajor, 0);
    ruy::Mul(lhs8.matrix, rhs8.matrix, ruy::MulParams<std::int32_t, std::int32_t>(), &context,
             &dst8.matrix);
    int_results.push_back(dst8.storage);
  }
  // Each family is compared with the first in SupportedPaths; with only one supported family the
  // loop does not run.
  for (std::size_t p = 1; p < int_results.size(); ++p) {
    EXPECT_EQ(int_results[p], int_results[0]) << PathName(SupportedPaths()[p]);
    // memcmp compares the float bits, which also separates +0 from -0 where == would not.
    EXPECT_EQ(std::memcmp(float_results[p].data(), float_results[0].data(),
                          float_results[0].size() * sizeof(float)),
              0)
        << PathName(SupportedPaths()[p]);
  }
}

// Depth 0: every dst element is an empty sum, so it must be the bias alone, or zero without one.
TEST(MulEdges, EmptyDepthGivesTheBias) {
  ruy::Context context;
  // One element each only so that the pointers are not null.
  std::vector<float> lhs_data(1), rhs_data(1);  // never read
  ruy::Matrix<float> lhs, rhs, dst;
  ruy::MakeSimpleLayout(2, 0, Order::kRowMajor, lhs.mutable_layout());
  ruy::MakeSimpleLayout(0, 3, Order::kColMajor, rhs.mutable_layout());
  lhs.set_data(lhs_data.data());
  rhs.set_data(rhs_data.data());
  std::vector<float> dst_data(6, -1.0f);
  ruy::MakeSimpleLayout(2, 3, Order::kRowMajor, dst.mutable_layout());
  dst.set_data(dst_data.data());
  const float bias[3] = {1.5f, -2.0f, 4.0f};
  ruy::MulParams<float, float> params;
  params.set_bias(bias);
  params.set_channel_dimension(ChannelDimension::kCol);
  ruy::Mul(lhs, rhs, params, &context, &dst);
  // Row-major 2 x 3 with a per-column bias: each row repeats the three bias values.
  EXPECT_EQ(dst_data, (std::vector<float>{1.5f, -2.0f, 4.0f, 1.5f, -2.0f, 4.0f}));

  ruy::Mul(lhs, rhs, ruy::MulParams<float, float>(), &context, &dst);
  // Without a bias the earlier values are overwritten with zeros, not left in place.
  EXPECT_EQ(dst_data, std::vector<float>(6, 0.0f));
}

// No rows or no columns: nothing to compute, nothing read, nothing written.
TEST(MulEdges, EmptyProductsTouchNothing) {
  ruy::Context context;
  std::vector<std::int8_t> operand(16, 1);
  std::vector<std::int32_t> dst_data(16, -1);
  // Each case has zero rows or zero columns while depth stays 4; dst_data starts at -1 and must
  // stay so after all three.
  for (const auto& [rows, cols] : {std::pair{0, 3}, std::pair{3, 0}, std::pair{0, 0}}) {
    ruy::Matrix<std::int8_t> lhs, rhs;
    ruy::Matrix<std::int32_t> dst;
    ruy::MakeSimpleLayout(rows, 4, Order::kRowMajor, lhs.mutable_layout());
    ruy::MakeSimpleLayout(4, cols, Order::kColMajor, rhs.mutable_layout());
    ruy::MakeSimpleLayout(rows, cols, Order::kRowMajor, dst.mutable_layout());
    lhs.set_data(operand.data());
    // lhs and rhs share one buffer, since both are only read.
    rhs.set_data(operand.data());
    dst.set_data(dst_data.data());
    ruy::Mul(lhs, rhs, ruy::MulParams<std::int32_t, std::int32_t>(), &context, &dst);
  }
  EXPECT_EQ(dst_data, std::vector<std::int32_t>(16, -1));
}

// Each case must throw std::invalid_argument before writing anything to dst.
TEST(MulEdges, MismatchedOrShortOperandsAreRefused) {
  ruy::Context context;
  std::vector<float> data(64, 1.0f);
  std::vector<float> dst_data(64, -1.0f);
  // Sets the stride directly, unlike MakeSimpleLayout, so that strides below the dense one can be
  // built: a row-major 2 x 3 with stride 2, or a column-major 2 x 2 with stride 1.
  auto matrix = [&](int rows, int cols, Order order, int stride, float* storage) {
    ruy::Matrix<float> m;
    m.mutable_layout()->set_rows(rows);
    m.mutable_layout()->set_cols(cols);
    m.mutable_layout()->set_order(order);
    m.mutable_layout()->set_stride(stride);
    m.set_data(storage);
    return m;
  };
  struct Case {
    const char* what;
    ruy::Matrix<float> lhs, rhs, dst;
  };
  const Case cases[] = {
      {"depths differ", matrix(2, 3, Order::kRowMajor, 3, data.data()),
       matrix(4, 2, Order::kColMajor, 4, data.data()),
       matrix(2, 2, Order::kRowMajor, 2, dst_data.data())},
      {"dst rows differ", matrix(2, 3, Order::kRowMajor, 3, data.data()),
       matrix(3, 2, Order::kColMajor, 3, data.data()),
       matrix(3, 2, Order::kRowMajor, 2, dst_data.data())},
      {"lhs stride too small", matrix(2, 3, Order::kRowMajor, 2, data.data()),
       matrix(3, 2, Order::kColMajor, 3, data.data()),
       matrix(2, 2, Order::kRowMajor, 2, dst_data.data())},
      {"rhs stride too small", matrix(2, 3, Order::kRowMajor, 3, data.data()),
       matrix(3, 2, Order::kColMajor, 2, data.data()),
       matrix(2, 2, Order::kRowMajor, 2, dst_data.data())},
      {"dst stride too small", matrix(2, 3, Order::kRowMajor, 3, data.data()),
       matrix(3, 2, Order::kColMajor, 3, data.data()),
       matrix(2, 2, Order::kColMajor, 1, dst_data.data())},
      {"negative size", matrix(-1, 3, Order::kRowMajor, 3, data.data()),
       matrix(3, 2, Order::kColMajor, 3, data.data()),
       matrix(-1, 2, Order::kRowMajor, 2, dst_data.data())},
      {"no lhs data", matrix(2, 3, Order::kRowMajor, 3, nullptr),
       matrix(3, 2, Order::kColMajor, 3, data.data()),
       matrix(2, 2, Order::kRowMajor, 2, dst_data.data())},
  };
  for (const Case& c : cases) {
    // A copy, since `cases` is const and Mul takes a mutable destination.
    ruy::Matrix<float> dst = c.dst;
    EXPECT_THROW(ruy::Mul(c.lhs, c.rhs, ruy::MulParams<float, float>(), &context, &dst),
                 std::invalid_argument)
        << c.what;
  }
  // All seven cases share dst_data, so any write by any refused call shows here.
  EXPECT_EQ(dst_data, std::vector<float>(64, -1.0f));
}

}  // namespace
}  // namespace ruy_test
