// Collects everything written to file descriptor 2 while it lives: the engines' own lines and
// whatever the libraries under them print.
#pragma once

#include <cstdio>
#include <string>

namespace tsn_test {

class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Restores fd 2 and returns what was written to it.
  std::string finish();

 private:
  void restore();

  std::FILE* _file;
  int _saved_fd;
};

}  // namespace tsn_test
