#include "decoding/logit_rules.h"

#include <algorithm>
#include <cmath>

namespace whisper_engine {

void log_softmax(const std::vector<float>& logits, std::vector<float>& logprobs) {
  const size_t n = logits.size();
  logprobs.assign(n, -INFINITY);
  const float max = *std::max_element(logits.begin(), logits.end());
  float sum = 0.0f;
  for (float l : logits) {
    if (l > -INFINITY) sum += std::exp(l - max);
  }
  const float log_sum = std::log(sum) + max;
  for (size_t i = 0; i < n; ++i) {
    if (logits[i] > -INFINITY) logprobs[i] = logits[i] - log_sum;
  }
}

void apply_logit_rules(const SpecialTokens& st, const LogitRuleOptions& options,
                       const DecodeHistory& history, float temperature, const float* raw_logits,
                       TokenDistribution& out) {
  const int n = st.n_vocab;
  auto& logits = out.logits;
  logits.assign(raw_logits, raw_logits + n);
  const bool is_initial = history.tokens.empty();
  auto mask_range = [&](int from, int to) {
    for (int i = std::max(from, 0); i < std::min(to, n); ++i) logits[i] = -INFINITY;
  };

  // 1. temperature
  if (temperature > 0.0f) {
    for (float& l : logits) l /= temperature;
  }

  // 2. no empty result and no leading blank
  if (options.suppress_blank && is_initial) {
    logits[st.eot] = -INFINITY;
    if (st.blank >= 0) logits[st.blank] = -INFINITY;
  }

  // 3. tokens that never belong in the output
  logits[st.not_ts] = -INFINITY;
  if (options.no_timestamps) mask_range(st.beg, n);
  logits[st.sot] = -INFINITY;
  logits[st.nosp] = -INFINITY;
  if (!options.tdrz_enable) logits[st.solm] = -INFINITY;
  logits[st.translate] = -INFINITY;
  logits[st.transcribe] = -INFINITY;
  logits[st.prev] = -INFINITY;
  for (int lang = 0; lang < st.n_languages; ++lang) logits[st.language(lang)] = -INFINITY;
  if (options.suppress_nst) {
    for (int32_t id : st.non_speech) logits[id] = -INFINITY;
  }

  // 4. timestamps come in pairs, except right before the end of text
  {
    const auto& toks = history.tokens;
    const size_t len = toks.size();
    const bool last_was_ts = len > 0 && st.is_timestamp(toks[len - 1].id);
    const bool penultimate_was_ts = len < 2 || st.is_timestamp(toks[len - 2].id);
    if (last_was_ts) {
      if (penultimate_was_ts) {
        mask_range(st.beg, n);
      } else {
        mask_range(0, st.eot);
      }
    }
  }

  // 5. the first timestamp comes early; later ones never go back in time
  if (is_initial && options.max_initial_ts > 0.0f) {
    // Counted in float: a limit past the last timestamp masks nothing, and need not fit an int.
    const float last_allowed = std::round(options.max_initial_ts / options.timestamp_precision);
    if (last_allowed < static_cast<float>(n - st.beg))
      mask_range(st.beg + static_cast<int>(last_allowed) + 1, n);
  }
  if (history.has_ts) mask_range(st.beg, st.beg + history.seek_delta / 2);

  // 6. when the timestamps together are likelier than any text token, a timestamp it is
  log_softmax(logits, out.logprobs);
  auto& logprobs = out.logprobs;
  {
    float timestamp_logprob = -INFINITY;
    const float ts_max = *std::max_element(logprobs.begin() + st.beg, logprobs.end());
    float sum = 0.0f;
    for (int i = st.beg; i < n; ++i) {
      if (logprobs[i] > -INFINITY) sum += std::exp(logprobs[i] - ts_max);
    }
    if (sum > 0.0f) timestamp_logprob = std::log(sum) + ts_max;
    const float text_max = *std::max_element(logprobs.begin(), logprobs.begin() + st.beg);
    if (timestamp_logprob > text_max) {
      for (int i = 0; i < st.beg; ++i) {
        logits[i] = -INFINITY;
        logprobs[i] = -INFINITY;
      }
    }
  }

  out.probs.resize(n);
  for (int i = 0; i < n; ++i) out.probs[i] = logits[i] == -INFINITY ? 0.0f : std::exp(logprobs[i]);
}

}  // namespace whisper_engine
