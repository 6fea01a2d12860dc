// The compute threads: every task of every job runs exactly once, and no thread outlives the call
// that started it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cpu/threads.h"
#include "model.h"
#include "model/weights.h"
#include "tiny_whisper.h"
#include "tsn_test/exception_text.h"
#include "tsn_test/threads.h"

namespace whisper_engine {
namespace {

using tsn_test::process_thread_count;
using tsn_test::settled_thread_count;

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
  // Joined threads leave the kernel's list a moment after the join.
  EXPECT_EQ(settled_thread_count(before), before);
  ComputePool single(0);  // at least the caller itself
  EXPECT_EQ(single.size(), 1);
  EXPECT_EQ(settled_thread_count(before), before);
  ComputePool capped(100000);
  EXPECT_LE(capped.size(), ComputePool::kMaxThreads);  // fewer only if the system refuses threads
  EXPECT_GT(capped.size(), 1);
}

// The caller's task waits until a worker has thrown from the other: the exception must reach the
// caller instead of ending the process on the worker.
TEST(Threads, AWorkersExceptionIsRethrownToTheCaller) {
  ComputePool pool(2);
  ASSERT_EQ(pool.size(), 2);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> worker_threw{false};
  const std::string what = tsn_test::exception_text([&] {
    pool.parallel_for(2, [&](int) {
      if (std::this_thread::get_id() != caller) {
        worker_threw.store(true);
        throw std::runtime_error("thrown on a worker");
      }
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!worker_threw.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    });
  });
  EXPECT_TRUE(worker_threw.load());
  EXPECT_EQ(what, "thrown on a worker");
}

TEST(Threads, EveryTaskFinishesBeforeAnExceptionIsRethrownAndThePoolGoesOn) {
  ComputePool pool(4);
  for (int job = 0; job < 200; ++job) {
    const int n_tasks = 3 + job % 40;  // every residue of 3 among the tasks
    std::vector<std::atomic<int>> runs(n_tasks);
    bool threw = false;
    try {
      pool.parallel_for(n_tasks, [&](int i) {
        runs[i].fetch_add(1);
        if (i % 3 == job % 3) throw std::runtime_error("task " + std::to_string(i));
      });
    } catch (const std::runtime_error& e) {
      threw = true;
      const int i = std::stoi(std::string(e.what()).substr(5));
      EXPECT_EQ(i % 3, job % 3) << e.what();
    }
    EXPECT_TRUE(threw) << "job " << job;
    for (int i = 0; i < n_tasks; ++i)
      ASSERT_EQ(runs[i].load(), 1) << "job " << job << " task " << i;
    // The next job starts clean: no error left over from this one.
    std::atomic<int> total{0};
    pool.parallel_for(n_tasks, [&](int) { total.fetch_add(1); });
    ASSERT_EQ(total.load(), n_tasks) << "job " << job;
  }
}

TEST(Threads, TheTestHookFailsTheFirstJobOfTheChosenComputation) {
  ComputePool::fail_nth_computation_for_testing(2);
  ComputePool first(3);
  first.begin_computation();
  std::atomic<int> runs{0};
  first.parallel_for(8, [&](int) { runs.fetch_add(1); });
  EXPECT_EQ(runs.load(), 8);
  for (int n_threads : {3, 1}) {  // workers claim the failing tasks too; one thread alone
    if (n_threads == 1) ComputePool::fail_nth_computation_for_testing(1);
    ComputePool chosen(n_threads);
    chosen.begin_computation();
    runs.store(0);
    // Below the parallel threshold too: the failing job is not skipped by running it serially.
    EXPECT_THROW(chosen.parallel_for(8, 1.0, [&](int) { runs.fetch_add(1); }), std::bad_alloc);
    EXPECT_EQ(runs.load(), 0);
    chosen.parallel_for(8, [&](int) { runs.fetch_add(1); });
    EXPECT_EQ(runs.load(), 8);
  }
  ComputePool after(2);  // used up
  after.begin_computation();
  EXPECT_NO_THROW(after.parallel_for(8, [&](int) { runs.fetch_add(1); }));
}

// One pool serves all the computations of a run: the hook picks one of them, not the pool, and a
// chosen computation that ran no job leaves the next one alone.
TEST(Threads, TheTestHookCountsTheComputationsOfOnePool) {
  ComputePool pool(3);
  std::atomic<int> runs{0};
  ComputePool::fail_nth_computation_for_testing(2);
  pool.begin_computation();
  pool.parallel_for(8, [&](int) { runs.fetch_add(1); });
  EXPECT_EQ(runs.load(), 8);
  pool.begin_computation();
  runs.store(0);
  EXPECT_THROW(pool.parallel_for(8, [&](int) { runs.fetch_add(1); }), std::bad_alloc);
  EXPECT_EQ(runs.load(), 0);
  pool.parallel_for(8, [&](int) { runs.fetch_add(1); });
  EXPECT_EQ(runs.load(), 8);

  ComputePool::fail_nth_computation_for_testing(1);
  pool.begin_computation();  // chosen, but computes nothing
  pool.begin_computation();
  runs.store(0);
  EXPECT_NO_THROW(pool.parallel_for(8, 1.0, [&](int) { runs.fetch_add(1); }));
  EXPECT_EQ(runs.load(), 8);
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
  EXPECT_EQ(settled_thread_count(before), before);
  auto out = make_encoder_output(*model);
  ASSERT_TRUE(encode(*model, mel, 0, 4, *out));
  EXPECT_EQ(settled_thread_count(before), before);
  auto kv = make_kv_cache(*model);
  std::vector<float> logits;
  ASSERT_TRUE(decode(*model, *out, *kv, &model->vocab.token_sot, 1, 0, 4, logits));
  EXPECT_EQ(settled_thread_count(before), before);
}

}  // namespace
}  // namespace whisper_engine
