// The rules that shape the decoder's next-token distribution at each step, applied in a fixed
// order: temperature, suppressions, timestamp pairing, timestamp bounds, and the forced timestamp
// when timestamps together outweigh the best text token.
#pragma once

#include <vector>

#include "decoding/special_tokens.h"
#include "whisper.h"

namespace whisper_engine {

struct LogitRuleOptions {
  bool suppress_blank = true;
  bool suppress_nst = false;
  bool no_timestamps = false;
  bool tdrz_enable = false;
  float max_initial_ts = 1.0f;        // seconds; 0 or less leaves the first timestamp free
  float timestamp_precision = 0.02f;  // seconds per timestamp token: 30 s / n_audio_ctx
};

// Where the candidate stands: its tokens so far, and the last timestamp above <|0.00|> it drew.
struct DecodeHistory {
  const std::vector<whisper_token_data>& tokens;
  bool has_ts = false;
  int seek_delta = 0;  // 2 x index of that last timestamp
};

struct TokenDistribution {
  std::vector<float> logits;    // filtered, temperature-scaled
  std::vector<float> logprobs;  // log-softmax of the logits before the forced-timestamp rule
  std::vector<float> probs;     // exp(logprobs) where the logit survived, else 0
};

// Fills `out` from the decoder's raw logits of the last token (n_vocab floats).
void apply_logit_rules(const SpecialTokens& tokens, const LogitRuleOptions& options,
                       const DecodeHistory& history, float temperature, const float* raw_logits,
                       TokenDistribution& out);

// Log-softmax over the entries above -infinity; the others stay -infinity.
void log_softmax(const std::vector<float>& logits, std::vector<float>& logprobs);

}  // namespace whisper_engine
