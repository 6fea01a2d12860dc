/*
 * Turns token ids into scaled embedding rows and adds position encodings. Embeddings reads row id
 * of a LinearWeight table whose out is the vocabulary and in is the depth, dequantizing int8 rows,
 * and multiplies by a fixed scale. PositionEncoder adds rows of a position table, either
 * consecutive positions for a sequence or one shared position for every row of a decoding step,
 * after checking that the table covers the last position and matches the depth.
 */
#include "layers/embeddings.h"

#include <stdexcept>
#include <string>

namespace ctranslate2 {
namespace layers {

Embeddings::Embeddings(std::shared_ptr<const LinearWeight> table, float scale)
    : _table(std::move(table)), _scale(scale) {}

void Embeddings::operator()(const std::vector<int32_t>& ids, Matrix& y) const {
  const LinearWeight& t = *_table;
  y.resize(ids.size(), t.in);
  for (size_t i = 0; i < ids.size(); ++i) {
    const int32_t id = ids[i];
    if (id < 0 || static_cast<size_t>(id) >= t.out)
      throw std::out_of_range("Token id " + std::to_string(id) +
                              " is outside the embeddings of size " + std::to_string(t.out));
    float* out = y.row(i);
    const size_t offset = static_cast<size_t>(id) * t.in;
    if (t.is_quantized()) {
      // An int8 entry becomes q / scale[id]: q = 64 with scale 128 gives 0.5 before the embedding
      // scale.
      const float inverse_scale = 1.f / t.scales[id];
      for (size_t j = 0; j < t.in; ++j)
        out[j] = static_cast<float>(t.quantized[offset + j]) * inverse_scale * _scale;
    } else {
      for (size_t j = 0; j < t.in; ++j) out[j] = t.values[offset + j] * _scale;
    }
  }
}

PositionEncoder::PositionEncoder(std::shared_ptr<const Matrix> table) : _table(std::move(table)) {}

void PositionEncoder::check(size_t last_position, size_t depth) const {
  if (last_position >= _table->rows)
    throw std::runtime_error(
        "No position encodings are defined for positions >= " + std::to_string(_table->rows) +
        ", but got position " + std::to_string(last_position));
  if (depth != _table->cols)
    throw std::invalid_argument("PositionEncoder: input depth does not match the table");
}

void PositionEncoder::operator()(Matrix& x, size_t start) const {
  // Returning here keeps start + rows - 1 from wrapping below zero when start is 0.
  if (x.rows == 0) return;
  // Rows start to start+rows-1 are used, so start 3 with 4 rows checks position 6.
  check(start + x.rows - 1, x.cols);
  for (size_t i = 0; i < x.rows; ++i) {
    const float* p = _table->row(start + i);
    float* out = x.row(i);
    for (size_t j = 0; j < x.cols; ++j) out[j] += p[j];
  }
}

void PositionEncoder::add_to_each(Matrix& x, size_t position) const {
  check(position, x.cols);
  const float* p = _table->row(position);
  for (size_t i = 0; i < x.rows; ++i) {
    float* out = x.row(i);
    for (size_t j = 0; j < x.cols; ++j) out[j] += p[j];
  }
}

}  // namespace layers
}  // namespace ctranslate2
