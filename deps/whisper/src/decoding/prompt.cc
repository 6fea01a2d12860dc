/*
 * Builds the decoder prompt for each window and the earlier text for the next one. window_prompt
 * consumes what next_past produced for the previous window. next_past recovers that text by
 * stripping the leading prev token and the trailing task tokens from the prompt.
 */
#include "decoding/prompt.h"

#include <algorithm>

namespace whisper_engine {

std::vector<int32_t> task_prompt(const SpecialTokens& st, bool multilingual, int lang_id,
                                 bool translate, bool no_timestamps) {
  std::vector<int32_t> task = {st.sot};
  if (multilingual) {
    task.push_back(st.language(lang_id));
    task.push_back(translate ? st.translate : st.transcribe);
  }
  if (no_timestamps) task.push_back(st.not_ts);
  return task;
}

std::vector<int32_t> window_prompt(const SpecialTokens& st, const std::vector<int32_t>& past,
                                   const std::vector<int32_t>& task, float temperature,
                                   int n_max_text_ctx, int n_text_ctx) {
  std::vector<int32_t> prompt;
  // Fallback attempts at 0.5 and above drop earlier text.
  if (!past.empty() && temperature < 0.5f && n_max_text_ctx > 0) {
    // E.g. 300 past tokens with n_text_ctx 448 keep the latest 224.
    const int n_take = std::min({n_max_text_ctx, n_text_ctx / 2, static_cast<int>(past.size())});
    prompt.push_back(st.prev);
    prompt.insert(prompt.end(), past.end() - n_take, past.end());
  }
  prompt.insert(prompt.end(), task.begin(), task.end());
  return prompt;
}

std::vector<int32_t> next_past(const SpecialTokens& st, const std::vector<int32_t>& prompt,
                               size_t task_len, const Candidate& winner, bool silent) {
  std::vector<int32_t> past;
  if (!prompt.empty() && prompt.front() == st.prev)
    past.assign(prompt.begin() + 1, prompt.end() - task_len);
  if (!silent) {
    for (int i = 0; i < winner.result_len; ++i) past.push_back(winner.tokens[i].id);
  }
  return past;
}

}  // namespace whisper_engine
