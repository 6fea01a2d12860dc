#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ctranslate2/devices.h"
#include "ctranslate2/types.h"

namespace ctranslate2 {
namespace models {

class SequenceToSequenceReplica;

// A model loaded in memory for one device. Immutable once loaded; replicas read it from their
// worker threads.
class Model : public std::enable_shared_from_this<Model> {
 public:
  virtual ~Model() = default;

  Device device() const { return _device; }
  int device_index() const { return _device_index; }
  // The compute type the weights were prepared for ("auto" and "int8" resolved).
  ComputeType effective_compute_type() const { return _effective_compute_type; }

  // A replica that translates with this model; throws when the model is not a
  // sequence-to-sequence model.
  virtual std::unique_ptr<SequenceToSequenceReplica> as_sequence_to_sequence() const = 0;

 protected:
  Model(Device device, int device_index, ComputeType effective_compute_type)
      : _device(device), _device_index(device_index), _effective_compute_type(effective_compute_type) {}

 private:
  Device _device;
  int _device_index;
  ComputeType _effective_compute_type;
};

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
