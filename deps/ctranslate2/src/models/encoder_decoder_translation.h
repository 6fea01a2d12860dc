#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ctranslate2/translation.h"
#include "decoding/step_decoder.h"
#include "vocabulary.h"

namespace ctranslate2 {
namespace models {

// What translating a source needs of an encoder-decoder model.
struct EncoderDecoderParts {
  const Vocabulary& source_vocabulary;
  const Vocabulary& target_vocabulary;  // may be the same object
  // Ids in the target vocabulary.
  int32_t decoder_start_id;
  int32_t eos_id;
  int32_t unk_id;
  // Runs the encoder over the source ids and gives a decoder over its output.
  std::function<std::unique_ptr<StepDecoder>(const std::vector<int32_t>& source_ids)>
      start_decoding;
};

// Translates one source token list, forcing `target_prefix` (possibly empty) as the first output
// tokens. Validates the options first. The hypotheses include the prefix.
TranslationResult translate_source(const EncoderDecoderParts& model,
                                   const std::vector<std::string>& source,
                                   const std::vector<std::string>& target_prefix,
                                   const TranslationOptions& options);

}  // namespace models
}  // namespace ctranslate2
