// Every tensor a Whisper model file holds: its name, element type and shape for given
// hyperparameters, and the slot of Weights it is loaded into.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "model/weights.h"

namespace whisper_engine {

struct TensorSpec {
  std::string name;
  Type type;
  int n_dims;
  int64_t ne[3];
  Tensor* slot;
};

// `wtype` is the type of the big matrices; the convolutions keep f16 (f32 in f32 files) and
// biases, norms and positional embeddings are f32. Resizes the layer lists of `weights`.
std::vector<TensorSpec> tensor_table(const Hparams& hparams, Type wtype, Weights& weights);

// The weight type of the big matrices for a file's ftype (after removing the quantization
// version), or false for an ftype this engine does not load.
bool weight_type_of_ftype(int32_t ftype, Type& type);

}  // namespace whisper_engine
