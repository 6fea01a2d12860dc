// Sets OMP_NUM_THREADS for the life of the object (null: unsets it), then restores what it was.
#pragma once

#include <stdlib.h>

#include <string>

namespace ctranslate2 {
namespace testing {

class ScopedOmpNumThreads {
 public:
  explicit ScopedOmpNumThreads(const char* value) {
    if (const char* old = getenv(kName)) {
      _had_value = true;
      _old = old;
    }
    if (value)
      setenv(kName, value, 1);
    else
      unsetenv(kName);
  }
  ~ScopedOmpNumThreads() {
    if (_had_value)
      setenv(kName, _old.c_str(), 1);
    else
      unsetenv(kName);
  }
  ScopedOmpNumThreads(const ScopedOmpNumThreads&) = delete;
  ScopedOmpNumThreads& operator=(const ScopedOmpNumThreads&) = delete;

 private:
  static constexpr const char* kName = "OMP_NUM_THREADS";
  bool _had_value = false;
  std::string _old;
};

}  // namespace testing
}  // namespace ctranslate2
