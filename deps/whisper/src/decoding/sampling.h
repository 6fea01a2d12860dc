// Drawing the next token from a filtered distribution: the most probable one, one random draw,
// or the k draws that seed beam search's candidates. Every result also carries the most probable
// timestamp at that step, which dates a segment that starts with text.
#pragma once

#include <random>
#include <vector>

#include "decoding/logit_rules.h"

namespace whisper_engine {

whisper_token_data sample_best(const SpecialTokens& tokens, const TokenDistribution& dist);
whisper_token_data sample_random(const SpecialTokens& tokens, const TokenDistribution& dist,
                                 std::mt19937& rng);
std::vector<whisper_token_data> sample_for_beams(const SpecialTokens& tokens,
                                                 const TokenDistribution& dist, int k,
                                                 std::mt19937& rng);

}  // namespace whisper_engine
