/*
 * Redirects standard output, standard error or both into an unnamed temporary file and hands back
 * what was written there. The constructor saves and replaces descriptors 1 and/or 2, and finish or
 * the destructor puts them back; only the first restore does anything.
 */
#include "tsn_test/output_capture.h"

#include <unistd.h>

#include <stdexcept>

namespace tsn_test {

// kStderr covers fd 2 only, kStdout covers fd 1 only, and any other value covers both 1 and 2.
OutputCapture::OutputCapture(Streams streams)
    : _first_fd(streams == Streams::kStderr ? 2 : 1),
      _last_fd(streams == Streams::kStdout ? 1 : 2) {
  // Flushing first sends text that is already buffered to the real streams rather than into the
  // capture.
  std::fflush(stdout);
  std::fflush(stderr);
  _file = std::tmpfile();
  if (_file == nullptr) throw std::runtime_error("cannot make a file for the captured output");
  for (int fd = _first_fd; fd <= _last_fd; ++fd) {
    _saved[fd] = dup(fd);
    dup2(fileno(_file), fd);
  }
}

OutputCapture::~OutputCapture() {
  restore();
  std::fclose(_file);
}

std::string OutputCapture::finish() {
  restore();
  std::string text;
  std::rewind(_file);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), _file)) > 0) text.append(buffer, n);
  return text;
}

void OutputCapture::restore() {
  if (_saved[_first_fd] < 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  for (int fd = _first_fd; fd <= _last_fd; ++fd) {
    dup2(_saved[fd], fd);
    close(_saved[fd]);
    _saved[fd] = -1;
  }
}

}  // namespace tsn_test
