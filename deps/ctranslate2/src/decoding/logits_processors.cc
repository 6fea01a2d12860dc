#include "decoding/logits_processors.h"

#include <algorithm>

namespace ctranslate2 {

bool is_end_token(int32_t id, const std::vector<int32_t>& end_ids) {
  return std::find(end_ids.begin(), end_ids.end(), id) != end_ids.end();
}

void disable_tokens(float* logits, const std::vector<int32_t>& ids) {
  for (const int32_t id : ids) logits[id] = kDisabledLogit;
}

LogitsProcessors::LogitsProcessors(const DecodingOptions& options)
    : _repetition_penalty(options.repetition_penalty),
      _no_repeat_ngram_size(options.no_repeat_ngram_size),
      _disable_ids(options.disable_ids) {}

void LogitsProcessors::apply(float* logits, const std::vector<int32_t>& sequence) const {
  if (_repetition_penalty != 1) penalize_repetitions(logits, sequence);
  if (_no_repeat_ngram_size > 0) block_repeated_ngrams(logits, sequence);
  disable_tokens(logits, _disable_ids);
}

void LogitsProcessors::penalize_repetitions(float* logits,
                                            const std::vector<int32_t>& sequence) const {
  // Once per distinct token, however often it occurred: a positive logit shrinks, a negative
  // one grows more negative.
  std::vector<int32_t> tokens(sequence);
  std::sort(tokens.begin(), tokens.end());
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  for (const int32_t id : tokens) {
    const float logit = logits[id];
    logits[id] = logit < 0 ? logit * _repetition_penalty : logit / _repetition_penalty;
  }
}

void LogitsProcessors::block_repeated_ngrams(float* logits,
                                             const std::vector<int32_t>& sequence) const {
  const size_t n = _no_repeat_ngram_size;
  if (sequence.size() < n) return;
  // The last n-1 tokens would form an n-gram with the next one: every token that followed an
  // earlier occurrence of them is forbidden.
  const auto tail = sequence.end() - static_cast<std::ptrdiff_t>(n - 1);
  for (size_t start = 0; start + n <= sequence.size(); ++start) {
    const auto begin = sequence.begin() + static_cast<std::ptrdiff_t>(start);
    if (std::equal(tail, sequence.end(), begin))
      logits[*(begin + static_cast<std::ptrdiff_t>(n - 1))] = kDisabledLogit;
  }
}

}  // namespace ctranslate2
