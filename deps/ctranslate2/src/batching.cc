/*
 * Walks the lengths once, closing a batch before any example that would take its running count
 * past the limit.
 */
#include "batching.h"

namespace ctranslate2 {

std::vector<std::pair<size_t, size_t>> split_into_batches(const std::vector<size_t>& lengths,
                                                          size_t max_batch_size,
                                                          BatchType batch_type) {
  std::vector<std::pair<size_t, size_t>> batches;
  if (lengths.empty()) return batches;
  if (max_batch_size == 0) {
    batches.emplace_back(0, lengths.size());
    return batches;
  }

  size_t begin = 0;
  size_t batch_size = 0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    const size_t size = batch_type == BatchType::Tokens ? lengths[i] : 1;
    // The i > begin test keeps every batch non-empty: Tokens, limit 5, lengths 3, 7, 2 give [0,1),
    // [1,2), [2,3).
    if (i > begin && batch_size + size > max_batch_size) {
      batches.emplace_back(begin, i);
      begin = i;
      batch_size = 0;
    }
    batch_size += size;
  }
  batches.emplace_back(begin, lengths.size());
  return batches;
}

}  // namespace ctranslate2
