// Parameter blocks: defaults, the strategy clamp, the setters and the per-thread language buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "tsn_whisper_shim.h"
#include "whisper.h"

namespace {

// Releases a block through the shim's own destroy call, which frees the memory that its create
// call got from malloc.
struct BlockDeleter {
  void operator()(whisper_full_params* p) const { tsn_whisper_destroy_full_params(p); }
};
using Block = std::unique_ptr<whisper_full_params, BlockDeleter>;

// Strategy 0 asks for the greedy block and 1 for the beam-search block; any other value is clamped
// to greedy by the shim.
Block make_block(int strategy = 0) {
  return Block(tsn_whisper_create_default_full_params(strategy));
}

// The default values themselves are checked where they are decided, in the engine's params_test;
// here the block must carry them through unchanged.
TEST(ParameterBlock, NewBlockHoldsTheEngineDefaults) {
  // Each block is compared field by field against a defaults struct built for the same strategy,
  // so both the greedy and the beam-search paths are covered.
  for (int strategy : {0, 1}) {
    Block b = make_block(strategy);
    ASSERT_NE(b, nullptr);
    const whisper_full_params expected =
        whisper_full_default_params(static_cast<whisper_sampling_strategy>(strategy));
    EXPECT_EQ(b->strategy, strategy);
    EXPECT_EQ(b->n_threads, expected.n_threads);
    EXPECT_EQ(b->translate, expected.translate);
    EXPECT_EQ(b->max_tokens, expected.max_tokens);
    EXPECT_STREQ(b->language, expected.language);
    EXPECT_EQ(b->temperature, expected.temperature);
    EXPECT_EQ(b->print_special, expected.print_special);
    EXPECT_EQ(b->print_progress, expected.print_progress);
    EXPECT_EQ(b->print_realtime, expected.print_realtime);
    EXPECT_EQ(b->print_timestamps, expected.print_timestamps);
    EXPECT_EQ(b->greedy.best_of, expected.greedy.best_of);
    EXPECT_EQ(b->beam_search.beam_size, expected.beam_search.beam_size);
  }
}

TEST(ParameterBlock, OutOfRangeStrategiesGiveTheGreedyBlockByteForByte) {
  Block greedy = make_block(0);
  Block beam = make_block(1);
  // If the greedy and beam-search blocks were identical, the byte comparison below could not show
  // which strategy an out-of-range value was clamped to.
  EXPECT_NE(std::memcmp(greedy.get(), beam.get(), sizeof(whisper_full_params)), 0);
  // The shim casts the value to unsigned, so -1 becomes the largest unsigned value; like 2 and
  // 255, it does not equal the beam-search value and falls back to greedy.
  for (int strategy : {2, 255, -1}) {
    Block b = make_block(strategy);
    EXPECT_EQ(std::memcmp(b.get(), greedy.get(), sizeof(whisper_full_params)), 0) << strategy;
  }
}

TEST(ParameterBlock, SettersStoreTheirValues) {
  Block b = make_block();
  tsn_whisper_set_threads(b.get(), 16);
  EXPECT_EQ(b->n_threads, 16);
  tsn_whisper_set_max_tokens(b.get(), 7);
  EXPECT_EQ(b->max_tokens, 7);
  // Clearing the flag before each try means a true reading can only come from this flag; any
  // non-zero int, negative ones included, stores true.
  for (int flag : {2, -1}) {
    tsn_whisper_set_translate(b.get(), 0);
    tsn_whisper_set_translate(b.get(), flag);
    EXPECT_TRUE(b->translate) << flag;
  }
  tsn_whisper_set_translate(b.get(), 0);
  EXPECT_FALSE(b->translate);
  // The setter does no range check, so temperatures outside 0 to 1 are stored as given and left
  // for the engine to accept or refuse.
  for (float t : {-0.5f, 1.5f}) {
    tsn_whisper_set_temperature(b.get(), t);
    EXPECT_EQ(b->temperature, t);
  }
  // NaN is checked with isnan because NaN never compares equal to itself, so EXPECT_EQ would fail
  // even when it was stored.
  tsn_whisper_set_temperature(b.get(), NAN);
  EXPECT_TRUE(std::isnan(b->temperature));
}

TEST(ParameterBlock, CountsOfZeroOrLessChangeNothing) {
  Block b = make_block();
  const int threads = b->n_threads;
  tsn_whisper_set_threads(b.get(), 0);
  tsn_whisper_set_threads(b.get(), -3);
  EXPECT_EQ(b->n_threads, threads);
  // Storing a non-default 5 first makes it visible that the later 0 and -2 were ignored rather
  // than written.
  tsn_whisper_set_max_tokens(b.get(), 5);
  tsn_whisper_set_max_tokens(b.get(), 0);
  tsn_whisper_set_max_tokens(b.get(), -2);
  EXPECT_EQ(b->max_tokens, 5);  // the unlimited 0 needs a new block
}

TEST(ParameterBlock, SilenceProgressClearsThePrintFlags) {
  Block b = make_block();
  // These two flags are set by hand first, so clearing them shows up even where the default is
  // already false.
  b->print_special = true;
  b->print_realtime = true;
  tsn_whisper_silence_progress(b.get());
  EXPECT_FALSE(b->print_special);
  EXPECT_FALSE(b->print_progress);
  EXPECT_FALSE(b->print_realtime);
  EXPECT_FALSE(b->print_timestamps);
}

TEST(ParameterBlock, NullBlockIsIgnoredEverywhere) {
  Block other = make_block();
  // This puts "de" in the current thread's buffer; if a null-block call wrote that buffer anyway,
  // this block would then read "fr".
  tsn_whisper_set_language(other.get(), "de");
  tsn_whisper_set_language(nullptr, "fr");  // the thread's buffer stays as it was
  EXPECT_STREQ(other->language, "de");
  tsn_whisper_set_threads(nullptr, 2);
  tsn_whisper_set_temperature(nullptr, 0.5f);
  tsn_whisper_set_translate(nullptr, 1);
  tsn_whisper_set_max_tokens(nullptr, 3);
  tsn_whisper_silence_progress(nullptr);
  // This reaches std::free(nullptr), which the C library defines as doing nothing.
  tsn_whisper_destroy_full_params(nullptr);
  EXPECT_STREQ(other->language, "de");
}

TEST(LanguageSetter, CutsAtSevenBytes) {
  Block b = make_block();
  struct Case {
    const char* in;
    const char* stored;
  };
  // "english" is exactly seven bytes and is kept whole; "japanese" is eight bytes and loses its
  // last one; the last case has eight bytes in and keeps the first seven.
  for (const Case& c :
       {Case{"english", "english"}, Case{"japanese", "japanes"}, Case{"", ""}, Case{"auto", "auto"},
        Case{"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3"}}) {
    tsn_whisper_set_language(b.get(), c.in);
    EXPECT_STREQ(b->language, c.stored) << c.in;
  }
  // A null language returns early, so the block keeps the text stored by the last case.
  tsn_whisper_set_language(b.get(), nullptr);
  EXPECT_STREQ(b->language, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3");
}

TEST(LanguageSetter, BlocksSetOnOneThreadShareItsBuffer) {
  Block a = make_block();
  Block b = make_block();
  tsn_whisper_set_language(a.get(), "de");
  tsn_whisper_set_language(b.get(), "fr");
  // This compares pointers, not texts: both blocks point at the same thread-local buffer, so the
  // later "fr" replaced the earlier "de" for both.
  EXPECT_EQ(a->language, b->language);
  EXPECT_STREQ(a->language, "fr");
  b.reset();  // releasing one block leaves the buffer to the others
  EXPECT_STREQ(a->language, "fr");
}

TEST(LanguageSetter, BlocksSetOnTwoThreadsKeepTheirOwn) {
  Block a = make_block();
  Block b = make_block();
  tsn_whisper_set_language(a.get(), "de");
  // The new thread has its own buffer, so setting "fr" there leaves block a's "de" untouched.
  std::thread([&] {
    tsn_whisper_set_language(b.get(), "fr");
    EXPECT_STREQ(a->language, "de");
    // The block is read here, while its thread still lives.
    EXPECT_STREQ(b->language, "fr");
  }).join();
  // After the join, only the two pointers are compared; b's text is not read again, because it
  // lived in the buffer of the thread that has now ended.
  EXPECT_NE(a->language, b->language);
  EXPECT_STREQ(a->language, "de");
}

}  // namespace
