// The compute threads: every task of every job runs exactly once, and no thread outlives the call
// that started it.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "cpu/threads.h"
#include "model.h"
#include "model/weights.h"
#include "tiny_whisper.h"
#include "tsn_test/threads.h"

namespace whisper_engine {
namespace {

using tsn_test::process_thread_count;

TEST(Threads, EveryTaskOfEveryJobRunsOnce) {
  ComputePool pool(4);
  ASSERT_EQ(pool.size(), 4);
  std::vector<std::atomic<int>> runs(64);
  for (int job = 0; job < 3000; ++job) {
    const int n_tasks = 1 + job % 64;
    for (auto& r : runs) r.store(0);
    pool.parallel_for(n_tasks, [&](int i) { runs[i].fetch_add(1); });
    for (int i = 0; i < 64; ++i)
      ASSERT_EQ(runs[i].load(), i < n_tasks ? 1 : 0) << "job " << job << " task " << i;
  }
}

TEST(Threads, PoolStartsItsThreadsAndJoinsThemAll) {
  const size_t before = process_thread_count();
  ASSERT_GT(before, 0u);
  {
    ComputePool pool(5);
    EXPECT_EQ(process_thread_count(), before + 4);
  }
  EXPECT_EQ(process_thread_count(), before);
  ComputePool single(0);  // at least the caller itself
  EXPECT_EQ(single.size(), 1);
  EXPECT_EQ(process_thread_count(), before);
  ComputePool capped(100000);
  EXPECT_LE(capped.size(), ComputePool::kMaxThreads);  // fewer only if the system refuses threads
  EXPECT_GT(capped.size(), 1);
}

TEST(Threads, NoThreadOutlivesAComputation) {
  whisper_fixtures::TinyWhisperOptions options;
  options.n_audio_ctx = 64;
  const std::string path = whisper_fixtures::temp_path("threads.bin");
  ASSERT_TRUE(whisper_fixtures::write_tiny_whisper(path, options));
  auto model = load_model(path.c_str());
  std::remove(path.c_str());
  ASSERT_NE(model, nullptr);
  const size_t before = process_thread_count();
  std::vector<float> audio(16000, 0.1f);
  Mel mel;
  ASSERT_TRUE(log_mel_spectrogram(*model, audio.data(), static_cast<int>(audio.size()), 4, mel));
  EXPECT_EQ(process_thread_count(), before);
  auto out = make_encoder_output(*model);
  ASSERT_TRUE(encode(*model, mel, 0, 4, *out));
  EXPECT_EQ(process_thread_count(), before);
  auto kv = make_kv_cache(*model);
  std::vector<float> logits;
  ASSERT_TRUE(decode(*model, *out, *kv, &model->vocab.token_sot, 1, 0, 4, logits));
  EXPECT_EQ(process_thread_count(), before);
}

}  // namespace
}  // namespace whisper_engine
