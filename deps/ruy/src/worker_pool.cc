#include "worker_pool.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ruy {
namespace detail {
namespace {
std::atomic<int> g_live_worker_threads{0};

// How long a thread spins for an event before it blocks. The gaps between the products of a
// decoding step are well under this; a thread left without work sleeps after it.
constexpr std::chrono::microseconds kSpinTime{2000};

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// Spins until done() holds or kSpinTime has passed; returns done(). After the first stretch it
// yields between checks, so that a spinning thread gives its core to whoever else is ready.
template <typename Done>
bool SpinUntil(Done done) {
  for (int i = 0; i < 256; ++i) {
    if (done()) return true;
    Pause();
  }
  const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      Pause();
    }
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::yield();
  }
}

constexpr std::uint64_t kIndexMask = 0xffffffffu;

}  // namespace

int LiveWorkerThreads() { return g_live_worker_threads.load(); }

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true);
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::RunClaimedTasks(std::uint64_t generation, int count,
                                 const std::function<void(int)>& task) {
  std::uint64_t claim = next_claim_.load(std::memory_order_acquire);
  for (;;) {
    if ((claim >> 32) != (generation & kIndexMask) ||
        (claim & kIndexMask) >= static_cast<std::uint64_t>(count))
      return;
    if (!next_claim_.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel)) continue;
    task(static_cast<int>(claim & kIndexMask));
    if (unfinished_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // Taken so that the caller cannot check unfinished_ and then miss this notification.
      std::lock_guard<std::mutex> lock(mutex_);
      work_done_.notify_one();
      return;
    }
    claim = next_claim_.load(std::memory_order_acquire);
  }
}

void WorkerPool::Run(int count, int threads, const std::function<void(int)>& task) {
  if (count <= 0) return;
  if (threads > count) threads = count;
  if (threads <= 1) {
    for (int i = 0; i < count; ++i) task(i);
    return;
  }
  // Counted before the thread exists and uncounted by the thread as its last act, so that the
  // count is exact as soon as a join returns.
  while (started_threads() < threads - 1) {
    const int worker_index = started_threads() + 1;
    g_live_worker_threads.fetch_add(1);
    try {
      threads_.emplace_back(&WorkerPool::WorkerLoop, this, worker_index, generation_.load());
    } catch (...) {
      g_live_worker_threads.fetch_sub(1);
      throw;
    }
  }
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    task_count_ = count;
    thread_count_ = threads;
    unfinished_.store(count, std::memory_order_relaxed);
    generation = generation_.load() + 1;
    next_claim_.store((generation & kIndexMask) << 32, std::memory_order_release);
    generation_.store(generation, std::memory_order_release);
  }
  work_ready_.notify_all();
  RunClaimedTasks(generation, count, task);
  const auto all_done = [this] { return unfinished_.load(std::memory_order_acquire) == 0; };
  if (!SpinUntil(all_done)) {
    std::unique_lock<std::mutex> lock(mutex_);
    work_done_.wait(lock, all_done);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  task_ = nullptr;
}

void WorkerPool::WorkerLoop(int worker_index, std::uint64_t seen_generation) {
  const auto has_news = [&] {
    return stopping_.load(std::memory_order_acquire) ||
           generation_.load(std::memory_order_acquire) != seen_generation;
  };
  for (;;) {
    const std::function<void(int)>* task = nullptr;
    int count = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
      if (SpinUntil(has_news)) {
        lock.lock();
      } else {
        lock.lock();
        work_ready_.wait(lock, has_news);
      }
      if (stopping_.load()) break;
      // Read under the lock: the run's task and sizes belong to this generation. The task stays
      // valid while any of its claims is unfinished, and claims are tied to the generation.
      seen_generation = generation_.load();
      if (worker_index < thread_count_) {
        task = task_;
        count = task_count_;
      }
    }
    if (task != nullptr) RunClaimedTasks(seen_generation, count, *task);
  }
  g_live_worker_threads.fetch_sub(1);
}

}  // namespace detail
}  // namespace ruy
