#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "ctranslate2/batch.h"

namespace ctranslate2 {

// Cuts examples of the given lengths into consecutive batches, as [begin, end) index ranges, that
// hold at most max_batch_size examples (Examples) or tokens (Tokens; an example longer than the
// limit makes a batch of its own). 0 means no limit: one batch. No examples: no batch.
std::vector<std::pair<size_t, size_t>> split_into_batches(const std::vector<size_t>& lengths,
                                                          size_t max_batch_size,
                                                          BatchType batch_type);

}  // namespace ctranslate2
