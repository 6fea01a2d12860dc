#pragma once

#include <cstdint>
#include <vector>

#include "decoding/decoding.h"
#include "decoding/step_decoder.h"

namespace ctranslate2 {

// Takes the most probable token at each step. Returns num_hypotheses copies of the one
// hypothesis, each with its summed log-probability (forced prefix steps count 0), not yet
// normalised.
DecodingResult greedy_search(StepDecoder& decoder, int32_t start_id,
                             const std::vector<int32_t>& prefix,
                             const std::vector<int32_t>& end_ids, const DecodingOptions& options);

}  // namespace ctranslate2
