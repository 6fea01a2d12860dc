#pragma once

#include "layers/dense.h"
#include "layers/layer_norm.h"

namespace ctranslate2 {
namespace layers {

// Pre-norm position-wise feed-forward block: x + linear_1(relu(linear_0(norm(x)))).
class FeedForward {
 public:
  FeedForward(LayerNorm norm, Dense inner, Dense outer);

  void operator()(Matrix& x) const;

 private:
  LayerNorm _norm;
  Dense _inner;
  Dense _outer;
};

}  // namespace layers
}  // namespace ctranslate2
