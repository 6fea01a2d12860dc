// Drawing tokens: the most probable, random draws, beam draws, and the timestamp summary each
// carries.
#include <gtest/gtest.h>

#include <set>

#include "decoding/sampling.h"
#include "synthetic_tokens.h"

namespace whisper_engine {
namespace {

TokenDistribution distribution(const SpecialTokens& st,
                               const std::vector<std::pair<int, float>>& probs) {
  TokenDistribution d;
  d.logits.assign(st.n_vocab, -INFINITY);
  d.logprobs.assign(st.n_vocab, -INFINITY);
  d.probs.assign(st.n_vocab, 0.0f);
  for (auto [id, p] : probs) {
    d.probs[id] = p;
    d.logprobs[id] = std::log(p);
    d.logits[id] = std::log(p);
  }
  return d;
}

TEST(Sampling, BestTakesTheMostProbableAndTheLowerIdOnATie) {
  const SpecialTokens st = synthetic_tokens();
  const auto d =
      distribution(st, {{4, 0.3f}, {6, 0.3f}, {2, 0.1f}, {ts(st, 1.0), 0.2f}, {ts(st, 2.0), 0.1f}});
  const whisper_token_data t = sample_best(st, d);
  EXPECT_EQ(t.id, 4);
  EXPECT_FLOAT_EQ(t.p, 0.3f);
  EXPECT_FLOAT_EQ(t.plog, std::log(0.3f));
  // Most probable timestamp, its share of the timestamps' mass, and that mass.
  EXPECT_EQ(t.tid, ts(st, 1.0));
  EXPECT_NEAR(t.pt, 0.2 / 0.3, 1e-6);
  EXPECT_NEAR(t.ptsum, 0.3, 1e-6);
}

TEST(Sampling, ADrawnTimestampIsItsOwnTimestamp) {
  const SpecialTokens st = synthetic_tokens();
  const auto d = distribution(st, {{2, 0.2f}, {ts(st, 1.0), 0.3f}, {ts(st, 2.0), 0.5f}});
  const whisper_token_data t = sample_best(st, d);
  EXPECT_EQ(t.id, ts(st, 2.0));
  EXPECT_EQ(t.tid, ts(st, 2.0));
  EXPECT_FLOAT_EQ(t.pt, 0.5f);
}

TEST(Sampling, RandomDrawsFollowTheDistributionAndTheSeed) {
  const SpecialTokens st = synthetic_tokens();
  const auto d = distribution(st, {{2, 0.5f}, {7, 0.5f}});
  std::mt19937 a(3), b(3);
  std::set<int> seen;
  for (int i = 0; i < 200; ++i) {
    const whisper_token_data ta = sample_random(st, d, a);
    EXPECT_EQ(ta.id, sample_random(st, d, b).id);  // same seed, same draws
    EXPECT_FLOAT_EQ(ta.p, 0.5f);
    seen.insert(ta.id);
  }
  EXPECT_EQ(seen, (std::set<int>{2, 7}));
}

TEST(Sampling, BeamDrawsTakeKSamplesNotTheTopK) {
  const SpecialTokens st = synthetic_tokens();
  const auto d = distribution(st, {{1, 0.01f}, {2, 0.99f}});
  std::mt19937 rng(0);
  const auto draws = sample_for_beams(st, d, 5, rng);
  ASSERT_EQ(draws.size(), 5u);
  int twos = 0;
  for (const auto& t : draws) {
    EXPECT_TRUE(t.id == 1 || t.id == 2);
    twos += t.id == 2;
  }
  // A top-5 would hold both tokens once; draws from a 99% token repeat it.
  EXPECT_GE(twos, 4);
}

}  // namespace
}  // namespace whisper_engine
