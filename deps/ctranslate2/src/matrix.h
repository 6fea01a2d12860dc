/*
 * Row-major float matrix: element (i, j) sits at data[i * cols + j], so row(i) points i * cols
 * floats into data, with no bounds check.
 */
#pragma once

#include <cstddef>
#include <vector>

namespace ctranslate2 {

// A dense row-major float32 matrix of activations.
struct Matrix {
  size_t rows = 0;
  size_t cols = 0;
  std::vector<float> data;

  Matrix() = default;
  Matrix(size_t r, size_t c) : rows(r), cols(c), data(r * c, 0.f) {}

  void resize(size_t r, size_t c) {
    rows = r;
    cols = c;
    data.resize(r * c);
  }
  float* row(size_t i) { return data.data() + i * cols; }
  const float* row(size_t i) const { return data.data() + i * cols; }
};

}  // namespace ctranslate2
