#include "worker_pool.h"

#include <atomic>

namespace ruy {
namespace detail {
namespace {
std::atomic<int> g_live_worker_threads{0};
}  // namespace

int LiveWorkerThreads() { return g_live_worker_threads.load(); }

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::Run(int count, const std::function<void(int)>& task) {
  // Counted before the thread exists and uncounted by the thread as its last act, so that the
  // count is exact as soon as a join returns.
  while (started_threads() < count - 1) {
    const int task_index = started_threads() + 1;
    g_live_worker_threads.fetch_add(1);
    try {
      threads_.emplace_back(&WorkerPool::WorkerLoop, this, task_index, generation_);
    } catch (...) {
      g_live_worker_threads.fetch_sub(1);
      throw;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    task_count_ = count;
    pending_ = count - 1;
    ++generation_;
  }
  if (count > 1) work_ready_.notify_all();
  task(0);
  std::unique_lock<std::mutex> lock(mutex_);
  work_done_.wait(lock, [this] { return pending_ == 0; });
  task_ = nullptr;
}

void WorkerPool::WorkerLoop(int task_index, std::uint64_t seen_generation) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return stopping_ || generation_ != seen_generation; });
    if (stopping_) break;
    seen_generation = generation_;
    if (task_index >= task_count_) continue;
    const std::function<void(int)>* task = task_;
    lock.unlock();
    (*task)(task_index);
    lock.lock();
    if (--pending_ == 0) work_done_.notify_one();
  }
  lock.unlock();
  g_live_worker_threads.fetch_sub(1);
}

}  // namespace detail
}  // namespace ruy
