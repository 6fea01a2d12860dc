/*
 * Sends descriptor 2 into an unnamed temporary file until finish or destruction, and returns what
 * was written there; restore puts the saved descriptor back only once.
 */
#include "tsn_test/stderr_capture.h"

#include <unistd.h>

#include <stdexcept>

namespace tsn_test {

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  _file = std::tmpfile();
  if (_file == nullptr) throw std::runtime_error("cannot make a file for standard error");
  _saved_fd = dup(2);
  dup2(fileno(_file), 2);
}

StderrCapture::~StderrCapture() {
  restore();
  std::fclose(_file);
}

// Restores first, so later output goes to the real stream, then reads the file from its start.
std::string StderrCapture::finish() {
  restore();
  std::string text;
  std::rewind(_file);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), _file)) > 0) text.append(buffer, n);
  return text;
}

void StderrCapture::restore() {
  if (_saved_fd < 0) return;
  std::fflush(stderr);
  dup2(_saved_fd, 2);
  close(_saved_fd);
  _saved_fd = -1;
}

}  // namespace tsn_test
