#include "thread_count.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace ctranslate2 {

size_t default_num_threads(const char* omp_num_threads, unsigned hardware_threads) {
  if (omp_num_threads && *omp_num_threads) {
    const int value = std::stoi(omp_num_threads);
    // stoi accepts "0" and "-2"; neither is a thread count, and a negative value would wrap to an
    // enormous size_t.
    if (value < 1)
      throw std::invalid_argument("OMP_NUM_THREADS must be a positive number of threads, got " +
                                  std::to_string(value));
    return static_cast<size_t>(value);
  }
  constexpr unsigned kMaxDefaultThreads = 4;
  if (hardware_threads == 0) return kMaxDefaultThreads;
  return std::min(hardware_threads, kMaxDefaultThreads);
}

}  // namespace ctranslate2
