#include "tsn_test/output_capture.h"

#include <unistd.h>

#include <stdexcept>

namespace tsn_test {

OutputCapture::OutputCapture() {
  std::fflush(stdout);
  std::fflush(stderr);
  _file = std::tmpfile();
  if (_file == nullptr) throw std::runtime_error("cannot make a file for the output");
  _saved_out = dup(1);
  _saved_err = dup(2);
  dup2(fileno(_file), 1);
  dup2(fileno(_file), 2);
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
  if (_saved_out < 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(_saved_out, 1);
  dup2(_saved_err, 2);
  close(_saved_out);
  close(_saved_err);
  _saved_out = _saved_err = -1;
}

}  // namespace tsn_test
