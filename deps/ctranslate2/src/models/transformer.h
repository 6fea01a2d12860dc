#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ctranslate2/models/sequence_to_sequence.h"
#include "decoding/step_decoder.h"
#include "layers/transformer.h"
#include "models/model_directory.h"
#include "storage/model_file.h"
#include "vocabulary.h"

namespace ctranslate2 {
namespace models {

// Encoder output for one source sequence: what the decoder's cross-attention reads (the keys
// and values of every decoder layer, computed once per source).
struct EncoderOutput {
  size_t source_length = 0;
  layers::DecoderMemory memory;
};

// The layers and vocabularies of a loaded Transformer, shared by the models of every device
// index (the weights live once).
struct TransformerNetwork {
  Vocabularies vocabularies;
  int32_t decoder_start_id = 0;
  int32_t eos_id = 0;
  int32_t unk_id = 0;
  std::unique_ptr<layers::TransformerEncoder> encoder;
  std::unique_ptr<layers::TransformerDecoder> decoder;
};

// Refuses a model.bin of another spec or of a newer spec revision.
void check_transformer_spec(const ModelFile& file);

// Builds the network of an NLLB (M2M100) "TransformerSpec" model. `quantize` selects int8
// weights (compute type int8_float32) over float32 ones. Variables are moved out of `file`.
std::shared_ptr<const TransformerNetwork> build_transformer(ModelFile& file,
                                                            const ModelConfig& config,
                                                            Vocabularies vocabularies,
                                                            bool quantize);

// The NLLB (M2M100) encoder-decoder Transformer, as read from a "TransformerSpec" model.bin.
class TransformerModel : public Model {
 public:
  TransformerModel(Device device, int device_index, ComputeType effective_compute_type,
                   std::shared_ptr<const TransformerNetwork> network);

  const Vocabulary& vocabulary() const;         // target vocabulary (shared for NLLB)
  const Vocabulary& source_vocabulary() const;  // the same object when shared
  int32_t decoder_start_id() const;             // config "decoder_start_token"
  int32_t eos_id() const;                       // config "eos_token"
  int32_t unk_id() const;                       // config "unk_token"

  // Runs the encoder over one non-empty source sequence of ids.
  std::shared_ptr<const EncoderOutput> encode(const std::vector<int32_t>& ids) const;

  // A decoder over that encoder output, holding one hypothesis.
  std::unique_ptr<StepDecoder> make_decoder(std::shared_ptr<const EncoderOutput> memory) const;

  std::unique_ptr<SequenceToSequenceReplica> as_sequence_to_sequence() const override;

 private:
  std::shared_ptr<const TransformerNetwork> _network;
};

// The replica that translates with a Transformer model (decoding lives beside it, in
// transformer_replica.cc); as_sequence_to_sequence() returns one.
std::unique_ptr<SequenceToSequenceReplica> make_transformer_replica(
    std::shared_ptr<const TransformerModel> model);

}  // namespace models
}  // namespace ctranslate2
