#ifndef SHELL_SCOPED_OWNER_H_
#define SHELL_SCOPED_OWNER_H_

#include <glib-object.h>

// Owns one GLib-allocated value for the length of a scope and hands it to
// `Release` when the scope ends, also when an exception passes. Owners in one
// scope therefore release newest first. NULL is never released.
template <typename T, auto Release>
class ScopedOwner {
 public:
  explicit ScopedOwner(T* value = nullptr) : value_(value) {}
  ~ScopedOwner() {
    if (value_ != nullptr) Release(value_);
  }
  ScopedOwner(const ScopedOwner&) = delete;
  ScopedOwner& operator=(const ScopedOwner&) = delete;

  T* get() const { return value_; }
  // For out-parameters such as GError**; the owner must still be empty.
  T** out() { return &value_; }

 private:
  T* value_;
};

template <typename T>
using ScopedObject = ScopedOwner<T, g_object_unref>;
using ScopedString = ScopedOwner<gchar, g_free>;
using ScopedError = ScopedOwner<GError, g_error_free>;

#endif  // SHELL_SCOPED_OWNER_H_
