// Sets an environment variable for the life of the object (a null value unsets it), then
// restores what it was.
#pragma once

#include <string>

namespace tsn_test {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string _name;
  bool _had_value = false;
  std::string _old;
};

}  // namespace tsn_test
