/*
 * Runs the encoder and decoder stacks. The encoder turns source ids into a normalized memory
 * matrix in one pass. prepare_memory then derives each decoder layer's cross-attention keys and
 * values from that matrix once. step reuses them while decoding a batch of hypotheses one position
 * at a time, passing each layer its self-attention caches.
 */
#include "layers/transformer.h"

#include <stdexcept>

namespace ctranslate2 {
namespace layers {

TransformerEncoder::TransformerEncoder(Embeddings embeddings, PositionEncoder positions,
                                       std::vector<TransformerEncoderLayer> layers,
                                       LayerNorm output_norm)
    : _embeddings(std::move(embeddings)),
      _positions(std::move(positions)),
      _layers(std::move(layers)),
      _output_norm(std::move(output_norm)) {}

void TransformerEncoder::operator()(const std::vector<int32_t>& ids, Matrix& memory) const {
  Matrix x;
  _embeddings(ids, x);
  // Source positions start at 0, so row i of x gets row i of the position table.
  _positions(x, 0);
  for (const auto& layer : _layers) {
    layer.self_attention(x);
    layer.ffn(x);
  }
  _output_norm(x, memory);
}

TransformerDecoder::TransformerDecoder(Embeddings embeddings, PositionEncoder positions,
                                       std::vector<TransformerDecoderLayer> layers,
                                       LayerNorm output_norm, Dense projection)
    : _embeddings(std::move(embeddings)),
      _positions(std::move(positions)),
      _layers(std::move(layers)),
      _output_norm(std::move(output_norm)),
      _projection(std::move(projection)) {}

DecoderMemory TransformerDecoder::prepare_memory(const Matrix& encoder_output) const {
  DecoderMemory memory;
  memory.keys.resize(_layers.size());
  memory.values.resize(_layers.size());
  // These are computed once per source, so step does not redo the cross-attention projections at
  // every position.
  for (size_t l = 0; l < _layers.size(); ++l)
    _layers[l].attention.memory_keys_values(encoder_output, memory.keys[l], memory.values[l]);
  return memory;
}

void TransformerDecoder::step(const std::vector<int32_t>& ids, size_t step,
                              const DecoderMemory& memory,
                              std::vector<std::vector<KeyValueCache>>& caches,
                              Matrix& logits) const {
  if (caches.size() != _layers.size())
    throw std::invalid_argument("TransformerDecoder: one cache set per layer is needed");
  Matrix x;
  _embeddings(ids, x);
  // All hypotheses are at the same decoding position, so the same position row is added to each.
  _positions.add_to_each(x, step);
  for (size_t l = 0; l < _layers.size(); ++l) {
    // caches[l] holds layer l's state for every hypothesis and is passed by reference, so this
    // step may change it.
    _layers[l].self_attention.step(x, caches[l]);
    _layers[l].attention(x, memory.keys[l], memory.values[l]);
    _layers[l].ffn(x);
  }
  Matrix normed;
  _output_norm(x, normed);
  _projection(normed, logits);
}

}  // namespace layers
}  // namespace ctranslate2
