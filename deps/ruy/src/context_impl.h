// What a Context owns.
#pragma once

#include <vector>

#include "aligned_buffer.h"
#include "ruy/ruy.h"
#include "worker_pool.h"

namespace ruy {

class ContextImpl {
 public:
  ContextImpl();
  ~ContextImpl();

  int max_num_threads = 1;
  Path path;  // kernel family of this context's multiplications
  detail::AlignedBuffer packed_lhs;
  std::vector<detail::AlignedBuffer> rhs_panels;  // one per task of a split multiplication
  std::vector<detail::AlignedBuffer> lhs_groups;  // float: one per task, see float_panel_loop.h
  detail::WorkerPool workers;  // last member: its threads are joined before the buffers go
};

}  // namespace ruy
