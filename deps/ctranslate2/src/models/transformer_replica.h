#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ctranslate2/models/sequence_to_sequence.h"
#include "models/transformer.h"

namespace ctranslate2 {
namespace models {

// Translates with a Transformer model, one source at a time.
class TransformerReplica : public SequenceToSequenceReplica {
 public:
  explicit TransformerReplica(std::shared_ptr<const TransformerModel> model);

  std::vector<TranslationResult> translate(
      const std::vector<std::vector<std::string>>& source,
      const std::vector<std::vector<std::string>>& target_prefix,
      const TranslationOptions& options) override;

 private:
  std::shared_ptr<const TransformerModel> _model;
};

}  // namespace models
}  // namespace ctranslate2
