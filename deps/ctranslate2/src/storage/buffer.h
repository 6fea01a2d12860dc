#pragma once

#include <sys/mman.h>

#include <cstdlib>
#include <new>
#include <vector>

namespace ctranslate2 {

// Allocator for weight storage. Elements are left uninitialised (they are read from the file
// or computed right away, so zero-filling hundreds of megabytes first would only cost time), and
// large blocks are aligned to 2 MiB and offered to the kernel as huge pages: one page fault per
// 2 MiB instead of one per 4 KiB while a model loads.
template <typename T>
struct WeightAllocator {
  using value_type = T;
  static constexpr size_t kHugePage = size_t(2) << 20;

  WeightAllocator() = default;
  template <typename U>
  WeightAllocator(const WeightAllocator<U>&) {}

  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kHugePage) return static_cast<T*>(::operator new(bytes));
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (!p) throw std::bad_alloc();
    madvise(p, rounded, MADV_HUGEPAGE);  // advice only: failure changes nothing
    return static_cast<T*>(p);
  }

  void deallocate(T* p, size_t n) {
    if (n * sizeof(T) < kHugePage)
      ::operator delete(p);
    else
      std::free(p);
  }

  // Default-initialisation: no zero fill for arithmetic types.
  template <typename U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <typename U>
  bool operator==(const WeightAllocator<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const WeightAllocator<U>&) const {
    return false;
  }
};

// Storage of model variables and prepared weights.
template <typename T>
using Buffer = std::vector<T, WeightAllocator<T>>;

}  // namespace ctranslate2
