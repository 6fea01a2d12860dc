// How a candidate advances after each drawn token: results, window advance, completion, failure,
// max_tokens; and how its result is scored.
#include <gtest/gtest.h>

#include "decoding/candidate.h"
#include "synthetic_tokens.h"

namespace whisper_engine {
namespace {

struct Outcome {
  int result_len;
  int seek_delta;
  bool completed;
  bool failed;
};

// Feeds the ids one step at a time, as the decoding loop does, until the candidate stops.
Outcome feed(const SpecialTokens& st, const WindowLimits& limits, const std::vector<int>& ids) {
  // The loop stops after the step that sets completed or failed, so ids after that point are never
  // fed.
  Candidate c;
  for (size_t step = 0; step < ids.size() && !c.completed && !c.failed; ++step) {
    c.tokens.push_back(token(ids[step]));
    advance_candidate(st, limits, static_cast<int>(step), c);
  }
  return {c.result_len, c.seek_delta, c.completed, c.failed};
}

// seek and seek_end use the same 10 ms steps as seek_delta. A max_tokens of 0 leaves every
// sequence in the table unlimited.
struct Case {
  const char* name;
  int seek, seek_end, max_tokens;
  bool no_timestamps;
  std::vector<double>
      seq;  // >= 0: a timestamp at that second; negative: text id -seq; 99: end of text
  Outcome expected;
};

TEST(AdvanceCandidate, Table) {
  // Every timestamp and end-of-text id below comes from this token set, so the ids stay consistent
  // with what advance_candidate checks.
  const SpecialTokens st = synthetic_tokens();
  auto ids = [&](const std::vector<double>& seq) {
    std::vector<int> out;
    for (double v : seq) out.push_back(v == 99 ? st.eot : v < 0 ? static_cast<int>(-v) : ts(st, v));
    return out;
  };
  // A result ends at the last timestamp it has reached. In the case "text then timestamp gives a
  // result", ts 0, text 2, ts 1.5 keeps 3 tokens and advances 150. A sequence that stops with no
  // closing timestamp advances the whole window of 3000, or fails at end of text unless seek_end
  // lies near.
  const std::vector<Case> cases = {
      {"zero timestamp is no result", 0, 5000, 0, false, {0.0, -2}, {0, 3000, false, false}},
      {"text then timestamp gives a result",
       0,
       5000,
       0,
       false,
       {0.0, -2, 1.5},
       {3, 150, false, false}},
      {"end of text completes",
       0,
       5000,
       0,
       false,
       {0.0, -2, 1.5, 1.5, -3, 99},
       {4, 150, true, false}},
      {"end of text with no result fails",
       0,
       5000,
       0,
       false,
       {0.0, -2, 99},
       {0, 3000, false, true}},
      {"end of text near the audio's end takes all",
       0,
       1100,
       0,
       false,
       {0.0, -2, 99},
       {3, 3000, true, false}},
      {"timestamp reaching the audio's end completes",
       2000,
       2450,
       0,
       false,
       {0.0, -2, 3.6},
       {3, 360, true, false}},
      {"going back in time fails",
       0,
       5000,
       0,
       false,
       {0.0, -2, 2.0, -3, 1.0},
       {3, 200, false, true}},
      {"a pair's second timestamp may be lower",
       0,
       5000,
       0,
       false,
       {0.0, -2, 2.0, 1.0},
       {4, 100, false, false}},
      {"max_tokens stops at that step index",
       0,
       5000,
       3,
       false,
       {0.0, -2, 1.0, -3, -4},
       {3, 100, true, false}},
      {"max_tokens with no timestamp fails",
       0,
       5000,
       2,
       false,
       {0.0, -2, -3},
       {0, 3000, false, true}},
      {"max_tokens 1 stops at the second token",
       0,
       5000,
       1,
       false,
       {0.0, -2},
       {0, 3000, false, true}},
      {"no timestamps takes everything and the whole window",
       0,
       5000,
       0,
       true,
       {-2, -3, 99},
       {3, 3000, true, false}},
  };
  // Each case starts from fresh WindowLimits, so fields the table does not set keep their
  // defaults.
  for (const Case& c : cases) {
    WindowLimits limits;
    limits.seek = c.seek;
    limits.seek_end = c.seek_end;
    limits.max_tokens = c.max_tokens;
    limits.no_timestamps = c.no_timestamps;
    const Outcome got = feed(st, limits, ids(c.seq));
    EXPECT_EQ(got.result_len, c.expected.result_len) << c.name;
    EXPECT_EQ(got.seek_delta, c.expected.seek_delta) << c.name;
    EXPECT_EQ(got.completed, c.expected.completed) << c.name;
    EXPECT_EQ(got.failed, c.expected.failed) << c.name;
  }
}

// With n_max_steps 6, a candidate still running after six tokens fails if it has no result or its
// last timestamp lies under 15 s.
TEST(AdvanceCandidate, WindowLimitFailsWithoutResultOrWithAnEarlyLastTimestamp) {
  const SpecialTokens st = synthetic_tokens();
  WindowLimits limits;
  limits.seek_end = 10000;
  limits.n_max_steps = 6;
  auto run = [&](std::vector<int> ids) {
    Candidate c;
    // Unlike feed, this keeps feeding after a stop so that all six steps are reached.
    for (size_t step = 0; step < ids.size(); ++step) {
      c.tokens.push_back(token(ids[step]));
      advance_candidate(st, limits, static_cast<int>(step), c);
    }
    return c;
  };
  EXPECT_TRUE(run({st.beg, 2, 3, 4, 5, 6}).failed);  // no result
  EXPECT_TRUE(
      run({st.beg, 2, ts(st, 14.98), ts(st, 14.98), 4, 5}).failed);  // last timestamp under 15 s
  // Here the result is beg, text 2 and the 15 s pair, which gives 4 tokens. The text ids 4 and 5
  // after the pair are not part of it.
  const Candidate late = run({st.beg, 2, ts(st, 15.0), ts(st, 15.0), 4, 5});
  EXPECT_FALSE(late.failed);
  EXPECT_FALSE(late.completed);
  EXPECT_EQ(late.result_len, 4);
}

// Only the first result_len tokens count: -1 - 2 - 3 = -6 over 3 gives -2, and the fourth token's
// -9 is ignored. A length penalty of -1 leaves the score equal to the mean.
TEST(ScoreCandidate, MeanLogProbabilityOverTheResultAndLengthPenalty) {
  Candidate c;
  c.tokens = {token(1, 0, 0.5f, -1.0f), token(2, 0, 0.5f, -2.0f), token(3, 0, 0.5f, -3.0f),
              token(4, 0, 0.5f, -9.0f)};
  c.result_len = 3;
  score_candidate(-1.0f, c);
  EXPECT_DOUBLE_EQ(c.sum_logprobs, -6.0);
  EXPECT_DOUBLE_EQ(c.avg_logprobs, -2.0);
  EXPECT_DOUBLE_EQ(c.score, -2.0);
  // That gives -6 / (8/6) = -4.5. The penalty divides the sum, while avg_logprobs stays the plain
  // mean.
  score_candidate(1.0f, c);  // penalty ((5 + 3) / 6)^1
  EXPECT_NEAR(c.score, -6.0 / (8.0 / 6.0), 1e-12);
  EXPECT_DOUBLE_EQ(c.avg_logprobs, -2.0);
}

TEST(ScoreCandidate, EntropyOfTheLast32Tokens) {
  Candidate c;
  // Ids 100..107 fill the first 8 places and id 7 fills the last 32.
  for (int i = 0; i < 40; ++i) c.tokens.push_back(token(i < 8 ? 100 + i : 7));
  c.result_len = 40;
  score_candidate(-1.0f, c);
  EXPECT_DOUBLE_EQ(c.entropy, 0.0);  // the 8 distinct tokens lie before the last 32

  c.tokens.clear();
  // Alternating ids 0 and 1 split the last 32 tokens evenly between two values, which gives an
  // entropy of ln 2.
  for (int i = 0; i < 40; ++i) c.tokens.push_back(token(i % 2));
  score_candidate(-1.0f, c);
  EXPECT_NEAR(c.entropy, std::log(2.0), 1e-12);

  Candidate empty;
  score_candidate(-1.0f, empty);  // no result: left unscored
  EXPECT_EQ(empty.score, -INFINITY);
}

}  // namespace
}  // namespace whisper_engine
