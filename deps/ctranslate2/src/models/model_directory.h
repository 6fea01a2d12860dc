#pragma once

#include <memory>
#include <optional>
#include <string>

#include "vocabulary.h"

namespace ctranslate2 {
namespace models {

// The keys of config.json that the engine uses.
struct ModelConfig {
  std::string bos_token = "<s>";
  std::string eos_token = "</s>";
  std::string unk_token = "<unk>";
  std::string decoder_start_token = "<s>";
  std::optional<float> layer_norm_epsilon;  // null or absent: the layer norm's own default
};

struct Vocabularies {
  std::shared_ptr<const Vocabulary> source;
  std::shared_ptr<const Vocabulary> target;  // the same object as source when shared
};

// Path of a file inside a model directory; throws "Unable to open file '<name>' in model
// '<dir>'" when it cannot be opened.
std::string require_model_file(const std::string& model_dir, const std::string& name);

ModelConfig read_config(const std::string& model_dir);

// shared_vocabulary.json, else shared_vocabulary.txt, else the source_ and target_ files.
// A .json file wins over a .txt file of the same name.
Vocabularies read_vocabularies(const std::string& model_dir, const std::string& unk_token);

}  // namespace models
}  // namespace ctranslate2
