#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ctranslate2/models/model.h"
#include "ctranslate2/translation.h"

namespace ctranslate2 {
namespace models {

// The per-worker view of a sequence-to-sequence model: what one worker thread uses to translate.
class SequenceToSequenceReplica {
 public:
  virtual ~SequenceToSequenceReplica() = default;

  static std::unique_ptr<SequenceToSequenceReplica> create_from_model(const Model& model) {
    return model.as_sequence_to_sequence();
  }

  // Translates each source token list, forcing the matching target prefix when one is given
  // (target_prefix is empty or holds one entry per source).
  virtual std::vector<TranslationResult> translate(
      const std::vector<std::vector<std::string>>& source,
      const std::vector<std::vector<std::string>>& target_prefix,
      const TranslationOptions& options) = 0;
};

}  // namespace models
}  // namespace ctranslate2
