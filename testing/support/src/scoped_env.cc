/*
 * Sets or unsets one environment variable for the object's lifetime, then restores its earlier
 * value or its absence.
 */
#include "tsn_test/scoped_env.h"

#include <stdlib.h>

namespace tsn_test {

ScopedEnv::ScopedEnv(const char* name, const char* value) : _name(name) {
  if (const char* old = getenv(name)) {
    _had_value = true;
    _old = old;
  }
  // A null value removes the variable.
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (_had_value) {
    setenv(_name.c_str(), _old.c_str(), 1);
  } else {
    unsetenv(_name.c_str());
  }
}

}  // namespace tsn_test
