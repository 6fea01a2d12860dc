/*
 * Loads a sequence-to-sequence model into a pool of replicas and translates tokenized examples on
 * it. translate_batch measures each example, splits the examples into batches, posts one job per
 * batch to the pool and then waits on the futures in batch order, concatenating their results; the
 * first failed batch rethrows its error.
 */
#include "ctranslate2/translator.h"

#include <future>
#include <stdexcept>
#include <utility>

#include "batching.h"
#include "ctranslate2/utils.h"

namespace ctranslate2 {

namespace {

using Tokens = std::vector<std::vector<std::string>>;

// range is a half-open span [first, second) of example indices.
Tokens slice(const Tokens& tokens, std::pair<size_t, size_t> range) {
  return Tokens(tokens.begin() + range.first, tokens.begin() + range.second);
}

}  // namespace

Translator::Translator(const std::string& model_path, Device device, ComputeType compute_type,
                       std::vector<int> device_indices, bool tensor_parallel,
                       const ReplicaPoolConfig& config) {
  models::ModelLoader loader(model_path);
  loader.device = device;
  loader.device_indices = std::move(device_indices);
  loader.compute_type = compute_type;
  loader.tensor_parallel = tensor_parallel;

  // Loading computes on this thread: give it the thread count the workers will use.
  set_num_threads(config.num_threads_per_replica);
  const std::vector<std::shared_ptr<const models::Model>> models = loader.load();
  initialize_pool(models, config);
}

std::vector<TranslationResult> Translator::translate_batch(const Tokens& source,
                                                           const TranslationOptions& options,
                                                           size_t max_batch_size,
                                                           BatchType batch_type) {
  // An empty prefix list stands for no target prefixes.
  return translate_batch(source, Tokens(), options, max_batch_size, batch_type);
}

std::vector<TranslationResult> Translator::translate_batch(const Tokens& source,
                                                           const Tokens& target_prefix,
                                                           const TranslationOptions& options,
                                                           size_t max_batch_size,
                                                           BatchType batch_type) {
  // An empty prefix list means no prefixes; otherwise one prefix per source example is required.
  if (!target_prefix.empty() && target_prefix.size() != source.size())
    throw std::invalid_argument("Got " + std::to_string(source.size()) + " source examples but " +
                                std::to_string(target_prefix.size()) + " target prefixes");

  std::vector<size_t> lengths;
  lengths.reserve(source.size());
  for (const auto& tokens : source) lengths.push_back(tokens.size());
  // Each batch is a [first, second) range of indices into source and target_prefix.
  const auto batches = split_into_batches(lengths, max_batch_size, batch_type);

  // Each job owns a copy of its batch, so a job still queued when this call has returned with an
  // error refers to nothing of the caller's.
  std::vector<std::future<std::vector<TranslationResult>>> pending;
  pending.reserve(batches.size());
  for (const auto& range : batches) {
    pending.emplace_back(post<std::vector<TranslationResult>>(
        [batch_source = slice(source, range),
         batch_prefix = target_prefix.empty() ? Tokens() : slice(target_prefix, range),
         options](models::SequenceToSequenceReplica& replica) {
          return replica.translate(batch_source, batch_prefix, options);
        }));
  }

  std::vector<TranslationResult> results;
  results.reserve(source.size());
  for (size_t i = 0; i < pending.size(); ++i) {
    // get waits for this batch and rethrows its error; the batches after it are then left to
    // finish on their own copies.
    std::vector<TranslationResult> batch_results = pending[i].get();
    // A replica must return exactly one result per example, or the concatenated results would no
    // longer line up with source.
    if (batch_results.size() != batches[i].second - batches[i].first)
      throw std::runtime_error("The model returned " + std::to_string(batch_results.size()) +
                               " results for a batch of " +
                               std::to_string(batches[i].second - batches[i].first) + " examples");
    for (TranslationResult& result : batch_results) results.push_back(std::move(result));
  }
  return results;
}

}  // namespace ctranslate2
