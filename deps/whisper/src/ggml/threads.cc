/*
 * Runs indexed tasks on the calling thread plus n_threads - 1 workers. parallel_for publishes the
 * task, its count and a new generation under the mutex, then wakes the workers. Every thread then
 * claims indices from the shared atomic counter, so each index runs once. The caller returns only
 * after each worker has decremented busy_workers_, so the task it passed outlives every use. The
 * shared state holds one job at a time, so calls must not overlap.
 */
#include "ggml/threads.h"

#include <algorithm>

namespace whisper_engine {

ComputePool::ComputePool(int n_threads) : n_threads_(std::max(1, n_threads)) {
  workers_.reserve(n_threads_ - 1);
  for (int i = 1; i < n_threads_; ++i) workers_.emplace_back([this] { worker_loop(); });
}

ComputePool::~ComputePool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void ComputePool::drain() {
  for (int i = next_task_.fetch_add(1); i < n_tasks_; i = next_task_.fetch_add(1)) (*task_)(i);
}

void ComputePool::worker_loop() {
  // Comparing against the last generation seen keeps a worker from rerunning a finished job after
  // a spurious wake.
  unsigned seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
    }
    drain();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (--busy_workers_ == 0) done_.notify_one();
    }
  }
}

void ComputePool::parallel_for(int n_tasks, double work, const std::function<void(int)>& task) {
  if (work < kMinParallelWork) {
    for (int i = 0; i < n_tasks; ++i) task(i);
    return;
  }
  parallel_for(n_tasks, task);
}

void ComputePool::parallel_for(int n_tasks, const std::function<void(int)>& task) {
  if (n_tasks <= 0) return;
  if (workers_.empty() || n_tasks == 1) {
    for (int i = 0; i < n_tasks; ++i) task(i);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    n_tasks_ = n_tasks;
    next_task_.store(0);
    busy_workers_ = static_cast<int>(workers_.size());
    ++generation_;
  }
  wake_.notify_all();
  drain();
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return busy_workers_ == 0; });
}

}  // namespace whisper_engine
