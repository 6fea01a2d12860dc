#include "decoding/fallback.h"

#include <cmath>

namespace whisper_engine {

std::vector<float> temperature_schedule(float first, float step) {
  std::vector<float> out;
  if (std::isnan(first)) return out;  // no meaningful attempt, whatever the step
  if (step > 0.0f) {
    // The size test ends a schedule whose step is lost in the rounding of the temperature (from
    // -4.2e6 on, adding 0.2 changes nothing) and one that would take millions of steps.
    for (float t = first; t < 1.0f + 1e-6f && out.size() <= kMaxTemperatures; t += step)
      out.push_back(t);
  } else {
    out.push_back(first);
  }
  return out;
}

int rank_candidates(std::vector<Candidate>& candidates, int n, float length_penalty,
                    float entropy_thold, int previous_best) {
  int best = previous_best;
  double best_score = -INFINITY;
  for (int j = 0; j < n; ++j) {
    Candidate& c = candidates[j];
    if (c.failed) continue;
    c.tokens.resize(c.result_len);
    score_candidate(length_penalty, c);
    if (c.result_len > 32 && c.entropy < entropy_thold) {
      c.failed = true;
      continue;
    }
    if (best_score < c.score) {
      best_score = c.score;
      best = j;
    }
  }
  return best;
}

bool needs_fallback(const Candidate& best, float no_speech_prob, const FallbackThresholds& th) {
  return best.failed || (best.avg_logprobs < th.logprob && no_speech_prob < th.no_speech);
}

bool is_no_speech(const Candidate& best, float no_speech_prob, const FallbackThresholds& th) {
  return no_speech_prob > th.no_speech && best.avg_logprobs < th.logprob;
}

}  // namespace whisper_engine
