// Collects everything written to file descriptors 1 and 2 while it lives, into one text: a
// program's own lines and whatever the libraries under it print. What stdio still buffers is
// flushed at the start and the end, so buffered standard output may come after standard error.
#pragma once

#include <cstdio>
#include <string>

namespace tsn_test {

class OutputCapture {
 public:
  OutputCapture();
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Restores fds 1 and 2 and returns what was written to them.
  std::string finish();

 private:
  void restore();

  std::FILE* _file;
  int _saved_out;
  int _saved_err;
};

}  // namespace tsn_test
