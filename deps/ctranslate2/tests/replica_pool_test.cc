/*
 * Tests the pool that gives each model replica its own worker thread, using the fake model,
 * replica and pool from fake_replica.h. Callers hand jobs to post<T>, which returns a future that
 * is filled on a worker thread with the job's result or exception. The tests check how many
 * batches a post may queue before it blocks, that results go back to the right caller, how errors
 * and bad models surface, and that the per-thread thread count reaches the workers. They also
 * check that closing the pool ends every ruy context and thread it started. The ReplicaWorker
 * tests drive a ThreadPool directly with a worker subclass that counts live contexts around
 * finalize.
 */
#include "ctranslate2/replica_pool.h"

#include <sched.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <ruy/ruy.h>

#include "cpu/backend.h"
#include "fake_replica.h"
#include "tsn_test/threads.h"

namespace ctranslate2 {
namespace {

using testing::fake_models;
using testing::FakeModel;
using testing::FakePool;
using testing::FakeReplica;
using tsn_test::current_tid;
using tsn_test::process_thread_count;
using tsn_test::settled_thread_count;
using tsn_test::wait_until_asleep_or;

// expected_bound is how many batches can wait in the queue before a post blocks. The cases expect
// a max_queued_batches of 0 to allow 4 per replica ({0, 2} gives 8) and a positive value to be
// used as given ({2, 1} gives 2).
struct QueueBoundCase {
  long max_queued_batches;
  size_t replicas;
  size_t expected_bound;
};

class ReplicaPoolQueueBoundTest : public ::testing::TestWithParam<QueueBoundCase> {};

TEST_P(ReplicaPoolQueueBoundTest, APostBlocksOnceTheBoundIsReached) {
  const QueueBoundCase& c = GetParam();
  ReplicaPoolConfig config;
  config.max_queued_batches = c.max_queued_batches;
  FakePool pool(fake_models(c.replicas), config);

  // Keep every worker busy so that what follows stays in the queue.
  std::promise<void> gate;
  // Shared so that every worker's job can block on the same gate until the test opens it.
  std::shared_future<void> gate_open = gate.get_future().share();
  std::atomic<size_t> busy_workers{0};
  std::promise<void> all_busy;
  std::vector<std::future<int>> results;
  for (size_t i = 0; i < c.replicas; ++i) {
    results.push_back(pool.post<int>([&](FakeReplica&) {
      // The last job to start fulfils all_busy. Without this wait, a job posted next could go
      // straight to an idle worker instead of the queue, and the queue count would come out low.
      if (++busy_workers == c.replicas) all_busy.set_value();
      gate_open.wait();
      return 0;
    }));
  }
  all_busy.get_future().wait();

  // These posts fill the queue exactly to the bound, so none of them should block.
  for (size_t i = 0; i < c.expected_bound; ++i)
    results.push_back(pool.post<int>([](FakeReplica&) { return 1; }));
  EXPECT_EQ(pool.num_queued_batches(), c.expected_bound);

  std::atomic<bool> extra_post_returned{false};
  std::promise<pid_t> poster_tid;
  std::future<int> extra_result;
  // This post goes one past the bound and must block. It runs on its own thread so the test can
  // watch it without hanging.
  std::thread poster([&] {
    poster_tid.set_value(current_tid());
    extra_result = pool.post<int>([](FakeReplica&) { return 2; });
    extra_post_returned = true;
  });
  // Returns true once the poster thread is seen asleep or the post has returned. The next check
  // rules out the second case, so the post is known to be blocked.
  EXPECT_TRUE(wait_until_asleep_or(poster_tid.get_future().get(),
                                   [&] { return extra_post_returned.load(); }));
  EXPECT_FALSE(extra_post_returned);
  EXPECT_EQ(pool.num_queued_batches(), c.expected_bound);

  // Opening the gate lets the workers finish, which frees room so the blocked post can queue and
  // return. The join is needed before reading extra_result, which the poster thread writes.
  gate.set_value();
  poster.join();
  int sum = 0;
  for (auto& result : results) sum += result.get();
  // Gated jobs return 0 and queued jobs return 1. For {0, 2, 8}, that is 2 zeros plus 8 ones, so
  // the sum is 8.
  EXPECT_EQ(sum, static_cast<int>(c.expected_bound));
  EXPECT_EQ(extra_result.get(), 2);
}

INSTANTIATE_TEST_SUITE_P(Bounds, ReplicaPoolQueueBoundTest,
                         ::testing::Values(QueueBoundCase{0, 1, 4}, QueueBoundCase{0, 2, 8},
                                           QueueBoundCase{2, 1, 2}));

TEST(ReplicaPoolTest, EveryCallerGetsTheResultOfItsOwnJobs) {
  ReplicaPoolConfig config;
  config.max_queued_batches = 1;  // callers also wait for room
  FakePool pool(fake_models(2), config);

  constexpr int kCallers = 6;
  constexpr int kJobsPerCaller = 25;
  std::vector<std::vector<int>> received(kCallers);
  std::vector<std::thread> callers;
  for (int caller = 0; caller < kCallers; ++caller) {
    callers.emplace_back([&pool, &received, caller] {
      for (int job = 0; job < kJobsPerCaller; ++job) {
        // The input encodes both caller and job. Caller 3, job 7 gives 3007 and expects 6014, so a
        // result delivered to the wrong caller's future would show up as a mismatch.
        const int input = caller * 1000 + job;
        // Waiting on each result before the next post keeps one job per caller in flight, so a
        // caller's results come back in job order.
        received[caller].push_back(
            pool.post<int>([input](FakeReplica&) { return input * 2; }).get());
      }
    });
  }
  for (std::thread& caller : callers) caller.join();

  for (int caller = 0; caller < kCallers; ++caller) {
    ASSERT_EQ(received[caller].size(), static_cast<size_t>(kJobsPerCaller));
    for (int job = 0; job < kJobsPerCaller; ++job)
      EXPECT_EQ(received[caller][job], (caller * 1000 + job) * 2);
  }
}

TEST(ReplicaPoolTest, AnExceptionOnTheWorkerReachesItsCallerAndThePoolGoesOn) {
  FakePool pool(fake_models(1));
  // The exception is thrown on the worker thread and must travel to the caller through the future.
  std::future<int> failing = pool.post<int>(
      [](FakeReplica&) -> int { throw std::out_of_range("position 7 is past the end"); });
  try {
    failing.get();
    FAIL() << "no exception reached the caller";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "position 7 is past the end");
  }
  // A new job still runs after the failure, so the worker survived the throw.
  EXPECT_EQ(pool.post<int>([](FakeReplica&) { return 5; }).get(), 5);
}

TEST(ReplicaPoolTest, JobsRunOnTheWorkerThreadWithItsReplica) {
  FakePool pool(fake_models(1));
  const std::thread::id caller = std::this_thread::get_id();
  FakeReplica* first = pool.post<FakeReplica*>([](FakeReplica& r) { return &r; }).get();
  FakeReplica* second = pool.post<FakeReplica*>([](FakeReplica& r) { return &r; }).get();
  // With one replica, both jobs receive the same replica object.
  EXPECT_EQ(first, second);
  EXPECT_NE(
      pool.post<std::thread::id>([](FakeReplica&) { return std::this_thread::get_id(); }).get(),
      caller);
}

// The expected message shows only CPU device 0 exists here, so the model on index 1 makes the pool
// constructor throw.
TEST(ReplicaPoolTest, AModelOnADeviceIndexThatDoesNotExistFailsThePool) {
  const size_t threads_before = process_thread_count();
  std::vector<std::shared_ptr<const models::Model>> models = {std::make_shared<FakeModel>(0),
                                                              std::make_shared<FakeModel>(1)};
  try {
    FakePool pool(models);
    FAIL() << "the pool started on CPU device 1";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid CPU device index: 1");
  }
  // The count is compared after it settles, so any worker thread started for the valid first model
  // must have ended when construction failed.
  EXPECT_EQ(settled_thread_count(threads_before), threads_before);
}

TEST(ReplicaPoolTest, RefusesToStartWithoutAModel) {
  EXPECT_THROW(FakePool pool({}), std::invalid_argument);
}

TEST(ReplicaPoolTest, WorkersComputeWithTheConfiguredThreadCount) {
  ReplicaPoolConfig config;
  config.num_threads_per_replica = 3;
  FakePool pool(fake_models(1), config);
  // Both values are read on the worker thread, so they show that num_threads_per_replica reached
  // the worker's own thread count and ruy context.
  const auto counts = pool.post<std::pair<size_t, int>>([](FakeReplica&) {
                            return std::make_pair(cpu::get_num_threads(),
                                                  cpu::get_ruy_context()->max_num_threads());
                          })
                          .get();
  EXPECT_EQ(counts.first, 3u);
  EXPECT_EQ(counts.second, 3);
}

TEST(ReplicaPoolTest, ClosingEndsTheWorkersAndEverythingTheyStarted) {
  const int contexts_before = ruy::observe::live_contexts();
  const size_t threads_before = process_thread_count();
  {
    ReplicaPoolConfig config;
    config.num_threads_per_replica = 2;
    FakePool pool(fake_models(2), config);
    // Each worker runs a parallel loop whose helper thread takes a context of its own. The two
    // jobs wait for each other, so each worker takes one; the two chunks of a loop wait for each
    // other too, so the helper must take one of them.
    std::atomic<int> jobs_started{0};
    std::vector<std::future<int>> loops;
    for (int i = 0; i < 2; ++i) {
      // Each job spins until both have started, so the two jobs run on different workers at the
      // same time.
      loops.push_back(pool.post<int>([&jobs_started](FakeReplica&) {
        ++jobs_started;
        while (jobs_started < 2) sched_yield();
        std::atomic<int> arrived{0};
        // Two chunks of one item each, held open until both arrive, so a helper thread must run
        // one chunk and create its own context.
        cpu::parallel_for(2, 1, [&](size_t, size_t) {
          cpu::get_ruy_context();
          ++arrived;
          while (arrived < 2) sched_yield();
        });
        return arrived.load();
      }));
    }
    for (auto& loop : loops) EXPECT_EQ(loop.get(), 2);
    // Two workers and their two helpers.
    EXPECT_EQ(ruy::observe::live_contexts(), contexts_before + 4);
  }
  // Leaving the scope destroyed the pool, which must end all four contexts and every thread they
  // started.
  EXPECT_EQ(ruy::observe::live_contexts(), contexts_before);
  EXPECT_EQ(settled_thread_count(threads_before), threads_before);
}

// A job that reports the OS thread id it runs on, which lets the test learn the worker's thread.
struct TidJob : Job {
  std::promise<pid_t> tid;
  void run() override { tid.set_value(current_tid()); }
};

// A replica worker that reports how many contexts live around its finalize, on its thread.
class ObservedFinalizeWorker : public ReplicaWorker<FakeReplica> {
 public:
  // The counters are owned by the test. They are written on the worker thread and read only after
  // the pool is destroyed and has joined that thread.
  ObservedFinalizeWorker(const std::shared_ptr<const models::Model>& model, int* before, int* after)
      : ReplicaWorker(model, 1), _before(before), _after(after) {}

 protected:
  // Samples the live ruy contexts just before and just after the base finalize, on the worker
  // thread.
  void finalize() override {
    *_before = ruy::observe::live_contexts();
    ReplicaWorker::finalize();
    *_after = ruy::observe::live_contexts();
  }

 private:
  int* _before;
  int* _after;
};

TEST(ReplicaWorkerTest, FinalizeDestroysTheReplicaThenReleasesTheThreadsContext) {
  const int contexts_before = ruy::observe::live_contexts();
  int in_finalize_before = -1;
  int in_finalize_after = -1;
  int at_replica_destruction = -1;
  pid_t replica_destroyed_on = 0;
  pid_t worker_tid = 0;
  // A static hook, cleared after the scope so that later tests do not run it.
  FakeReplica::on_destroy = [&] {
    at_replica_destruction = ruy::observe::live_contexts();
    replica_destroyed_on = current_tid();
  };
  {
    std::vector<std::unique_ptr<Worker>> workers;
    workers.push_back(std::make_unique<ObservedFinalizeWorker>(
        std::make_shared<FakeModel>(), &in_finalize_before, &in_finalize_after));
    ThreadPool pool(std::move(workers), 4);
    auto job = std::make_unique<TidJob>();
    std::future<pid_t> tid = job->tid.get_future();
    pool.post(std::move(job));
    // Waiting for the id guarantees the worker has run by the time the pool is destroyed.
    worker_tid = tid.get();
  }
  FakeReplica::on_destroy = nullptr;

  // The replica was destroyed on the worker thread itself.
  EXPECT_EQ(replica_destroyed_on, worker_tid);
  // The worker's context was still there while the replica went, and gone right after.
  EXPECT_EQ(at_replica_destruction, contexts_before + 1);
  EXPECT_EQ(in_finalize_before, contexts_before + 1);
  EXPECT_EQ(in_finalize_after, contexts_before);
}

// With no replica to destroy, finalize must still release the worker's context.
TEST(ReplicaWorkerTest, FinalizeReleasesTheContextAlsoWithoutAReplica) {
  const int contexts_before = ruy::observe::live_contexts();
  int in_finalize_before = -1;
  int in_finalize_after = -1;
  {
    std::vector<std::unique_ptr<Worker>> workers;
    workers.push_back(std::make_unique<ObservedFinalizeWorker>(
        std::make_shared<FakeModel>(0, /*makes_replicas=*/false), &in_finalize_before,
        &in_finalize_after));
    ThreadPool pool(std::move(workers), 4);
  }
  EXPECT_EQ(in_finalize_before, contexts_before + 1);
  EXPECT_EQ(in_finalize_after, contexts_before);
}

// The worker's model made no replica, so a job sent to it must fail through its future with
// runtime_error.
TEST(ReplicaWorkerTest, AJobOnAWorkerWithoutAReplicaFailsForItsCaller) {
  std::vector<std::shared_ptr<const models::Model>> models = {
      std::make_shared<FakeModel>(0, /*makes_replicas=*/false)};
  FakePool pool(models);
  EXPECT_THROW(pool.post<int>([](FakeReplica&) { return 1; }).get(), std::runtime_error);
}

}  // namespace
}  // namespace ctranslate2
