// A stand-in model and replica for the replica pool, which is a template over the replica type:
// the pool's threading can be observed without loading a real model.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>

#include "ctranslate2/models/model.h"
#include "ctranslate2/models/sequence_to_sequence.h"
#include "ctranslate2/replica_pool.h"

namespace ctranslate2 {
namespace testing {

class FakeModel : public models::Model {
 public:
  explicit FakeModel(int device_index = 0, bool makes_replicas = true)
      : Model(Device::CPU, device_index, ComputeType::INT8_FLOAT32),
        makes_replicas(makes_replicas) {}

  std::unique_ptr<models::SequenceToSequenceReplica> as_sequence_to_sequence() const override {
    throw std::logic_error("a fake model does not translate");
  }

  const bool makes_replicas;
};

class FakeReplica {
 public:
  // Called on the replica's worker thread when the replica is destroyed.
  static inline std::function<void()> on_destroy;

  static std::unique_ptr<FakeReplica> create_from_model(const models::Model& model) {
    if (!static_cast<const FakeModel&>(model).makes_replicas) return nullptr;
    return std::make_unique<FakeReplica>();
  }

  ~FakeReplica() {
    if (on_destroy) on_destroy();
  }
};

// The pool's own constructors belong to its subclasses; this one just serves fake replicas.
class FakePool : public ReplicaPool<FakeReplica> {
 public:
  FakePool(const std::vector<std::shared_ptr<const models::Model>>& models,
           const ReplicaPoolConfig& config = {}) {
    initialize_pool(models, config);
  }
};

inline std::vector<std::shared_ptr<const models::Model>> fake_models(size_t count) {
  std::vector<std::shared_ptr<const models::Model>> models;
  for (size_t i = 0; i < count; ++i) models.push_back(std::make_shared<FakeModel>());
  return models;
}

}  // namespace testing
}  // namespace ctranslate2
