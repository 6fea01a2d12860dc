#pragma once

#include <cstddef>

namespace ctranslate2 {

// Sets the calling thread's compute thread count: the width of the CPU backend's parallel loops
// and the most threads that one matrix multiplication may use on this thread. 0 selects the
// default: the value of OMP_NUM_THREADS when it is set and not empty, else the number of hardware
// threads, at most 4. Makes the calling thread's matrix-multiplication context if it has none.
// Throws std::invalid_argument / std::out_of_range when OMP_NUM_THREADS is not a usable count,
// before anything is changed or made.
void set_num_threads(size_t num_threads);

// Gives back the calling thread's engine resources: its matrix-multiplication context and the
// threads that context started. Safe on any thread, any number of times; never throws.
void release_thread_resources() noexcept;

}  // namespace ctranslate2
