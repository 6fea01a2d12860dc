// The threads that one Context starts to split its multiplications.
//
// A decoding step is a chain of short products (tens of microseconds each) with little work in
// between, so waking a sleeping thread for each one would cost as much as the share it takes.
// Both sides therefore spin for a short while before they block: a worker that finished watches
// for the next run, and the calling thread watches for the run's tasks to finish.
//
// Tasks are claimed one at a time from a shared counter rather than dealt out in advance, so that
// a thread the system has descheduled holds up at most the task it has claimed: the others take
// the rest.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ruy {
namespace detail {

class WorkerPool {
 public:
  WorkerPool() = default;
  ~WorkerPool();  // ends and joins every thread it started
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs task(0) .. task(count - 1) on the calling thread and on up to threads - 1 worker
  // threads (starting the missing ones first), and returns when all are done. Threads stay for
  // later calls. The tasks must not throw.
  void Run(int count, int threads, const std::function<void(int)>& task);

  int started_threads() const { return static_cast<int>(threads_.size()); }

 private:
  void WorkerLoop(int worker_index, std::uint64_t seen_generation);
  // Claims and runs tasks of `generation` until none is left.
  void RunClaimedTasks(std::uint64_t generation, int count, const std::function<void(int)>& task);

  std::vector<std::thread> threads_;  // threads_[i] has worker index i + 1
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  // Written under mutex_ with the generation; a worker reads them under it.
  const std::function<void(int)>* task_ = nullptr;
  int task_count_ = 0;
  int thread_count_ = 0;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> stopping_{false};
  // The run's generation (high 32 bits) and its next unclaimed task (low 32 bits): a claim only
  // succeeds for the generation the claimer read its task under.
  std::atomic<std::uint64_t> next_claim_{0};
  std::atomic<int> unfinished_{0};
};

// Threads started by any pool that have not finished yet.
int LiveWorkerThreads();

}  // namespace detail
}  // namespace ruy
