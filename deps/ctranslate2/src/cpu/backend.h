// CPU backend state that belongs to the calling thread: its compute thread count, its
// matrix-multiplication context and its parallel-loop pool.
#pragma once

#include <cstddef>
#include <functional>

namespace ruy {
class Context;
}

namespace ctranslate2 {
namespace cpu {

// The calling thread's ruy context, made on first request (never null). The pointer stays valid
// on this thread until release_ruy_context or the thread's exit; it is never handed to another
// thread.
ruy::Context* get_ruy_context();

// Destroys the calling thread's ruy context, if any (and the threads it started).
void release_ruy_context() noexcept;

// Compute thread count of the calling thread for the backend's parallel loops (default 1).
void set_num_threads(size_t num_threads);
size_t get_num_threads();

class ParallelLoopPool;

// The calling thread's parallel-loop pool, sized by its thread count. Its threads belong to the
// calling thread and end when that thread exits.
ParallelLoopPool& get_parallel_loop_pool();

// Runs fn(begin, end) over [0, size) split in chunks of at least `grain` items, on the calling
// thread's pool; returns when every chunk is done. The first exception thrown by a chunk is
// rethrown here.
void parallel_for(size_t size, size_t grain, const std::function<void(size_t, size_t)>& fn);

}  // namespace cpu
}  // namespace ctranslate2
