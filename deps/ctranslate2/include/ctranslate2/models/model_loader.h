#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ctranslate2/devices.h"
#include "ctranslate2/types.h"

namespace ctranslate2 {
namespace models {

class Model;

// Reads a model directory (model.bin, config.json, vocabulary) and loads one replica per device
// index. Every failure is a standard exception whose text says what is wrong.
struct ModelLoader {
  explicit ModelLoader(const std::string& model_path);

  std::vector<std::shared_ptr<const Model>> load() const;

  std::string model_path;
  Device device = Device::CPU;
  std::vector<int> device_indices = {0};
  size_t num_replicas_per_device = 1;
  ComputeType compute_type = ComputeType::DEFAULT;
  bool tensor_parallel = false;
  bool use_flash_attention = false;
};

}  // namespace models
}  // namespace ctranslate2
