/*
 * Element count of a variable and the name and byte width of each data type; read_variable
 * multiplies the element count by data_type_size to check a payload's declared byte count.
 */
#include "storage/variable.h"

#include <stdexcept>

namespace ctranslate2 {

// An empty shape (a scalar) gives 1, and any zero dimension gives 0.
size_t Variable::size() const {
  size_t n = 1;
  for (size_t d : shape) n *= d;
  return n;
}

std::string data_type_name(DataType type) {
  switch (type) {
    case DataType::FLOAT32:
      return "float32";
    case DataType::INT8:
      return "int8";
    case DataType::INT16:
      return "int16";
    case DataType::INT32:
      return "int32";
    case DataType::FLOAT16:
      return "float16";
    case DataType::BFLOAT16:
      return "bfloat16";
  }
  throw std::invalid_argument("Unknown data type");
}

size_t data_type_size(DataType type) {
  switch (type) {
    case DataType::INT8:
      return 1;
    case DataType::INT16:
    case DataType::FLOAT16:
    case DataType::BFLOAT16:
      return 2;
    case DataType::FLOAT32:
    case DataType::INT32:
      return 4;
  }
  throw std::invalid_argument("Unknown data type");
}

}  // namespace ctranslate2
