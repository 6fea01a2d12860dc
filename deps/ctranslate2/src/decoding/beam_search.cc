#include "decoding/beam_search.h"

#include <stdexcept>

#include "decoding/candidates.h"
#include "decoding/logits_processors.h"
#include "ops/softmax.h"

namespace ctranslate2 {

namespace {

// Score given to beams that must lose: the copies of the first beam while the prefix is forced,
// and an end token proposed by a secondary beam at the first free step.
constexpr float kLosingScore = -1e10f;

// The token that replaces such an end token: the id 0 stands in, with a losing score.
constexpr int32_t kReplacementToken = 0;

// One step's 2 x beam candidates: the token, the live hypothesis it extends, its summed score.
struct Expansions {
  std::vector<int32_t> ids;
  std::vector<int32_t> origins;
  std::vector<float> scores;
};

Expansions expand(const std::vector<float>& log_probs, size_t vocabulary_size, size_t count) {
  Expansions expansions;
  for (const Candidate& candidate : top_candidates(log_probs, count)) {
    expansions.ids.push_back(static_cast<int32_t>(candidate.index % vocabulary_size));
    expansions.origins.push_back(static_cast<int32_t>(candidate.index / vocabulary_size));
    expansions.scores.push_back(candidate.score);
  }
  return expansions;
}

// While the prefix lasts, every candidate is the prefix token grown from the first beam, and only
// the first keeps a chance. At the first free step, an end token anywhere but in the first
// candidate would end a hypothesis on a token the first beam alone was meant to choose: it is
// replaced by a losing candidate.
void force_prefix(size_t step, const std::vector<int32_t>& prefix,
                  const std::vector<int32_t>& end_ids, Expansions& expansions) {
  if (prefix.empty() || step > prefix.size()) return;
  for (size_t k = 0; k < expansions.ids.size(); ++k) {
    if (step < prefix.size()) {
      expansions.ids[k] = prefix[step];
      expansions.scores[k] = k == 0 ? 0.f : kLosingScore;
      expansions.origins[k] = 0;
    } else if (k > 0 && is_end_token(expansions.ids[k], end_ids)) {
      expansions.ids[k] = kReplacementToken;
      expansions.scores[k] = kLosingScore;
      expansions.origins[k] = 0;
    }
  }
}

}  // namespace

DecodingResult beam_search(StepDecoder& decoder, int32_t start_id,
                           const std::vector<int32_t>& prefix, const std::vector<int32_t>& end_ids,
                           const DecodingOptions& options) {
  const size_t vocabulary_size = decoder.vocabulary_size();
  const size_t beam_size = options.beam_size;
  const size_t num_candidates = 2 * beam_size;
  if (vocabulary_size < 2)
    throw std::invalid_argument("Beam search needs a vocabulary of at least 2 tokens");

  // Without length normalisation, nothing that finishes later can beat the first beam once it
  // has finished.
  const bool allow_early_exit = options.length_penalty == 0;
  const size_t max_finished = max_finished_hypotheses(beam_size, options.patience);
  const LogitsProcessors processors(options);

  // The live hypotheses: the token each feeds next, its summed score and its tokens so far.
  std::vector<int32_t> ids{start_id};
  std::vector<float> scores;  // empty on the first step: one hypothesis, nothing to add
  std::vector<std::vector<int32_t>> sequences(1);

  // One row of fewer than 2 x beam tokens cannot supply every candidate of the first step: start
  // from beam copies of the hypothesis instead, all but the first out of reach.
  if (num_candidates > vocabulary_size) {
    decoder.select(std::vector<int32_t>(beam_size, 0));
    ids.assign(beam_size, start_id);
    scores.assign(beam_size, kDisabledLogit);
    scores[0] = 0;
    sequences.assign(beam_size, {});
  }

  DecodingResult finished;
  bool top_beam_finished = false;
  std::vector<float> logits;

  for (size_t step = 0; step < options.max_length; ++step) {
    const size_t rows = ids.size();
    decoder.step(ids, step, logits);
    if (logits.size() != rows * vocabulary_size)
      throw std::logic_error("The decoder returned logits of the wrong size");

    for (size_t r = 0; r < rows; ++r) {
      float* row = logits.data() + r * vocabulary_size;
      if (step < options.min_length) disable_tokens(row, end_ids);
      processors.apply(row, sequences[r]);
      ops::log_softmax(row, vocabulary_size);
      if (!scores.empty()) {
        for (size_t i = 0; i < vocabulary_size; ++i) row[i] += scores[r];
      }
    }

    Expansions candidates = expand(logits, vocabulary_size, num_candidates);
    force_prefix(step, prefix, end_ids, candidates);

    // The first beam_size candidates go on, except those that finish: each of these is replaced
    // by the next candidate that does not end.
    const bool last_step = step + 1 == options.max_length;
    std::vector<size_t> kept(beam_size);
    size_t next_secondary = beam_size;
    for (size_t k = 0; k < beam_size; ++k) {
      kept[k] = k;
      const bool ends = is_end_token(candidates.ids[k], end_ids) && step >= prefix.size();
      if (!ends && !last_step) continue;
      if (k == 0) top_beam_finished = true;
      std::vector<int32_t> hypothesis = sequences[candidates.origins[k]];
      hypothesis.push_back(candidates.ids[k]);
      finished.hypotheses.push_back(std::move(hypothesis));
      finished.scores.push_back(candidates.scores[k]);
      for (size_t j = next_secondary; j < num_candidates; ++j) {
        if (!is_end_token(candidates.ids[j], end_ids)) {
          kept[k] = j;
          next_secondary = j + 1;
          break;
        }
      }
    }

    const size_t num_finished = finished.hypotheses.size();
    const bool done =
        last_step || (allow_early_exit ? top_beam_finished && num_finished >= options.num_hypotheses
                                       : num_finished >= max_finished);
    if (done) break;

    std::vector<int32_t> origins(beam_size);
    std::vector<std::vector<int32_t>> next_sequences(beam_size);
    ids.resize(beam_size);
    scores.resize(beam_size);
    for (size_t k = 0; k < beam_size; ++k) {
      const size_t c = kept[k];
      origins[k] = candidates.origins[c];
      ids[k] = candidates.ids[c];
      scores[k] = candidates.scores[c];
      next_sequences[k] = sequences[origins[k]];
      next_sequences[k].push_back(ids[k]);
    }
    sequences = std::move(next_sequences);
    decoder.select(origins);
  }

  return finished;
}

}  // namespace ctranslate2
