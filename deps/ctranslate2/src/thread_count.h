#pragma once

#include <cstddef>

namespace ctranslate2 {

// The compute thread count that a request for 0 threads resolves to. `omp_num_threads` is the
// value of OMP_NUM_THREADS (null when unset): when not empty it is read as std::stoi reads it
// ("4abc" is 4; "abc" throws std::invalid_argument and out-of-range values std::out_of_range,
// both with the text "stoi"). Otherwise `hardware_threads` (0 when unknown) capped at 4.
size_t default_num_threads(const char* omp_num_threads, unsigned hardware_threads);

}  // namespace ctranslate2
