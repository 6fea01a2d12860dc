// The input layout of the model directory target, shared with the seed writer:
//   byte      bits 0-1: vocabulary files (see VocabularyLayout), bits 2-4: compute type (index
//             into kComputeTypes), bit 5: translate with a target prefix
//   part      model.bin
//   part      config.json
//   part      shared_vocabulary, or source_vocabulary when the layout has two files
//   the rest  target_vocabulary when the layout has two files, else unused
#pragma once

#include <cstdint>
#include <string>

#include "ctranslate2/types.h"
#include "fuzz_input.h"

namespace tsn_fuzz {

enum class VocabularyLayout : uint8_t {
  kSharedJson = 0,
  kSharedText = 1,
  kSplitJson = 2,
  kSplitText = 3
};

inline constexpr ctranslate2::ComputeType kComputeTypes[8] = {
    ctranslate2::ComputeType::DEFAULT,      ctranslate2::ComputeType::AUTO,
    ctranslate2::ComputeType::FLOAT32,      ctranslate2::ComputeType::INT8,
    ctranslate2::ComputeType::INT8_FLOAT32, ctranslate2::ComputeType::INT8_FLOAT16,
    ctranslate2::ComputeType::INT16,        ctranslate2::ComputeType::FLOAT16,
};

struct ModelDirCase {
  VocabularyLayout layout = VocabularyLayout::kSharedJson;
  uint8_t compute_type_index = 0;
  bool with_prefix = false;
  std::string model_bin;
  std::string config;
  std::string vocabulary;         // shared, or source
  std::string target_vocabulary;  // split layouts only
};

inline ModelDirCase read_model_dir_case(FuzzInput& in) {
  ModelDirCase c;
  const uint8_t flags = in.byte();
  c.layout = static_cast<VocabularyLayout>(flags & 3);
  c.compute_type_index = (flags >> 2) & 7;
  c.with_prefix = (flags & 0x20) != 0;
  c.model_bin = in.part();
  c.config = in.part();
  c.vocabulary = in.part();
  c.target_vocabulary = in.rest();
  return c;
}

inline std::string write_model_dir_case(const ModelDirCase& c) {
  FuzzOutput out;
  out.byte(static_cast<uint8_t>(static_cast<uint8_t>(c.layout) | (c.compute_type_index & 7) << 2 |
                                (c.with_prefix ? 0x20 : 0)));
  out.part(c.model_bin);
  out.part(c.config);
  out.part(c.vocabulary);
  out.raw(c.target_vocabulary);
  return out.bytes();
}

}  // namespace tsn_fuzz
