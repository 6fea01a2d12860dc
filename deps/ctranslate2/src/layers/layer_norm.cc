/*
 * Checks a layer norm's sizes and hands the computation to ops::layer_norm.
 */
#include "layers/layer_norm.h"

#include <stdexcept>

#include "ops/layer_norm.h"

namespace ctranslate2 {
namespace layers {

LayerNorm::LayerNorm(std::vector<float> gamma, std::vector<float> beta, float epsilon)
    : _gamma(std::move(gamma)), _beta(std::move(beta)), _epsilon(epsilon) {
  // Checking gamma against beta here means operator() need only compare the input depth with
  // gamma, and beta then matches too.
  if (_gamma.size() != _beta.size())
    throw std::invalid_argument("LayerNorm: gamma and beta differ in size");
}

void LayerNorm::operator()(const Matrix& x, Matrix& y) const {
  if (x.cols != _gamma.size())
    throw std::invalid_argument("LayerNorm: input depth does not match gamma");
  ops::layer_norm(x, _gamma.data(), _beta.data(), _epsilon, y);
}

}  // namespace layers
}  // namespace ctranslate2
