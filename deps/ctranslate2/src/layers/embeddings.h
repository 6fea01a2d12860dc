#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "layers/dense.h"
#include "matrix.h"

namespace ctranslate2 {
namespace layers {

// Token embeddings: the rows of a [vocabulary, depth] matrix (int8 rows are dequantized),
// multiplied by `scale` (sqrt(depth) for NLLB).
class Embeddings {
 public:
  Embeddings(std::shared_ptr<const LinearWeight> table, float scale);

  void operator()(const std::vector<int32_t>& ids, Matrix& y) const;

 private:
  std::shared_ptr<const LinearWeight> _table;
  float _scale;
};

// Adds rows of a fixed position table to activations.
class PositionEncoder {
 public:
  explicit PositionEncoder(std::shared_ptr<const Matrix> table);

  // Row i of x is at position start + i (a sequence).
  void operator()(Matrix& x, size_t start) const;
  // Every row of x is at `position` (hypotheses decoded side by side).
  void add_to_each(Matrix& x, size_t position) const;

 private:
  void check(size_t last_position, size_t depth) const;

  std::shared_ptr<const Matrix> _table;
};

}  // namespace layers
}  // namespace ctranslate2
