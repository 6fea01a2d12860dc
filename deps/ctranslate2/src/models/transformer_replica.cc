/*
 * Translates a batch of tokenized sources one after another by handing each, with its optional
 * target prefix, to the shared encoder-decoder routine translate_source. That routine receives the
 * model's vocabularies, its special ids and a factory that encodes a source and opens a decoder
 * over it. Results come back in the order of the input.
 */
#include "models/transformer_replica.h"

#include <stdexcept>

#include "models/encoder_decoder_translation.h"

namespace ctranslate2 {
namespace models {

TransformerReplica::TransformerReplica(std::shared_ptr<const TransformerModel> model)
    : _model(std::move(model)) {}

std::vector<TranslationResult> TransformerReplica::translate(
    const std::vector<std::vector<std::string>>& source,
    const std::vector<std::vector<std::string>>& target_prefix, const TranslationOptions& options) {
  // An empty target_prefix means no prefix for any source; otherwise there must be exactly one
  // prefix per source, so 3 sources with 2 prefixes throw before any work is done.
  if (!target_prefix.empty() && target_prefix.size() != source.size())
    throw std::invalid_argument("Batch size mismatch: got " + std::to_string(source.size()) +
                                " for source and " + std::to_string(target_prefix.size()) +
                                " for target");

  const TransformerModel& model = *_model;
  const EncoderDecoderParts parts{model.source_vocabulary(),
                                  model.vocabulary(),
                                  model.decoder_start_id(),
                                  model.eos_id(),
                                  model.unk_id(),
                                  [&model](const std::vector<int32_t>& source_ids) {
                                    // Each call encodes one source afresh and returns a decoder
                                    // holding one hypothesis; the lambda captures the model by
                                    // reference, so parts is only usable while this call runs.
                                    return model.make_decoder(model.encode(source_ids));
                                  }};

  // The empty prefix handed to translate_source for every source when target_prefix is empty.
  static const std::vector<std::string> no_prefix;
  std::vector<TranslationResult> results;
  results.reserve(source.size());
  for (size_t i = 0; i < source.size(); ++i)
    results.push_back(translate_source(
        parts, source[i], target_prefix.empty() ? no_prefix : target_prefix[i], options));
  return results;
}

std::unique_ptr<SequenceToSequenceReplica> make_transformer_replica(
    std::shared_ptr<const TransformerModel> model) {
  return std::make_unique<TransformerReplica>(std::move(model));
}

}  // namespace models
}  // namespace ctranslate2
