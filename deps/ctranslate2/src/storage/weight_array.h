#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>

#include "storage/buffer.h"

namespace ctranslate2 {

// Read-only elements that either live in a buffer of their own or are read in place from a
// mapped model file. A view holds a share of the mapping, so its elements stay valid for as long
// as the array (or any copy of it) lives, whatever happened to the model file object.
template <typename T>
class WeightArray {
 public:
  using value_type = T;

  WeightArray() = default;
  WeightArray(std::initializer_list<T> values)
      : _owned(values.begin(), values.end()), _data(_owned.data()), _size(_owned.size()) {}
  explicit WeightArray(Buffer<T> owned)
      : _owned(std::move(owned)), _data(_owned.data()), _size(_owned.size()) {}
  WeightArray(std::shared_ptr<const void> keeper, const T* data, size_t size)
      : _keeper(std::move(keeper)), _data(data), _size(size) {}

  WeightArray(WeightArray&& other) noexcept { *this = std::move(other); }
  WeightArray& operator=(WeightArray&& other) noexcept {
    _owned = std::move(other._owned);
    _keeper = std::move(other._keeper);
    _data = _keeper ? other._data : _owned.data();
    _size = other._size;
    other._data = nullptr;
    other._size = 0;
    return *this;
  }
  WeightArray(const WeightArray& other)
      : _owned(other._owned), _keeper(other._keeper), _size(other._size) {
    _data = _keeper ? other._data : _owned.data();
  }
  WeightArray& operator=(const WeightArray& other) {
    if (this != &other) *this = WeightArray(other);
    return *this;
  }

  // Makes the array an owned buffer of n elements (left uninitialised) to be written through
  // mutable_data().
  void resize(size_t n) {
    _keeper.reset();
    _owned.resize(n);
    _data = _owned.data();
    _size = n;
  }
  T* mutable_data() { return _keeper ? nullptr : _owned.data(); }

  const T* data() const { return _data; }
  size_t size() const { return _size; }
  bool empty() const { return _size == 0; }
  const T& operator[](size_t i) const { return _data[i]; }
  const T* begin() const { return _data; }
  const T* end() const { return _data + _size; }

  // Whether the elements are read in place from a mapped file.
  bool is_view() const { return _keeper != nullptr; }

 private:
  Buffer<T> _owned;
  std::shared_ptr<const void> _keeper;  // the mapping a view reads from
  const T* _data = nullptr;
  size_t _size = 0;
};

}  // namespace ctranslate2
