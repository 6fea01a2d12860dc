/*
 * Implements Context construction, its thread-count and kernel-path settings, and the observe
 * counters. Each ContextImpl adds one to a process-wide atomic count when built and takes one away
 * when destroyed, so live_contexts counts the implementations that exist. A thread-local flag lets
 * a test make the next Context constructor on that thread throw once its ContextImpl already
 * exists.
 */
#include <atomic>
#include <new>
#include <stdexcept>

#include "context_impl.h"
#include "ruy/ruy.h"

namespace ruy {
namespace {

std::atomic<int> g_live_contexts{0};
thread_local bool t_fail_next_context_construction = false;

}  // namespace

// A new context starts on the fastest kernel family the processor runs.
ContextImpl::ContextImpl() : path(observe::best_path()) { g_live_contexts.fetch_add(1); }

ContextImpl::~ContextImpl() { g_live_contexts.fetch_sub(1); }

Context::Context() : impl_(std::make_unique<ContextImpl>()) {
  if (t_fail_next_context_construction) {
    t_fail_next_context_construction = false;
    throw std::bad_alloc();  // impl_ is destroyed on the way out
  }
}

Context::~Context() = default;

int Context::max_num_threads() const { return impl_->max_num_threads; }

// Clamps the value, so 0 or -3 both store 1.
void Context::set_max_num_threads(int value) { impl_->max_num_threads = value < 1 ? 1 : value; }

void Context::set_path_for_testing(Path path) {
  if (!observe::path_supported(path)) {
    throw std::invalid_argument("ruy: this processor does not run the requested kernel path");
  }
  impl_->path = path;
}

namespace observe {

int live_contexts() { return g_live_contexts.load(); }

int context_threads(Context* context) { return context->impl()->workers.started_threads(); }

int live_threads() { return detail::LiveWorkerThreads(); }

void fail_next_context_construction_for_testing() { t_fail_next_context_construction = true; }

}  // namespace observe
}  // namespace ruy
