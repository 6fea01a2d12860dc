// Default decoding options, per sampling strategy.
#include <algorithm>
#include <cfloat>
#include <new>
#include <thread>

#include "whisper.h"

extern "C" {

// All fields start value-initialized; the candidate counts stay at -1 except the chosen
// strategy's.
whisper_full_params whisper_full_default_params(whisper_sampling_strategy strategy) {
  whisper_full_params p{};  // callbacks, prompts, grammar and the model path stay null
  p.strategy = strategy;
  // hardware_concurrency may report 0, which gives 0 threads here; Transcription raises that to 1.
  p.n_threads = std::min(4, static_cast<int>(std::thread::hardware_concurrency()));
  p.n_max_text_ctx = 16384;
  p.offset_ms = 0;
  p.duration_ms = 0;

  p.translate = false;
  p.no_context = true;
  p.no_timestamps = false;
  p.single_segment = false;
  p.print_special = false;
  p.print_progress = true;
  p.print_realtime = false;
  p.print_timestamps = true;

  p.token_timestamps = false;
  p.thold_pt = 0.01f;
  p.thold_ptsum = 0.01f;
  p.max_len = 0;
  p.split_on_word = false;
  p.max_tokens = 0;

  p.debug_mode = false;
  p.audio_ctx = 0;
  p.tdrz_enable = false;

  // A string literal has static storage, so copies of the params can keep the pointer.
  p.language = "en";
  p.detect_language = false;

  p.suppress_blank = true;
  p.suppress_nst = false;

  p.temperature = 0.0f;
  p.max_initial_ts = 1.0f;
  p.length_penalty = -1.0f;

  p.temperature_inc = 0.2f;
  p.entropy_thold = 2.4f;
  p.logprob_thold = -1.0f;
  p.no_speech_thold = 0.6f;

  // -1 marks a strategy as unused; max_candidates and candidates_at clamp the count to at least 1.
  p.greedy.best_of = -1;
  p.beam_search.beam_size = -1;
  p.beam_search.patience = -1.0f;

  p.grammar_penalty = 100.0f;

  p.vad = false;
  p.vad_params.threshold = 0.5f;
  p.vad_params.min_speech_duration_ms = 250;
  p.vad_params.min_silence_duration_ms = 100;
  p.vad_params.max_speech_duration_s = FLT_MAX;
  p.vad_params.speech_pad_ms = 30;
  p.vad_params.samples_overlap = 0.1f;

  // Any other enum value matches neither case and leaves both counts at -1.
  switch (strategy) {
    case WHISPER_SAMPLING_GREEDY:
      p.greedy.best_of = 5;
      break;
    case WHISPER_SAMPLING_BEAM_SEARCH:
      p.beam_search.beam_size = 5;
      p.beam_search.patience = -1.0f;
      break;
  }
  return p;
}

// nothrow new returns null on failure instead of throwing into a C caller; release the result with
// whisper_free_params.
whisper_full_params* whisper_full_default_params_by_ref(whisper_sampling_strategy strategy) {
  return new (std::nothrow) whisper_full_params(whisper_full_default_params(strategy));
}

void whisper_free_params(whisper_full_params* params) { delete params; }

}  // extern "C"
