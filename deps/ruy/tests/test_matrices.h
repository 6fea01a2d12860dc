// Matrices with their own storage, filled deterministically, and the plain triple loop that the
// library's results are checked against.
#pragma once

#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "ruy/ruy.h"

namespace ruy_test {

template <typename T>
struct OwnedMatrix {
  std::vector<T> storage;
  ruy::Matrix<T> matrix;

  T at(int row, int col) const {
    const ruy::Layout& layout = matrix.layout();
    const std::size_t index = layout.order() == ruy::Order::kRowMajor
                                  ? std::size_t(row) * layout.stride() + col
                                  : std::size_t(col) * layout.stride() + row;
    return storage[index];
  }
};

// Storage padding between rows or columns gets this value, so that reading it shows up in the
// results (NaN for float).
template <typename T>
T PaddingValue() {
  if constexpr (std::is_floating_point_v<T>) {
    return std::numeric_limits<T>::quiet_NaN();
  } else {
    return std::numeric_limits<T>::min();
  }
}

// A rows x cols matrix whose stride exceeds the dense one by `extra_stride`, filled with whole
// numbers in [low, high] (small ones keep float sums exact whatever the order of summation).
template <typename T>
OwnedMatrix<T> MakeMatrix(int rows, int cols, ruy::Order order, int extra_stride, std::mt19937* rng,
                          int low, int high) {
  OwnedMatrix<T> result;
  const int inner = order == ruy::Order::kRowMajor ? cols : rows;
  const int outer = order == ruy::Order::kRowMajor ? rows : cols;
  const int stride = inner + extra_stride;
  result.storage.assign(std::size_t(stride) * outer, PaddingValue<T>());
  std::uniform_int_distribution<int> whole(low, high);
  for (int o = 0; o < outer; ++o) {
    for (int i = 0; i < inner; ++i) {
      result.storage[std::size_t(o) * stride + i] = static_cast<T>(whole(*rng));
    }
  }
  ruy::Layout* layout = result.matrix.mutable_layout();
  layout->set_rows(rows);
  layout->set_cols(cols);
  layout->set_order(order);
  layout->set_stride(stride);
  result.matrix.set_data(result.storage.data());
  return result;
}

// Replaces every element of a float matrix with a real in [-1, 1), where sums are no longer exact.
inline void MakeReal(OwnedMatrix<float>* m, std::mt19937* rng) {
  std::uniform_real_distribution<float> real(-1.0f, 1.0f);
  for (float& value : m->storage) {
    if (value == value) value = real(*rng);  // padding stays NaN
  }
}

// A destination filled with a marker value, so that unwritten elements show.
template <typename T>
OwnedMatrix<T> MakeDst(int rows, int cols, ruy::Order order, int extra_stride) {
  OwnedMatrix<T> result;
  const int inner = order == ruy::Order::kRowMajor ? cols : rows;
  const int outer = order == ruy::Order::kRowMajor ? rows : cols;
  result.storage.assign(std::size_t(inner + extra_stride) * outer, T(-7777));
  ruy::Layout* layout = result.matrix.mutable_layout();
  layout->set_rows(rows);
  layout->set_cols(cols);
  layout->set_order(order);
  layout->set_stride(inner + extra_stride);
  result.matrix.set_data(result.storage.data());
  return result;
}

// dst = lhs * rhs (+ bias), in double for float and in int64 for int8, then narrowed.
template <typename T, typename Accum>
std::vector<Accum> Reference(const OwnedMatrix<T>& lhs, const OwnedMatrix<T>& rhs,
                             const Accum* bias, ruy::ChannelDimension bias_dimension) {
  using Wide = std::conditional_t<std::is_floating_point_v<T>, double, std::int64_t>;
  const int rows = lhs.matrix.layout().rows();
  const int depth = lhs.matrix.layout().cols();
  const int cols = rhs.matrix.layout().cols();
  std::vector<Accum> result(std::size_t(rows) * cols);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      Wide sum = 0;
      for (int k = 0; k < depth; ++k) sum += Wide(lhs.at(i, k)) * Wide(rhs.at(k, j));
      if (bias != nullptr) sum += bias[bias_dimension == ruy::ChannelDimension::kRow ? i : j];
      result[std::size_t(i) * cols + j] = static_cast<Accum>(sum);
    }
  }
  return result;
}

inline std::string OrderName(ruy::Order order) {
  return order == ruy::Order::kRowMajor ? "row" : "col";
}

inline std::string PathName(ruy::Path path) {
  switch (path) {
    case ruy::Path::kStandardCpp:
      return "StandardCpp";
    case ruy::Path::kAvx2Fma:
      return "Avx2Fma";
    case ruy::Path::kAvx512Vnni:
      return "Avx512Vnni";
  }
  return "Unknown";
}

inline std::vector<ruy::Path> SupportedPaths() {
  std::vector<ruy::Path> paths;
  for (ruy::Path path : {ruy::Path::kStandardCpp, ruy::Path::kAvx2Fma, ruy::Path::kAvx512Vnni}) {
    if (ruy::observe::path_supported(path)) paths.push_back(path);
  }
  return paths;
}

}  // namespace ruy_test

namespace ruy {
// Lets GoogleTest print a kernel family by name.
inline void PrintTo(Path path, std::ostream* out) { *out << ruy_test::PathName(path); }
}  // namespace ruy
