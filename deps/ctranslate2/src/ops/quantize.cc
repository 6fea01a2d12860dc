/*
 * Quantizes a matrix to int8 row by row, each row with its own activation scale; row i of q starts
 * at i * cols.
 */
#include "ops/quantize.h"

#include "primitives/quantize.h"

namespace ctranslate2 {
namespace ops {

void quantize_rows(const Matrix& x, std::vector<int8_t>& q, std::vector<float>& scales) {
  q.resize(x.rows * x.cols);
  scales.resize(x.rows);
  for (size_t i = 0; i < x.rows; ++i) {
    scales[i] = primitives::activation_scale(x.row(i), x.cols);
    primitives::quantize_s8(x.row(i), x.cols, scales[i], q.data() + i * x.cols);
  }
}

}  // namespace ops
}  // namespace ctranslate2
