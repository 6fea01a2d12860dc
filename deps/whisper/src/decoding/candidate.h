// One decoding candidate of a 30-second window (a greedy sampler or a beam), and the rule that
// updates it after each drawn token: where the window may advance, when it is complete, when it
// has failed.
#pragma once

#include <cmath>
#include <vector>

#include "decoding/special_tokens.h"
#include "whisper.h"

namespace whisper_engine {

constexpr int kWindowFrames = 100 * WHISPER_CHUNK_SIZE;  // 30 s in 10 ms frames
constexpr int kMinFrames = 100;                          // audio shorter than 1 s is not decoded

struct Candidate {
  std::vector<whisper_token_data> tokens;
  int result_len = 0;              // tokens up to and including the last timestamp above <|0.00|>
  int seek_delta = kWindowFrames;  // frames the window advances by when this candidate wins
  bool has_ts = false;
  bool failed = false;
  bool completed = false;

  double sum_logprobs_all = 0.0;    // over every drawn token; beam search ranks by it
  double sum_logprobs = -INFINITY;  // over the result
  double avg_logprobs = -INFINITY;
  double entropy = 0.0;
  double score = -INFINITY;
};

struct WindowLimits {
  int seek = 0;           // first frame of the window
  int seek_end = 0;       // frame where the audio to process ends
  int max_tokens = 0;     // 0: no limit
  int n_max_steps = 220;  // tokens one window may draw: n_text_ctx / 2 - 4
  bool no_timestamps = false;
  bool single_segment = false;
};

// Applies the rules to the token just drawn at step `step` (the candidate's last token).
void advance_candidate(const SpecialTokens& tokens, const WindowLimits& limits, int step,
                       Candidate& c);

// Scores the first result_len tokens: mean log-probability (or a length penalty when it is above 0)
// and the entropy of the last 32 tokens' ids.
void score_candidate(float length_penalty, Candidate& c);

}  // namespace whisper_engine
