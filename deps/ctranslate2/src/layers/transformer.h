#pragma once

#include <cstdint>
#include <vector>

#include "layers/attention.h"
#include "layers/dense.h"
#include "layers/embeddings.h"
#include "layers/feed_forward.h"
#include "layers/layer_norm.h"

namespace ctranslate2 {
namespace layers {

struct TransformerEncoderLayer {
  SelfAttention self_attention;
  FeedForward ffn;
};

struct TransformerDecoderLayer {
  SelfAttention self_attention;
  CrossAttention attention;
  FeedForward ffn;
};

// Pre-norm encoder stack: scaled embeddings plus positions, the layers, a final layer norm.
class TransformerEncoder {
 public:
  TransformerEncoder(Embeddings embeddings, PositionEncoder positions,
                     std::vector<TransformerEncoderLayer> layers, LayerNorm output_norm);

  void operator()(const std::vector<int32_t>& ids, Matrix& memory) const;

 private:
  Embeddings _embeddings;
  PositionEncoder _positions;
  std::vector<TransformerEncoderLayer> _layers;
  LayerNorm _output_norm;
};

// What the decoder keeps for one source: the cross-attention keys and values of every layer.
struct DecoderMemory {
  std::vector<Matrix> keys;
  std::vector<Matrix> values;
};

// Pre-norm decoder stack, run one step at a time over a set of hypotheses.
class TransformerDecoder {
 public:
  TransformerDecoder(Embeddings embeddings, PositionEncoder positions,
                     std::vector<TransformerDecoderLayer> layers, LayerNorm output_norm,
                     Dense projection);

  size_t num_layers() const { return _layers.size(); }
  size_t vocabulary_size() const { return _projection.output_size(); }

  DecoderMemory prepare_memory(const Matrix& encoder_output) const;

  // Feeds ids[i] to hypothesis i at position `step`; caches[layer][i] is its self-attention
  // cache. logits gets one row of vocabulary_size() per hypothesis.
  void step(const std::vector<int32_t>& ids, size_t step, const DecoderMemory& memory,
            std::vector<std::vector<KeyValueCache>>& caches, Matrix& logits) const;

 private:
  Embeddings _embeddings;
  PositionEncoder _positions;
  std::vector<TransformerDecoderLayer> _layers;
  LayerNorm _output_norm;
  Dense _projection;
};

}  // namespace layers
}  // namespace ctranslate2
