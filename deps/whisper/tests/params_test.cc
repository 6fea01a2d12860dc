// Default options of contexts and runs, the options this engine refuses, and candidate counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "transcription/options.h"
#include "whisper.h"

namespace whisper_engine {
namespace {

// Pins the context defaults: GPU use on device 0, flash attention off, and DTW token timing off,
// with no alignment-head preset, n_top at -1 and an empty custom head list.
TEST(DefaultParams, ContextOptions) {
  const whisper_context_params p = whisper_context_default_params();
  EXPECT_TRUE(p.use_gpu);
  EXPECT_FALSE(p.flash_attn);
  EXPECT_EQ(p.gpu_device, 0);
  EXPECT_FALSE(p.dtw_token_timestamps);
  EXPECT_EQ(p.dtw_aheads_preset, WHISPER_AHEADS_NONE);
  EXPECT_EQ(p.dtw_n_top, -1);
  EXPECT_EQ(p.dtw_aheads.n_heads, 0u);
}

// Both strategies must share every field checked here, so a default moved into only one strategy's
// setup fails on that strategy's pass.
TEST(DefaultParams, SharedByBothStrategies) {
  for (whisper_sampling_strategy s : {WHISPER_SAMPLING_GREEDY, WHISPER_SAMPLING_BEAM_SEARCH}) {
    const whisper_full_params p = whisper_full_default_params(s);
    EXPECT_EQ(p.strategy, s);
    // The expected thread count is the smaller of 4 and the reported hardware concurrency, so 8
    // cores give 4 and 2 cores give 2; std::thread::hardware_concurrency may report 0 when it
    // cannot tell, which makes the expected value 0.
    EXPECT_EQ(p.n_threads, std::min(4, static_cast<int>(std::thread::hardware_concurrency())));
    EXPECT_EQ(p.n_max_text_ctx, 16384);
    EXPECT_TRUE(p.no_context);
    EXPECT_FALSE(p.translate);
    EXPECT_FALSE(p.no_timestamps);
    EXPECT_FALSE(p.print_special);
    EXPECT_TRUE(p.print_progress);
    EXPECT_FALSE(p.print_realtime);
    EXPECT_TRUE(p.print_timestamps);
    EXPECT_EQ(p.max_tokens, 0);
    EXPECT_STREQ(p.language, "en");
    EXPECT_FALSE(p.detect_language);
    EXPECT_TRUE(p.suppress_blank);
    EXPECT_FALSE(p.suppress_nst);
    // Exact equality is used only for 0, 1 and -1, which floats hold exactly; 0.2, 2.4 and 0.6
    // below need EXPECT_FLOAT_EQ because the stored float is not the decimal.
    EXPECT_EQ(p.temperature, 0.0f);
    EXPECT_EQ(p.max_initial_ts, 1.0f);
    EXPECT_EQ(p.length_penalty, -1.0f);
    EXPECT_FLOAT_EQ(p.temperature_inc, 0.2f);
    EXPECT_FLOAT_EQ(p.entropy_thold, 2.4f);
    EXPECT_FLOAT_EQ(p.logprob_thold, -1.0f);
    EXPECT_FLOAT_EQ(p.no_speech_thold, 0.6f);
    EXPECT_EQ(p.new_segment_callback, nullptr);
    EXPECT_EQ(p.grammar_rules, nullptr);
    EXPECT_FALSE(p.vad);
    // Untouched defaults must pass the engine's refusal check; 1500 is the model's audio context
    // that the check compares audio_ctx against.
    EXPECT_EQ(unsupported_option(p, 1500), nullptr);
  }
}

// Each strategy fills its own block and leaves the other's size at -1, which the candidate counts
// below rely on.
TEST(DefaultParams, StrategySpecific) {
  const whisper_full_params greedy = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  EXPECT_EQ(greedy.greedy.best_of, 5);
  EXPECT_EQ(greedy.beam_search.beam_size, -1);
  const whisper_full_params beam = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  EXPECT_EQ(beam.greedy.best_of, -1);
  EXPECT_EQ(beam.beam_search.beam_size, 5);
  EXPECT_EQ(beam.beam_search.patience, -1.0f);
}

// The by-reference copy must match the by-value defaults byte for byte; it is released with
// whisper_free_params.
TEST(DefaultParams, ByReferenceEqualsByValue) {
  whisper_full_params* p = whisper_full_default_params_by_ref(WHISPER_SAMPLING_BEAM_SEARCH);
  const whisper_full_params v = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  EXPECT_EQ(std::memcmp(p, &v, sizeof v), 0);
  whisper_free_params(p);
}

// Each case turns on exactly one option on top of the greedy defaults, so the check must return
// the field's name as its own string and nothing else.
TEST(UnsupportedOption, EachFieldThisEngineCannotHonour) {
  struct Case {
    const char* name;
    void (*set)(whisper_full_params&);
  };
  const Case cases[] = {
      {"token_timestamps", [](whisper_full_params& p) { p.token_timestamps = true; }},
      {"max_len", [](whisper_full_params& p) { p.max_len = 20; }},
      {"split_on_word", [](whisper_full_params& p) { p.split_on_word = true; }},
      {"debug_mode", [](whisper_full_params& p) { p.debug_mode = true; }},
      {"audio_ctx", [](whisper_full_params& p) { p.audio_ctx = 768; }},
      {"tdrz_enable", [](whisper_full_params& p) { p.tdrz_enable = true; }},
      {"suppress_regex", [](whisper_full_params& p) { p.suppress_regex = "[0-9]"; }},
      {"initial_prompt", [](whisper_full_params& p) { p.initial_prompt = "hello"; }},
      {"new_segment_callback",
       [](whisper_full_params& p) {
         // A capture-less lambda converts to a plain function pointer; any non-null callback is
         // enough to be refused.
         p.new_segment_callback = [](whisper_context*, whisper_state*, int, void*) {};
       }},
      {"progress_callback",
       [](whisper_full_params& p) {
         p.progress_callback = [](whisper_context*, whisper_state*, int, void*) {};
       }},
      {"encoder_begin_callback",
       [](whisper_full_params& p) {
         p.encoder_begin_callback = [](whisper_context*, whisper_state*, void*) { return true; };
       }},
      {"abort_callback",
       [](whisper_full_params& p) { p.abort_callback = [](void*) { return false; }; }},
      {"logits_filter_callback",
       [](whisper_full_params& p) {
         p.logits_filter_callback = [](whisper_context*, whisper_state*, const whisper_token_data*,
                                       int, float*, void*) {};
       }},
      {"grammar_rules", [](whisper_full_params& p) { p.n_grammar_rules = 1; }},
      {"vad", [](whisper_full_params& p) { p.vad = true; }},
  };
  // A fresh set of defaults per case keeps an option set by an earlier case from being the one
  // reported.
  for (const Case& c : cases) {
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    c.set(p);
    const char* got = unsupported_option(p, 1500);
    // The assertion stops this case on a null result and names the field that was let through.
    ASSERT_NE(got, nullptr) << c.name;
    EXPECT_STREQ(got, c.name);
  }
}

// Each value set here is one the check must let through, including prompt tokens, an offset, a
// token cap and suppress_nst.
TEST(UnsupportedOption, ValuesThisEngineHonours) {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.audio_ctx = 1500;  // the model's own
  p.no_timestamps = true;
  p.single_segment = true;
  p.suppress_nst = true;
  p.max_tokens = 3;
  p.offset_ms = 500;
  static const whisper_token prompt[] = {1, 2};
  p.prompt_tokens = prompt;
  p.prompt_n_tokens = 2;
  // An initial prompt is refused on its own in the table above, but passes when prompt tokens are
  // also given.
  p.initial_prompt = "ignored when tokens are given";
  EXPECT_EQ(unsupported_option(p, 1500), nullptr);
  // With 768 refused in the table, this and the 1500 above show that the model's own context and a
  // larger one both pass the check.
  p.audio_ctx = 2000;  // larger than the model's: a run reports it with its own code
  EXPECT_EQ(unsupported_option(p, 1500), nullptr);
}

// Greedy runs one candidate at temperature 0 and best_of above it; beam search runs beam_size at 0
// and falls back to best_of, here -1, giving 1, once the temperature rises.
TEST(Candidates, PerStrategyAndTemperature) {
  whisper_full_params greedy = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  whisper_full_params beam = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  EXPECT_EQ(max_candidates(greedy), 5);
  EXPECT_EQ(candidates_at(greedy, 0.0f), 1);
  EXPECT_EQ(candidates_at(greedy, 0.2f), 5);
  EXPECT_EQ(max_candidates(beam), 5);
  EXPECT_EQ(candidates_at(beam, 0.0f), 5);
  EXPECT_EQ(candidates_at(beam, 0.4f), 1);  // best-of stays -1 in a beam-search block
  // max_candidates acts as the larger of beam_size and best_of: 5 against -1 gives 5, and 5
  // against 9 gives 9.
  beam.greedy.best_of = 9;
  EXPECT_EQ(max_candidates(beam), 9);
}

// The defaults name "en" with the flag off, so no detection is asked for until the language is
// cleared.
TEST(Candidates, LanguageDetectionIsAskedForByNullEmptyAutoOrTheFlag) {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  EXPECT_FALSE(wants_language_detection(p));
  for (const char* lang : {static_cast<const char*>(nullptr), "", "auto"}) {
    p.language = lang;
    EXPECT_TRUE(wants_language_detection(p));
  }
  p.language = "de";
  EXPECT_FALSE(wants_language_detection(p));
  // The flag asks for detection even when a concrete language is set.
  p.detect_language = true;
  EXPECT_TRUE(wants_language_detection(p));
}

}  // namespace
}  // namespace whisper_engine
