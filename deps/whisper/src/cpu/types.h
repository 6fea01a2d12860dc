// Element types of model tensors, numbered as in ggml files, with their block layouts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/fp16.h"

namespace whisper_engine {

enum class Type : int32_t {
  F32 = 0,
  F16 = 1,
  Q4_0 = 2,
  Q4_1 = 3,
  Q5_0 = 6,
  Q5_1 = 7,
  Q8_0 = 8,
  Q8_1 = 9,  // activations only: the partner of q4_1 and q5_1 weights in dot products
};

constexpr int kQuantBlock = 32;  // values per quantized block

// Quantized blocks: 32 values sharing a scale `d` (and a minimum `m`, or for q8_1 `s` = d * sum of
// qs).
struct BlockQ4_0 {
  fp16_t d;
  uint8_t qs[16];
};  // value (q - 8) * d
struct BlockQ4_1 {
  fp16_t d, m;
  uint8_t qs[16];
};  // value q * d + m
struct BlockQ5_0 {
  fp16_t d;
  uint8_t qh[4];
  uint8_t qs[16];
};  // value (q - 16) * d
struct BlockQ5_1 {
  fp16_t d, m;
  uint8_t qh[4];
  uint8_t qs[16];
};  // value q * d + m
struct BlockQ8_0 {
  fp16_t d;
  int8_t qs[32];
};  // value q * d
struct BlockQ8_1 {
  fp16_t d, s;
  int8_t qs[32];
};  // value q * d
static_assert(sizeof(BlockQ4_0) == 18 && sizeof(BlockQ4_1) == 20 && sizeof(BlockQ5_0) == 22 &&
                  sizeof(BlockQ5_1) == 24 && sizeof(BlockQ8_0) == 34 && sizeof(BlockQ8_1) == 36,
              "block layouts must match the file format");
// In the 4-bit formats byte j holds value j in its low nibble and value j + 16 in its high nibble;
// the 5-bit formats add bit j of the little-endian word qh as bit 4 of value j.

// What the engine knows of a type, one row per type (the table is in quants.cc, beside the kernels
// it names). Every question about a type below reads this table.
struct TypeTraits {
  const char* name;
  int32_t ftype;     // the model file's ftype that selects it for the big matrices; -1: none
  bool weight;       // a model file may hold it
  int block_values;  // 1 for f32/f16, kQuantBlock for the quantized types
  size_t block_bytes;
  Type dot_partner;  // the type activations are quantized to before a dot product with it
  void (*quantize)(const float* src, void* dst, int64_t n);
  void (*dequantize)(const void* src, float* dst, int64_t n);
  // Weight row of this type against an activation row in dot_partner; null for f32, f16, q8_1.
  float (*dot)(const void* weights, const void* activations, int64_t n);
};

// The row of raw type number `raw`, or null when no type has that number.
const TypeTraits* find_type_traits(int32_t raw);
// The row of a type that exists.
inline const TypeTraits& type_traits(Type type) {
  return *find_type_traits(static_cast<int32_t>(type));
}

// True for the types a model file may hold.
inline bool is_weight_type(int32_t raw) {
  const TypeTraits* traits = find_type_traits(raw);
  return traits != nullptr && traits->weight;
}
inline const char* type_name(Type type) {
  const TypeTraits* traits = find_type_traits(static_cast<int32_t>(type));
  return traits != nullptr ? traits->name : "?";
}
inline int block_values(Type type) { return type_traits(type).block_values; }
inline size_t block_bytes(Type type) { return type_traits(type).block_bytes; }
// Bytes of a row of n values; n must be a multiple of block_values(type).
inline size_t row_bytes(Type type, int64_t n) {
  return static_cast<size_t>(n / block_values(type)) * block_bytes(type);
}

// The type activations are quantized to before a dot product with weights of `type`.
inline Type dot_partner(Type type) { return type_traits(type).dot_partner; }

}  // namespace whisper_engine
