/*
 * Sets the compute thread count for both the CPU backend and its ruy matrix context, and frees
 * that context on request.
 */
#include "ctranslate2/utils.h"

#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include <ruy/ruy.h>

#include "cpu/backend.h"
#include "thread_count.h"

namespace ctranslate2 {

void set_num_threads(size_t num_threads) {
  // Resolve (and so fail) before touching the thread's state.
  if (num_threads == 0)
    num_threads =
        default_num_threads(std::getenv("OMP_NUM_THREADS"), std::thread::hardware_concurrency());
  // ruy takes an int, so a larger count is refused here, while neither setting has changed yet.
  if (num_threads > static_cast<size_t>(INT_MAX))
    throw std::invalid_argument("Too many compute threads: " + std::to_string(num_threads));

  cpu::set_num_threads(num_threads);
  cpu::get_ruy_context()->set_max_num_threads(static_cast<int>(num_threads));
}

void release_thread_resources() noexcept { cpu::release_ruy_context(); }

}  // namespace ctranslate2
