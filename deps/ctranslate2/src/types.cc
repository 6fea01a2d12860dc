/*
 * Converts compute types to and from their lowercase names through one shared table, so both
 * directions stay consistent. Each lookup scans the table in order and throws
 * std::invalid_argument when nothing matches.
 */
#include "ctranslate2/types.h"

#include <stdexcept>

namespace ctranslate2 {

namespace {
struct ComputeTypeName {
  ComputeType type;
  const char* name;
};
// Each type and each name appears exactly once, so the two lookups below undo each other for every
// listed value.
constexpr ComputeTypeName kComputeTypeNames[] = {
    {ComputeType::DEFAULT, "default"},
    {ComputeType::AUTO, "auto"},
    {ComputeType::FLOAT32, "float32"},
    {ComputeType::INT8, "int8"},
    {ComputeType::INT8_FLOAT32, "int8_float32"},
    {ComputeType::INT8_FLOAT16, "int8_float16"},
    {ComputeType::INT8_BFLOAT16, "int8_bfloat16"},
    {ComputeType::INT16, "int16"},
    {ComputeType::FLOAT16, "float16"},
    {ComputeType::BFLOAT16, "bfloat16"},
};
}  // namespace

std::string compute_type_to_str(ComputeType type) {
  for (const auto& entry : kComputeTypeNames)
    if (entry.type == type) return entry.name;
  // Reached for a value outside the table, such as an integer cast to ComputeType; the message
  // shows its numeric value.
  throw std::invalid_argument("Invalid compute type value: " +
                              std::to_string(static_cast<int>(type)));
}

ComputeType str_to_compute_type(const std::string& name) {
  for (const auto& entry : kComputeTypeNames)
    if (name == entry.name) return entry.type;
  throw std::invalid_argument("Invalid compute type: " + name);
}

}  // namespace ctranslate2
