// How fast this machine streams memory, for benchmarks of memory-bound work to set their figures
// beside.
#pragma once

#include <cstddef>

namespace tsn_test {

// Bytes per second that `threads` threads read together from a buffer far larger than the caches
// (each thread streams its own contiguous share once per run): the fastest of a few runs, since
// other processes only ever make a run slower. The buffer (`bytes`, 1 GiB by default) is
// allocated and touched for the measurement and freed afterwards, so call this after reading
// the process's peak memory.
double memory_read_bandwidth(int threads, std::size_t bytes = std::size_t{1} << 30);

}  // namespace tsn_test
