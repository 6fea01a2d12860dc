#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace ctranslate2 {

// One decoding step of one hypothesis, as offered to a per-step callback.
struct GenerationStepResult {
  size_t step = 0;
  size_t batch_id = 0;
  size_t token_id = 0;
  size_t hypothesis_id = 0;
  std::string token;
  bool is_last = false;
};

struct TranslationOptions {
  size_t beam_size = 2;
  float patience = 1;
  float length_penalty = 1;
  float coverage_penalty = 0;
  float repetition_penalty = 1;
  size_t no_repeat_ngram_size = 0;
  bool disable_unk = false;
  std::vector<std::vector<std::string>> suppress_sequences;
  float prefix_bias_beta = 0;
  // Empty: the model's own end token.
  std::variant<std::string, std::vector<std::string>, std::vector<size_t>> end_token;
  bool return_end_token = false;
  size_t max_input_length = 1024;
  size_t max_decoding_length = 256;
  size_t min_decoding_length = 1;
  size_t sampling_topk = 1;
  float sampling_topp = 1;
  float sampling_temperature = 1;
  bool use_vmap = false;
  size_t num_hypotheses = 1;
  bool return_scores = false;
  bool return_attention = false;
  bool return_logits_vocab = false;
  bool return_alternatives = false;
  float min_alternative_expansion_prob = 0;
  bool replace_unknowns = false;
  std::function<bool(GenerationStepResult)> callback = nullptr;

  // Throws std::invalid_argument when the options are inconsistent or ask for what this engine
  // does not offer.
  void validate() const;
};

struct TranslationResult {
  std::vector<std::vector<std::string>> hypotheses;
  std::vector<float> scores;
  std::vector<std::vector<std::vector<float>>> attention;

  const std::vector<std::string>& output() const { return hypotheses.at(0); }
};

}  // namespace ctranslate2
