/*
 * Picks the next token from a filtered distribution in one of three ways: the highest probability,
 * one random draw, or k independent draws. Each result starts from timestamp_summary, which scans
 * only the ids from beg upward. with_token then fills in the chosen id's probability and log
 * probability. When the chosen id is itself a timestamp, its own id and probability replace the
 * summary's timestamp fields.
 */
#include "decoding/sampling.h"

namespace whisper_engine {
namespace {

// Most probable timestamp, its share of the timestamps' mass, and that mass.
whisper_token_data timestamp_summary(const SpecialTokens& st, const TokenDistribution& dist) {
  whisper_token_data t{};
  t.t0 = t.t1 = t.t_dtw = -1;
  double sum = 0.0;
  double max = 0.0;
  // If every timestamp probability is zero, tid stays beg and pt comes out 0.
  t.tid = st.beg;
  for (int i = st.beg; i < st.n_vocab; ++i) {
    sum += dist.probs[i];
    if (max < dist.probs[i]) {
      max = dist.probs[i];
      t.tid = i;
    }
  }
  // The small addend keeps an all-zero timestamp mass from dividing by zero. Example: timestamp
  // probabilities 0.1, 0.3 and 0.1 give sum 0.5, tid on the 0.3 entry and pt 0.6.
  t.pt = static_cast<float>(max / (sum + 1e-10));
  t.ptsum = static_cast<float>(sum);
  return t;
}

whisper_token_data with_token(whisper_token_data t, const SpecialTokens& st,
                              const TokenDistribution& dist, int id) {
  t.id = id;
  t.p = dist.probs[id];
  t.plog = dist.logprobs[id];
  if (st.is_timestamp(id)) {
    t.tid = id;
    t.pt = t.p;
  }
  return t;
}

}  // namespace

whisper_token_data sample_best(const SpecialTokens& st, const TokenDistribution& dist) {
  int best = 0;
  float best_p = 0.0f;
  for (int i = 0; i < st.n_vocab; ++i) {
    // Strict comparison keeps the lowest id among equal maxima, and best_p stays 0 when no
    // probability is positive.
    if (best_p < dist.probs[i]) {
      best_p = dist.probs[i];
      best = i;
    }
  }
  whisper_token_data t = timestamp_summary(st, dist);
  if (best_p == 0.0f) {  // nothing survived the rules: token 0 with no probability
    t.id = 0;
    t.p = 0.0f;
    t.plog = 0.0f;
    return t;
  }
  return with_token(t, st, dist, best);
}

whisper_token_data sample_random(const SpecialTokens& st, const TokenDistribution& dist,
                                 std::mt19937& rng) {
  std::discrete_distribution<> draw(dist.probs.begin(), dist.probs.end());
  return with_token(timestamp_summary(st, dist), st, dist, draw(rng));
}

std::vector<whisper_token_data> sample_for_beams(const SpecialTokens& st,
                                                 const TokenDistribution& dist, int k,
                                                 std::mt19937& rng) {
  const whisper_token_data summary = timestamp_summary(st, dist);
  std::discrete_distribution<> draw(dist.probs.begin(), dist.probs.end());
  std::vector<whisper_token_data> out;
  out.reserve(k);
  // The draws are independent, so the k results may repeat an id.
  for (int i = 0; i < k; ++i) out.push_back(with_token(summary, st, dist, draw(rng)));
  return out;
}

}  // namespace whisper_engine
