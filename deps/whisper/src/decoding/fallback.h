// Choosing a window's result among its candidates, and deciding whether to decode the window
// again at a higher temperature.
#pragma once

#include <vector>

#include "decoding/candidate.h"

namespace whisper_engine {

struct FallbackThresholds {
  float entropy = 2.4f;    // a long result repeating itself has a low entropy
  float logprob = -1.0f;   // mean log-probability below it is a poor result
  float no_speech = 0.6f;  // no-speech probability above it may mean silence
};

// Most decoding attempts per window: far more than any useful schedule (six from 0.0 by the
// default step).
constexpr size_t kMaxTemperatures = 100;

// The first temperature and its raises by `step` while they stay within 1.0 (only the first when
// the step is not positive); none when the first is not a number. A schedule that would be longer
// stops at kMaxTemperatures + 1 entries, which callers refuse.
std::vector<float> temperature_schedule(float first, float step);

// Cuts every candidate that has not failed to its result, scores it, fails it when its result is
// longer than 32 tokens with too low an entropy, and returns the index of the highest score among
// the first `n` (ties to the lower index). With every candidate failed, returns `previous_best`.
int rank_candidates(std::vector<Candidate>& candidates, int n, float length_penalty,
                    float entropy_thold, int previous_best);

// Whether the window is decoded again at the next temperature (never after the last one).
bool needs_fallback(const Candidate& best, float no_speech_prob,
                    const FallbackThresholds& thresholds);

// A window judged silent gives no segment and adds nothing to the prompt.
bool is_no_speech(const Candidate& best, float no_speech_prob,
                  const FallbackThresholds& thresholds);

}  // namespace whisper_engine
