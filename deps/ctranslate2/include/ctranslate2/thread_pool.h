#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace ctranslate2 {

// A unit of work for a pool's worker. run() must not throw: a job hands its outcome, failures
// included, to whoever waits for it.
class Job {
 public:
  virtual ~Job() = default;
  virtual void run() = 0;
};

// A thread-safe FIFO of jobs with a bound on how many may wait in it.
class JobQueue {
 public:
  explicit JobQueue(size_t maximum_size);

  size_t size() const;

  // Appends a job, blocking while maximum_size jobs are waiting. Throws std::runtime_error when
  // the queue is closed, also when it closes while the call is blocked.
  void put(std::unique_ptr<Job> job);

  // Takes the oldest job, blocking while the queue is empty and open; calls `before_wait` (when
  // given) each time it is about to block. Returns null only once the queue is closed and empty,
  // so every job put before the close is still handed out.
  std::unique_ptr<Job> get(const std::function<void()>& before_wait = nullptr);

  // Refuses further jobs and wakes every blocked caller.
  void close();

 private:
  const size_t _maximum_size;
  mutable std::mutex _mutex;
  std::condition_variable _can_put;
  std::condition_variable _can_get;
  std::queue<std::unique_ptr<Job>> _jobs;
  bool _closed = false;
};

// Processes jobs on a thread of its own. Subclasses set up and tear down per-thread state in the
// hooks, which all run on that thread.
class Worker {
 public:
  virtual ~Worker() = default;

  // The worker's thread body: records this worker as the thread's current worker, initializes,
  // reports the outcome to `started` (null, or what initialize() threw), runs jobs until the queue
  // is closed and empty, finalizes and clears the current worker. After a failed initialization
  // no job is taken, but finalize() still runs.
  void run(JobQueue& queue, const std::function<void(std::exception_ptr)>& started);

 protected:
  // Before the first job.
  virtual void initialize() {}
  // After the last job.
  virtual void finalize() {}
  // When no job is waiting, before the thread blocks for the next one.
  virtual void idle() {}
};

// A fixed set of workers, one thread each, fed from one bounded job queue.
class ThreadPool {
 public:
  // Starts one thread per worker and returns once every worker is initialized. With
  // core_offset >= 0, worker i's thread is pinned to CPU core core_offset + i. If a thread cannot
  // start, be pinned or initialize, every thread is stopped and joined and the first error is
  // thrown.
  ThreadPool(std::vector<std::unique_ptr<Worker>> workers, size_t maximum_queue_size,
             int core_offset = -1);
  // Closes the queue, waits for the workers to finish the queued jobs and end, then destroys them.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a job for the first free worker, blocking while the queue is full.
  void post(std::unique_ptr<Job> job);

  size_t num_threads() const { return _workers.size(); }
  size_t num_queued_jobs() const { return _queue.size(); }

  // The worker that runs on the calling thread; throws std::logic_error on any other thread.
  static Worker& get_local_worker();

 private:
  void stop();

  JobQueue _queue;
  std::vector<std::unique_ptr<Worker>> _workers;
  std::vector<std::thread> _threads;
};

}  // namespace ctranslate2
