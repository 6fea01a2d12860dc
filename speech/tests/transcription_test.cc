// Contexts, transcriptions and their results through the interface, on a tiny generated model and
// real speech.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cpu/threads.h"
#include "tiny_whisper.h"
#include "tsn_test/data.h"
#include "tsn_test/output_capture.h"
#include "tsn_test/temp_dir.h"
#include "tsn_test/threads.h"
#include "tsn_whisper_shim.h"
#include "wav.h"
#include "whisper.h"

namespace {

// One model file per test process (CTest runs them in parallel), removed when the process ends.
struct TinyModelFile {
  // Members are initialised in the order they are declared, so path is set before
  // write_tiny_whisper uses it below.
  std::string path = whisper_fixtures::temp_path("voxmerel_tiny_whisper.bin");
  bool written = whisper_fixtures::write_tiny_whisper(path, whisper_fixtures::TinyWhisperOptions{});
  // The model file is deleted when the static object is destroyed at process exit.
  ~TinyModelFile() { std::remove(path.c_str()); }
};

// The static local builds the file once, on the first call; if writing failed, this returns "",
// which SetUp and the opening tests treat as a failed assertion.
std::string tiny_model_path() {
  static const TinyModelFile file;
  return file.written ? file.path : std::string();
}

// The file is read once and cached; if reading failed, the vector stays as the reader left it, and
// SetUp's size check catches a short or empty one.
const std::vector<float>& jfk() {
  static const std::vector<float> samples = [] {
    std::vector<float> read;
    whisper_fixtures::read_wav_16k_mono(tsn_test::data_path("jfk.wav"), read);
    return read;
  }();
  return samples;
}

// Blocks and contexts are each released through the shim's matching release call, which also
// accepts null.
struct BlockDeleter {
  void operator()(whisper_full_params* p) const { tsn_whisper_destroy_full_params(p); }
};
using Block = std::unique_ptr<whisper_full_params, BlockDeleter>;
struct ContextDeleter {
  void operator()(whisper_context* c) const { tsn_whisper_free(c); }
};
using Context = std::unique_ptr<whisper_context, ContextDeleter>;

// Silencing the print flags keeps the engine's progress lines out of captured stderr, and two
// threads keep the run small.
Block quiet_block(int strategy = 0) {
  Block b(tsn_whisper_create_default_full_params(strategy));
  tsn_whisper_silence_progress(b.get());
  tsn_whisper_set_threads(b.get(), 2);
  return b;
}

class TranscriptionTest : public ::testing::Test {
 protected:
  // An ASSERT here stops the test before its body runs; the check for more than 160000 samples
  // asks for over ten seconds of audio at 16 kHz.
  void SetUp() override {
    ASSERT_FALSE(tiny_model_path().empty());
    ASSERT_GT(jfk().size(), 16000u * 10);
    ctx.reset(tsn_whisper_init_default(tiny_model_path().c_str()));
    ASSERT_NE(ctx, nullptr);
  }
  Context ctx;
};

TEST(Opening, NullPathReturnsNullSilently) {
  // A null path returns before the engine is reached, so the captured stderr must be empty.
  tsn_test::StderrCapture capture;
  EXPECT_EQ(tsn_whisper_init_default(nullptr), nullptr);
  EXPECT_EQ(tsn_whisper_init_with_gpu(nullptr, 1), nullptr);
  EXPECT_EQ(capture.finish(), "");
}

// These cases are a missing file, an empty path, a directory, a file of text and a vocabulary-only
// model, and each must give null.
TEST(Opening, MissingFileOrNotAModelReturnsNull) {
  EXPECT_EQ(tsn_whisper_init_default("/nonexistent/ggml-tiny.bin"), nullptr);
  EXPECT_EQ(tsn_whisper_init_default(""), nullptr);
  const tsn_test::TempDir dir("voxmerel");
  EXPECT_EQ(tsn_whisper_init_default(dir.path().c_str()), nullptr);
  const std::string junk = dir.file("not_a_model.bin");
  tsn_test::write_file(junk, "this is not a ggml model file at all");
  EXPECT_EQ(tsn_whisper_init_with_gpu(junk.c_str(), 0), nullptr);
  // A vocabulary-only test file has no tensors: no model either.
  EXPECT_EQ(tsn_whisper_init_default(tsn_test::data_path("for-tests-ggml-tiny.bin").c_str()),
            nullptr);
}

TEST(Opening, GpuFlagReachesTheLoadLog) {
  ASSERT_FALSE(tiny_model_path().empty());
  struct Case {
    int flag;
    const char* line;
  };
  // The shim stores use_gpu as flag != 0, so 2 and -1 both log 1, and only 0 logs 0.
  for (const Case& c : {Case{1, "use gpu    = 1"}, Case{2, "use gpu    = 1"},
                        Case{-1, "use gpu    = 1"}, Case{0, "use gpu    = 0"}}) {
    tsn_test::StderrCapture capture;
    Context ctx(tsn_whisper_init_with_gpu(tiny_model_path().c_str(), c.flag));
    const std::string log = capture.finish();
    ASSERT_NE(ctx, nullptr) << c.flag;
    EXPECT_NE(log.find(c.line), std::string::npos) << c.flag << "\n" << log;
  }
  // Opening with the default parameters is expected to log that the GPU is on.
  tsn_test::StderrCapture capture;
  Context ctx(tsn_whisper_init_default(tiny_model_path().c_str()));
  EXPECT_NE(capture.finish().find("use gpu    = 1"), std::string::npos);
}

TEST(Accessors, NullContextGivesNeutralValues) {
  EXPECT_EQ(tsn_whisper_n_segments(nullptr), 0);
  EXPECT_EQ(tsn_whisper_segment_t0(nullptr, 0), 0);
  EXPECT_EQ(tsn_whisper_segment_t1(nullptr, 0), 0);
  EXPECT_STREQ(tsn_whisper_segment_text(nullptr, 0), "");
  // Both refused reads return the same static empty string, so the two pointers are equal.
  EXPECT_EQ(tsn_whisper_segment_text(nullptr, 0), tsn_whisper_segment_text(nullptr, 3));
  EXPECT_EQ(tsn_whisper_n_tokens(nullptr, 0), 0);
  EXPECT_EQ(tsn_whisper_token_p(nullptr, 0, 0), 0.0f);
  tsn_whisper_free(nullptr);
}

// A negative index is refused in the shim before the engine is asked, so these values hold whether
// or not results exist.
void expect_neutral_for_negative_indices(whisper_context* ctx) {
  EXPECT_EQ(tsn_whisper_segment_t0(ctx, -1), 0);
  EXPECT_EQ(tsn_whisper_segment_t1(ctx, -1), 0);
  EXPECT_STREQ(tsn_whisper_segment_text(ctx, -1), "");
  EXPECT_EQ(tsn_whisper_n_tokens(ctx, -1), 0);
  EXPECT_EQ(tsn_whisper_token_p(ctx, 0, -1), 0.0f);
  // Both argument positions are checked, since token_p tests each index on its own.
  EXPECT_EQ(tsn_whisper_token_p(ctx, -1, 0), 0.0f);
}

TEST_F(TranscriptionTest, NewContextHasNoSegmentsAndNegativeIndicesAreNeutral) {
  EXPECT_EQ(tsn_whisper_n_segments(ctx.get()), 0);
  expect_neutral_for_negative_indices(ctx.get());
}

TEST_F(TranscriptionTest, RunProducesOrderedTimedSegmentsWithProbabilities) {
  Block block = quiet_block();
  ASSERT_EQ(tsn_whisper_full(ctx.get(), block.get(), jfk().data(), static_cast<int>(jfk().size())),
            0);
  const int n = tsn_whisper_n_segments(ctx.get());
  ASSERT_GT(n, 0);
  // Starting from 0 works because segment start times are never negative; each segment must start
  // no earlier than the one before it.
  int64_t previous_t0 = 0;
  for (int i = 0; i < n; ++i) {
    const int64_t t0 = tsn_whisper_segment_t0(ctx.get(), i);
    EXPECT_GE(t0, previous_t0);
    EXPECT_LE(t0, tsn_whisper_segment_t1(ctx.get(), i));
    EXPECT_STRNE(tsn_whisper_segment_text(ctx.get(), i), "");
    const int n_tokens = tsn_whisper_n_tokens(ctx.get(), i);
    EXPECT_GT(n_tokens, 0);
    for (int j = 0; j < n_tokens; ++j) {
      const float p = tsn_whisper_token_p(ctx.get(), i, j);
      EXPECT_GE(p, 0.0f);
      EXPECT_LE(p, 1.0f);
    }
    previous_t0 = t0;
  }
  // With results in place a negative index must still give the neutral values, not a stray read.
  expect_neutral_for_negative_indices(ctx.get());
}

TEST_F(TranscriptionTest, RefusedRunsLeaveTheResultsAndTextPointers) {
  Block block = quiet_block();
  ASSERT_EQ(tsn_whisper_full(ctx.get(), block.get(), jfk().data(), static_cast<int>(jfk().size())),
            0);
  const int n = tsn_whisper_n_segments(ctx.get());
  // The pointers show that the results were not rebuilt, and the copies show that their text did
  // not change.
  std::vector<const char*> texts;
  std::vector<std::string> copies;
  for (int i = 0; i < n; ++i) {
    texts.push_back(tsn_whisper_segment_text(ctx.get(), i));
    copies.emplace_back(texts.back());
  }
  const float* samples = jfk().data();
  const int count = static_cast<int>(jfk().size());
  // Each argument is refused in turn, and then all of them at once; every case returns the shim's
  // -1 without reaching the engine.
  EXPECT_EQ(tsn_whisper_full(nullptr, block.get(), samples, count), -1);
  EXPECT_EQ(tsn_whisper_full(ctx.get(), nullptr, samples, count), -1);
  EXPECT_EQ(tsn_whisper_full(ctx.get(), block.get(), nullptr, count), -1);
  EXPECT_EQ(tsn_whisper_full(ctx.get(), block.get(), samples, 0), -1);
  EXPECT_EQ(tsn_whisper_full(ctx.get(), block.get(), samples, -5), -1);
  EXPECT_EQ(tsn_whisper_full(nullptr, nullptr, nullptr, -5), -1);
  ASSERT_EQ(tsn_whisper_n_segments(ctx.get()), n);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(tsn_whisper_segment_text(ctx.get(), i), texts[i]);
    EXPECT_EQ(copies[i], texts[i]);
  }
}

TEST_F(TranscriptionTest, TemperatureLeavingNoAttemptIsRefusedAndKeepsTheResults) {
  Block block = quiet_block();
  ASSERT_EQ(tsn_whisper_full(ctx.get(), block.get(), jfk().data(), static_cast<int>(jfk().size())),
            0);
  const int n = tsn_whisper_n_segments(ctx.get());
  ASSERT_GT(n, 0);
  const char* text = tsn_whisper_segment_text(ctx.get(), 0);
  // The shim passes both temperatures through unchecked, so the code returned here comes from the
  // engine; it is below -1 and so cannot be the shim's own refusal.
  for (float t : {1.5f, NAN}) {
    tsn_whisper_set_temperature(block.get(), t);
    EXPECT_LT(
        tsn_whisper_full(ctx.get(), block.get(), jfk().data(), static_cast<int>(jfk().size())), -1)
        << t;
    EXPECT_EQ(tsn_whisper_n_segments(ctx.get()), n);
    EXPECT_EQ(tsn_whisper_segment_text(ctx.get(), 0), text);
  }
  tsn_whisper_set_temperature(block.get(), 1.0f);  // one attempt, at 1.0
  EXPECT_EQ(tsn_whisper_full(ctx.get(), block.get(), jfk().data(), static_cast<int>(jfk().size())),
            0);
}

// The engine's computations allocate in the tasks of their compute threads: a failure there (the
// engine's test hook makes the encoder's first job throw std::bad_alloc) comes back as the
// encoder's code, and the context runs on.
TEST_F(TranscriptionTest, AFailingComputationGivesACodeAndTheContextRunsOn) {
  Block block = quiet_block();
  // A zero temperature increment means no fallback attempts, so repeated runs on the same audio
  // give the same segments.
  block->temperature_inc = 0.0f;
  const int count = static_cast<int>(jfk().size());
  ASSERT_EQ(tsn_whisper_full(ctx.get(), block.get(), jfk().data(), count), 0);
  std::vector<std::string> texts;
  for (int i = 0; i < tsn_whisper_n_segments(ctx.get()); ++i)
    texts.push_back(tsn_whisper_segment_text(ctx.get(), i));
  ASSERT_FALSE(texts.empty());
  whisper_engine::ComputePool::fail_nth_computation_for_testing(2);  // the spectrogram, the encoder
  tsn_test::StderrCapture capture;
  EXPECT_EQ(tsn_whisper_full(ctx.get(), block.get(), jfk().data(), count), WHISPER_ERR_ENCODE);
  EXPECT_NE(capture.finish().find("failed to encode: std::bad_alloc"), std::string::npos);
  // Setting the hook to 0 turns it off again, so the next run completes and must give the same
  // texts as the first.
  whisper_engine::ComputePool::fail_nth_computation_for_testing(0);
  ASSERT_EQ(tsn_whisper_full(ctx.get(), block.get(), jfk().data(), count), 0);
  ASSERT_EQ(tsn_whisper_n_segments(ctx.get()), static_cast<int>(texts.size()));
  for (int i = 0; i < tsn_whisper_n_segments(ctx.get()); ++i)
    EXPECT_EQ(tsn_whisper_segment_text(ctx.get(), i), texts[i]) << i;
}

TEST_F(TranscriptionTest, ShortAudioSucceedsWithNoSegments) {
  Block block = quiet_block();
  // This first run fills the results, so the zero count after the short run shows that the earlier
  // segments were cleared.
  ASSERT_EQ(tsn_whisper_full(ctx.get(), block.get(), jfk().data(), static_cast<int>(jfk().size())),
            0);
  tsn_test::StderrCapture capture;
  // 15999 samples at 16 kHz is just under one second; at 160 samples per frame, that is 15999 /
  // 160 = 99.99 frames.
  const int rc = tsn_whisper_full(ctx.get(), block.get(), jfk().data(), 15999);  // 99.99 frames
  const std::string log = capture.finish();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(tsn_whisper_n_segments(ctx.get()), 0);
  EXPECT_NE(log.find("input is too short"), std::string::npos) << log;
}

TEST_F(TranscriptionTest, SecondRunReplacesTheFirst) {
  Block block = quiet_block();
  // Greedy decoding at temperature 0 without fallback draws nothing at random, so a fresh context
  // must give the same results as the second run.
  block->temperature_inc = 0.0f;
  ASSERT_EQ(tsn_whisper_full(ctx.get(), block.get(), jfk().data(), static_cast<int>(jfk().size())),
            0);
  std::vector<std::pair<int64_t, std::string>> first_run;
  for (int i = 0; i < tsn_whisper_n_segments(ctx.get()); ++i) {
    first_run.emplace_back(tsn_whisper_segment_t0(ctx.get(), i),
                           tsn_whisper_segment_text(ctx.get(), i));
  }
  // Half the audio: every segment ends by the end of its one window's advance.
  const int half = static_cast<int>(jfk().size() / 2);
  ASSERT_EQ(tsn_whisper_full(ctx.get(), block.get(), jfk().data() + half, half), 0);
  const int n = tsn_whisper_n_segments(ctx.get());
  ASSERT_GT(n, 0);
  std::vector<std::pair<int64_t, std::string>> second_run;
  for (int i = 0; i < n; ++i) {
    second_run.emplace_back(tsn_whisper_segment_t0(ctx.get(), i),
                            tsn_whisper_segment_text(ctx.get(), i));
  }
  EXPECT_NE(second_run, first_run);  // otherwise the comparison below could not tell the runs apart
  // A fresh context has no earlier results, so matching it shows that the second run kept nothing
  // from the first.
  Context fresh(tsn_whisper_init_default(tiny_model_path().c_str()));
  ASSERT_EQ(tsn_whisper_full(fresh.get(), block.get(), jfk().data() + half, half), 0);
  ASSERT_EQ(tsn_whisper_n_segments(fresh.get()), n);
  for (int i = 0; i < n; ++i) {
    EXPECT_STREQ(tsn_whisper_segment_text(ctx.get(), i), tsn_whisper_segment_text(fresh.get(), i));
    EXPECT_EQ(tsn_whisper_segment_t0(ctx.get(), i), tsn_whisper_segment_t0(fresh.get(), i));
  }
}

TEST_F(TranscriptionTest, ContextsOnTwoThreadsAreIndependent) {
  const int half = static_cast<int>(jfk().size() / 2);
  // Each run has a block of its own: calls on one block must not overlap.
  auto transcript = [&](whisper_context* c, const float* samples, int n) {
    // The block is created inside the lambda, so the two threads never share one.
    Block block = quiet_block();
    block->temperature_inc = 0.0f;  // nothing random: a run's result depends on its audio alone
    EXPECT_EQ(tsn_whisper_full(c, block.get(), samples, n), 0);
    std::string all;
    for (int i = 0; i < tsn_whisper_n_segments(c); ++i) {
      all += std::to_string(tsn_whisper_segment_t0(c, i)) + "-" +
             std::to_string(tsn_whisper_segment_t1(c, i)) + tsn_whisper_segment_text(c, i);
      // The probabilities follow the audio closely even where a tiny model's texts and times agree.
      for (int j = 0; j < tsn_whisper_n_tokens(c, i); ++j)
        all += " " + std::to_string(tsn_whisper_token_p(c, i, j));
      all += "\n";
    }
    return all;
  };
  // These runs happen one after the other on one context and serve as the reference the concurrent
  // runs must match.
  const std::string first = transcript(ctx.get(), jfk().data(), half);
  const std::string second = transcript(ctx.get(), jfk().data() + half, half);
  ASSERT_NE(first, second);  // so that a mix-up between the two contexts would show
  Context other(tsn_whisper_init_default(tiny_model_path().c_str()));
  ASSERT_NE(other, nullptr);
  std::string on_thread_a, on_thread_b;
  // Each thread runs on its own context at the same time; if either result differed from its
  // reference, the two runs would have leaked into each other.
  std::thread a([&] { on_thread_a = transcript(ctx.get(), jfk().data(), half); });
  std::thread b([&] { on_thread_b = transcript(other.get(), jfk().data() + half, half); });
  a.join();
  b.join();
  EXPECT_EQ(on_thread_a, first);
  EXPECT_EQ(on_thread_b, second);
}

TEST_F(TranscriptionTest, NoComputeThreadOutlivesTheRun) {
  Block block = quiet_block();
  tsn_whisper_set_threads(block.get(), 4);
  // The count is taken before the run, so any compute thread still alive afterwards would raise
  // it.
  const size_t before = tsn_test::process_thread_count();
  ASSERT_GT(before, 0u);
  // This is three seconds of audio (3 × 16000 = 48000 samples), run on four threads.
  ASSERT_EQ(tsn_whisper_full(ctx.get(), block.get(), jfk().data(), 3 * 16000), 0);
  // Joined threads leave the kernel's list a moment after the join.
  EXPECT_EQ(tsn_test::settled_thread_count(before), before);
}

TEST_F(TranscriptionTest, AutoLanguageBlockStillReadsAutoAfterTheRun) {
  Block block = quiet_block();
  tsn_whisper_set_language(block.get(), "auto");
  tsn_test::StderrCapture capture;
  // tsn_whisper_full passes the block to the engine by value, and the test checks that the block's
  // own language text still reads "auto" afterwards.
  const int rc =
      tsn_whisper_full(ctx.get(), block.get(), jfk().data(), static_cast<int>(jfk().size()));
  const std::string log = capture.finish();
  EXPECT_EQ(rc, 0);
  EXPECT_NE(log.find("auto-detected language: "), std::string::npos) << log;
  EXPECT_STREQ(block->language, "auto");
}

TEST_F(TranscriptionTest, EveryStrategyAndSetterRuns) {
  for (int strategy : {0, 1}) {
    // Each strategy's block gets every setter at once, including translation into a fixed language
    // and a limit of 8 tokens.
    Block block = quiet_block(strategy);
    tsn_whisper_set_language(block.get(), "de");
    tsn_whisper_set_translate(block.get(), 1);
    tsn_whisper_set_max_tokens(block.get(), 8);
    tsn_whisper_set_temperature(block.get(), 0.6f);
    EXPECT_EQ(
        tsn_whisper_full(ctx.get(), block.get(), jfk().data(), static_cast<int>(jfk().size())), 0)
        << strategy;
    for (int i = 0; i < tsn_whisper_n_segments(ctx.get()); ++i) {
      // The check allows one token beyond the limit of 8 set above.
      EXPECT_LE(tsn_whisper_n_tokens(ctx.get(), i), 9) << strategy;
    }
  }
}

}  // namespace
