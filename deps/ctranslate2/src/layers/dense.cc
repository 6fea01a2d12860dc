/*
 * Applies a linear layer in float32 or with an int8 weight, then adds the bias and an optional
 * ReLU. The constructor checks the bias against the weight's output size, and each call checks the
 * input depth.
 */
#include "layers/dense.h"

#include <stdexcept>

#include "ops/dequantize.h"
#include "ops/quantize.h"
#include "primitives/gemm.h"

namespace ctranslate2 {
namespace layers {

Dense::Dense(std::shared_ptr<const LinearWeight> weight, std::vector<float> bias)
    : _weight(std::move(weight)), _bias(std::move(bias)) {
  if (!_bias.empty() && _bias.size() != _weight->out)
    throw std::invalid_argument("Dense: the bias does not match the weight's output size");
}

void Dense::operator()(const Matrix& x, Matrix& y, bool relu) const {
  const LinearWeight& w = *_weight;
  if (x.cols != w.in)
    throw std::invalid_argument("Dense: input depth " + std::to_string(x.cols) +
                                " does not match the weight's " + std::to_string(w.in));
  y.resize(x.rows, w.out);
  // y is still resized to zero rows of the output depth for an empty batch.
  if (x.rows == 0) return;
  const float* bias = _bias.empty() ? nullptr : _bias.data();

  if (w.is_quantized()) {
    // Scratch kept per thread: the output projection's accumulator alone is megabytes, and
    // fresh pages for it on every decoding step cost more than the product.
    thread_local std::vector<int8_t> qx;
    thread_local std::vector<float> row_scales;
    thread_local std::vector<int32_t> acc;
    // Each row of x gets its own scale. The int32 product is scaled back with that row's scale and
    // the weight row's scale, and the bias and ReLU are applied in the same pass.
    ops::quantize_rows(x, qx, row_scales);
    acc.resize(x.rows * w.out);
    primitives::gemm(qx.data(), w.quantized.data(), acc.data(), x.rows, w.out, w.in,
                     primitives::BContents::kConstant);
    ops::dequantize_gemm_output(acc.data(), row_scales.data(), w.scales.data(), bias, relu, y);
    return;
  }

  primitives::gemm(x.data.data(), w.values.data(), y.data.data(), x.rows, w.out, w.in,
                   primitives::BContents::kConstant);
  // Without bias or ReLU the product is already the result; otherwise the bias is added before the
  // ReLU clamps negatives to 0.
  if (!bias && !relu) return;
  for (size_t i = 0; i < y.rows; ++i) {
    float* out = y.row(i);
    for (size_t j = 0; j < y.cols; ++j) {
      const float v = bias ? out[j] + bias[j] : out[j];
      out[j] = relu && v < 0.f ? 0.f : v;
    }
  }
}

}  // namespace layers
}  // namespace ctranslate2
