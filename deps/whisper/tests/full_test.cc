// whisper_full end to end on tiny generated models: return codes, refusals that keep earlier
// results, short input, language detection, the distilled-model rule and every weight type.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

#include <unistd.h>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "context/context.h"
#include "cpu/threads.h"
#include "tiny_whisper.h"
#include "tsn_test/output_capture.h"
#include "whisper.h"

namespace {

using whisper_engine::Type;

// A generated model in a file of this test process (CTest runs them in parallel), removed with it.
class ModelFile {
 public:
  ModelFile(const whisper_fixtures::TinyWhisperOptions& options, const std::string& name)
      : path_(whisper_fixtures::temp_path("whisper_full_" + name + ".bin")),
        written_(whisper_fixtures::write_tiny_whisper(path_, options)) {}
  ~ModelFile() { std::remove(path_.c_str()); }
  std::string path() const { return written_ ? path_ : std::string(); }

 private:
  std::string path_;
  bool written_;
};

// A tone under a little noise, fixed seed: seconds of 16 kHz audio.
std::vector<float> audio(double seconds) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  std::vector<float> samples(static_cast<size_t>(seconds * WHISPER_SAMPLE_RATE));
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.3f * std::sin(2.0 * M_PI * 220.0 * i / WHISPER_SAMPLE_RATE) + noise(rng);
  }
  return samples;
}

struct ContextDeleter {
  void operator()(whisper_context* c) const { whisper_free(c); }
};
using Context = std::unique_ptr<whisper_context, ContextDeleter>;

Context open(const std::string& path) {
  return Context(
      whisper_init_from_file_with_params(path.c_str(), whisper_context_default_params()));
}

whisper_full_params quiet(whisper_sampling_strategy strategy = WHISPER_SAMPLING_GREEDY) {
  whisper_full_params p = whisper_full_default_params(strategy);
  p.print_progress = false;
  p.n_threads = 2;
  return p;
}

int run(whisper_context* ctx, const whisper_full_params& p, const std::vector<float>& samples) {
  return whisper_full(ctx, p, samples.data(), static_cast<int>(samples.size()));
}

class FullTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { file_ = new ModelFile({}, "default"); }
  static void TearDownTestSuite() { delete file_; }
  void SetUp() override {
    ASSERT_FALSE(file_->path().empty());
    ctx = open(file_->path());
    ASSERT_NE(ctx, nullptr);
  }
  static ModelFile* file_;
  Context ctx;
};
ModelFile* FullTest::file_ = nullptr;

TEST_F(FullTest, SegmentsLieInOrderWithinTheWindowsTheyCameFrom) {
  const auto samples = audio(12.0);
  ASSERT_EQ(run(ctx.get(), quiet(), samples), 0);
  const int n = whisper_full_n_segments(ctx.get());
  ASSERT_GT(n, 0);
  for (int i = 0; i < n; ++i) {
    const int64_t t0 = whisper_full_get_segment_t0(ctx.get(), i);
    const int64_t t1 = whisper_full_get_segment_t1(ctx.get(), i);
    EXPECT_GE(t0, 0);
    EXPECT_LE(t0, t1);
    EXPECT_LE(t1, 1200 + 3000);  // never past the last window's 30 s
    if (i > 0) {
      EXPECT_GE(t0, whisper_full_get_segment_t0(ctx.get(), i - 1));
    }
    EXPECT_GT(whisper_full_n_tokens(ctx.get(), i), 0);
  }
}

TEST_F(FullTest, RefusedOptionsKeepTheEarlierResults) {
  const auto samples = audio(12.0);
  whisper_full_params p = quiet();
  p.no_timestamps = true;  // one segment per window that has text
  p.temperature_inc = 0.0f;
  ASSERT_EQ(run(ctx.get(), p, samples), 0);
  const int n = whisper_full_n_segments(ctx.get());
  ASSERT_GT(n, 0);
  const char* first = whisper_full_get_segment_text(ctx.get(), 0);

  whisper_full_params refused = p;
  refused.abort_callback = [](void*) { return false; };
  tsn_test::StderrCapture capture;
  EXPECT_EQ(run(ctx.get(), refused, samples), WHISPER_ERR_UNSUPPORTED);
  EXPECT_NE(capture.finish().find("abort_callback"), std::string::npos);

  for (const char* language : {"xx", "yue"}) {  // the 100th language is not in a 99-language model
    refused = p;
    refused.language = language;
    EXPECT_EQ(run(ctx.get(), refused, samples), WHISPER_ERR_UNSUPPORTED) << language;
  }

  EXPECT_EQ(whisper_full_n_segments(ctx.get()), n);
  EXPECT_EQ(whisper_full_get_segment_text(ctx.get(), 0), first);
}

TEST_F(FullTest, ReturnCodes) {
  const auto samples = audio(3.0);
  whisper_full_params p = quiet(WHISPER_SAMPLING_BEAM_SEARCH);
  p.beam_search.beam_size = 9;
  EXPECT_EQ(run(ctx.get(), p, samples), WHISPER_ERR_TOO_MANY_DECODERS);
  p = quiet();
  p.greedy.best_of = 9;
  EXPECT_EQ(run(ctx.get(), p, samples), WHISPER_ERR_TOO_MANY_DECODERS);
  p = quiet();
  p.audio_ctx = 1501;
  EXPECT_EQ(run(ctx.get(), p, samples), WHISPER_ERR_AUDIO_CTX);
  // Nothing to detect a language in.
  p = quiet();
  p.language = "auto";
  EXPECT_EQ(whisper_full(ctx.get(), p, samples.data(), 0), WHISPER_ERR_LANGUAGE);
}

// The texts of the context's last results.
std::vector<std::string> segment_texts(whisper_context* ctx) {
  std::vector<std::string> texts;
  for (int i = 0; i < whisper_full_n_segments(ctx); ++i)
    texts.push_back(whisper_full_get_segment_text(ctx, i));
  return texts;
}

// The test hook counts the run's computations: with the language given, the spectrogram, the
// encoder, the prompt's decoder pass, then one decoder pass per token. An exception in a pool's
// tasks (an allocation failing there, here the test hook's std::bad_alloc,
// thrown on the worker as well as on the caller) gives the stage's code and a line naming it; the
// context then runs again as before.
TEST_F(FullTest, AComputationThatThrowsGivesItsStagesCodeAndTheContextRunsOn) {
  const auto samples = audio(3.0);
  whisper_full_params p = quiet();
  p.temperature_inc = 0.0f;
  ASSERT_EQ(run(ctx.get(), p, samples), 0);
  const std::vector<std::string> expected = segment_texts(ctx.get());
  ASSERT_FALSE(expected.empty());

  struct Stage {
    int nth_computation;
    int code;
    const char* line;
  };
  for (const Stage& stage : {
           Stage{1, WHISPER_ERR_MEL, "failed to compute log mel spectrogram: std::bad_alloc"},
           Stage{2, WHISPER_ERR_ENCODE,
                 "whisper_full_with_state: failed to encode: std::bad_alloc"},
           Stage{3, WHISPER_ERR_DECODE_PROMPT,
                 "whisper_full_with_state: failed to decode: std::bad_alloc"},
           Stage{4, WHISPER_ERR_DECODE_STEP,
                 "whisper_full_with_state: failed to decode: std::bad_alloc"},
       }) {
    whisper_engine::ComputePool::fail_nth_computation_for_testing(stage.nth_computation);
    tsn_test::StderrCapture capture;
    EXPECT_EQ(run(ctx.get(), p, samples), stage.code) << stage.nth_computation;
    EXPECT_NE(capture.finish().find(stage.line), std::string::npos) << stage.nth_computation;
    whisper_engine::ComputePool::fail_nth_computation_for_testing(0);
    ASSERT_EQ(run(ctx.get(), p, samples), 0) << stage.nth_computation;
    EXPECT_EQ(segment_texts(ctx.get()), expected) << stage.nth_computation;
  }

  // Language detection encodes and decodes first: either failing is a failed detection.
  p.language = "auto";
  for (int nth_computation : {2, 3}) {
    whisper_engine::ComputePool::fail_nth_computation_for_testing(nth_computation);
    tsn_test::StderrCapture capture;
    EXPECT_EQ(run(ctx.get(), p, samples), WHISPER_ERR_LANGUAGE) << nth_computation;
    const std::string log = capture.finish();
    EXPECT_NE(log.find(": std::bad_alloc"), std::string::npos) << log;
    EXPECT_NE(log.find("failed to auto-detect language"), std::string::npos) << log;
    whisper_engine::ComputePool::fail_nth_computation_for_testing(0);
  }
  EXPECT_EQ(run(ctx.get(), p, samples), 0);
}

TEST_F(FullTest, ShortInputReturnsZeroWithAWarningAndNoSegments) {
  ASSERT_EQ(run(ctx.get(), quiet(), audio(3.0)), 0);
  for (double seconds : {0.05, 0.5, 0.99}) {
    tsn_test::StderrCapture capture;
    EXPECT_EQ(run(ctx.get(), quiet(), audio(seconds)), 0) << seconds;
    EXPECT_NE(capture.finish().find("input is too short"), std::string::npos) << seconds;
    EXPECT_EQ(whisper_full_n_segments(ctx.get()), 0) << seconds;
  }
  // offset and duration cut the audio the same way
  whisper_full_params p = quiet();
  p.offset_ms = 2500;
  EXPECT_EQ(run(ctx.get(), p, audio(3.0)), 0);
  EXPECT_EQ(whisper_full_n_segments(ctx.get()), 0);
}

TEST_F(FullTest, ADurationPastTheAudioEndsWithIt) {
  // Before, a duration of weeks made the run decode soundless windows for hours.
  const auto samples = audio(12.0);
  for (const int offset_ms : {0, 2000}) {
    whisper_full_params p = quiet();
    p.temperature_inc = 0.0f;  // greedy alone: sampling would differ from run to run
    p.offset_ms = offset_ms;
    ASSERT_EQ(run(ctx.get(), p, samples), 0);
    const std::vector<std::string> expected = segment_texts(ctx.get());
    for (const int duration_ms : {12000 - offset_ms, 13000, INT_MAX}) {
      p.duration_ms = duration_ms;
      ASSERT_EQ(run(ctx.get(), p, samples), 0);
      EXPECT_EQ(segment_texts(ctx.get()), expected) << offset_ms << " " << duration_ms;
    }
  }
}

TEST_F(FullTest, ABeamOfZeroOrLessDecodesAsABeamOfOne) {
  // Beams draw from the context's generator, so each run starts on a fresh context.
  const auto samples = audio(5.0);
  const auto texts_with_beam = [&](int beam_size) {
    const Context fresh = open(file_->path());
    whisper_full_params p = quiet(WHISPER_SAMPLING_BEAM_SEARCH);
    p.temperature_inc = 0.0f;
    p.beam_search.beam_size = beam_size;
    EXPECT_EQ(run(fresh.get(), p, samples), 0) << beam_size;
    return segment_texts(fresh.get());
  };
  const std::vector<std::string> expected = texts_with_beam(1);
  EXPECT_EQ(texts_with_beam(0), expected);
  EXPECT_EQ(texts_with_beam(-3), expected);
}

TEST_F(FullTest, DetectLanguageOnlyDetects) {
  whisper_full_params p = quiet();
  p.detect_language = true;
  tsn_test::StderrCapture capture;
  EXPECT_EQ(run(ctx.get(), p, audio(3.0)), 0);
  const std::string log = capture.finish();
  EXPECT_NE(log.find("auto-detected language: "), std::string::npos) << log;
  EXPECT_EQ(whisper_full_n_segments(ctx.get()), 0);
}

TEST_F(FullTest, MaxTokensBoundsEverySegment) {
  for (int max_tokens : {1, 3}) {
    whisper_full_params p = quiet();
    p.max_tokens = max_tokens;
    ASSERT_EQ(run(ctx.get(), p, audio(12.0)), 0);
    for (int i = 0; i < whisper_full_n_segments(ctx.get()); ++i) {
      EXPECT_LE(whisper_full_n_tokens(ctx.get(), i), max_tokens + 1);
    }
  }
}

TEST_F(FullTest, TokenProbabilitiesAreProbabilities) {
  ASSERT_EQ(run(ctx.get(), quiet(WHISPER_SAMPLING_BEAM_SEARCH), audio(5.0)), 0);
  ASSERT_GT(whisper_full_n_segments(ctx.get()), 0);
  for (int i = 0; i < whisper_full_n_segments(ctx.get()); ++i) {
    for (int j = 0; j < whisper_full_n_tokens(ctx.get(), i); ++j) {
      const float p = whisper_full_get_token_p(ctx.get(), i, j);
      EXPECT_GE(p, 0.0f);
      EXPECT_LE(p, 1.0f);
    }
  }
}

TEST_F(FullTest, FirstCandidateDrawsFromOneGeneratorPerContext) {
  // One attempt at temperature 1.0 with candidate 0 alone. Its generator is seeded once per
  // context, so two fresh contexts agree on their first run while a context's second run draws
  // anew.
  whisper_full_params p = quiet();
  p.temperature = 1.0f;
  p.greedy.best_of = 1;
  p.max_tokens = 40;
  const auto samples = audio(5.0);
  auto transcript = [&](whisper_context* c) {
    EXPECT_EQ(run(c, p, samples), 0);
    std::string all;
    for (int i = 0; i < whisper_full_n_segments(c); ++i) all += whisper_full_get_segment_text(c, i);
    return all;
  };
  Context other = open(file_->path());
  ASSERT_NE(other, nullptr);
  const std::string first = transcript(ctx.get());
  EXPECT_EQ(transcript(other.get()), first);
  EXPECT_NE(transcript(ctx.get()), first);
}

TEST_F(FullTest, RealtimePrintingWritesEachSegmentWithItsTimes) {
  whisper_full_params p = quiet();
  p.temperature_inc = 0.0f;
  p.print_realtime = true;
  tsn_test::OutputCapture first(tsn_test::OutputCapture::Streams::kStdout);
  ASSERT_EQ(run(ctx.get(), p, audio(12.0)), 0);
  const std::string printed = first.finish();
  std::string expected;
  for (int i = 0; i < whisper_full_n_segments(ctx.get()); ++i) {
    auto stamp = [](int64_t t) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", static_cast<int>(t / 360000),
                    static_cast<int>(t / 6000 % 60), static_cast<int>(t / 100 % 60),
                    static_cast<int>(t % 100 * 10));
      return std::string(buf);
    };
    expected += "[" + stamp(whisper_full_get_segment_t0(ctx.get(), i)) + " --> " +
                stamp(whisper_full_get_segment_t1(ctx.get(), i)) + "]  " +
                whisper_full_get_segment_text(ctx.get(), i) + "\n";
  }
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(printed, expected);

  p.print_timestamps = false;
  tsn_test::OutputCapture second(tsn_test::OutputCapture::Streams::kStdout);
  ASSERT_EQ(run(ctx.get(), p, audio(12.0)), 0);
  const std::string printed_again = second.finish();
  std::string texts;
  for (int i = 0; i < whisper_full_n_segments(ctx.get()); ++i)
    texts += whisper_full_get_segment_text(ctx.get(), i);
  EXPECT_EQ(printed_again, texts);
}

TEST_F(FullTest, PoorResultsFallBackThroughEveryTemperature) {
  struct Case {
    float temperature, step, logprob_thold, no_speech_thold;
    int fallbacks;
  };
  // One window. A log-probability threshold above 0 makes every result poor; a no-speech threshold
  // of 0 lets no window pass for silence, and one above 1 lets any.
  for (const Case& c : {Case{0.0f, 0.2f, 1.0f, 1.1f, 5}, Case{0.4f, 0.2f, 1.0f, 1.1f, 3},
                        Case{0.0f, 0.0f, 1.0f, 1.1f, 0}, Case{0.0f, 0.2f, 1.0f, 0.0f, 0},
                        Case{0.0f, 0.2f, -1e9f, 1.1f, 0}}) {
    whisper_full_params p = quiet();
    p.temperature = c.temperature;
    p.temperature_inc = c.step;
    p.logprob_thold = c.logprob_thold;
    p.no_speech_thold = c.no_speech_thold;
    p.max_tokens = 6;
    ASSERT_EQ(run(ctx.get(), p, audio(3.0)), 0);
    EXPECT_EQ(ctx->state->n_fallbacks, c.fallbacks)
        << c.temperature << " " << c.step << " " << c.logprob_thold;
  }
}

// Refused before anything runs (at once, where they used to loop for ever or make millions of
// attempts), with a line naming the schedule; the earlier results stay readable.
TEST_F(FullTest, SchedulesOfMoreThanAHundredAttemptsAreRefusedAndKeepTheResults) {
  const auto samples = audio(12.0);
  whisper_full_params p = quiet();
  p.no_timestamps = true;
  p.temperature_inc = 0.0f;
  ASSERT_EQ(run(ctx.get(), p, samples), 0);
  const int n = whisper_full_n_segments(ctx.get());
  ASSERT_GT(n, 0);
  const std::vector<std::string> texts = segment_texts(ctx.get());
  const char* first = whisper_full_get_segment_text(ctx.get(), 0);

  struct Case {
    float temperature, step;
  };
  for (const Case& c : {Case{-INFINITY, 0.2f}, Case{-4.2e6f, 0.2f}, Case{-1e7f, 0.2f},
                        Case{0.0f, 1e-30f}, Case{-19.0f, 0.2f}}) {
    whisper_full_params refused = p;
    refused.temperature = c.temperature;
    refused.temperature_inc = c.step;
    char line[200];
    std::snprintf(line, sizeof(line),
                  "whisper_full: temperature %f raised by %f makes more than 100 decoding attempts",
                  c.temperature, c.step);
    tsn_test::StderrCapture capture;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(ctx.get(), refused, samples), WHISPER_ERR_UNSUPPORTED) << c.temperature;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.temperature;
    EXPECT_NE(capture.finish().find(line), std::string::npos) << line;
    EXPECT_EQ(whisper_full_n_segments(ctx.get()), n);
    EXPECT_EQ(whisper_full_get_segment_text(ctx.get(), 0), first);
    EXPECT_EQ(segment_texts(ctx.get()), texts);
  }
}

// A first temperature that is not a number leaves no meaningful attempt, whatever the step.
TEST_F(FullTest, NotANumberTemperatureIsRefusedAndKeepsTheResults) {
  const auto samples = audio(12.0);
  whisper_full_params p = quiet();
  p.temperature_inc = 0.0f;
  ASSERT_EQ(run(ctx.get(), p, samples), 0);
  const std::vector<std::string> texts = segment_texts(ctx.get());
  ASSERT_FALSE(texts.empty());
  for (float step : {0.0f, 0.2f}) {
    whisper_full_params refused = p;
    refused.temperature = NAN;
    refused.temperature_inc = step;
    tsn_test::StderrCapture capture;
    EXPECT_EQ(run(ctx.get(), refused, samples), WHISPER_ERR_UNSUPPORTED) << step;
    EXPECT_NE(capture.finish().find("leaves no decoding attempt"), std::string::npos) << step;
    EXPECT_EQ(segment_texts(ctx.get()), texts) << step;
  }
}

// The schedules in use decode as many times as they have temperatures, up to the limit itself.
TEST_F(FullTest, SchedulesWithinTheLimitMakeEveryAttempt) {
  struct Case {
    float temperature, step;
    int attempts;
  };
  for (const Case& c :
       {Case{0.0f, 0.2f, 6}, Case{0.4f, 0.2f, 4}, Case{-0.5f, 0.2f, 8}, Case{-18.8f, 0.2f, 100}}) {
    whisper_full_params p = quiet();
    p.temperature = c.temperature;
    p.temperature_inc = c.step;
    p.logprob_thold = 1.0f;    // every result is poor
    p.no_speech_thold = 1.1f;  // and none passes for silence
    p.max_tokens = 6;
    ASSERT_EQ(run(ctx.get(), p, audio(3.0)), 0) << c.temperature;
    EXPECT_EQ(ctx->state->n_fallbacks, c.attempts - 1) << c.temperature;
  }
}

TEST_F(FullTest, WindowsJudgedSilentGiveNoSegments) {
  whisper_full_params p = quiet();
  p.temperature_inc = 0.0f;
  ASSERT_EQ(run(ctx.get(), p, audio(12.0)), 0);
  ASSERT_GT(whisper_full_n_segments(ctx.get()), 0);
  // Every no-speech probability is above -1 and every mean log-probability below 1.
  p.no_speech_thold = -1.0f;
  p.logprob_thold = 1.0f;
  ASSERT_EQ(run(ctx.get(), p, audio(12.0)), 0);
  EXPECT_EQ(whisper_full_n_segments(ctx.get()), 0);
}

TEST(FullDistilled, TwoTextLayersTurnTimestampsOff) {
  whisper_fixtures::TinyWhisperOptions options;
  options.n_text_layer = 2;
  const ModelFile file(options, "distilled");
  const std::string path = file.path();
  ASSERT_FALSE(path.empty());
  Context ctx = open(path);
  ASSERT_NE(ctx, nullptr);
  whisper_full_params p = quiet();
  p.temperature_inc = 0.0f;
  tsn_test::StderrCapture capture;
  ASSERT_EQ(run(ctx.get(), p, audio(5.0)), 0);
  EXPECT_NE(capture.finish().find("forcing no_timestamps"), std::string::npos);
  // Without timestamps a window is one segment from the window's start to its full 30 s. The
  // start is the window's own, never a time computed from a timestamp token that was not decoded
  // (which would lie before the audio).
  ASSERT_EQ(whisper_full_n_segments(ctx.get()), 1);
  EXPECT_EQ(whisper_full_get_segment_t0(ctx.get(), 0), 0);
  EXPECT_EQ(whisper_full_get_segment_t1(ctx.get(), 0), 3000);
  p.offset_ms = 1500;
  ASSERT_EQ(run(ctx.get(), p, audio(5.0)), 0);
  ASSERT_EQ(whisper_full_n_segments(ctx.get()), 1);
  EXPECT_EQ(whisper_full_get_segment_t0(ctx.get(), 0), 150);
  EXPECT_EQ(whisper_full_get_segment_t1(ctx.get(), 0), 3150);
}

TEST(FullLanguages, TheHundredthLanguageNeedsTheLargeV3Vocabulary) {
  whisper_fixtures::TinyWhisperOptions options;
  options.n_vocab = 51866;
  const ModelFile file(options, "v3");
  ASSERT_FALSE(file.path().empty());
  Context ctx = open(file.path());
  ASSERT_NE(ctx, nullptr);
  whisper_full_params p = quiet();
  p.temperature_inc = 0.0f;
  p.language = "yue";
  EXPECT_EQ(run(ctx.get(), p, audio(2.0)), 0);
}

// Runs a transcription whose further candidates' caches find no memory, then one with memory:
// the first gives -9, the context still runs and is released normally. In a child process, with
// the address space capped a little above what the open context holds.
[[noreturn]] void run_out_of_cache_memory_then_recover(const std::string& path) {
  Context ctx = open(path);
  // This child's own copy, in its own temporary folder: it ends without running destructors.
  std::remove(path.c_str());
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::path(path).parent_path(), ignored);
  if (!ctx) std::_Exit(2);
  whisper_full_params p = quiet();
  p.n_threads = 1;  // no thread stacks to map under the cap
  p.temperature_inc = 0.0f;
  const auto samples = audio(2.0);
  // Large blocks from fresh mappings, so that free room left in the heap cannot hold a cache
  // under the cap.
  malloc_trim(0);
  if (mallopt(M_MMAP_THRESHOLD, 1 << 20) != 1) std::_Exit(7);
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
  const rlim_t unlimited = limit.rlim_cur;
  long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  if (pages <= 0) std::_Exit(4);
  // Room for the spectrogram of 2 s, not for four more caches of 7 MB each.
  limit.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (rlim_t{12} << 20);
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(5);
  const int refused = run(ctx.get(), p, samples);
  limit.rlim_cur = unlimited;
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(6);
  if (refused != WHISPER_ERR_KV_CACHE) std::_Exit(10 + (refused < 0 ? -refused : 0));
  if (run(ctx.get(), p, samples) != 0) std::_Exit(8);
  ctx.reset();
  std::_Exit(0);
}

TEST(FullMemory, CacheAllocationFailureLeavesTheContextUsable) {
  whisper_fixtures::TinyWhisperOptions options;
  options.n_text_layer = 64;  // 64 x 448 positions x 64 x f16 keys and values: 7 MB per candidate
  // The child starts afresh and runs this test alone: no heap left over from earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ModelFile file(options, "deep");
  ASSERT_FALSE(file.path().empty());
  EXPECT_EXIT(run_out_of_cache_memory_then_recover(file.path()), ::testing::ExitedWithCode(0),
              "failed to allocate the self-attention caches");
}

// Samples that are not numbers, infinite or near the float limit run through every computation,
// the quantizers of the activations included: the run ends with a code, and the context then
// transcribes ordinary audio as before.
TEST(FullWeightTypes, NanInfiniteAndHugeSamplesGiveACodeAndTheContextRunsOn) {
  const auto samples = audio(2.0);
  for (Type type : {Type::Q4_0, Type::Q8_0}) {
    SCOPED_TRACE(static_cast<int>(type));
    whisper_fixtures::TinyWhisperOptions options;
    options.weight_type = type;
    const ModelFile file(options, "hostile" + std::to_string(static_cast<int>(type)));
    ASSERT_FALSE(file.path().empty());
    Context ctx = open(file.path());
    ASSERT_NE(ctx, nullptr);
    whisper_full_params p = quiet();
    p.temperature_inc = 0.0f;
    ASSERT_EQ(run(ctx.get(), p, samples), 0);
    const std::vector<std::string> expected = segment_texts(ctx.get());
    for (float v : {NAN, INFINITY, -INFINITY, 3e38f, -3e38f}) {
      SCOPED_TRACE(v);
      std::vector<float> one = samples;
      one[one.size() / 2] = v;
      const std::vector<float> all(samples.size(), v);
      // The spectrogram's floor and the model's arithmetic carry such values through to some
      // text: the run completes.
      EXPECT_EQ(run(ctx.get(), p, one), 0);
      EXPECT_EQ(run(ctx.get(), p, all), 0);
      ASSERT_EQ(run(ctx.get(), p, samples), 0);
      EXPECT_EQ(segment_texts(ctx.get()), expected);
    }
  }
}

TEST(FullWeightTypes, EveryTypeTranscribes) {
  const auto samples = audio(2.0);
  for (Type type :
       {Type::F32, Type::F16, Type::Q4_0, Type::Q4_1, Type::Q5_0, Type::Q5_1, Type::Q8_0}) {
    whisper_fixtures::TinyWhisperOptions options;
    options.weight_type = type;
    const ModelFile file(options, "type" + std::to_string(static_cast<int>(type)));
    const std::string path = file.path();
    ASSERT_FALSE(path.empty());
    Context ctx = open(path);
    ASSERT_NE(ctx, nullptr) << static_cast<int>(type);
    whisper_full_params p = quiet();
    p.temperature_inc = 0.0f;  // one attempt per window is enough here
    EXPECT_EQ(run(ctx.get(), p, samples), 0) << static_cast<int>(type);
  }
}

}  // namespace
