#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ctranslate2 {
namespace cpu {

// The threads that one owning thread spreads its parallel loops over. The owner takes part in
// every run, so a pool of N threads starts N - 1 helpers, and only when a run first needs them.
// Helpers are ordinary engine threads: whatever they multiply uses their own per-thread state.
// Used by its owner only; destroying the pool ends and joins its helpers.
class ParallelLoopPool {
 public:
  explicit ParallelLoopPool(size_t num_threads);
  ~ParallelLoopPool();
  ParallelLoopPool(const ParallelLoopPool&) = delete;
  ParallelLoopPool& operator=(const ParallelLoopPool&) = delete;

  // Threads that a run uses, the owner included.
  size_t num_threads() const { return _num_threads; }
  // Helper threads started so far (0 until the first run with more than one task).
  size_t num_started_threads() const { return _helpers.size(); }

  // Calls task(i) for every i in [0, num_tasks), spread over the owner and the helpers, and
  // returns when all calls have returned. If calls throw, the first exception is rethrown here
  // once every call has finished.
  void run(size_t num_tasks, const std::function<void(size_t)>& task);

 private:
  void start_helpers();
  void helper_loop();
  // Claims and runs tasks of the current run until none is left.
  void work(std::unique_lock<std::mutex>& lock);

  const size_t _num_threads;
  std::vector<std::thread> _helpers;

  std::mutex _mutex;
  std::condition_variable _work_ready;
  std::condition_variable _work_done;
  const std::function<void(size_t)>* _task = nullptr;  // set while a run is in progress
  size_t _num_tasks = 0;
  size_t _next_task = 0;
  size_t _unfinished_tasks = 0;
  std::exception_ptr _first_error;
  bool _stopping = false;
};

}  // namespace cpu
}  // namespace ctranslate2
