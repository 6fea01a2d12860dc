/*
 * Updates a candidate after each drawn token and scores it once decoding stops. advance_candidate
 * reads the last token to move seek_delta and result_len, then marks the candidate completed or
 * failed. score_candidate averages log-probabilities over result_len tokens and measures how
 * varied the last 32 ids are, which rank_candidates compares with an entropy threshold.
 */
#include "decoding/candidate.h"

#include <algorithm>
#include <map>

namespace whisper_engine {

void advance_candidate(const SpecialTokens& st, const WindowLimits& limits, int step,
                       Candidate& c) {
  const whisper_token_data& token = c.tokens.back();

  // a timestamp above <|0.00|> ends a result and moves the window
  if (token.id > st.beg) {
    // Timestamp tokens step by 2 frames: token beg + 50 gives seek_delta 100 frames, 1 s.
    const int seek_delta_new = 2 * (token.id - st.beg);
    // A lower timestamp right after a timestamp (result_len == step) is let through as the closing
    // one of a pair.
    if (c.has_ts && c.seek_delta > seek_delta_new && c.result_len < step) {
      c.failed = true;  // going back in time
      return;
    }
    c.seek_delta = seek_delta_new;
    c.result_len = step + 1;
    c.has_ts = true;
  }

  // E.g. seek 0, seek_delta 2900 and seek_end 3000 give 3000 >= 3000, so the audio ends here.
  const bool audio_ends = limits.seek + c.seek_delta + kMinFrames >= limits.seek_end;
  if (token.id == st.eot || (limits.max_tokens > 0 && step >= limits.max_tokens) ||
      (c.has_ts && audio_ends)) {
    if (c.result_len == 0 && !limits.no_timestamps) {
      if (!audio_ends) {
        c.failed = true;  // stopped with no timestamp to cut at
        return;
      }
      // With the audio ending and no timestamp, the whole drawn sequence becomes the result.
      c.result_len = step + 1;
    }
    if (limits.single_segment || limits.no_timestamps) {
      c.result_len = step + 1;
      // Without timestamps the window advances by the full 30 s.
      c.seek_delta = kWindowFrames;
    }
    c.completed = true;
    return;
  }

  // stuck, most likely repeating itself
  if (step == limits.n_max_steps - 1 && (c.result_len == 0 || c.seek_delta < kWindowFrames / 2))
    c.failed = true;
}

void score_candidate(float length_penalty, Candidate& c) {
  // An empty result keeps the -infinity defaults.
  if (c.result_len == 0) return;
  double sum = 0.0;
  for (int i = 0; i < c.result_len; ++i) sum += c.tokens[i].plog;
  c.sum_logprobs = sum;
  c.avg_logprobs = sum / c.result_len;
  // With length_penalty 1.0 and 10 tokens the divisor is (5 + 10) / 6 = 2.5; at 0 or below it is
  // the length, giving the mean.
  double penalty = c.result_len;
  if (length_penalty > 0.0f) penalty = std::pow((5.0 + penalty) / 6.0, length_penalty);
  c.score = sum / penalty;

  // 32 copies of one id give entropy 0; 32 distinct ids give ln 32, about 3.47.
  constexpr int kEntropyWindow = 32;
  std::map<whisper_token, int> counts;
  int n = 0;
  for (int i = std::max(0, c.result_len - kEntropyWindow); i < c.result_len; ++i) {
    ++counts[c.tokens[i].id];
    ++n;
  }
  double entropy = 0.0;
  for (const auto& kv : counts) {
    const double p = kv.second / static_cast<double>(n);
    entropy -= p * std::log(p);
  }
  c.entropy = entropy;
}

}  // namespace whisper_engine
