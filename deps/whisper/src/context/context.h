// A loaded model with its one decoding state: what the C interface's whisper_context points at.
#pragma once

#include <memory>
#include <random>
#include <vector>

#include "decoding/segments.h"
#include "decoding/special_tokens.h"
#include "model.h"
#include "whisper.h"

// Everything one transcription works with, kept between runs: the spectrogram, the encoded window,
// the candidates' key/value caches, the random generator of candidate 0 and the last run's results.
struct whisper_state {
  whisper_engine::Mel mel;
  std::unique_ptr<whisper_engine::EncoderOutput> audio;
  std::vector<std::unique_ptr<whisper_engine::KvCache>> kv;  // one per candidate
  std::vector<std::unique_ptr<whisper_engine::KvCache>>
      kv_spare;               // beam search reorders through them
  std::mt19937 rng_first{0};  // candidate 0: seeded once per context, so runs differ
  std::vector<whisper_token> prompt_past;
  std::vector<whisper_engine::Segment> results;
  int n_fallbacks = 0;  // windows decoded again at a higher temperature in the last run
};

struct whisper_context {
  whisper_context_params params{};
  std::unique_ptr<whisper_engine::Model> model;
  whisper_engine::SpecialTokens special;
  std::unique_ptr<whisper_state> state;
};
