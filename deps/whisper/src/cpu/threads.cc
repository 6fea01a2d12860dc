#include "cpu/threads.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace whisper_engine {
namespace {

// How long a thread spins for the next job, or for the end of its own, before it blocks. The gaps
// between the products of a decoder step are well under this; a pool left idle sleeps after it.
constexpr std::chrono::microseconds kSpinTime{2000};

void pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// Spins until done() holds or kSpinTime has passed; returns done(). After the first stretch it
// yields between checks, so that a spinning thread gives its core to whoever else is ready.
template <typename Done>
bool spin_until(Done done) {
  for (int i = 0; i < 256; ++i) {
    if (done()) return true;
    pause();
  }
  const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      pause();
    }
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::yield();
  }
}

}  // namespace

std::atomic<int> ComputePool::fail_countdown_{0};

void ComputePool::fail_nth_computation_for_testing(int n) { fail_countdown_.store(std::max(n, 0)); }

void ComputePool::begin_computation() {
  // As a fresh pool would: a failure chosen for an earlier computation that ran no job is gone.
  fail_first_job_ =
      fail_countdown_.load(std::memory_order_relaxed) > 0 && fail_countdown_.fetch_sub(1) == 1;
}

ComputePool::ComputePool(int n_threads) {
  const int wanted = std::min(std::max(1, n_threads), kMaxThreads);
  workers_.reserve(wanted - 1);
  for (int i = 1; i < wanted; ++i) {
    try {
      workers_.emplace_back([this] { worker_loop(); });
    } catch (const std::system_error&) {
      break;  // the system has no more threads to give: compute with those that started
    } catch (const std::bad_alloc&) {
      break;  // nor memory for another thread's state (the started ones must not be dropped)
    }
  }
  n_threads_ = static_cast<int>(workers_.size()) + 1;
}

ComputePool::~ComputePool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true);
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void ComputePool::work_on(uint32_t job, const std::function<void(int)>* task, int n_tasks) {
  for (;;) {
    uint64_t claim = next_.load();
    int index;
    do {
      index = static_cast<int>(claim & 0xFFFFFFFFu);
      if (static_cast<uint32_t>(claim >> 32) != job || index >= n_tasks) return;
    } while (!next_.compare_exchange_weak(claim, claim + 1));
    try {
      (*task)(index);
    } catch (...) {
      // Kept for the caller; the task still counts as finished, or the caller would wait forever.
      std::lock_guard<std::mutex> lock(mutex_);
      if (!first_error_) first_error_ = std::current_exception();
    }
    if (finished_.fetch_add(1) + 1 == n_tasks) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_all();
    }
  }
}

void ComputePool::worker_loop() {
  uint32_t seen = 0;
  const auto has_news = [&] { return stopping_.load() || job_.load() != seen; };
  for (;;) {
    const std::function<void(int)>* task;
    int n_tasks;
    {
      // The next job of a step usually follows within microseconds: watch for it before sleeping.
      const bool news = spin_until(has_news);
      std::unique_lock<std::mutex> lock(mutex_);
      if (!news) wake_.wait(lock, has_news);
      if (stopping_.load()) return;
      seen = job_.load();
      task = task_;
      n_tasks = n_tasks_;
    }
    work_on(seen, task, n_tasks);
  }
}

void ComputePool::parallel_for(int n_tasks, double work, const std::function<void(int)>& task) {
  if (work < kMinParallelWork && !fail_first_job_) {
    for (int i = 0; i < n_tasks; ++i) task(i);
    return;
  }
  parallel_for(n_tasks, task);
}

void ComputePool::parallel_for(int n_tasks, const std::function<void(int)>& task) {
  if (n_tasks <= 0) return;
  if (fail_first_job_) {
    fail_first_job_ = false;
    parallel_for(n_tasks, [](int) { throw std::bad_alloc(); });
    return;
  }
  if (workers_.empty() || n_tasks == 1) {
    for (int i = 0; i < n_tasks; ++i) task(i);
    return;
  }
  uint32_t job;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job = job_.load() + 1;
    job_.store(job);
    task_ = &task;
    n_tasks_ = n_tasks;
    finished_.store(0);
    first_error_ = nullptr;
    next_.store(static_cast<uint64_t>(job) << 32);
  }
  wake_.notify_all();
  work_on(job, &task, n_tasks);
  // Only the tasks are waited for: a worker that has not woken up yet finds the job gone. The
  // others' last tasks usually end soon after the caller's own: watch for them before sleeping.
  const auto all_done = [&] { return finished_.load() == n_tasks; };
  const bool done = spin_until(all_done);
  std::unique_lock<std::mutex> lock(mutex_);
  if (!done) done_.wait(lock, all_done);
  if (first_error_) {
    std::exception_ptr error = std::move(first_error_);
    first_error_ = nullptr;
    lock.unlock();
    std::rethrow_exception(error);
  }
}

}  // namespace whisper_engine
