// The per-thread matrix-multiplication context, the compute thread count and the parallel-loop
// pool. Every check runs on a thread of its own, which starts with untouched per-thread state.
#include "cpu/backend.h"

#include <sched.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <ruy/ruy.h>

#include "cpu/parallel_loop_pool.h"
#include "ctranslate2/utils.h"
#include "thread_count.h"
#include "tsn_test/scoped_env.h"
#include "tsn_test/threads.h"

namespace ctranslate2 {
namespace {

using tsn_test::process_thread_count;
using tsn_test::settled_thread_count;

// Runs fn on a fresh thread and waits for it to end (its thread-local state destroyed).
template <typename Fn>
void on_fresh_thread(Fn fn) {
  // A fresh thread starts with empty thread-local state, and joining it runs its thread-local
  // destructors before the caller checks any counts.
  std::thread thread(fn);
  thread.join();
}

TEST(RuyContextTest, OneThreadGetsTheSameContextEachTime) {
  on_fresh_thread([] {
    ruy::Context* first = cpu::get_ruy_context();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cpu::get_ruy_context(), first);
    // Released so the thread leaves no context behind.
    cpu::release_ruy_context();
  });
}

TEST(RuyContextTest, TwoThreadsGetTwoContexts) {
  on_fresh_thread([] {
    ruy::Context* mine = cpu::get_ruy_context();
    ruy::Context* other = nullptr;
    // The other thread's context is compared while both still exist.
    std::thread([&] {
      other = cpu::get_ruy_context();
      EXPECT_NE(other, mine);
    }).join();
    ASSERT_NE(other, nullptr);
  });
}

// A new context allows one thread. Setting the count updates the existing context rather than
// replacing it, so the pointer stays the same.
TEST(RuyContextTest, AFreshContextAllowsOneThreadUntilTheThreadCountIsSet) {
  on_fresh_thread([] {
    ruy::Context* context = cpu::get_ruy_context();
    EXPECT_EQ(context->max_num_threads(), 1);
    set_num_threads(3);
    EXPECT_EQ(cpu::get_ruy_context(), context);
    EXPECT_EQ(context->max_num_threads(), 3);
    EXPECT_EQ(cpu::get_num_threads(), 3u);
  });
}

// Setting the count on a thread that has no context creates one, and the thread's exit destroys
// it.
TEST(RuyContextTest, SettingTheThreadCountMakesTheContext) {
  const int before = ruy::observe::live_contexts();
  on_fresh_thread([before] {
    set_num_threads(2);
    EXPECT_EQ(ruy::observe::live_contexts(), before + 1);
    EXPECT_EQ(cpu::get_ruy_context()->max_num_threads(), 2);
  });
  EXPECT_EQ(ruy::observe::live_contexts(), before);
}

// Releasing when nothing was created, even twice, must not touch the live context count.
TEST(RuyContextTest, ReleasingWithoutAContextDoesNothingAndMayBeRepeated) {
  const int before = ruy::observe::live_contexts();
  on_fresh_thread([before] {
    cpu::release_ruy_context();
    cpu::release_ruy_context();
    release_thread_resources();
    EXPECT_EQ(ruy::observe::live_contexts(), before);
  });
  EXPECT_EQ(ruy::observe::live_contexts(), before);
}

// After a release the holder is empty, so a second release does nothing and the next get builds a
// new context.
TEST(RuyContextTest, ReleaseDestroysTheContextAndTheNextOneStartsAfresh) {
  const int before = ruy::observe::live_contexts();
  on_fresh_thread([before] {
    set_num_threads(3);
    EXPECT_EQ(ruy::observe::live_contexts(), before + 1);
    release_thread_resources();
    EXPECT_EQ(ruy::observe::live_contexts(), before);
    release_thread_resources();
    EXPECT_EQ(ruy::observe::live_contexts(), before);

    ruy::Context* renewed = cpu::get_ruy_context();
    EXPECT_EQ(ruy::observe::live_contexts(), before + 1);
    // The maximum set on the old context does not carry over.
    EXPECT_EQ(renewed->max_num_threads(), 1);
  });
}

TEST(RuyContextTest, AThreadsContextAndItsThreadsEndWhenTheThreadExits) {
  const int contexts_before = ruy::observe::live_contexts();
  const int ruy_threads_before = ruy::observe::live_threads();
  const size_t threads_before = process_thread_count();
  on_fresh_thread([contexts_before] {
    set_num_threads(4);
    // A product big enough to be split over the context's threads.
    constexpr int kSize = 256;
    std::vector<float> lhs(kSize * kSize, 1.0f), rhs(kSize * kSize, 0.5f), out(kSize * kSize);
    ruy::Matrix<float> a, b;
    ruy::Matrix<float> c;
    ruy::MakeSimpleLayout(kSize, kSize, ruy::Order::kRowMajor, a.mutable_layout());
    ruy::MakeSimpleLayout(kSize, kSize, ruy::Order::kRowMajor, b.mutable_layout());
    ruy::MakeSimpleLayout(kSize, kSize, ruy::Order::kRowMajor, c.mutable_layout());
    a.set_data(lhs.data());
    b.set_data(rhs.data());
    c.set_data(out.data());
    ruy::MulParams<float, float> params;
    // Runs the product with the context set to 4 threads, which lets ruy start worker threads.
    ruy::Mul(a, b, params, cpu::get_ruy_context(), &c);
    // Each output element sums 256 products of 1 × 0.5, giving 128.
    EXPECT_FLOAT_EQ(out[0], kSize * 0.5f);
    // A positive count shows that the context really started threads of its own.
    EXPECT_GT(ruy::observe::context_threads(cpu::get_ruy_context()), 0);
    EXPECT_EQ(ruy::observe::live_contexts(), contexts_before + 1);
  });
  // Thread exit must end the context, ruy's threads and the OS threads alike.
  EXPECT_EQ(ruy::observe::live_contexts(), contexts_before);
  EXPECT_EQ(ruy::observe::live_threads(), ruy_threads_before);
  EXPECT_EQ(settled_thread_count(threads_before), threads_before);
}

TEST(RuyContextTest, AFailedConstructionLeavesTheHolderEmptyAndTheNextRequestTriesAgain) {
  const int before = ruy::observe::live_contexts();
  on_fresh_thread([before] {
    // Makes the next context constructor throw bad_alloc, to test the get path's failure handling.
    ruy::observe::fail_next_context_construction_for_testing();
    EXPECT_THROW(cpu::get_ruy_context(), std::bad_alloc);
    EXPECT_EQ(ruy::observe::live_contexts(), before);

    ruy::Context* context = cpu::get_ruy_context();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(ruy::observe::live_contexts(), before + 1);
    // Once built, the context is kept and returned again.
    EXPECT_EQ(cpu::get_ruy_context(), context);
  });
  EXPECT_EQ(ruy::observe::live_contexts(), before);
}

// set_num_threads creates the context when none exists, so a construction failure surfaces from
// it.
TEST(RuyContextTest, AFailedConstructionFailsSettingTheThreadCount) {
  on_fresh_thread([] {
    ruy::observe::fail_next_context_construction_for_testing();
    EXPECT_THROW(set_num_threads(2), std::bad_alloc);
    // The retry makes a context and sets it.
    set_num_threads(2);
    EXPECT_EQ(cpu::get_ruy_context()->max_num_threads(), 2);
  });
}

// Inputs to default_num_threads: the OMP_NUM_THREADS text (null when unset) and the hardware
// thread count (0 when unknown).
struct DefaultCountCase {
  const char* omp_num_threads;
  unsigned hardware_threads;
  size_t expected;
};

class DefaultThreadCountTest : public ::testing::TestWithParam<DefaultCountCase> {};

TEST_P(DefaultThreadCountTest, Resolves) {
  const DefaultCountCase& c = GetParam();
  EXPECT_EQ(default_num_threads(c.omp_num_threads, c.hardware_threads), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultThreadCountTest,
    ::testing::Values(
        // Unset or empty: the hardware threads, at most 4, and 4 when unknown.
        DefaultCountCase{nullptr, 0, 4}, DefaultCountCase{nullptr, 1, 1},
        DefaultCountCase{nullptr, 3, 3}, DefaultCountCase{nullptr, 4, 4},
        DefaultCountCase{nullptr, 64, 4}, DefaultCountCase{"", 2, 2}, DefaultCountCase{"", 0, 4},
        // Set: its integer value, whatever the hardware, read as std::stoi reads it.
        DefaultCountCase{"1", 8, 1}, DefaultCountCase{"6", 2, 6}, DefaultCountCase{"16", 0, 16},
        DefaultCountCase{"4abc", 8, 4}, DefaultCountCase{" 3", 8, 3},
        DefaultCountCase{"+2", 8, 2}));

// message is the what() text the test expects from the thrown exception.
struct BadCountCase {
  const char* omp_num_threads;
  bool out_of_range;  // else invalid_argument
  const char* message;
};

class BadThreadCountTest : public ::testing::TestWithParam<BadCountCase> {};

// set_num_threads(0) takes its count from OMP_NUM_THREADS. A bad value must throw before any
// context exists, leaving the thread's count at 1.
TEST_P(BadThreadCountTest, FailsSettingTheDefaultBeforeAnyContextIsMade) {
  const BadCountCase& c = GetParam();
  // Sets the variable for this test and restores the previous value when the test ends.
  tsn_test::ScopedEnv env("OMP_NUM_THREADS", c.omp_num_threads);
  const int before = ruy::observe::live_contexts();
  on_fresh_thread([&] {
    try {
      set_num_threads(0);
      ADD_FAILURE() << "OMP_NUM_THREADS=\"" << c.omp_num_threads << "\" was accepted";
    } catch (const std::out_of_range& e) {
      EXPECT_TRUE(c.out_of_range);
      EXPECT_STREQ(e.what(), c.message);
    } catch (const std::invalid_argument& e) {
      EXPECT_FALSE(c.out_of_range);
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(ruy::observe::live_contexts(), before);
    EXPECT_EQ(cpu::get_num_threads(), 1u);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadThreadCountTest,
    ::testing::Values(
        BadCountCase{"abc", false, "stoi"}, BadCountCase{" ", false, "stoi"},
        BadCountCase{"-", false, "stoi"}, BadCountCase{"99999999999", true, "stoi"},
        BadCountCase{"-99999999999", true, "stoi"},
        BadCountCase{"99999999999999999999", true, "stoi"},
        // Numbers, but no thread counts.
        BadCountCase{"0", false, "OMP_NUM_THREADS must be a positive number of threads, got 0"},
        BadCountCase{"-2", false, "OMP_NUM_THREADS must be a positive number of threads, got -2"}));

// Zero asks for the default, and here the variable supplies 3 to both the count and the context.
TEST(ThreadCountTest, ZeroTakesOmpNumThreadsWhenSet) {
  tsn_test::ScopedEnv env("OMP_NUM_THREADS", "3");
  on_fresh_thread([] {
    set_num_threads(0);
    EXPECT_EQ(cpu::get_num_threads(), 3u);
    EXPECT_EQ(cpu::get_ruy_context()->max_num_threads(), 3);
  });
}

TEST(ThreadCountTest, ZeroWithoutOmpNumThreadsTakesTheHardwareThreadsUpToFour) {
  tsn_test::ScopedEnv env("OMP_NUM_THREADS", nullptr);
  // Computed with the same function from the real hardware count, so the test holds on any
  // machine.
  const size_t expected = default_num_threads(nullptr, std::thread::hardware_concurrency());
  on_fresh_thread([expected] {
    set_num_threads(0);
    EXPECT_EQ(cpu::get_num_threads(), expected);
    EXPECT_EQ(cpu::get_ruy_context()->max_num_threads(), static_cast<int>(expected));
  });
}

// The count is per thread: a new thread still sees 1 after this thread sets 3.
TEST(ThreadCountTest, EachThreadKeepsItsOwnCount) {
  on_fresh_thread([] {
    set_num_threads(3);
    size_t other_count = 0;
    std::thread([&] { other_count = cpu::get_num_threads(); }).join();
    EXPECT_EQ(other_count, 1u);
    EXPECT_EQ(cpu::get_num_threads(), 3u);
  });
}

// Records which items a parallel loop covered, and the chunks it made.
struct Coverage {
  // Chunks run on several threads at once, so every field is updated under this mutex.
  std::mutex mutex;
  std::vector<int> hits;
  std::vector<std::pair<size_t, size_t>> chunks;
  std::set<std::thread::id> threads;

  explicit Coverage(size_t size) : hits(size, 0) {}

  // The recorder captures this, so the Coverage must outlive the loop it records.
  std::function<void(size_t, size_t)> recorder() {
    return [this](size_t begin, size_t end) {
      std::lock_guard<std::mutex> lock(mutex);
      chunks.emplace_back(begin, end);
      threads.insert(std::this_thread::get_id());
      for (size_t i = begin; i < end; ++i) ++hits[i];
    };
  }
};

struct LoopCase {
  size_t threads;
  size_t size;
  size_t grain;
  // Expected chunks by case: 10 items with grain 4 split into 2, 3 items with grain 4 stay in 1, 0
  // items give none, and grain 0 still splits 5 items over 2 threads.
  size_t expected_chunks;
};

class ParallelForTest : public ::testing::TestWithParam<LoopCase> {};

TEST_P(ParallelForTest, CoversEveryItemOnceInChunksOfAtLeastTheGrain) {
  const LoopCase& c = GetParam();
  on_fresh_thread([&] {
    cpu::set_num_threads(c.threads);
    Coverage coverage(c.size);
    cpu::parallel_for(c.size, c.grain, coverage.recorder());
    EXPECT_EQ(coverage.hits, std::vector<int>(c.size, 1));
    EXPECT_EQ(coverage.chunks.size(), c.expected_chunks);
    for (const auto& chunk : coverage.chunks) {
      // The grain is only checked when the loop was split, because a single chunk may hold fewer
      // items than the grain (3 items, grain 4).
      if (coverage.chunks.size() > 1) {
        EXPECT_GE(chunk.second - chunk.first, c.grain);
      }
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, ParallelForTest,
                         ::testing::Values(LoopCase{1, 100, 1, 1}, LoopCase{4, 100, 1, 4},
                                           LoopCase{4, 10, 4, 2}, LoopCase{4, 3, 4, 1},
                                           LoopCase{3, 7, 1, 3}, LoopCase{4, 0, 1, 0},
                                           LoopCase{2, 5, 0, 2}));

// A fresh thread's count is 1, so the loop must run all 64 items on the calling thread and start
// no helpers.
TEST(ParallelLoopPoolTest, OneThreadRunsTheLoopInPlaceWithoutStartingThreads) {
  on_fresh_thread([] {
    const size_t threads_before = process_thread_count();
    Coverage coverage(64);
    cpu::parallel_for(64, 1, coverage.recorder());
    EXPECT_EQ(coverage.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(process_thread_count(), threads_before);
  });
}

TEST(ParallelLoopPoolTest, HelpersStartAtTheFirstLoopAndEachHasItsOwnContext) {
  const int contexts_before = ruy::observe::live_contexts();
  const size_t threads_before = process_thread_count();
  on_fresh_thread([&] {
    set_num_threads(3);
    EXPECT_EQ(cpu::get_parallel_loop_pool().num_threads(), 3u);
    // The pool knows its size at once but starts no helper until a loop needs one.
    EXPECT_EQ(cpu::get_parallel_loop_pool().num_started_threads(), 0u);

    // Three chunks that wait for each other: each must be on its own thread.
    std::mutex mutex;
    std::vector<std::pair<ruy::Context*, int>> contexts;
    std::atomic<int> arrived{0};
    cpu::parallel_for(3, 1, [&](size_t, size_t) {
      ruy::Context* context = cpu::get_ruy_context();
      {
        std::lock_guard<std::mutex> lock(mutex);
        contexts.emplace_back(context, context->max_num_threads());
      }
      ++arrived;
      while (arrived < 3) sched_yield();
    });
    // The owner runs one chunk itself, so three chunks need only two helpers.
    EXPECT_EQ(cpu::get_parallel_loop_pool().num_started_threads(), 2u);
    ASSERT_EQ(contexts.size(), 3u);
    std::set<ruy::Context*> distinct;
    std::multiset<int> maxima;
    for (const auto& entry : contexts) {
      distinct.insert(entry.first);
      maxima.insert(entry.second);
    }
    EXPECT_EQ(distinct.size(), 3u);
    // The owner's context has the owner's count; the helpers' have ruy's default.
    EXPECT_EQ(maxima, (std::multiset<int>{1, 1, 3}));
    // One context each for the owner and its two helpers.
    EXPECT_EQ(ruy::observe::live_contexts(), contexts_before + 3);

    // Giving back the owner's context leaves the helpers' alone.
    release_thread_resources();
    EXPECT_EQ(ruy::observe::live_contexts(), contexts_before + 2);
  });
  EXPECT_EQ(ruy::observe::live_contexts(), contexts_before);
  EXPECT_EQ(settled_thread_count(threads_before), threads_before);
}

TEST(ParallelLoopPoolTest, TheFirstExceptionOfAChunkIsRethrownOnceEveryChunkIsDone) {
  on_fresh_thread([] {
    cpu::set_num_threads(4);
    std::atomic<int> finished{0};
    try {
      cpu::parallel_for(4, 1, [&](size_t begin, size_t) {
        // The chunk beginning at item 2 throws after counting itself as finished.
        if (begin == 2) {
          ++finished;
          throw std::runtime_error("chunk 2 failed");
        }
        ++finished;
      });
      ADD_FAILURE() << "the chunk's exception was lost";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "chunk 2 failed");
      // All four chunks finished before the rethrow, so the loop waited for the others despite the
      // failure.
      EXPECT_EQ(finished, 4);
    }
    // The pool is still usable.
    Coverage coverage(8);
    cpu::parallel_for(8, 1, coverage.recorder());
    EXPECT_EQ(coverage.hits, std::vector<int>(8, 1));
  });
}

TEST(ParallelLoopPoolTest, ALoopInsideAChunkRunsInPlace) {
  on_fresh_thread([] {
    cpu::set_num_threads(2);
    std::atomic<int> inner_items{0};
    cpu::parallel_for(2, 1, [&](size_t, size_t) {
      cpu::parallel_for(
          10, 1, [&](size_t begin, size_t end) { inner_items += static_cast<int>(end - begin); });
    });
    EXPECT_EQ(inner_items, 20);
  });
}

TEST(ParallelLoopPoolTest, APoolFollowsItsOwnersThreadCount) {
  on_fresh_thread([] {
    cpu::set_num_threads(2);
    Coverage first(4);
    cpu::parallel_for(4, 1, first.recorder());
    EXPECT_EQ(cpu::get_parallel_loop_pool().num_threads(), 2u);
    cpu::set_num_threads(4);
    // Raising the owner's count resizes its pool, so the next loop splits into 4 chunks.
    EXPECT_EQ(cpu::get_parallel_loop_pool().num_threads(), 4u);
    Coverage second(4);
    cpu::parallel_for(4, 1, second.recorder());
    EXPECT_EQ(second.chunks.size(), 4u);
  });
}

}  // namespace
}  // namespace ctranslate2
