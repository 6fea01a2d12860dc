// Cutting hand-made token sequences into segments, with times worked out from the timestamp rules.
#include <gtest/gtest.h>

#include "decoding/segments.h"
#include "synthetic_tokens.h"

namespace whisper_engine {
namespace {

// stamp builds a timestamp token whose most probable timestamp is itself; text builds a text token
// whose most probable timestamp is likely_ts.
class SegmentsTest : public ::testing::Test {
 protected:
  SpecialTokens st = synthetic_tokens();
  std::vector<std::string> texts = synthetic_texts(st);
  SegmentOptions options;

  whisper_token_data stamp(double seconds) { return token(ts(st, seconds), ts(st, seconds)); }
  whisper_token_data text(int id, double likely_ts = 0.0) { return token(id, ts(st, likely_ts)); }
  // seek and seek_delta are in 10 ms units, so a <|2.00|> inside a window at seek 1000 lands at
  // 1200.
  std::vector<Segment> cut(const std::vector<whisper_token_data>& result, int seek,
                           int seek_delta) {
    return cut_segments(st, texts, result, seek, seek_delta, options);
  }
};

// Two timestamps in a row close a segment: the first ends it, and the second only gives the next
// segment's start, so it sits in neither token list.
TEST_F(SegmentsTest, PairsSplitSegmentsAndTheSecondTimestampBelongsToNone) {
  // <|0.00|> w1 w2 <|2.00|> <|2.00|> w3 <|5.00|>, window at 10 s
  const std::vector<whisper_token_data> result = {stamp(0.0), text(1), text(2),   stamp(2.0),
                                                  stamp(2.0), text(3), stamp(5.0)};
  const auto segs = cut(result, 1000, 500);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].t0, 1000);
  EXPECT_EQ(segs[0].t1, 1200);
  EXPECT_EQ(segs[0].text, " w1 w2");
  ASSERT_EQ(segs[0].tokens.size(), 4u);  // <|0.00|> w1 w2 <|2.00|>
  EXPECT_EQ(segs[0].tokens.back().id, ts(st, 2.0));
  EXPECT_EQ(segs[1].t0, 1200);
  // The last segment ends at its final timestamp, 1000 plus 500 for 5.00 s.
  EXPECT_EQ(segs[1].t1, 1500);
  EXPECT_EQ(segs[1].text, " w3");
  ASSERT_EQ(segs[1].tokens.size(), 2u);  // w3 <|5.00|>
  EXPECT_EQ(segs[1].tokens[0].id, 3);
}

// A <|0.00|> in the middle is not a pair and does not split, so all five tokens stay in one
// segment ending at 3.00 s, or 300.
TEST_F(SegmentsTest, ZeroTimestampDoesNotSplit) {
  const std::vector<whisper_token_data> result = {stamp(0.0), text(1), stamp(0.0), text(2),
                                                  stamp(3.0)};
  const auto segs = cut(result, 0, 300);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].text, " w1 w2");
  EXPECT_EQ(segs[0].t1, 300);
  EXPECT_EQ(segs[0].tokens.size(), 5u);
}

TEST_F(SegmentsTest, LeadingTextStartsAtTheMostProbableTimestampOfTheFirstStep) {
  const std::vector<whisper_token_data> result = {text(4, 0.46), text(5), stamp(1.5)};
  const auto segs = cut(result, 3000, 150);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].t0, 3046);
  EXPECT_EQ(segs[0].t1, 3150);
}

// Text after the last timestamp becomes a segment from 1.00 s (600) to seek + seek_delta = 3500,
// even past the real end of the audio.
TEST_F(SegmentsTest, TrailingTextEndsAtTheWindowAdvanceUnclamped) {
  const std::vector<whisper_token_data> result = {stamp(0.0), text(1), stamp(1.0), text(2)};
  const auto segs = cut(result, 500, 3000);  // the audio may end long before 35 s
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[1].t0, 600);
  EXPECT_EQ(segs[1].t1, 3500);
  EXPECT_EQ(segs[1].text, " w2");
}

// With single_segment the pair does not split: all six tokens stay together, spanning the window
// from 0 to seek_delta.
TEST_F(SegmentsTest, SingleSegmentDoesNotSplit) {
  options.single_segment = true;
  const std::vector<whisper_token_data> result = {stamp(0.0), text(1), stamp(1.0),
                                                  stamp(1.0), text(2), stamp(2.0)};
  const auto segs = cut(result, 0, 3000);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].text, " w1 w2");
  EXPECT_EQ(segs[0].t0, 0);
  EXPECT_EQ(segs[0].t1, 3000);
  EXPECT_EQ(segs[0].tokens.size(), 6u);
}

// The end-of-text token's text is appended only when print_special is set.
TEST_F(SegmentsTest, SpecialTokensReachTheTextOnlyWhenPrinted) {
  const std::vector<whisper_token_data> result = {text(1), token(st.eot, st.beg)};
  EXPECT_EQ(cut(result, 0, 3000)[0].text, " w1");
  options.print_special = true;
  EXPECT_EQ(cut(result, 0, 3000)[0].text, " w1[_EOT_]");
}

// Timestamps alone, even a pair, or an empty result give no segment.
TEST_F(SegmentsTest, TimestampsWithoutTextGiveNoSegment) {
  EXPECT_TRUE(cut({stamp(0.0), stamp(1.0), stamp(1.0)}, 0, 100).empty());
  EXPECT_TRUE(cut({}, 0, 3000).empty());
}

TEST_F(SegmentsTest, WindowAdvance) {
  // ends text, timestamp: the whole window is skipped, at most to the end of the audio
  const std::vector<whisper_token_data> single = {stamp(0.0), text(1), stamp(4.0)};
  // A result ending text then timestamp advances a full 3000 units, capped at the audio end minus
  // seek: 9000 − 1000 leaves 3000, and 2200 − 1000 gives 1200.
  EXPECT_EQ(window_advance(st, single, 400, 1000, 9000), 3000);
  EXPECT_EQ(window_advance(st, single, 400, 1000, 2200), 1200);
  // ends with a pair: the winner's own advance
  const std::vector<whisper_token_data> pair = {stamp(0.0), text(1), stamp(4.0), stamp(4.0)};
  // A result ending in a timestamp pair, or with no closing timestamp at all, advances by the
  // seek_delta passed in.
  EXPECT_EQ(window_advance(st, pair, 400, 1000, 9000), 400);
  EXPECT_EQ(window_advance(st, {text(1)}, 3000, 0, 9000), 3000);
}

}  // namespace
}  // namespace whisper_engine
