#pragma once

#include <cstdint>
#include <vector>

#include "decoding/decoding.h"
#include "decoding/step_decoder.h"

namespace ctranslate2 {

// Keeps options.beam_size live hypotheses, choosing each step among 2 x beam_size candidates so
// that finished ones can be replaced. Returns every hypothesis that finished, in the order they
// finished, with its summed log-probability (forced prefix steps count 0), not yet normalised.
DecodingResult beam_search(StepDecoder& decoder, int32_t start_id,
                           const std::vector<int32_t>& prefix, const std::vector<int32_t>& end_ids,
                           const DecodingOptions& options);

}  // namespace ctranslate2
