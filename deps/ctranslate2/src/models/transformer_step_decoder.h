#pragma once

#include <memory>
#include <vector>

#include "decoding/step_decoder.h"
#include "layers/transformer.h"
#include "models/transformer.h"

namespace ctranslate2 {
namespace models {

// Decoding state of a set of hypotheses over one source: the self-attention key/value cache of
// each hypothesis in each layer; the cross-attention memory is shared by all of them.
class TransformerStepDecoder : public StepDecoder {
 public:
  TransformerStepDecoder(std::shared_ptr<const TransformerNetwork> network,
                         std::shared_ptr<const EncoderOutput> memory);

  size_t vocabulary_size() const override;
  void step(const std::vector<int32_t>& ids, size_t step, std::vector<float>& logits) override;
  void select(const std::vector<int32_t>& indices) override;

 private:
  std::shared_ptr<const TransformerNetwork> _network;  // keeps the layers alive
  std::shared_ptr<const EncoderOutput> _memory;
  size_t _num_hypotheses = 1;
  std::vector<std::vector<layers::KeyValueCache>> _caches;  // [layer][hypothesis]
};

}  // namespace models
}  // namespace ctranslate2
