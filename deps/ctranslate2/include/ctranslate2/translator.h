#pragma once

#include <string>
#include <vector>

#include "ctranslate2/batch.h"
#include "ctranslate2/devices.h"
#include "ctranslate2/models/sequence_to_sequence.h"
#include "ctranslate2/replica_pool.h"
#include "ctranslate2/translation.h"
#include "ctranslate2/types.h"

namespace ctranslate2 {

// Translates batches of token sequences with a sequence-to-sequence model, on the worker threads
// of its replica pool (one replica per device index).
class Translator : public ReplicaPool<models::SequenceToSequenceReplica> {
 public:
  // Loads the model on the calling thread, which first takes the replicas' thread count, then
  // starts the workers. Throws whatever loading or starting throws (tensor parallelism, for one,
  // is refused by this CPU build); nothing keeps running then.
  Translator(const std::string& model_path, Device device,
             ComputeType compute_type = ComputeType::DEFAULT, std::vector<int> device_indices = {0},
             bool tensor_parallel = false, const ReplicaPoolConfig& config = {});

  // Translates each source token list and blocks until all results are there, one per source,
  // in order. max_batch_size 0 sends the whole input as one batch; otherwise it is cut into
  // batches of at most that many examples or tokens. A failure on a worker is rethrown here.
  std::vector<TranslationResult> translate_batch(
      const std::vector<std::vector<std::string>>& source, const TranslationOptions& options = {},
      size_t max_batch_size = 0, BatchType batch_type = BatchType::Examples);

  // The same, forcing target_prefix[i] as the start of translation i (empty: no prefixes).
  std::vector<TranslationResult> translate_batch(
      const std::vector<std::vector<std::string>>& source,
      const std::vector<std::vector<std::string>>& target_prefix,
      const TranslationOptions& options = {}, size_t max_batch_size = 0,
      BatchType batch_type = BatchType::Examples);
};

}  // namespace ctranslate2
