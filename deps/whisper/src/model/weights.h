// The tensors of a loaded model. Shapes follow the file: ne[0] is the contiguous dimension, so a
// weight matrix of a linear layer has ne[0] inputs and ne[1] outputs (one row per output).
#pragma once

#include <cstdint>
#include <vector>

#include "cpu/types.h"
#include "model.h"

namespace whisper_engine {

struct Tensor {
  Type type = Type::F32;
  int64_t ne[3] = {1, 1, 1};
  std::vector<uint8_t> bytes;

  int64_t rows() const { return ne[1] * ne[2]; }
  size_t row_size() const { return row_bytes(type, ne[0]); }
  const uint8_t* row(int64_t i) const { return bytes.data() + static_cast<size_t>(i) * row_size(); }
  const float* f32() const { return reinterpret_cast<const float*>(bytes.data()); }
  const fp16_t* f16() const { return reinterpret_cast<const fp16_t*>(bytes.data()); }
};

struct AttentionWeights {
  Tensor q_w, q_b, k_w, v_w, v_b, out_w, out_b;  // the key projection has no bias
};

struct EncoderLayerWeights {
  Tensor attn_ln_w, attn_ln_b;
  AttentionWeights attn;
  Tensor mlp_ln_w, mlp_ln_b, mlp_0_w, mlp_0_b, mlp_1_w, mlp_1_b;
};

struct DecoderLayerWeights {
  Tensor attn_ln_w, attn_ln_b;
  AttentionWeights attn;
  Tensor cross_attn_ln_w, cross_attn_ln_b;
  AttentionWeights cross_attn;
  Tensor mlp_ln_w, mlp_ln_b, mlp_0_w, mlp_0_b, mlp_1_w, mlp_1_b;
};

struct Weights {
  Tensor encoder_pos, conv1_w, conv1_b, conv2_w, conv2_b, encoder_ln_w, encoder_ln_b;
  std::vector<EncoderLayerWeights> encoder_layers;
  Tensor decoder_pos, token_embedding, decoder_ln_w, decoder_ln_b;
  std::vector<DecoderLayerWeights> decoder_layers;
};

}  // namespace whisper_engine
