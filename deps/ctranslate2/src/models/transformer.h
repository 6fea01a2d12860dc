#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ctranslate2/models/sequence_to_sequence.h"
#include "decoding/step_decoder.h"
#include "vocabulary.h"

namespace ctranslate2 {
namespace models {

// Encoder output for one source sequence: what the decoder's cross-attention reads.
struct EncoderOutput;

// The NLLB (M2M100) encoder-decoder Transformer, as read from a "TransformerSpec" model.bin.
class TransformerModel : public Model {
 public:
  const Vocabulary& vocabulary() const;  // shared source/target vocabulary
  int32_t decoder_start_id() const;      // config "decoder_start_token"
  int32_t eos_id() const;                // config "eos_token"
  int32_t unk_id() const;                // config "unk_token"

  // Runs the encoder over one source sequence of ids.
  std::shared_ptr<const EncoderOutput> encode(const std::vector<int32_t>& ids) const;

  // A decoder over that encoder output, holding one hypothesis.
  std::unique_ptr<StepDecoder> make_decoder(std::shared_ptr<const EncoderOutput> memory) const;

  std::unique_ptr<SequenceToSequenceReplica> as_sequence_to_sequence() const override;

  // (Construction and the weights are the loader's business; see the .cc files.)
 protected:
  using Model::Model;
};

// The replica that translates with a Transformer model (decoding lives beside it, in
// transformer_replica.cc); as_sequence_to_sequence() returns one.
std::unique_ptr<SequenceToSequenceReplica> make_transformer_replica(
    std::shared_ptr<const TransformerModel> model);

}  // namespace models
}  // namespace ctranslate2
