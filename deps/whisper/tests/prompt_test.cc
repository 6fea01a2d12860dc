// The decoder prompt: task tokens, earlier text and what carries over to the next window.
#include <gtest/gtest.h>

#include "decoding/prompt.h"
#include "synthetic_tokens.h"

namespace whisper_engine {
namespace {

// The arguments are the tokens, whether the model is multilingual, the language index, translate
// and no-timestamps; a multilingual prompt is sot, language, task and an optional not_ts.
TEST(TaskPrompt, LanguageAndTaskForMultilingualModels) {
  const SpecialTokens st = synthetic_tokens();
  EXPECT_EQ(task_prompt(st, true, 1, false, false),
            (std::vector<int32_t>{st.sot, st.language(1), st.transcribe}));
  EXPECT_EQ(task_prompt(st, true, 0, true, false),
            (std::vector<int32_t>{st.sot, st.language(0), st.translate}));
  EXPECT_EQ(task_prompt(st, true, 0, false, true),
            (std::vector<int32_t>{st.sot, st.language(0), st.transcribe, st.not_ts}));
  // An English-only model gets no language or task token even when translation is asked for; only
  // not_ts may follow sot.
  EXPECT_EQ(task_prompt(st, false, 1, true, false),
            (std::vector<int32_t>{st.sot}));  // English-only: no task
  EXPECT_EQ(task_prompt(st, false, 0, false, true), (std::vector<int32_t>{st.sot, st.not_ts}));
}

// Earlier text is kept only below temperature 0.5, led by prev, and cut to its last
// min(n_max_text_ctx, n_text_ctx / 2) tokens: a cap of 2 keeps 4 and 5, and a text context of 6
// keeps 3, 4 and 5.
TEST(WindowPrompt, EarlierTextOnlyBelowHalfTemperatureAndBounded) {
  const SpecialTokens st = synthetic_tokens();
  const std::vector<int32_t> task = {st.sot, st.language(0), st.transcribe};
  const std::vector<int32_t> past = {1, 2, 3, 4, 5};
  EXPECT_EQ(window_prompt(st, past, task, 0.0f, 16384, 448),
            (std::vector<int32_t>{st.prev, 1, 2, 3, 4, 5, st.sot, st.language(0), st.transcribe}));
  EXPECT_EQ(window_prompt(st, past, task, 0.4f, 2, 448),
            (std::vector<int32_t>{st.prev, 4, 5, st.sot, st.language(0), st.transcribe}));
  EXPECT_EQ(window_prompt(st, past, task, 0.2f, 16384, 6),  // half the text context: 3
            (std::vector<int32_t>{st.prev, 3, 4, 5, st.sot, st.language(0), st.transcribe}));
  // At exactly 0.5, with a zero cap, or with no earlier text, the prompt is the task alone,
  // without prev.
  EXPECT_EQ(window_prompt(st, past, task, 0.5f, 16384, 448), task);
  EXPECT_EQ(window_prompt(st, past, task, 0.0f, 0, 448), task);
  EXPECT_EQ(window_prompt(st, {}, task, 0.0f, 16384, 448), task);
}

// The carried text is what lies between prev and the task in the prompt, plus the winner's first
// result_len tokens unless the window was judged silent.
TEST(NextPast, CarriesThePromptTextAndTheResultUnlessSilent) {
  const SpecialTokens st = synthetic_tokens();
  const std::vector<int32_t> task = {st.sot, st.language(0), st.transcribe};
  const std::vector<int32_t> prompt = {st.prev, 4, 5, st.sot, st.language(0), st.transcribe};
  Candidate winner;
  winner.tokens = {token(st.beg), token(7), token(ts(st, 1.0))};
  winner.result_len = 3;
  // The six-token prompt minus the three task tokens leaves prev, 4 and 5; prev is dropped and the
  // winner's three tokens follow.
  EXPECT_EQ(next_past(st, prompt, task.size(), winner, false),
            (std::vector<int32_t>{4, 5, st.beg, 7, ts(st, 1.0)}));
  EXPECT_EQ(next_past(st, prompt, task.size(), winner, true), (std::vector<int32_t>{4, 5}));
  // A prompt that is only the task carries no earlier text, so only the winner's tokens remain.
  EXPECT_EQ(next_past(st, task, task.size(), winner, false),
            (std::vector<int32_t>{st.beg, 7, ts(st, 1.0)}));
}

}  // namespace
}  // namespace whisper_engine
