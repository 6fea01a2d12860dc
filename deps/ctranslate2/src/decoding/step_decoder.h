#pragma once

#include <cstdint>
#include <vector>

namespace ctranslate2 {

// What a search needs from a model's decoder. A StepDecoder holds the decoding state (key/value
// caches, encoder memory) of a set of hypotheses for one source; it starts with one hypothesis.
class StepDecoder {
 public:
  virtual ~StepDecoder() = default;

  virtual size_t vocabulary_size() const = 0;

  // Feeds the last token of every live hypothesis (ids.size() == number of hypotheses) at
  // position `step` (0 for the decoder start token) and writes the raw logits of the next token:
  // ids.size() rows of vocabulary_size() floats.
  virtual void step(const std::vector<int32_t>& ids, size_t step, std::vector<float>& logits) = 0;

  // Keeps the hypotheses at the given indices, in this order (an index may repeat): beam search
  // expands and reorders its beams with it.
  virtual void select(const std::vector<int32_t>& indices) = 0;
};

}  // namespace ctranslate2
