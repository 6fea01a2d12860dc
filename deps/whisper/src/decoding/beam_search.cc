/*
 * Ranks beam continuations and gives one to each running beam. A stable sort orders them by total
 * log-probability, then a cursor walks the sorted list, passing over copies of the one just taken
 * and wrapping to the start.
 */
#include "decoding/beam_search.h"

#include <algorithm>

namespace whisper_engine {
namespace {

bool same_tokens(const Candidate& a, const Candidate& b) {
  if (a.tokens.size() != b.tokens.size()) return false;
  // Compares ids only; plog and the other fields are ignored.
  for (size_t i = a.tokens.size(); i-- > 0;) {  // sequences tend to differ at the end
    if (a.tokens[i].id != b.tokens[i].id) return false;
  }
  return true;
}

}  // namespace

std::vector<int> select_beams(std::vector<BeamContinuation>& all, const std::vector<bool>& running,
                              int step) {
  std::stable_sort(all.begin(), all.end(),
                   [](const BeamContinuation& a, const BeamContinuation& b) {
                     if (a.candidate.sum_logprobs_all != b.candidate.sum_logprobs_all) {
                       return a.candidate.sum_logprobs_all > b.candidate.sum_logprobs_all;
                     }
                     return a.source < b.source;
                   });
  std::vector<int> chosen(running.size(), -1);
  size_t next = 0;
  for (size_t j = 0; j < running.size(); ++j) {
    if (!running[j] || all.empty()) continue;
    // Wrapping lets more running beams than continuations each get one, so a continuation may be
    // shared.
    if (next >= all.size()) next = 0;
    const size_t taken = next++;
    // Only entries right after the taken one are compared, so a copy is skipped only when it is
    // adjacent in sorted order; at step 0 nothing is skipped.
    while (step > 0 && next < all.size() && same_tokens(all[next].candidate, all[taken].candidate))
      ++next;
    chosen[j] = static_cast<int>(taken);
  }
  return chosen;
}

}  // namespace whisper_engine
