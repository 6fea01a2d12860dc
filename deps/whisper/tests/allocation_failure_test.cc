// Running out of memory anywhere in the C interface: this test process replaces the global
// operator new so that the Nth allocation from a chosen moment throws std::bad_alloc. Opening a
// context then gives null and a transcription one of its codes, never an exception through the C
// interface, and the context goes on working.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "cpu/threads.h"
#include "tiny_whisper.h"
#include "tsn_test/output_capture.h"
#include "whisper.h"

namespace {

// Allocations left before the failing one (0: none fails); counted while `g_counting`.
std::atomic<long> g_countdown{0};
std::atomic<bool> g_counting{false};
std::atomic<long> g_count{0};

}  // namespace

void* operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_count.fetch_add(1);
  if (g_countdown.load(std::memory_order_relaxed) > 0 && g_countdown.fetch_sub(1) == 1)
    throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The form that returns null instead of throwing fails at the same count.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
// Released with std::free to match. Replaced too, not left to the library, so that a build whose
// sanitizer supplies its own operator delete does not pair it with this malloc. Not inlined: GCC
// would then see std::free given what an operator new returned, and warn, not knowing this one.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Allocations that `f` makes.
template <typename F>
long count_allocations(F&& f) {
  g_count.store(0);
  g_counting.store(true);
  f();
  g_counting.store(false);
  return g_count.load();
}

// The allocations to fail out of `total`: every one up to `dense`, then about `spread` more spread
// evenly, and the last.
std::vector<long> failure_points(long total, long dense, long spread) {
  std::vector<long> points;
  for (long i = 1; i <= std::min(total, dense); ++i) points.push_back(i);
  const long step = std::max<long>(1, (total - dense) / spread);
  for (long i = dense + step; i < total; i += step) points.push_back(i);
  if (total > dense) points.push_back(total);
  return points;
}

struct ContextDeleter {
  void operator()(whisper_context* c) const { whisper_free(c); }
};
using Context = std::unique_ptr<whisper_context, ContextDeleter>;

class AllocationFailure : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    path_ = new std::string(whisper_fixtures::temp_path("allocation_failure.bin"));
    // Short contexts keep each of the many runs quick.
    whisper_fixtures::TinyWhisperOptions options;
    options.n_audio_ctx = 64;
    options.n_text_ctx = 64;
    ASSERT_TRUE(whisper_fixtures::write_tiny_whisper(*path_, options));
  }
  static void TearDownTestSuite() {
    std::remove(path_->c_str());
    delete path_;
  }
  static whisper_context* open() {
    return whisper_init_from_file_with_params(path_->c_str(), whisper_context_default_params());
  }
  static std::string* path_;
};
std::string* AllocationFailure::path_ = nullptr;

TEST_F(AllocationFailure, OpeningGivesNullAndLeaksNoException) {
  tsn_test::StderrCapture quiet;
  const long total = count_allocations([] { Context ctx(open()); });
  ASSERT_GT(total, 100);
  for (long nth : failure_points(total, 100, 150)) {
    g_countdown.store(nth);
    whisper_context* ctx = open();
    const bool failed = g_countdown.load() <= 0;
    g_countdown.store(0);
    if (failed) {
      EXPECT_EQ(ctx, nullptr) << "allocation " << nth << " of " << total;
    }
    whisper_free(ctx);
  }
  Context ctx(open());
  EXPECT_NE(ctx, nullptr);
}

// A pool whose threads cannot all be given memory computes with those that started.
TEST(AllocationFailurePool, APoolComputesWithTheThreadsThatStarted) {
  for (long nth = 1; nth <= 8; ++nth) {
    g_countdown.store(nth);
    int size = 0;
    std::atomic<int> runs{0};
    try {
      whisper_engine::ComputePool pool(4);
      size = pool.size();
      g_countdown.store(0);
      pool.parallel_for(16, [&](int) { runs.fetch_add(1); });
    } catch (const std::bad_alloc&) {
      // the first allocation (the workers' list) fails the construction itself
    }
    const bool failed = g_countdown.load() <= 0;
    g_countdown.store(0);
    EXPECT_TRUE(failed) << nth;
    if (size > 0) {
      EXPECT_LE(size, 4) << nth;
      EXPECT_EQ(runs.load(), 16) << nth;
    }
  }
}

TEST_F(AllocationFailure, ParamsByReferenceGiveNull) {
  g_countdown.store(1);
  whisper_full_params* p = whisper_full_default_params_by_ref(WHISPER_SAMPLING_GREEDY);
  g_countdown.store(0);
  EXPECT_EQ(p, nullptr);
  whisper_free_params(p);
  p = whisper_full_default_params_by_ref(WHISPER_SAMPLING_GREEDY);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->strategy, WHISPER_SAMPLING_GREEDY);
  whisper_free_params(p);
}

// Every allocation of a one-thread run (so that their order is fixed) fails in turn: each gives a
// code, the stages' own where they were computing, and the next run gives the same result.
TEST_F(AllocationFailure, EveryFailingAllocationOfARunGivesACodeAndTheContextRunsOn) {
  Context ctx(open());
  ASSERT_NE(ctx, nullptr);
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.print_progress = false;
  p.n_threads = 1;
  p.temperature_inc = 0.0f;
  std::vector<float> samples(2 * WHISPER_SAMPLE_RATE);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.3f * std::sin(2.0 * M_PI * 220.0 * i / WHISPER_SAMPLE_RATE);
  auto run = [&] {
    return whisper_full(ctx.get(), p, samples.data(), static_cast<int>(samples.size()));
  };
  auto texts = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < whisper_full_n_segments(ctx.get()); ++i)
      out.push_back(whisper_full_get_segment_text(ctx.get(), i));
    return out;
  };
  ASSERT_EQ(run(), 0);
  const std::vector<std::string> expected = texts();
  ASSERT_FALSE(expected.empty());
  long total = 0;
  total = count_allocations([&] { ASSERT_EQ(run(), 0); });
  ASSERT_GT(total, 100);

  std::set<int> codes;
  tsn_test::StderrCapture quiet;
  for (long nth : failure_points(total, 2000, 500)) {
    g_countdown.store(nth);
    const int rc = run();
    g_countdown.store(0);
    codes.insert(rc);
    EXPECT_TRUE(rc == WHISPER_ERR_INTERNAL || rc == WHISPER_ERR_MEL || rc == WHISPER_ERR_ENCODE ||
                rc == WHISPER_ERR_DECODE_PROMPT || rc == WHISPER_ERR_DECODE_STEP ||
                rc == WHISPER_ERR_KV_CACHE)
        << "allocation " << nth << " of " << total << ": " << rc;
    ASSERT_EQ(run(), 0) << "allocation " << nth;
    ASSERT_EQ(texts(), expected) << "allocation " << nth;
  }
  const std::string log = quiet.finish();
  for (int code : {WHISPER_ERR_INTERNAL, WHISPER_ERR_MEL, WHISPER_ERR_ENCODE,
                   WHISPER_ERR_DECODE_PROMPT, WHISPER_ERR_DECODE_STEP}) {
    EXPECT_EQ(codes.count(code), 1u) << code;
  }
  EXPECT_NE(log.find("whisper_full_with_state: failed to encode: std::bad_alloc"),
            std::string::npos);
  EXPECT_NE(log.find("whisper_full: failed: std::bad_alloc"), std::string::npos);
}

}  // namespace
