/*
 * Runs jobs on worker threads fed by one bounded queue. JobQueue::put blocks while the queue is
 * full and get blocks while it is empty; after close, put throws and get hands out the jobs left,
 * then null, which ends each worker's loop. The ThreadPool constructor starts one thread per
 * worker, optionally pinned, and waits until every started thread has reported its start through a
 * StartupReport before it returns or throws. Each worker thread records its worker in
 * tsn_current_worker so jobs can reach it.
 */
#include "ctranslate2/thread_pool.h"

#include <pthread.h>
#include <sched.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace ctranslate2 {

// The worker whose run() is on the calling thread's stack, if any.
static thread_local Worker* tsn_current_worker = nullptr;

JobQueue::JobQueue(size_t maximum_size) : _maximum_size(maximum_size) {
  if (maximum_size == 0) throw std::invalid_argument("A job queue must hold at least one job");
}

size_t JobQueue::size() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _jobs.size();
}

void JobQueue::put(std::unique_ptr<Job> job) {
  std::unique_lock<std::mutex> lock(_mutex);
  _can_put.wait(lock, [this] { return _closed || _jobs.size() < _maximum_size; });
  // A job accepted after the close would never run and its caller would wait for ever.
  if (_closed) throw std::runtime_error("The job queue is closed");
  _jobs.push(std::move(job));
  lock.unlock();
  _can_get.notify_one();
}

std::unique_ptr<Job> JobQueue::get(const std::function<void()>& before_wait) {
  std::unique_lock<std::mutex> lock(_mutex);
  while (_jobs.empty() && !_closed) {
    if (before_wait) {
      lock.unlock();
      before_wait();
      lock.lock();
      // The hook runs unlocked, so a put or close may have signalled meanwhile with nobody
      // waiting; rechecking here keeps that wakeup from being lost.
      if (!_jobs.empty() || _closed) break;
    }
    _can_get.wait(lock);
  }
  // Reached with an empty queue only once closed: the jobs left at close are still handed out
  // first.
  if (_jobs.empty()) return nullptr;
  std::unique_ptr<Job> job = std::move(_jobs.front());
  _jobs.pop();
  lock.unlock();
  _can_put.notify_one();
  return job;
}

void JobQueue::close() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _closed = true;
  }
  // Every waiter is woken: blocked gets return null and blocked puts throw.
  _can_get.notify_all();
  _can_put.notify_all();
}

void Worker::run(JobQueue& queue, const std::function<void(std::exception_ptr)>& started) {
  tsn_current_worker = this;
  std::exception_ptr init_error;
  try {
    initialize();
  } catch (...) {
    init_error = std::current_exception();
  }
  // Called even when initialize threw; such a worker then takes no job but still runs finalize.
  started(init_error);

  if (!init_error) {
    while (std::unique_ptr<Job> job = queue.get([this] { idle(); })) job->run();
  }

  finalize();
  tsn_current_worker = nullptr;
}

namespace {

void pin_current_thread(int core) {
  // A cpu_set_t holds only CPU_SETSIZE cores.
  if (core >= CPU_SETSIZE)
    throw std::invalid_argument("Cannot pin a worker thread to CPU core " + std::to_string(core));
  cpu_set_t cores;
  CPU_ZERO(&cores);
  CPU_SET(core, &cores);
  const int status = pthread_setaffinity_np(pthread_self(), sizeof(cores), &cores);
  if (status != 0)
    throw std::system_error(status, std::generic_category(),
                            "Cannot pin a worker thread to CPU core " + std::to_string(core));
}

// Collects the outcome of every worker's start.
class StartupReport {
 public:
  void add(std::exception_ptr error) {
    // Notify under the lock: once the waiter sees the last report it destroys this object, which
    // must then no longer be in use here.
    std::lock_guard<std::mutex> lock(_mutex);
    ++_reported;
    if (error && !_first_error) _first_error = error;
    _all_reported.notify_all();
  }

  std::exception_ptr wait(size_t expected) {
    std::unique_lock<std::mutex> lock(_mutex);
    _all_reported.wait(lock, [&] { return _reported == expected; });
    return _first_error;
  }

 private:
  std::mutex _mutex;
  std::condition_variable _all_reported;
  size_t _reported = 0;
  std::exception_ptr _first_error;
};

}  // namespace

ThreadPool::ThreadPool(std::vector<std::unique_ptr<Worker>> workers, size_t maximum_queue_size,
                       int core_offset)
    : _queue(maximum_queue_size), _workers(std::move(workers)) {
  StartupReport report;
  std::exception_ptr error;
  try {
    _threads.reserve(_workers.size());
    for (size_t i = 0; i < _workers.size(); ++i) {
      Worker* worker = _workers[i].get();
      // Worker i goes to core core_offset + i (offset 2, worker 3 gives core 5); a negative offset
      // leaves the threads unpinned.
      const int core = core_offset >= 0 ? core_offset + static_cast<int>(i) : -1;
      _threads.emplace_back([this, worker, core, &report] {
        if (core >= 0) {
          try {
            pin_current_thread(core);
          } catch (...) {
            // The report still counts this thread once, and its worker's run, with initialize and
            // finalize, never happens.
            report.add(std::current_exception());
            return;
          }
        }
        worker->run(_queue, [&report](std::exception_ptr init_error) { report.add(init_error); });
      });
    }
  } catch (...) {
    // Threads already started stay in _threads and are waited for below; report lives on this
    // stack, so the wait must come before any throw.
    error = std::current_exception();  // a thread that could not be started
  }
  // Every started thread reports once, before it takes any job.
  if (std::exception_ptr start_error = report.wait(_threads.size()); !error) error = start_error;
  if (error) {
    // The destructor does not run for a constructor that throws, so the started threads are
    // stopped and joined here.
    stop();
    std::rethrow_exception(error);
  }
}

ThreadPool::~ThreadPool() { stop(); }

void ThreadPool::stop() {
  _queue.close();
  for (std::thread& thread : _threads) {
    if (thread.joinable()) thread.join();
  }
}

void ThreadPool::post(std::unique_ptr<Job> job) { _queue.put(std::move(job)); }

Worker& ThreadPool::get_local_worker() {
  if (!tsn_current_worker)
    throw std::logic_error("The calling thread is not a worker thread of a pool");
  return *tsn_current_worker;
}

}  // namespace ctranslate2
