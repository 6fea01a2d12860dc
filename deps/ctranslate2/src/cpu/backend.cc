#include "cpu/backend.h"

#include <algorithm>
#include <memory>

#include <ruy/ruy.h>

#include "cpu/parallel_loop_pool.h"

namespace ctranslate2 {
namespace cpu {

// The calling thread's matrix-multiplication context. Being thread_local with a destructor, it
// registers its own destruction at thread exit on the first touch, so a context that is never
// released is destroyed (with the threads it started) when its thread ends.
static thread_local std::unique_ptr<ruy::Context> tsn_ruy_context;

// The calling thread's compute thread count and its parallel-loop pool.
static thread_local size_t tsn_num_threads = 1;
static thread_local std::unique_ptr<ParallelLoopPool> tsn_parallel_loop_pool;
// Set while this thread runs a parallel loop, so that a loop nested in one of its chunks runs in
// place instead of re-entering the busy pool.
static thread_local bool tsn_in_parallel_loop = false;

ruy::Context* get_ruy_context() {
  if (ruy::Context* context = tsn_ruy_context.get()) return context;
  // If allocation or construction throws, the holder is untouched (still empty) and the next
  // request tries again.
  tsn_ruy_context = std::make_unique<ruy::Context>();
  return tsn_ruy_context.get();
}

void release_ruy_context() noexcept {
  // Empty the holder first: the context is no longer reachable while it is being destroyed.
  std::unique_ptr<ruy::Context> context = std::move(tsn_ruy_context);
}

void set_num_threads(size_t num_threads) { tsn_num_threads = std::max<size_t>(num_threads, 1); }

size_t get_num_threads() { return tsn_num_threads; }

ParallelLoopPool& get_parallel_loop_pool() {
  if (!tsn_parallel_loop_pool || tsn_parallel_loop_pool->num_threads() != tsn_num_threads) {
    tsn_parallel_loop_pool.reset();  // joins the helpers of a pool of the old size
    tsn_parallel_loop_pool = std::make_unique<ParallelLoopPool>(tsn_num_threads);
  }
  return *tsn_parallel_loop_pool;
}

void parallel_for(size_t size, size_t grain, const std::function<void(size_t, size_t)>& fn) {
  if (size == 0) return;
  // As many chunks as threads, as long as each keeps at least `grain` items.
  const size_t num_chunks = std::min(size / std::max<size_t>(grain, 1), tsn_num_threads);
  if (num_chunks <= 1 || tsn_in_parallel_loop) {
    fn(0, size);
    return;
  }

  // Even chunks: the first (size % num_chunks) chunks take one item more.
  const size_t base = size / num_chunks;
  const size_t extra = size % num_chunks;
  const auto chunk = [&](size_t index) {
    const size_t begin = index * base + std::min(index, extra);
    const size_t end = begin + base + (index < extra ? 1 : 0);
    fn(begin, end);
  };

  ParallelLoopPool& pool = get_parallel_loop_pool();
  struct LoopScope {
    LoopScope() { tsn_in_parallel_loop = true; }
    ~LoopScope() { tsn_in_parallel_loop = false; }
  } scope;
  pool.run(num_chunks, chunk);
}

}  // namespace cpu
}  // namespace ctranslate2
