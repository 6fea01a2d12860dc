// Compute threads of one call: started by the constructor, joined by the destructor, so that no
// thread outlives the computation that needed it. A transcription keeps one pool for all its
// computations: its threads start once per run, not once per decoder step.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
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
  // returns when every task is done. If tasks throw, the first exception is rethrown here once
  // every task of the job has finished (the others' are dropped): a worker thread must not end
  // the process with it.
  void parallel_for(int n_tasks, const std::function<void(int)>& task);

  // The same, but on the calling thread alone when the whole job is below `kMinParallelWork`
  // multiply-adds: waking the other threads would cost more than it saves.
  void parallel_for(int n_tasks, double work, const std::function<void(int)>& task);
  static constexpr double kMinParallelWork = 1 << 21;
  // A multiply-add that streams its operand from memory (one or few rows against a matrix) costs
  // about this many that work from cache.
  static constexpr double kStreamedCost = 8;

  // Marks the start of one computation on this pool (a spectrogram, an encoder pass, a decoder
  // pass); only the test hook below counts them.
  void begin_computation();

  // Test hook: the `n`th computation begun from now on, on any pool (1: the next one; 0 disarms),
  // fails its first job as an allocation inside its tasks would: every task of that job throws
  // std::bad_alloc instead of running, on whichever thread claims it. Process-wide.
  static void fail_nth_computation_for_testing(int n);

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
  // The current job, written under mutex_; job_ and stopping_ are also read without it by the
  // threads that spin for the next job.
  const std::function<void(int)>* task_ = nullptr;
  int n_tasks_ = 0;
  std::atomic<uint32_t> job_{0};
  std::atomic<bool> stopping_{false};
  // Job number (high half) and next task index (low half): claiming a task checks both at once.
  std::atomic<uint64_t> next_{0};
  std::atomic<int> finished_{0};
  std::exception_ptr first_error_;  // of the current job, guarded by mutex_
  bool fail_first_job_ = false;     // set by the test hook for the current computation
  static std::atomic<int> fail_countdown_;
};

}  // namespace whisper_engine
