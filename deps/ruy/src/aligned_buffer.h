// Grow-only working memory, aligned for vector loads.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace ruy {
namespace detail {

class AlignedBuffer {
 public:
  static constexpr std::size_t kAlignment = 64;

  // At least `bytes` of storage; earlier contents are not kept when it grows.
  void* Reserve(std::size_t bytes) {
    if (bytes > capacity_) {
      const std::size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
      void* fresh = std::aligned_alloc(kAlignment, rounded);
      if (fresh == nullptr) throw std::bad_alloc();
      storage_.reset(fresh);
      capacity_ = rounded;
    }
    return storage_.get();
  }

 private:
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  std::unique_ptr<void, Free> storage_;
  std::size_t capacity_ = 0;
};

}  // namespace detail
}  // namespace ruy
