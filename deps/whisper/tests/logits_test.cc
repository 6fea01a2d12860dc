// The logit rules, one by one in their order, on a synthetic vocabulary with hand-computed values.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "decoding/logit_rules.h"
#include "synthetic_tokens.h"

namespace whisper_engine {
namespace {

class LogitRulesTest : public ::testing::Test {
 protected:
  SpecialTokens st = synthetic_tokens();
  LogitRuleOptions options;
  std::vector<whisper_token_data> history;
  TokenDistribution out;

  // Every token at logit 0 except the timestamps, low enough that together they never outweigh
  // a text token.
  std::vector<float> zeros() const {
    std::vector<float> raw(st.n_vocab, 0.0f);
    for (int id = st.beg; id < st.n_vocab; ++id) raw[id] = -10.0f;
    return raw;
  }
  void run(const std::vector<float>& raw, float temperature = 0.0f, bool has_ts = false,
           int seek_delta = 0) {
    apply_logit_rules(st, options, {history, has_ts, seek_delta}, temperature, raw.data(), out);
  }
  bool masked(int id) const { return out.probs[id] == 0.0f && out.logits[id] == -INFINITY; }
};

TEST_F(LogitRulesTest, TemperatureDividesTheLogitsBeforeTheSoftmax) {
  history = {token(7)};
  std::vector<float> raw = zeros();
  raw[0] = 2.0f;
  raw[1] = 1.0f;
  for (int id = st.beg; id < st.n_vocab; ++id) raw[id] = -INFINITY;
  // Survivors: text 0..9 and end of text; every special in between is masked.
  const double others = 8 + 1;  // logit 0 each
  struct Case {
    float temperature;
    double l0, l1;
  };
  for (const Case& c : {Case{0.0f, 2.0, 1.0}, Case{0.5f, 4.0, 2.0}, Case{2.0f, 1.0, 0.5}}) {
    run(raw, c.temperature);
    const double z = std::exp(c.l0) + std::exp(c.l1) + others;
    EXPECT_NEAR(out.probs[0], std::exp(c.l0) / z, 1e-6) << c.temperature;
    EXPECT_NEAR(out.probs[1], std::exp(c.l1) / z, 1e-6) << c.temperature;
    EXPECT_NEAR(out.logprobs[1], c.l1 - std::log(z), 1e-4) << c.temperature;
  }
}

TEST_F(LogitRulesTest, FirstStepMasksEndOfTextAndBlankOnlyWithBlankSuppression) {
  run(zeros());
  EXPECT_TRUE(masked(st.eot));
  EXPECT_TRUE(masked(st.blank));

  options.suppress_blank = false;
  run(zeros());
  EXPECT_FALSE(masked(st.eot));
  EXPECT_FALSE(masked(st.blank));

  options.suppress_blank = true;
  history = {token(ts(st, 0.0))};
  history.push_back(token(2));
  run(zeros());
  EXPECT_FALSE(masked(st.eot));
  EXPECT_FALSE(masked(st.blank));
}

TEST_F(LogitRulesTest, TaskAndMarkerTokensAreAlwaysMasked) {
  history = {token(ts(st, 0.0)), token(2)};
  std::vector<float> raw = zeros();
  for (int id = st.eot + 1; id < st.beg; ++id) raw[id] = 50.0f;  // would win by far
  run(raw);
  for (int id : {st.not_ts, st.sot, st.nosp, st.solm, st.translate, st.transcribe, st.prev,
                 st.language(0), st.language(1)}) {
    EXPECT_TRUE(masked(id)) << id;
  }
  EXPECT_FALSE(masked(2));
  EXPECT_FALSE(masked(st.eot));

  options.tdrz_enable = true;
  run(raw);
  EXPECT_FALSE(masked(st.solm));
}

TEST_F(LogitRulesTest, NonSpeechTokensAreMaskedOnlyWhenAsked) {
  history = {token(ts(st, 0.0)), token(2)};
  run(zeros());
  EXPECT_FALSE(masked(5));
  options.suppress_nst = true;
  run(zeros());
  EXPECT_TRUE(masked(5));
  EXPECT_FALSE(masked(4));
}

TEST_F(LogitRulesTest, NoTimestampsMasksEveryTimestamp) {
  options.no_timestamps = true;
  run(zeros());
  for (int id = st.beg; id < st.n_vocab; id += 100) EXPECT_TRUE(masked(id)) << id;
  EXPECT_FALSE(masked(2));
}

TEST_F(LogitRulesTest, TimestampsComeInPairs) {
  // After text then a timestamp: only timestamps or end of text.
  history = {token(ts(st, 0.0)), token(2), token(ts(st, 1.0))};
  run(zeros(), 0.0f, true, 100);
  for (int id = 0; id < st.eot; ++id) EXPECT_TRUE(masked(id)) << id;
  EXPECT_FALSE(masked(st.eot));
  EXPECT_FALSE(masked(ts(st, 1.0)));

  // After two timestamps in a row: no timestamp.
  history.push_back(token(ts(st, 1.0)));
  run(zeros(), 0.0f, true, 100);
  EXPECT_TRUE(masked(ts(st, 1.0)));
  EXPECT_TRUE(masked(ts(st, 5.0)));
  EXPECT_FALSE(masked(2));

  // A timestamp in first position counts as a pair.
  history = {token(ts(st, 0.0))};
  run(zeros());
  EXPECT_TRUE(masked(st.beg));
  EXPECT_TRUE(masked(ts(st, 0.5)));
  EXPECT_FALSE(masked(2));
}

TEST_F(LogitRulesTest, FirstTimestampIsAtMostMaxInitialTs) {
  run(zeros());
  EXPECT_FALSE(masked(ts(st, 0.0)));
  EXPECT_FALSE(masked(ts(st, 1.0)));
  EXPECT_TRUE(masked(ts(st, 1.02)));
  EXPECT_TRUE(masked(ts(st, 20.0)));

  options.max_initial_ts = 0.1f;
  run(zeros());
  EXPECT_FALSE(masked(ts(st, 0.1)));
  EXPECT_TRUE(masked(ts(st, 0.12)));

  options.max_initial_ts = 0.0f;
  run(zeros());
  EXPECT_FALSE(masked(ts(st, 29.0)));

  // Past the last timestamp nothing is masked, however far (4.3e10 steps overflow an int).
  for (const float far : {30.0f, 8.6e8f, 3e38f, INFINITY}) {
    options.max_initial_ts = far;
    run(zeros());
    EXPECT_FALSE(masked(ts(st, 30.0))) << far;
  }
}

TEST_F(LogitRulesTest, LaterTimestampsNeverGoBack) {
  history = {token(ts(st, 0.0)), token(2), token(ts(st, 2.0)), token(ts(st, 2.0)), token(3)};
  run(zeros(), 0.0f, true, 200);  // last timestamp index 100
  EXPECT_TRUE(masked(st.beg));
  EXPECT_TRUE(masked(ts(st, 1.98)));
  EXPECT_FALSE(masked(ts(st, 2.0)));
  EXPECT_FALSE(masked(ts(st, 25.0)));
}

TEST_F(LogitRulesTest, TimestampMassAboveBestTextForcesATimestampWithoutRenormalising) {
  history = {token(ts(st, 0.0)), token(2)};
  std::vector<float> raw(st.n_vocab, -INFINITY);
  raw[2] = 1.0f;
  raw[ts(st, 3.0)] = 1.0f;
  raw[ts(st, 4.0)] = 1.0f;
  run(raw);
  // Three survivors of equal logit: each 1/3 before the rule; the timestamps (2/3) beat text (1/3).
  EXPECT_TRUE(masked(2));
  EXPECT_NEAR(out.probs[ts(st, 3.0)], 1.0 / 3, 1e-6);
  EXPECT_NEAR(out.probs[ts(st, 4.0)], 1.0 / 3, 1e-6);
  EXPECT_NEAR(out.logprobs[ts(st, 3.0)], std::log(1.0 / 3), 1e-5);
}

TEST_F(LogitRulesTest, TextStaysWhenTheBestTextTokenOutweighsAllTimestamps) {
  history = {token(ts(st, 0.0)), token(2)};
  std::vector<float> raw(st.n_vocab, -INFINITY);
  raw[2] = std::log(3.0f);
  raw[ts(st, 3.0)] = 0.0f;
  raw[ts(st, 4.0)] = 0.0f;
  run(raw);
  EXPECT_NEAR(out.probs[2], 0.6, 1e-6);
  EXPECT_NEAR(out.probs[ts(st, 3.0)], 0.2, 1e-6);
}

TEST_F(LogitRulesTest, TemperatureIsAppliedBeforeTheTimestampComparison) {
  // Best text logit 3 against 1501 timestamps at 0 each: log(1501) = 7.31 > 3 always; use 20 of
  // them.
  history = {token(ts(st, 0.0)), token(2)};
  std::vector<float> raw(st.n_vocab, -INFINITY);
  raw[2] = 3.0f;
  for (int i = 0; i < 20; ++i) raw[ts(st, 1.0) + i] = 0.0f;  // log(20) = 2.996 < 3
  run(raw, 0.0f);
  EXPECT_FALSE(masked(2));
  run(raw, 2.0f);  // text 1.5 < 2.996
  EXPECT_TRUE(masked(2));
}

TEST_F(LogitRulesTest, InitialBoundIsAppliedBeforeTheTimestampComparison) {
  // At the first step, heavy timestamps past 1 s are masked first, so the light ones left cannot
  // outweigh the text.
  std::vector<float> raw(st.n_vocab, -INFINITY);
  raw[2] = 2.0f;
  raw[ts(st, 0.0)] = 0.0f;
  raw[ts(st, 5.0)] = 10.0f;
  run(raw);
  EXPECT_FALSE(masked(2));
  EXPECT_TRUE(masked(ts(st, 5.0)));
  EXPECT_NEAR(out.probs[2], std::exp(2.0) / (std::exp(2.0) + 1.0), 1e-6);
}

}  // namespace
}  // namespace whisper_engine
