// The threads that one Context starts to split its multiplications.
#pragma once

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

  // Runs task(0) .. task(count - 1) and returns when all are done: task 0 on the calling thread,
  // the others on worker threads, starting the missing ones first. Threads stay for later calls.
  // The tasks must not throw.
  void Run(int count, const std::function<void(int)>& task);

  int started_threads() const { return static_cast<int>(threads_.size()); }

 private:
  void WorkerLoop(int task_index, std::uint64_t seen_generation);

  std::vector<std::thread> threads_;  // threads_[i] runs task i + 1
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  const std::function<void(int)>* task_ = nullptr;
  int task_count_ = 0;
  int pending_ = 0;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
};

// Threads started by any pool that have not finished yet.
int LiveWorkerThreads();

}  // namespace detail
}  // namespace ruy
