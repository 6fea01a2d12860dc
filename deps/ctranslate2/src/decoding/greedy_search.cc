/*
 * Runs the decoder one token at a time from the start token. Each step takes the highest logit
 * left after the min-length, repetition, n-gram and disabled-id rules, or the forced prefix token
 * while the prefix lasts. The one hypothesis is then copied num_hypotheses times for finalize to
 * trim.
 */
#include "decoding/greedy_search.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "decoding/candidates.h"
#include "decoding/logits_processors.h"
#include "ops/softmax.h"

namespace ctranslate2 {

DecodingResult greedy_search(StepDecoder& decoder, int32_t start_id,
                             const std::vector<int32_t>& prefix,
                             const std::vector<int32_t>& end_ids, const DecodingOptions& options) {
  const size_t vocabulary_size = decoder.vocabulary_size();
  const LogitsProcessors processors(options);

  std::vector<int32_t> hypothesis;
  float score = 0;
  std::vector<int32_t> input{start_id};
  std::vector<float> logits;

  for (size_t step = 0; step < options.max_length; ++step) {
    decoder.step(input, step, logits);
    if (logits.size() != vocabulary_size)
      throw std::logic_error("The decoder returned a logits row of the wrong size");
    float* row = logits.data();

    if (step < options.min_length) disable_tokens(row, end_ids);
    processors.apply(row, hypothesis);
    // The best token is the same before and after the log-softmax: it is only paid for when
    // scores are asked for.
    if (options.return_scores) ops::log_softmax(row, vocabulary_size);

    const float* best = std::max_element(row, row + vocabulary_size);
    int32_t token = static_cast<int32_t>(std::distance(static_cast<const float*>(row), best));
    float token_score = *best;
    // Forced steps still run the decoder so that its state holds the prefix, but the prefix token
    // replaces the choice and adds 0 to the score.
    if (step < prefix.size()) {
      token = prefix[step];
      token_score = 0;
    }

    hypothesis.push_back(token);
    score += token_score;

    // An end token inside the prefix does not stop the loop; with max_length 5 the loop stops at
    // step 4 whatever the token, so no hypothesis exceeds max_length tokens.
    const bool finished =
        (is_end_token(token, end_ids) && step >= prefix.size()) || step + 1 == options.max_length;
    if (finished) break;
    input[0] = token;
  }

  DecodingResult result;
  result.hypotheses.assign(options.num_hypotheses, hypothesis);
  result.scores.assign(options.num_hypotheses, score);
  return result;
}

}  // namespace ctranslate2
