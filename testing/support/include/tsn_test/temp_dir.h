// Temporary files for tests and benchmarks, never shared between processes.
#pragma once

#include <string>

namespace tsn_test {

// A fresh directory under the system's temporary folder, removed with its contents at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tsn");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return _path; }
  std::string file(const std::string& name) const { return _path + "/" + name; }

 private:
  std::string _path;
};

// Writes `bytes` to `path`, replacing the file; throws std::runtime_error when it cannot.
void write_file(const std::string& path, const std::string& bytes);

// The whole file, or an empty string when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace tsn_test
