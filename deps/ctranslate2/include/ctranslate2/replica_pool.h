#pragma once

#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ctranslate2/devices.h"
#include "ctranslate2/models/model.h"
#include "ctranslate2/thread_pool.h"
#include "ctranslate2/utils.h"

namespace ctranslate2 {

struct ReplicaPoolConfig {
  // Compute threads of each replica's worker; 0 selects the engine's default (set_num_threads).
  size_t num_threads_per_replica = 0;
  // Most batches waiting for a worker: 0 means 4 per replica, a negative value no bound.
  long max_queued_batches = 0;
  // When >= 0, the worker of replica i is pinned to CPU core cpu_core_offset + i.
  int cpu_core_offset = -1;
};

// A worker that owns one model replica and serves jobs with it on its own thread.
template <typename Replica>
class ReplicaWorker : public Worker {
 public:
  ReplicaWorker(const std::shared_ptr<const models::Model>& model, size_t num_threads)
      : _device(model->device()),
        _device_index(model->device_index()),
        _num_threads(num_threads),
        _replica(Replica::create_from_model(*model)) {}

  Replica& replica() {
    if (!_replica) throw std::runtime_error("No model replica is available in this worker");
    return *_replica;
  }

 protected:
  void initialize() override {
    set_device_index(_device, _device_index);
    // Makes this thread's matrix-multiplication context with the replica's thread count.
    set_num_threads(_num_threads);
  }

  void finalize() override {
    // The replica goes first, then the thread's resources, while this thread still runs.
    _replica.reset();
    release_thread_resources();
  }

  // CPU work completes within each job: nothing is pending between jobs.
  void idle() override {}

 private:
  const Device _device;
  const int _device_index;
  const size_t _num_threads;
  std::unique_ptr<Replica> _replica;
};

// A pool of model replicas, each served by a worker thread; jobs go to the first free worker.
template <typename Replica>
class ReplicaPool {
 public:
  virtual ~ReplicaPool() = default;

  size_t num_queued_batches() const { return _thread_pool->num_queued_jobs(); }

  // Queues func(Replica&) -> Result for the first free worker, blocking while the queue is full.
  // The future receives its result, or whatever it threw.
  template <typename Result, typename Func>
  std::future<Result> post(Func func) {
    auto job = std::make_unique<ReplicaJob<Result, Func>>(std::move(func));
    std::future<Result> result = job->get_future();
    _thread_pool->post(std::move(job));
    return result;
  }

 protected:
  ReplicaPool() = default;

  // One worker per model, each with its own replica; starts their threads.
  void initialize_pool(const std::vector<std::shared_ptr<const models::Model>>& models,
                       const ReplicaPoolConfig& config) {
    if (models.empty()) throw std::invalid_argument("A replica pool needs at least one model");
    std::vector<std::unique_ptr<Worker>> workers;
    workers.reserve(models.size());
    for (const auto& model : models)
      workers.emplace_back(
          std::make_unique<ReplicaWorker<Replica>>(model, config.num_threads_per_replica));

    size_t max_queue_size = std::numeric_limits<size_t>::max();
    if (config.max_queued_batches == 0)
      max_queue_size = 4 * workers.size();
    else if (config.max_queued_batches > 0)
      max_queue_size = static_cast<size_t>(config.max_queued_batches);

    _thread_pool =
        std::make_unique<ThreadPool>(std::move(workers), max_queue_size, config.cpu_core_offset);
  }

 private:
  template <typename Result, typename Func>
  class ReplicaJob : public Job {
   public:
    explicit ReplicaJob(Func func) : _func(std::move(func)) {}

    std::future<Result> get_future() { return _promise.get_future(); }

    void run() override {
      try {
        auto& worker = static_cast<ReplicaWorker<Replica>&>(ThreadPool::get_local_worker());
        _promise.set_value(_func(worker.replica()));
      } catch (...) {
        _promise.set_exception(std::current_exception());
      }
    }

   private:
    std::promise<Result> _promise;
    Func _func;
  };

  std::unique_ptr<ThreadPool> _thread_pool;
};

}  // namespace ctranslate2
