#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ctranslate2/devices.h"
#include "ctranslate2/models/model_loader.h"  // callers reach ModelLoader through model.h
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
      : _device(device),
        _device_index(device_index),
        _effective_compute_type(effective_compute_type) {}

 private:
  Device _device;
  int _device_index;
  ComputeType _effective_compute_type;
};

}  // namespace models
}  // namespace ctranslate2
