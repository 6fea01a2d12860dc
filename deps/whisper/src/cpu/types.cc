/*
 * Answers questions about element types by switching directly on the Type enum. It tells whether a
 * raw number names a type a model file may hold, gives a type's printable name and the values and
 * bytes in one block, and says which type activations are quantized to before a dot product. The
 * functions share no state.
 */
#include "cpu/types.h"

namespace whisper_engine {

// A raw number outside the enum falls to default and gives false; q8_1 also gives false, since it
// is not listed.
bool is_weight_type(int32_t raw) {
  switch (static_cast<Type>(raw)) {
    case Type::F32:
    case Type::F16:
    case Type::Q4_0:
    case Type::Q4_1:
    case Type::Q5_0:
    case Type::Q5_1:
    case Type::Q8_0:
      return true;
    default:
      return false;
  }
}

const char* type_name(Type type) {
  switch (type) {
    case Type::F32: return "f32";
    case Type::F16: return "f16";
    case Type::Q4_0: return "q4_0";
    case Type::Q4_1: return "q4_1";
    case Type::Q5_0: return "q5_0";
    case Type::Q5_1: return "q5_1";
    case Type::Q8_0: return "q8_0";
    case Type::Q8_1: return "q8_1";
  }
  return "?";
}

// A block is one value for f32 and f16; e.g. 64 q4_0 values make 2 blocks of 18 bytes.
int block_values(Type type) { return type == Type::F32 || type == Type::F16 ? 1 : kQuantBlock; }

size_t block_bytes(Type type) {
  switch (type) {
    case Type::F32: return 4;
    case Type::F16: return 2;
    case Type::Q4_0: return sizeof(BlockQ4_0);
    case Type::Q4_1: return sizeof(BlockQ4_1);
    case Type::Q5_0: return sizeof(BlockQ5_0);
    case Type::Q5_1: return sizeof(BlockQ5_1);
    case Type::Q8_0: return sizeof(BlockQ8_0);
    case Type::Q8_1: return sizeof(BlockQ8_1);
  }
  // Reached only by a value outside the enum.
  return 0;
}

// The _1 formats carry a minimum, so they pair with q8_1; f32, f16 and q8_1 pair with themselves.
Type dot_partner(Type type) {
  switch (type) {
    case Type::Q4_1:
    case Type::Q5_1:
      return Type::Q8_1;
    case Type::Q4_0:
    case Type::Q5_0:
    case Type::Q8_0:
      return Type::Q8_0;
    default:
      return type;
  }
}

}  // namespace whisper_engine
