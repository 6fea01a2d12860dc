#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include "storage/variable.h"

namespace ctranslate2 {

// The only model.bin layout this engine reads.
constexpr uint32_t kModelBinaryVersion = 6;

// Contents of a model.bin file.
struct ModelFile {
  std::string spec_name;
  uint32_t spec_revision = 0;
  std::map<std::string, Variable> variables;
  // Alias name -> name of the stored variable it shares. Every alias of a variable that has a
  // quantization scale also names that scale ("<alias>_scale").
  std::map<std::string, std::string> aliases;

  // The variable called `name`, through an alias if needed; null when there is none.
  const Variable* find(const std::string& name) const;
  Variable* find(const std::string& name);
  // The stored name behind `name` (itself when it is not an alias).
  const std::string& resolve(const std::string& name) const;
};

// The error for a model written by a newer converter: `what` is "binary version" or "revision".
std::runtime_error newer_model_error(const std::string& what, uint32_t supported, uint32_t found);

// Reads a model.bin file. Every count and size is checked against the bytes that remain before
// anything is allocated; a short, corrupt or inconsistent file throws std::runtime_error. The file
// is mapped: int8 variables are read in place and keep the mapping alive (see model_file.cc for
// what that assumes of the file while a model lives).
ModelFile read_model_file(const std::string& path);

}  // namespace ctranslate2
