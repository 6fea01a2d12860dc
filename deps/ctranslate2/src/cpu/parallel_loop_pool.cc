/*
 * Spreads each run's tasks over the owner and lazily started helpers, which claim indices from one
 * counter under one mutex; the owner works too, waits for the unfinished count to reach zero, then
 * clears the task and rethrows the first stored error.
 */
#include "cpu/parallel_loop_pool.h"

#include <system_error>

namespace ctranslate2 {
namespace cpu {

ParallelLoopPool::ParallelLoopPool(size_t num_threads)
    : _num_threads(num_threads == 0 ? 1 : num_threads) {}

ParallelLoopPool::~ParallelLoopPool() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // Set under the lock so that a helper cannot test its wait predicate and then miss the
    // notification.
    _stopping = true;
  }
  _work_ready.notify_all();
  for (std::thread& helper : _helpers) helper.join();
}

void ParallelLoopPool::start_helpers() {
  _helpers.reserve(_num_threads - 1);
  try {
    while (_helpers.size() < _num_threads - 1)
      _helpers.emplace_back(&ParallelLoopPool::helper_loop, this);
  } catch (const std::system_error&) {
    // The system refused another thread: the owner and the helpers that did start still cover
    // every task, and the next run tries again if none started.
  }
}

void ParallelLoopPool::run(size_t num_tasks, const std::function<void(size_t)>& task) {
  if (num_tasks == 0) return;
  if (num_tasks == 1 || _num_threads == 1) {
    for (size_t i = 0; i < num_tasks; ++i) task(i);
    return;
  }
  if (_helpers.empty()) start_helpers();

  std::unique_lock<std::mutex> lock(_mutex);
  _task = &task;
  _num_tasks = num_tasks;
  _next_task = 0;
  _unfinished_tasks = num_tasks;
  _first_error = nullptr;
  _work_ready.notify_all();

  work(lock);
  // Covers tasks that helpers claimed but have not finished; clearing _task afterwards sends idle
  // helpers back to waiting.
  _work_done.wait(lock, [this] { return _unfinished_tasks == 0; });
  _task = nullptr;
  std::exception_ptr error = std::move(_first_error);
  lock.unlock();
  if (error) std::rethrow_exception(error);
}

void ParallelLoopPool::work(std::unique_lock<std::mutex>& lock) {
  while (_task && _next_task < _num_tasks) {
    const size_t index = _next_task++;
    const std::function<void(size_t)>& task = *_task;
    // The task runs unlocked so other threads claim indices meanwhile; *_task stays valid because
    // run() keeps it set until every claimed task is counted.
    lock.unlock();
    std::exception_ptr error;
    try {
      task(index);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error && !_first_error) _first_error = std::move(error);
    if (--_unfinished_tasks == 0) _work_done.notify_all();
  }
}

void ParallelLoopPool::helper_loop() {
  std::unique_lock<std::mutex> lock(_mutex);
  while (true) {
    _work_ready.wait(lock, [this] { return _stopping || (_task && _next_task < _num_tasks); });
    if (_stopping) return;
    work(lock);
  }
}

}  // namespace cpu
}  // namespace ctranslate2
