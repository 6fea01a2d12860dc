/*
 * Turns the winning tokens of one window into timed segments and decides how far the window moves.
 * cut_segments walks the tokens once, appending text and closing a segment at each timestamp above
 * beg. Times come from a token's tid, two 10 ms units per timestamp step, offset by seek.
 * window_advance looks only at the last two tokens.
 */
#include "decoding/segments.h"

#include <algorithm>

#include "decoding/candidate.h"

namespace whisper_engine {

std::vector<Segment> cut_segments(const SpecialTokens& st,
                                  const std::vector<std::string>& id_to_token,
                                  const std::vector<whisper_token_data>& result, int seek,
                                  int seek_delta, const SegmentOptions& options) {
  std::vector<Segment> segments;
  if (result.empty()) return segments;
  auto text_of = [&](int id) -> const std::string& {
    static const std::string kNone;
    return id >= 0 && id < static_cast<int>(id_to_token.size()) ? id_to_token[id] : kNone;
  };
  auto close = [&](int64_t t0, int64_t t1, std::string& text, size_t first, size_t last) {
    segments.push_back(
        {t0, t1, text,
         std::vector<whisper_token_data>(result.begin() + first, result.begin() + last)});
  };

  const int n = static_cast<int>(result.size());
  // Example: seek 3000 and a first tid of beg + 5 give t0 3010.
  int64_t t0 = seek + 2 * (result.front().tid - st.beg);
  std::string text;
  int first = 0;
  for (int i = 0; i < n; ++i) {
    if (options.print_special || result[i].id < st.eot) text += text_of(result[i].id);
    if (result[i].id > st.beg && !options.single_segment) {
      const int64_t t1 = seek + 2 * (result[i].tid - st.beg);
      // A timestamp with no text before it still moves t0 forward, but it adds no segment.
      if (!text.empty()) close(t0, t1, text, first, i + 1);
      text.clear();
      while (i < n && result[i].id > st.beg) ++i;  // the pair's second timestamp opens nothing
      --i;
      t0 = t1;
      first = i + 1;
    }
  }
  if (!text.empty()) close(t0, seek + seek_delta, text, first, n);
  return segments;
}

int window_advance(const SpecialTokens& st, const std::vector<whisper_token_data>& result,
                   int seek_delta, int seek, int seek_end) {
  const size_t n = result.size();
  // Any id below beg, text included, followed by a final timestamp above beg.
  const bool single_timestamp_ending =
      n > 1 && result[n - 2].id < st.beg && result[n - 1].id > st.beg;
  if (single_timestamp_ending) return std::min(seek_end - seek, kWindowFrames);
  return seek_delta;
}

}  // namespace whisper_engine
