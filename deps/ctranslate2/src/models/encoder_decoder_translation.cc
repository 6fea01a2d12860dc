/*
 * Translates one tokenized source with an encoder-decoder model. A source with no content skips
 * the model and echoes the target prefix. For any other source, the end tokens are resolved to
 * ids, the source ids are cut to the input limit, and the decoder starts from the start id plus
 * the prefix. The decoded id lists then lose their trailing end tokens, unless the options ask to
 * keep them, and are spelled back as tokens of the target vocabulary.
 */
#include "models/encoder_decoder_translation.h"

#include <stdexcept>
#include <variant>

#include "decoding/decoding.h"
#include "decoding/logits_processors.h"

namespace ctranslate2 {
namespace models {

namespace {

// How many tokens of the source are content: the end token, and a language code behind it, are
// not.
size_t content_length(const std::vector<std::string>& source, const std::string& eos_token) {
  const size_t size = source.size();
  // With end token "</s>": ["</s>"] gives 0, ["a", "</s>", "x"] gives 1, and an empty source falls
  // through to return 0.
  if (size == 1) return source[0] == eos_token ? 0 : 1;
  if (size >= 2) {
    if (source[size - 1] == eos_token) return size - 1;
    if (source[size - 2] == eos_token) return size - 2;
  }
  return size;
}

// A source without content is not run through the model: its translation is the target prefix
// as the vocabulary spells it, once per hypothesis.
TranslationResult translate_empty_source(const Vocabulary& vocabulary,
                                         const std::vector<std::string>& target_prefix,
                                         const TranslationOptions& options) {
  std::vector<std::string> hypothesis;
  for (const std::string& token : target_prefix) {
    // Caps the echoed prefix at max_decoding_length, so a limit of 0 gives an empty hypothesis.
    if (hypothesis.size() == options.max_decoding_length) break;
    hypothesis.push_back(vocabulary.to_token(vocabulary.to_id(token)));
  }
  TranslationResult result;
  result.hypotheses.assign(options.num_hypotheses, hypothesis);
  if (options.return_scores) result.scores.assign(options.num_hypotheses, 0.f);
  return result;
}

// Token ids of the source, cut to max_input_length (0: no limit) with the end token, and a
// language code behind it, kept in the last positions.
std::vector<int32_t> source_ids(const Vocabulary& vocabulary,
                                const std::vector<std::string>& source,
                                const std::string& eos_token, size_t max_length) {
  const int32_t eos_id = vocabulary.to_id(eos_token);
  std::vector<int32_t> ids;
  ids.reserve(source.size());
  for (const std::string& token : source) ids.push_back(vocabulary.to_id(token));

  // Example with max_length 3 and ids [a, b, c, eos, x]: eos is second to last, so the ids become
  // [a, eos, x]. With max_length 1 that branch is skipped and only [a] remains. size > max_length
  // >= 1 ensures size - 2 is a valid index.
  if (max_length > 0 && ids.size() > max_length) {
    const size_t size = ids.size();
    if (ids[size - 1] == eos_id) {
      ids[max_length - 1] = eos_id;
    } else if (ids[size - 2] == eos_id && max_length >= 2) {
      ids[max_length - 2] = eos_id;
      ids[max_length - 1] = ids[size - 1];
    }
    ids.resize(max_length);
  }
  return ids;
}

// The end tokens that the options name, as ids; an empty name means the model's end token.
class EndTokenIds {
 public:
  EndTokenIds(const Vocabulary& vocabulary, int32_t eos_id)
      : _vocabulary(vocabulary), _eos_id(eos_id) {}

  std::vector<int32_t> operator()(const std::string& token) const {
    // An empty name picks the model's end token, while an empty list given to the other overloads
    // yields no end ids.
    if (token.empty()) return {_eos_id};
    return {known_id(token)};
  }

  std::vector<int32_t> operator()(const std::vector<std::string>& tokens) const {
    std::vector<int32_t> ids;
    for (const std::string& token : tokens) ids.push_back(known_id(token));
    return ids;
  }

  std::vector<int32_t> operator()(const std::vector<size_t>& given) const {
    std::vector<int32_t> ids;
    for (const size_t id : given) {
      // These ids are never looked up by name, so they are checked against the vocabulary size
      // instead.
      if (id >= _vocabulary.size())
        throw std::invalid_argument("Token id " + std::to_string(id) +
                                    " is out of the vocabulary of " +
                                    std::to_string(_vocabulary.size()) + " tokens");
      ids.push_back(static_cast<int32_t>(id));
    }
    return ids;
  }

 private:
  // An end token must be a real token: one that is missing would silently become "<unk>".
  int32_t known_id(const std::string& token) const {
    const int32_t id = _vocabulary.to_id(token);
    if (_vocabulary.to_token(id) != token)
      throw std::invalid_argument("Token " + token + " is not in the vocabulary");
    return id;
  }

  const Vocabulary& _vocabulary;
  int32_t _eos_id;
};

DecodingOptions decoding_options(const TranslationOptions& options, int32_t unk_id) {
  DecodingOptions decoding;
  decoding.beam_size = options.beam_size;
  decoding.patience = options.patience;
  decoding.length_penalty = options.length_penalty;
  decoding.repetition_penalty = options.repetition_penalty;
  decoding.no_repeat_ngram_size = options.no_repeat_ngram_size;
  decoding.max_length = options.max_decoding_length;
  decoding.min_length = options.min_decoding_length;
  decoding.num_hypotheses = options.num_hypotheses;
  decoding.return_scores = options.return_scores;
  if (options.disable_unk) decoding.disable_ids.push_back(unk_id);
  return decoding;
}

}  // namespace

TranslationResult translate_source(const EncoderDecoderParts& model,
                                   const std::vector<std::string>& source,
                                   const std::vector<std::string>& target_prefix,
                                   const TranslationOptions& options) {
  // Options are validated before the empty-source shortcut, so bad options are reported even when
  // the model is not run.
  options.validate();
  const Vocabulary& vocabulary = model.target_vocabulary;
  // Content detection compares the source tokens with the target vocabulary's spelling of eos_id.
  const std::string& eos_token = vocabulary.to_token(model.eos_id);

  // This return comes before the end tokens are resolved, so options.end_token is not looked up
  // for such a source.
  if (content_length(source, eos_token) == 0)
    return translate_empty_source(vocabulary, target_prefix, options);

  const std::vector<int32_t> end_ids =
      std::visit(EndTokenIds(vocabulary, model.eos_id), options.end_token);

  // The decoder starts from the model's start id followed by the prefix ids; for example, a
  // two-token prefix gives three start tokens.
  std::vector<int32_t> start_tokens{model.decoder_start_id};
  for (const std::string& token : target_prefix) start_tokens.push_back(vocabulary.to_id(token));

  // start_decoding runs the encoder over the source ids, cut to max_input_length.
  const std::unique_ptr<StepDecoder> decoder = model.start_decoding(
      source_ids(model.source_vocabulary, source, eos_token, options.max_input_length));
  DecodingResult decoded =
      decode(*decoder, start_tokens, end_ids, decoding_options(options, model.unk_id));

  TranslationResult result;
  for (std::vector<int32_t>& ids : decoded.hypotheses) {
    // Every trailing end token is removed, not just the last one; when return_end_token is set,
    // they all stay.
    if (!options.return_end_token) {
      while (!ids.empty() && is_end_token(ids.back(), end_ids)) ids.pop_back();
    }
    std::vector<std::string> tokens;
    tokens.reserve(ids.size());
    for (const int32_t id : ids) tokens.push_back(vocabulary.to_token(id));
    result.hypotheses.push_back(std::move(tokens));
  }
  result.scores = std::move(decoded.scores);
  return result;
}

}  // namespace models
}  // namespace ctranslate2
