// The message of what a piece of code threw.
#pragma once

#include <exception>
#include <string>

namespace tsn_test {

// Runs `f` and returns the what() of the standard exception it threw, or "" when it threw none.
template <typename F>
std::string exception_text(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace tsn_test
