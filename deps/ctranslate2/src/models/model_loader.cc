#include "ctranslate2/models/model_loader.h"

#include <stdexcept>

#include "ctranslate2/devices.h"
#include "ctranslate2/models/model.h"
#include "models/model_directory.h"
#include "models/transformer.h"
#include "storage/model_file.h"

namespace ctranslate2 {
namespace models {
namespace {

// What the CPU computes for a requested compute type: int8 products with float32 elsewhere, or
// float32 throughout. DEFAULT keeps the type the weights were saved in.
ComputeType resolve_compute_type(ComputeType requested, bool int8_weights) {
  switch (requested) {
    case ComputeType::AUTO:
    case ComputeType::INT8:
    case ComputeType::INT8_FLOAT32:
      return ComputeType::INT8_FLOAT32;
    case ComputeType::FLOAT32:
      return ComputeType::FLOAT32;
    case ComputeType::DEFAULT:
      return int8_weights ? ComputeType::INT8_FLOAT32 : ComputeType::FLOAT32;
    default:
      throw std::invalid_argument("Requested " + compute_type_to_str(requested) +
                                  " compute type, but the target device or backend do not "
                                  "support efficient " +
                                  compute_type_to_str(requested) + " computation.");
  }
}

}  // namespace

ModelLoader::ModelLoader(const std::string& model_path_) : model_path(model_path_) {}

std::vector<std::shared_ptr<const Model>> ModelLoader::load() const {
  if (device_indices.empty())
    throw std::invalid_argument("At least one device index should be set");
  // The device is selected first, so that an unusable device is reported as such even when
  // the model directory is missing.
  for (int index : device_indices) set_device_index(device, index);
  if (tensor_parallel)
    throw std::invalid_argument("Tensor parallelism is not supported by this CPU build");
  if (use_flash_attention)
    throw std::invalid_argument("Flash attention is not supported on the CPU");
  if (num_replicas_per_device == 0)
    throw std::invalid_argument("At least one replica per device should be loaded");
  // Refuses an unsupported type before any reading.
  resolve_compute_type(compute_type, /*int8_weights=*/false);

  const std::string model_bin = require_model_file(model_path, "model.bin");
  ModelFile file = read_model_file(model_bin);
  check_transformer_spec(file);
  const ModelConfig config = read_config(model_path);
  Vocabularies vocabularies = read_vocabularies(model_path, config.unk_token);

  const Variable* embeddings = file.find("decoder/embeddings/weight");
  const ComputeType effective =
      resolve_compute_type(compute_type, embeddings && embeddings->type == DataType::INT8);
  // One set of weights serves every device index: the CPU has a single memory.
  const auto network = build_transformer(file, config, std::move(vocabularies),
                                         effective == ComputeType::INT8_FLOAT32);

  std::vector<std::shared_ptr<const Model>> models;
  for (int index : device_indices) {
    auto model = std::make_shared<const TransformerModel>(device, index, effective, network);
    for (size_t r = 0; r < num_replicas_per_device; ++r) models.push_back(model);
  }
  return models;
}

}  // namespace models
}  // namespace ctranslate2
