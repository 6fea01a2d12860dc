// Collects everything written to file descriptor 2 while it lives.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    _file = std::tmpfile();
    _saved_fd = dup(2);
    dup2(fileno(_file), 2);
  }

  ~StderrCapture() {
    restore();
    std::fclose(_file);
  }

  // Restores fd 2 and returns what was written to it.
  std::string finish() {
    restore();
    std::string text;
    std::rewind(_file);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), _file)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  void restore() {
    if (_saved_fd < 0) return;
    std::fflush(stderr);
    dup2(_saved_fd, 2);
    close(_saved_fd);
    _saved_fd = -1;
  }

  std::FILE* _file;
  int _saved_fd;
};
