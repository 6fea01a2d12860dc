#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "matrix.h"
#include "storage/buffer.h"
#include "storage/weight_array.h"

namespace ctranslate2 {
namespace layers {

// A [out, in] weight matrix prepared for the compute type: float32 values, or int8 values with
// one scale per output row (value = q * (1 / scale)). Only one of the two forms is kept.
struct LinearWeight {
  size_t out = 0;
  size_t in = 0;
  Buffer<float> values;
  WeightArray<int8_t> quantized;  // in place in the mapped model file when stored as int8
  std::vector<float> scales;

  bool is_quantized() const { return !quantized.empty(); }
};

// y = x * W^T + bias (ReLU when asked). With an int8 weight, each row of x is quantized with its
// own scale, the product accumulates in int32 and is scaled back to float before the bias.
class Dense {
 public:
  Dense(std::shared_ptr<const LinearWeight> weight, std::vector<float> bias);

  void operator()(const Matrix& x, Matrix& y, bool relu = false) const;
  size_t output_size() const { return _weight->out; }

 private:
  std::shared_ptr<const LinearWeight> _weight;
  std::vector<float> _bias;  // empty: no bias
};

}  // namespace layers
}  // namespace ctranslate2
