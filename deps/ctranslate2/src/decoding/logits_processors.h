#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "decoding/decoding.h"

namespace ctranslate2 {

// What a forbidden token's logit becomes: the lowest finite float, as the engine has always done.
constexpr float kDisabledLogit = std::numeric_limits<float>::lowest();

bool is_end_token(int32_t id, const std::vector<int32_t>& end_ids);

// Forbids the given tokens in one row of logits.
void disable_tokens(float* logits, const std::vector<int32_t>& ids);

// The rules on what may come next, applied to one row of raw logits (before the log-softmax) in
// this order: repetition penalty, no-repeat n-gram block, disabled ids.
class LogitsProcessors {
 public:
  explicit LogitsProcessors(const DecodingOptions& options);

  // `sequence`: the row's hypothesis so far, forced prefix included, decoder start token not.
  void apply(float* logits, const std::vector<int32_t>& sequence) const;

 private:
  void penalize_repetitions(float* logits, const std::vector<int32_t>& sequence) const;
  void block_repeated_ngrams(float* logits, const std::vector<int32_t>& sequence) const;

  float _repetition_penalty;
  size_t _no_repeat_ngram_size;
  std::vector<int32_t> _disable_ids;
};

}  // namespace ctranslate2
