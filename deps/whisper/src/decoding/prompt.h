// The decoder's prompt for a window: earlier text (when conditioning on it), then the task tokens.
#pragma once

#include <cstdint>
#include <vector>

#include "decoding/candidate.h"
#include "decoding/special_tokens.h"

namespace whisper_engine {

// Start of transcript; for multilingual models the language and transcribe or translate; then
// no-timestamps when asked.
std::vector<int32_t> task_prompt(const SpecialTokens& tokens, bool multilingual, int lang_id,
                                 bool translate, bool no_timestamps);

// Below temperature 0.5 the latest earlier text tokens (at most n_max_text_ctx and half the text
// context) follow <|startofprev|>; the task tokens come last.
std::vector<int32_t> window_prompt(const SpecialTokens& tokens, const std::vector<int32_t>& past,
                                   const std::vector<int32_t>& task, float temperature,
                                   int n_max_text_ctx, int n_text_ctx);

// Earlier text for the next window: the text this window's prompt carried and the winner's result,
// unless the window was judged silent.
std::vector<int32_t> next_past(const SpecialTokens& tokens, const std::vector<int32_t>& prompt,
                               size_t task_len, const Candidate& winner, bool silent);

}  // namespace whisper_engine
