#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoding/step_decoder.h"

namespace ctranslate2 {

// How one sequence is decoded. The values are taken as given: TranslationOptions::validate()
// is where they are checked.
struct DecodingOptions {
  size_t beam_size = 1;             // 1: greedy search
  float patience = 1;               // beam search ends once beam_size * patience hypotheses finish
  float length_penalty = 0;         // finished scores are divided by length^length_penalty
  float repetition_penalty = 1;     // applied to every token of a hypothesis, prefix included
  size_t no_repeat_ngram_size = 0;  // 0: off
  size_t max_length = 256;          // tokens per hypothesis, prefix included
  size_t min_length = 0;            // the end tokens are forbidden at steps below this
  size_t num_hypotheses = 1;
  bool return_scores = false;
  std::vector<int32_t> disable_ids;  // never generated (the unknown token, on request)
};

struct DecodingResult {
  // Best first. Each hypothesis holds the forced prefix, the generated tokens and, when the
  // hypothesis finished on one, its end token.
  std::vector<std::vector<int32_t>> hypotheses;
  std::vector<float> scores;  // normalised log-probabilities; empty unless return_scores
};

// Decodes from `start_tokens`: the decoder start token, then the target prefix to force.
// Greedy search for a beam of 1, beam search otherwise. `decoder` holds one hypothesis on entry.
DecodingResult decode(StepDecoder& decoder, const std::vector<int32_t>& start_tokens,
                      const std::vector<int32_t>& end_ids, const DecodingOptions& options);

// How many finished hypotheses end a beam search: beam_size * patience, rounded.
size_t max_finished_hypotheses(size_t beam_size, float patience);

}  // namespace ctranslate2
