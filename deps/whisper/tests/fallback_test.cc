// Temperatures, choosing a window's winner, and the decisions to decode again or to drop a window.
#include <gtest/gtest.h>

#include <cmath>

#include "decoding/fallback.h"
#include "synthetic_tokens.h"

namespace whisper_engine {
namespace {

TEST(TemperatureSchedule, RaisesByTheStepWithinOne) {
  struct Case {
    float first, step;
    size_t count;
  };
  for (const Case& c : {Case{0.0f, 0.2f, 6}, Case{0.4f, 0.2f, 4}, Case{1.0f, 0.2f, 1},
                        Case{0.5f, 0.0f, 1}, Case{1.2f, 0.2f, 0}}) {
    const auto temps = temperature_schedule(c.first, c.step);
    ASSERT_EQ(temps.size(), c.count) << c.first << " " << c.step;
    for (size_t i = 0; i < temps.size(); ++i) EXPECT_NEAR(temps[i], c.first + i * c.step, 1e-5);
  }
}

TEST(TemperatureSchedule, SmallNegativeFirstTemperaturesStillRaiseByTheStep) {
  const auto temps = temperature_schedule(-0.5f, 0.2f);
  ASSERT_EQ(temps.size(), 8u);
  for (size_t i = 0; i < temps.size(); ++i) EXPECT_NEAR(temps[i], -0.5f + i * 0.2f, 1e-5);
  // The longest schedule allowed, and one more.
  EXPECT_EQ(temperature_schedule(-18.8f, 0.2f).size(), kMaxTemperatures);
  EXPECT_EQ(temperature_schedule(-19.0f, 0.2f).size(), kMaxTemperatures + 1);
}

// A step lost in the rounding of a far negative temperature never ends, a tiny one takes millions
// of steps: both stop one past the limit, for the caller to refuse.
TEST(TemperatureSchedule, EndlessOrHugeSchedulesStopOnePastTheLimit) {
  struct Case {
    float first, step;
  };
  for (const Case& c : {Case{-INFINITY, 0.2f}, Case{-4.2e6f, 0.2f}, Case{-1e7f, 0.2f},
                        Case{0.0f, 1e-30f}, Case{-1e7f, 1e-30f}}) {
    EXPECT_EQ(temperature_schedule(c.first, c.step).size(), kMaxTemperatures + 1)
        << c.first << " " << c.step;
  }
}

TEST(TemperatureSchedule, NotANumberLeavesNoAttempt) {
  for (float step : {0.2f, 0.0f, -0.2f, NAN}) {
    EXPECT_TRUE(temperature_schedule(NAN, step).empty()) << step;
  }
}

Candidate scored(int result_len, float plog, int distinct_ids = 1000) {
  Candidate c;
  for (int i = 0; i < result_len + 2; ++i)
    c.tokens.push_back(token(i % distinct_ids, 0, 0.5f, plog));
  c.result_len = result_len;
  return c;
}

TEST(RankCandidates, HighestMeanLogProbabilityWinsTiesToTheLowerIndex) {
  std::vector<Candidate> cands = {scored(3, -0.5f), scored(4, -0.2f), scored(2, -0.2f),
                                  scored(5, -0.1f)};
  cands[3].failed = true;
  EXPECT_EQ(rank_candidates(cands, 4, -1.0f, 2.4f, 0), 1);
  EXPECT_EQ(cands[1].tokens.size(), 4u);  // cut to its result
  EXPECT_EQ(cands[3].tokens.size(), 7u);  // a failed one keeps its tokens
}

TEST(RankCandidates, OnlyTheFirstNTakePart) {
  std::vector<Candidate> cands = {scored(3, -0.5f), scored(4, -0.2f)};
  EXPECT_EQ(rank_candidates(cands, 1, -1.0f, 2.4f, 0), 0);
}

TEST(RankCandidates, LongRepetitiveResultFailsOnEntropy) {
  // 40 tokens over 2 ids: entropy ln 2 = 0.69 < 2.4
  std::vector<Candidate> cands = {scored(3, -0.9f), scored(40, -0.1f, 2)};
  EXPECT_EQ(rank_candidates(cands, 2, -1.0f, 2.4f, 0), 0);
  EXPECT_TRUE(cands[1].failed);
  // 32 tokens or fewer are never judged by entropy
  cands = {scored(3, -0.9f), scored(32, -0.1f, 2)};
  EXPECT_EQ(rank_candidates(cands, 2, -1.0f, 2.4f, 0), 1);
}

TEST(RankCandidates, AllFailedKeepsThePreviousChoice) {
  std::vector<Candidate> cands = {scored(3, -0.9f), scored(3, -0.1f)};
  cands[0].failed = cands[1].failed = true;
  EXPECT_EQ(rank_candidates(cands, 2, -1.0f, 2.4f, 1), 1);
}

TEST(FallbackDecisions, Table) {
  const FallbackThresholds th;  // entropy 2.4, log-probability -1.0, no-speech 0.6
  struct Case {
    bool failed;
    double avg;
    float no_speech;
    bool fallback, silent;
  };
  for (const Case& c :
       {Case{true, -0.2, 0.1f, true, false}, Case{false, -1.5, 0.3f, true, false},
        Case{false, -1.5, 0.7f, false, true}, Case{false, -0.5, 0.7f, false, false},
        Case{false, -0.5, 0.1f, false, false}, Case{false, -1.0, 0.3f, false, false},
        Case{false, -1.5, 0.6f, false, false}}) {
    Candidate best;
    best.failed = c.failed;
    best.avg_logprobs = c.avg;
    EXPECT_EQ(needs_fallback(best, c.no_speech, th), c.fallback) << c.avg << " " << c.no_speech;
    EXPECT_EQ(is_no_speech(best, c.no_speech, th), c.silent) << c.avg << " " << c.no_speech;
  }
}

}  // namespace
}  // namespace whisper_engine
