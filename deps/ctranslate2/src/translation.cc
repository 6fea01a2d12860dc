#include "ctranslate2/translation.h"

#include <cmath>
#include <stdexcept>

#include "decoding/decoding.h"

namespace ctranslate2 {

namespace {

void refuse(const std::string& what) {
  throw std::invalid_argument(what + " is not supported by this engine");
}

}  // namespace

void TranslationOptions::validate() const {
  // The inference engine's own checks, in its order and with its messages. NaN values fail the
  // "> 0" tests here instead of slipping through into the scores.
  if (beam_size == 0) throw std::invalid_argument("The beam size must be > 0");
  if (!(patience > 0)) throw std::invalid_argument("The patience factor must be > 0");
  if (num_hypotheses == 0) throw std::invalid_argument("The number of hypotheses must be > 0");
  if (num_hypotheses > max_finished_hypotheses(beam_size, patience) && !return_alternatives &&
      !(beam_size == 1 && sampling_topk != 1))
    throw std::invalid_argument(
        "The number of hypotheses cannot be greater than beam_size * patience");
  if (min_decoding_length > max_decoding_length)
    throw std::invalid_argument(
        "The minimum decoding length is greater than the maximum decoding length");
  if (max_decoding_length == 0)
    throw std::invalid_argument("The maximum decoding length must be > 0");
  if (!(repetition_penalty > 0)) throw std::invalid_argument("The repetition penalty must be > 0");
  if (prefix_bias_beta >= 1)
    throw std::invalid_argument("The beta value in biased decoding must be < 1");
  if (prefix_bias_beta > 0 && return_alternatives)
    throw std::invalid_argument(
        "Biased decoding is not compatible with the return_alternatives mode");
  if (return_alternatives &&
      (min_alternative_expansion_prob < 0 || min_alternative_expansion_prob > 1))
    throw std::invalid_argument(
        "The minimum alternative expansion probability must be between 0 and 1");
  if (callback && (beam_size != 1 || prefix_bias_beta > 0))
    throw std::invalid_argument(
        "The callback function is not compatible with beam_size > 1 or prefix_bias_beta > 0");
  if (!(sampling_topp > 0) || sampling_topp > 1)
    throw std::invalid_argument("The sampling_topp parameter must be between 0 and 1");

  // What this engine does not offer is refused rather than ignored. A temperature of 0 turns
  // top-k sampling back into taking the best token, which is offered.
  if (sampling_topk != 1 && sampling_temperature != 0)
    refuse("Random sampling (sampling_topk != 1)");
  if (coverage_penalty != 0) refuse("coverage_penalty");
  if (prefix_bias_beta > 0) refuse("prefix_bias_beta");
  if (use_vmap) refuse("use_vmap");
  if (!suppress_sequences.empty()) refuse("suppress_sequences");
  if (return_attention) refuse("return_attention");
  if (return_logits_vocab) refuse("return_logits_vocab");
  if (return_alternatives) refuse("return_alternatives");
  if (replace_unknowns) refuse("replace_unknowns");
  if (callback) refuse("callback");
}

}  // namespace ctranslate2
