/*
 * Holds the decoding state of the hypotheses over one encoded source: per layer, one
 * self-attention key/value cache per hypothesis, with the encoder memory shared by all. It starts
 * with one hypothesis. step runs the decoder for one token per hypothesis and fills the logits.
 * select reorders, drops or repeats hypotheses so that the ids of the next step line up with the
 * caches.
 */
#include "models/transformer_step_decoder.h"

#include <stdexcept>
#include <string>

namespace ctranslate2 {
namespace models {

TransformerStepDecoder::TransformerStepDecoder(std::shared_ptr<const TransformerNetwork> network,
                                               std::shared_ptr<const EncoderOutput> memory)
    : _network(std::move(network)), _memory(std::move(memory)) {
  if (!_memory) throw std::invalid_argument("A decoder needs an encoder output");
  // One empty cache per layer for the single starting hypothesis, matching _num_hypotheses = 1.
  _caches.assign(_network->decoder->num_layers(), std::vector<layers::KeyValueCache>(1));
}

size_t TransformerStepDecoder::vocabulary_size() const {
  return _network->decoder->vocabulary_size();
}

void TransformerStepDecoder::step(const std::vector<int32_t>& ids, size_t step,
                                  std::vector<float>& logits) {
  // ids[k] is the last token of hypothesis k, so the count must equal the hypotheses left by the
  // last select.
  if (ids.size() != _num_hypotheses)
    throw std::invalid_argument("step: got " + std::to_string(ids.size()) + " ids for " +
                                std::to_string(_num_hypotheses) + " hypotheses");
  Matrix output;
  output.data = std::move(logits);  // reuses the caller's buffer from the previous step
  _network->decoder->step(ids, step, _memory->memory, _caches, output);
  // Handing the buffer back lets the next step reuse its allocation.
  logits = std::move(output.data);
}

void TransformerStepDecoder::select(const std::vector<int32_t>& indices) {
  for (int32_t index : indices)
    if (index < 0 || static_cast<size_t>(index) >= _num_hypotheses)
      throw std::out_of_range("select: hypothesis " + std::to_string(index) + " does not exist");
  // A hypothesis kept once (or for the last time) gives its cache away; copies only for repeats.
  std::vector<size_t> remaining_uses(_num_hypotheses, 0);
  // Counts how often each hypothesis is picked: indices {0, 0, 2} over 3 hypotheses give {2, 0,
  // 1}, and hypothesis 1 is dropped.
  for (int32_t index : indices) ++remaining_uses[index];
  for (auto& layer : _caches) {
    // Each layer consumes the counts anew; with {0, 0, 2} the first 0 is copied, the second 0 is
    // moved, and 2 is moved.
    std::vector<size_t> uses = remaining_uses;
    std::vector<layers::KeyValueCache> selected;
    selected.reserve(indices.size());
    for (int32_t index : indices) {
      if (--uses[index] == 0)
        selected.push_back(std::move(layer[index]));
      else
        selected.push_back(layer[index]);
    }
    layer = std::move(selected);
  }
  // The count becomes the number of indices, which may be more or fewer than before.
  _num_hypotheses = indices.size();
}

}  // namespace models
}  // namespace ctranslate2
