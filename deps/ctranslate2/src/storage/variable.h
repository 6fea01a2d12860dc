#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "ctranslate2/types.h"
#include "storage/buffer.h"
#include "storage/weight_array.h"

namespace ctranslate2 {

// One variable of model.bin as stored: its element type, shape and row-major data.
// float16 and bfloat16 keep their 16-bit patterns. Int8 data is read in place from the mapped
// file (it is used as stored); other types are copied out of it.
struct Variable {
  DataType type = DataType::FLOAT32;
  std::vector<size_t> shape;  // empty for a scalar
  std::variant<Buffer<float>, WeightArray<int8_t>, Buffer<int16_t>, Buffer<int32_t>,
               Buffer<uint16_t>>
      data;

  size_t size() const;  // number of elements
};

std::string data_type_name(DataType type);
size_t data_type_size(DataType type);

}  // namespace ctranslate2
