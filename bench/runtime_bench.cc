// The engine's threading costs: the per-thread ruy context lookup that every product pays, a
// parallel loop's fork and join, and a job's round trip through a replica pool.
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <ruy/ruy.h>

#include "cpu/backend.h"
#include "ctranslate2/models/sequence_to_sequence.h"
#include "ctranslate2/replica_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

double nanoseconds_per(size_t count, Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count;
}

// The pool is a template over its replica; the round trip needs no model behind it.
class BenchModel : public ctranslate2::models::Model {
 public:
  BenchModel() : Model(ctranslate2::Device::CPU, 0, ctranslate2::ComputeType::INT8_FLOAT32) {}
  std::unique_ptr<ctranslate2::models::SequenceToSequenceReplica> as_sequence_to_sequence()
      const override {
    return nullptr;
  }
};

struct BenchReplica {
  static std::unique_ptr<BenchReplica> create_from_model(const ctranslate2::models::Model&) {
    return std::make_unique<BenchReplica>();
  }
};

class BenchPool : public ctranslate2::ReplicaPool<BenchReplica> {
 public:
  BenchPool() {
    ctranslate2::ReplicaPoolConfig config;
    config.num_threads_per_replica = 1;
    initialize_pool({std::make_shared<BenchModel>()}, config);
  }
};

}  // namespace

int main() {
  namespace cpu = ctranslate2::cpu;

  constexpr size_t kLookups = 100000000;
  cpu::get_ruy_context();
  ruy::Context* sink = nullptr;
  auto start = Clock::now();
  for (size_t i = 0; i < kLookups; ++i) {
    sink = cpu::get_ruy_context();
    asm volatile("" : : "r"(sink) : "memory");
  }
  std::printf("get_ruy_context (context made):  %8.2f ns\n", nanoseconds_per(kLookups, start));

  for (size_t threads : {2, 4}) {
    cpu::set_num_threads(threads);
    cpu::parallel_for(threads, 1, [](size_t, size_t) {});  // starts the helpers
    constexpr size_t kLoops = 20000;
    start = Clock::now();
    for (size_t i = 0; i < kLoops; ++i) cpu::parallel_for(threads, 1, [](size_t, size_t) {});
    std::printf("parallel_for, %zu empty chunks:    %8.0f ns\n", threads,
                nanoseconds_per(kLoops, start));
  }

  BenchPool pool;
  constexpr size_t kJobs = 20000;
  start = Clock::now();
  for (size_t i = 0; i < kJobs; ++i) pool.post<int>([](BenchReplica&) { return 0; }).get();
  std::printf("replica pool job round trip:     %8.0f ns\n", nanoseconds_per(kJobs, start));
  return 0;
}
