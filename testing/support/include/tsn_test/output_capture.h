// Collects what is written to standard output, standard error or both while it lives: a
// program's own lines and whatever the libraries under it print, in one text. What stdio still
// buffers is flushed at the start and the end, so buffered standard output may come after
// standard error.
#pragma once

#include <cstdio>
#include <string>

namespace tsn_test {

class OutputCapture {
 public:
  enum class Streams { kStdout, kStderr, kStdoutAndStderr };

  explicit OutputCapture(Streams streams);
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Restores the streams and returns what was written to them.
  std::string finish();

 private:
  void restore();

  std::FILE* _file;
  int _first_fd, _last_fd;  // the captured range of 1 (standard output) and 2
  int _saved[3] = {-1, -1, -1};
};

// The common case: standard error alone.
class StderrCapture : public OutputCapture {
 public:
  StderrCapture() : OutputCapture(Streams::kStderr) {}
};

}  // namespace tsn_test
