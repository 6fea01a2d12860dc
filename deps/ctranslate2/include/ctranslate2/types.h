#pragma once

#include <string>

namespace ctranslate2 {

// Numbering is part of the interface: callers pass AUTO (1) and INT8 (3) by value.
enum class ComputeType {
  DEFAULT = 0,
  AUTO = 1,
  FLOAT32 = 2,
  INT8 = 3,
  INT8_FLOAT32 = 4,
  INT8_FLOAT16 = 5,
  INT8_BFLOAT16 = 6,
  INT16 = 7,
  FLOAT16 = 8,
  BFLOAT16 = 9,
};

// "default", "auto", "float32", "int8", "int8_float32", ...
std::string compute_type_to_str(ComputeType type);
ComputeType str_to_compute_type(const std::string& name);

// Element types of stored variables, numbered as in model.bin.
enum class DataType { FLOAT32 = 0, INT8 = 1, INT16 = 2, INT32 = 3, FLOAT16 = 4, BFLOAT16 = 5 };

}  // namespace ctranslate2
