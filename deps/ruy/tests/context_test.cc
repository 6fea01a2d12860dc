// The life of a Context: its thread maximum, the threads it starts and ends, the construction
// failure hook.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "ruy/ruy.h"
#include "test_matrices.h"

namespace ruy_test {
namespace {

using ruy::observe::context_threads;
using ruy::observe::live_contexts;
using ruy::observe::live_threads;

// Multiplies a rows x depth x cols int8 product on `context` and checks it.
void MultiplyAndCheck(ruy::Context* context, int rows, int depth, int cols) {
  std::mt19937 rng(rows * 31 + cols);
  const auto lhs = MakeMatrix<std::int8_t>(rows, depth, ruy::Order::kRowMajor, 0, &rng, -128, 127);
  const auto rhs = MakeMatrix<std::int8_t>(depth, cols, ruy::Order::kColMajor, 0, &rng, -128, 127);
  auto dst = MakeDst<std::int32_t>(rows, cols, ruy::Order::kRowMajor, 0);
  ruy::Mul(lhs.matrix, rhs.matrix, ruy::MulParams<std::int32_t, std::int32_t>(), context,
           &dst.matrix);
  EXPECT_EQ(dst.storage,
            Reference(lhs, rhs, static_cast<std::int32_t*>(nullptr), ruy::ChannelDimension::kRow));
}

// Large enough to be split four ways; small enough to stay quick.
void MultiplyBig(ruy::Context* context) { MultiplyAndCheck(context, 16, 512, 1024); }

TEST(ContextLife, StartsWithOneThreadMaximumAndNoThreads) {
  const int contexts_before = live_contexts();
  {
    ruy::Context context;
    EXPECT_EQ(live_contexts(), contexts_before + 1);
    EXPECT_EQ(context.max_num_threads(), 1);
    EXPECT_EQ(context_threads(&context), 0);
    context.set_max_num_threads(3);
    EXPECT_EQ(context.max_num_threads(), 3);
    context.set_max_num_threads(0);
    EXPECT_EQ(context.max_num_threads(), 1);

    // One thread at most: even a big product starts nothing.
    MultiplyBig(&context);
    EXPECT_EQ(context_threads(&context), 0);
  }
  EXPECT_EQ(live_contexts(), contexts_before);
}

TEST(ContextLife, StartsThreadsOnlyForProductsWorthSplittingAndReusesThem) {
  const int threads_before = live_threads();
  {
    ruy::Context context;
    context.set_max_num_threads(4);
    MultiplyAndCheck(&context, 3, 40, 20);  // too small to split
    EXPECT_EQ(context_threads(&context), 0);

    MultiplyBig(&context);
    EXPECT_EQ(context_threads(&context), 3);  // the calling thread is the fourth
    EXPECT_EQ(live_threads(), threads_before + 3);

    MultiplyBig(&context);
    EXPECT_EQ(context_threads(&context), 3);

    // A lower maximum uses fewer of the threads; the started ones wait for later products.
    context.set_max_num_threads(2);
    MultiplyBig(&context);
    EXPECT_EQ(context_threads(&context), 3);
    context.set_max_num_threads(4);
    MultiplyBig(&context);
    EXPECT_EQ(context_threads(&context), 3);
  }
  EXPECT_EQ(live_threads(), threads_before);
}

TEST(ContextLife, EachContextOwnsItsThreads) {
  const int threads_before = live_threads();
  auto first = std::make_unique<ruy::Context>();
  ruy::Context second;
  first->set_max_num_threads(4);
  second.set_max_num_threads(3);
  MultiplyBig(first.get());
  MultiplyBig(&second);
  EXPECT_EQ(context_threads(first.get()), 3);
  EXPECT_EQ(context_threads(&second), 2);
  EXPECT_EQ(live_threads(), threads_before + 5);

  first.reset();
  EXPECT_EQ(live_threads(), threads_before + 2);
  MultiplyBig(&second);  // the other context still works
  EXPECT_EQ(context_threads(&second), 2);
}

// As the engine holds them: one context per thread, destroyed when that thread exits.
TEST(ContextLife, AThreadLocalContextEndsWithItsThread) {
  const int contexts_before = live_contexts();
  const int threads_before = live_threads();
  int threads_seen_inside = 0;
  std::thread owner([&] {
    thread_local std::unique_ptr<ruy::Context> holder;
    holder = std::make_unique<ruy::Context>();
    holder->set_max_num_threads(4);
    MultiplyBig(holder.get());
    threads_seen_inside = context_threads(holder.get());
  });
  owner.join();
  EXPECT_EQ(threads_seen_inside, 3);
  EXPECT_EQ(live_contexts(), contexts_before);
  EXPECT_EQ(live_threads(), threads_before);
}

TEST(ContextFailureHook, FailsTheNextConstructionOnThisThreadOnly) {
  const int contexts_before = live_contexts();
  ruy::observe::fail_next_context_construction_for_testing();

  // Another thread is not affected.
  bool other_thread_constructed = false;
  std::thread other([&] {
    ruy::Context context;
    other_thread_constructed = true;
  });
  other.join();
  EXPECT_TRUE(other_thread_constructed);

  EXPECT_THROW({ ruy::Context context; }, std::bad_alloc);
  EXPECT_EQ(live_contexts(), contexts_before);  // nothing left behind

  // The hook fires once: the next construction succeeds and the context works.
  ruy::Context context;
  EXPECT_EQ(live_contexts(), contexts_before + 1);
  MultiplyAndCheck(&context, 5, 70, 9);
}

TEST(ContextFailureHook, AFailedHeapConstructionFreesItsStorage) {
  const int contexts_before = live_contexts();
  ruy::observe::fail_next_context_construction_for_testing();
  std::unique_ptr<ruy::Context> holder;
  EXPECT_THROW(holder.reset(new ruy::Context), std::bad_alloc);
  EXPECT_EQ(holder, nullptr);
  EXPECT_EQ(live_contexts(), contexts_before);
  holder.reset(new ruy::Context);
  EXPECT_EQ(live_contexts(), contexts_before + 1);
}

}  // namespace
}  // namespace ruy_test
