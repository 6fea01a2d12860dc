// Compute threads of one call: started by the constructor, joined by the destructor, so that no
// thread outlives the computation that needed it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace whisper_engine {

class ComputePool {
 public:
  // At least 1 thread (the caller) and at most kMaxThreads.
  explicit ComputePool(int n_threads);
  static constexpr int kMaxThreads = 512;
  ~ComputePool();
  ComputePool(const ComputePool&) = delete;
  ComputePool& operator=(const ComputePool&) = delete;

  int size() const { return n_threads_; }

  // Calls task(i) for every i in [0, n_tasks), spread over all threads (the caller included);
  // returns when every task is done.
  void parallel_for(int n_tasks, const std::function<void(int)>& task);

  // The same, but on the calling thread alone when the whole job is below `kMinParallelWork`
  // multiply-adds: waking the other threads would cost more than it saves.
  void parallel_for(int n_tasks, double work, const std::function<void(int)>& task);
  static constexpr double kMinParallelWork = 1 << 21;
  // A multiply-add that streams its operand from memory (one or few rows against a matrix) costs
  // about this many that work from cache.
  static constexpr double kStreamedCost = 8;

 private:
  void worker_loop();
  // Runs tasks of job `job` until none is left; a thread that arrives after the job has been
  // replaced claims nothing and never touches `task`, which may be gone by then.
  void work_on(uint32_t job, const std::function<void(int)>* task, int n_tasks);

  int n_threads_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  // The current job, guarded by mutex_.
  const std::function<void(int)>* task_ = nullptr;
  int n_tasks_ = 0;
  uint32_t job_ = 0;
  bool stopping_ = false;
  // Job number (high half) and next task index (low half): claiming a task checks both at once.
  std::atomic<uint64_t> next_{0};
  std::atomic<int> finished_{0};
};

}  // namespace whisper_engine
