/*
 * Layer norm over each row of its input, holding gamma, beta and epsilon by value and writing to a
 * separate output.
 */
#pragma once

#include <vector>

#include "matrix.h"

namespace ctranslate2 {
namespace layers {

class LayerNorm {
 public:
  LayerNorm(std::vector<float> gamma, std::vector<float> beta, float epsilon);

  void operator()(const Matrix& x, Matrix& y) const;

 private:
  std::vector<float> _gamma;
  std::vector<float> _beta;
  float _epsilon;
};

}  // namespace layers
}  // namespace ctranslate2
