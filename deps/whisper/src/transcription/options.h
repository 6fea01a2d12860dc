// Reading a whisper_full_params record: what this engine refuses, and how many candidates decode.
#pragma once

#include "whisper.h"

namespace whisper_engine {

// Name of the first option set to a value this engine cannot honour, or null when all can be.
// `model_audio_ctx` is the model's own audio context, which a smaller audio_ctx would cut.
const char* unsupported_option(const whisper_full_params& params, int model_audio_ctx);

// Candidates a run needs at most: best-of for greedy sampling, the larger of best-of and the beam
// size for beam search, at least 1.
int max_candidates(const whisper_full_params& params);

// Candidates decoding at temperature `t`: one greedy sampler at 0, best-of samplers above it; the
// beam size for beam search at 0, and its best-of (one sampler by default) above it.
int candidates_at(const whisper_full_params& params, float t);

// Whether the language is to be detected: null, "", "auto", or detect_language set.
bool wants_language_detection(const whisper_full_params& params);

}  // namespace whisper_engine
