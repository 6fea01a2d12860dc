#include "decoding/decoding.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include "decoding/beam_search.h"
#include "decoding/greedy_search.h"

namespace ctranslate2 {

namespace {

// Every id the search writes into a logits row or feeds to the decoder must name a token.
void check_ids(const std::vector<int32_t>& ids, size_t vocabulary_size) {
  for (const int32_t id : ids) {
    if (id < 0 || static_cast<size_t>(id) >= vocabulary_size)
      throw std::invalid_argument("Token id " + std::to_string(id) +
                                  " is out of the vocabulary of " +
                                  std::to_string(vocabulary_size) + " tokens");
  }
}

// The beam is refused before anything is sized by it: a beam wider than the vocabulary can never
// be filled, and one whose scores for a single step (beam x vocabulary floats) exceed the memory
// of the machine could only end in an allocation failure after gigabytes.
void check_beam_size(size_t beam_size, size_t vocabulary_size) {
  if (beam_size > vocabulary_size)
    throw std::invalid_argument("The beam size (" + std::to_string(beam_size) +
                                ") is larger than the target vocabulary (" +
                                std::to_string(vocabulary_size) + " tokens)");
  const double step_bytes = static_cast<double>(beam_size) * vocabulary_size * sizeof(float);
  const double memory_bytes = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGE_SIZE);
  if (memory_bytes > 0 && step_bytes > memory_bytes)
    throw std::invalid_argument("The beam size (" + std::to_string(beam_size) +
                                ") needs more memory for one step's scores than this machine has");
}

// Normalises the scores by length (prefix and end token counted), then keeps the best
// num_hypotheses, best first.
void finalize(DecodingResult& result, const DecodingOptions& options) {
  std::vector<float> normalized(result.scores.size());
  for (size_t i = 0; i < normalized.size(); ++i) {
    const float length = static_cast<float>(result.hypotheses[i].size());
    normalized[i] = result.scores[i] / std::pow(length, options.length_penalty);
  }

  std::vector<size_t> order(normalized.size());
  std::iota(order.begin(), order.end(), size_t(0));
  std::stable_sort(order.begin(), order.end(),
                   [&normalized](size_t a, size_t b) { return normalized[a] > normalized[b]; });
  order.resize(std::min(order.size(), options.num_hypotheses));

  DecodingResult best;
  for (const size_t i : order) {
    best.hypotheses.push_back(std::move(result.hypotheses[i]));
    if (options.return_scores) best.scores.push_back(normalized[i]);
  }
  result = std::move(best);
}

}  // namespace

size_t max_finished_hypotheses(size_t beam_size, float patience) {
  const double count = std::round(static_cast<double>(static_cast<float>(beam_size) * patience));
  // An unbounded patience never ends the search early: it runs to the maximum length.
  if (!(count < static_cast<double>(std::numeric_limits<size_t>::max())))
    return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(count);
}

DecodingResult decode(StepDecoder& decoder, const std::vector<int32_t>& start_tokens,
                      const std::vector<int32_t>& end_ids, const DecodingOptions& options) {
  if (start_tokens.empty()) throw std::invalid_argument("One input has no decoder start token");
  const size_t vocabulary_size = decoder.vocabulary_size();
  check_ids(start_tokens, vocabulary_size);
  check_ids(end_ids, vocabulary_size);
  check_ids(options.disable_ids, vocabulary_size);
  check_beam_size(options.beam_size, vocabulary_size);

  const int32_t start_id = start_tokens.front();
  const std::vector<int32_t> prefix(start_tokens.begin() + 1, start_tokens.end());

  DecodingResult result = options.beam_size == 1
                              ? greedy_search(decoder, start_id, prefix, end_ids, options)
                              : beam_search(decoder, start_id, prefix, end_ids, options);
  finalize(result, options);
  return result;
}

}  // namespace ctranslate2
