// Cutting a window's winning tokens into timed text segments, and how far the window advances.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decoding/special_tokens.h"
#include "whisper.h"

namespace whisper_engine {

struct Segment {
  int64_t t0 = 0;  // 10 ms units from the first sample
  int64_t t1 = 0;
  std::string text;
  std::vector<whisper_token_data> tokens;
};

struct SegmentOptions {
  bool print_special = false;   // special tokens' texts go into segment texts
  bool single_segment = false;  // timestamps do not split the window
};

// A segment closes at each timestamp above <|0.00|> that follows text and includes it; the
// timestamps right after it belong to no segment, and the next segment starts at the closing one.
// Text after the last timestamp closes at the end of the window's advance. The first segment starts
// at the most probable timestamp of the first step.
std::vector<Segment> cut_segments(const SpecialTokens& tokens,
                                  const std::vector<std::string>& id_to_token,
                                  const std::vector<whisper_token_data>& result, int seek,
                                  int seek_delta, const SegmentOptions& options);

// Frames the window advances by: the winner's own advance, except that a result ending in text
// then a single timestamp skips the whole window (at most to the end of the audio).
int window_advance(const SpecialTokens& tokens, const std::vector<whisper_token_data>& result,
                   int seek_delta, int seek, int seek_end);

}  // namespace whisper_engine
