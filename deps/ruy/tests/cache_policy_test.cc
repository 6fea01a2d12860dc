// Weights marked kAlwaysCache: a context keeps nothing about a matrix between products, so new
// data at the address of freed weights is always read afresh.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "ruy/ruy.h"
#include "test_matrices.h"

namespace ruy_test {
namespace {

template <typename T, typename Accum>
class WeightsAtOneAddress {
 public:
  WeightsAtOneAddress(int rows, int depth) : rows_(rows), depth_(depth) {
    std::mt19937 rng(11);
    lhs_ = MakeMatrix<T>(rows, depth, ruy::Order::kRowMajor, 0, &rng, -100, 100);
  }

  // weights: depth x cols, column-major, kAlwaysCache, as the engine passes them.
  std::vector<Accum> Multiply(ruy::Context* context, const T* weights, int cols) {
    ruy::Matrix<T> rhs;
    ruy::MakeSimpleLayout(depth_, cols, ruy::Order::kColMajor, rhs.mutable_layout());
    rhs.set_data(weights);
    rhs.set_cache_policy(ruy::CachePolicy::kAlwaysCache);
    auto dst = MakeDst<Accum>(rows_, cols, ruy::Order::kRowMajor, 0);
    ruy::Mul(lhs_.matrix, rhs, ruy::MulParams<Accum, Accum>(), context, &dst.matrix);
    return dst.storage;
  }

  std::vector<Accum> Expected(const T* weights, int cols) {
    OwnedMatrix<T> rhs;
    rhs.storage.assign(weights, weights + std::size_t(depth_) * cols);
    ruy::MakeSimpleLayout(depth_, cols, ruy::Order::kColMajor, rhs.matrix.mutable_layout());
    rhs.matrix.set_data(rhs.storage.data());
    return Reference(lhs_, rhs, static_cast<Accum*>(nullptr), ruy::ChannelDimension::kRow);
  }

 private:
  int rows_, depth_;
  OwnedMatrix<T> lhs_;
};

template <typename T>
void Fill(T* data, std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> values(-128, 127);
  for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<T>(values(rng));
}

template <typename T, typename Accum>
void ExpectFreshDataAtReusedAddress(ruy::Path path) {
  constexpr int kRows = 5, kDepth = 300, kCols = 70;
  WeightsAtOneAddress<T, Accum> product(kRows, kDepth);
  ruy::Context context;
  context.set_path_for_testing(path);
  const std::size_t count = std::size_t(kDepth) * kCols;

  // The same storage, given new contents between products (a freed matrix whose address a new
  // one receives).
  std::unique_ptr<T[]> storage(new T[count]);
  Fill(storage.get(), count, 1);
  EXPECT_EQ(product.Multiply(&context, storage.get(), kCols),
            product.Expected(storage.get(), kCols));
  Fill(storage.get(), count, 2);
  EXPECT_EQ(product.Multiply(&context, storage.get(), kCols),
            product.Expected(storage.get(), kCols));
  // The same address seen with another shape.
  EXPECT_EQ(product.Multiply(&context, storage.get(), kCols / 2),
            product.Expected(storage.get(), kCols / 2));

  // A real free and a new allocation of the same size, which the allocator usually places at
  // the address just freed.
  storage.reset();
  std::unique_ptr<T[]> next(new T[count]);
  Fill(next.get(), count, 3);
  EXPECT_EQ(product.Multiply(&context, next.get(), kCols), product.Expected(next.get(), kCols));
}

class CachePolicyOnPath : public ::testing::TestWithParam<ruy::Path> {};

TEST_P(CachePolicyOnPath, Int8WeightsAtAReusedAddressAreReadAfresh) {
  ExpectFreshDataAtReusedAddress<std::int8_t, std::int32_t>(GetParam());
}

TEST_P(CachePolicyOnPath, FloatWeightsAtAReusedAddressAreReadAfresh) {
  ExpectFreshDataAtReusedAddress<float, float>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(EveryPath, CachePolicyOnPath, ::testing::ValuesIn(SupportedPaths()),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace ruy_test
