/*
 * Checks and derives decoding options from whisper_full_params. unsupported_option names the first
 * setting this engine refuses. max_candidates sizes the caches for a whole run, and candidates_at
 * gives the count for one temperature. wants_language_detection decides whether the language is
 * detected from the audio.
 */
#include "transcription/options.h"

#include <algorithm>
#include <cstring>

namespace whisper_engine {

// Checks run in a fixed order and return the first hit, or nullptr. An audio_ctx of 0 or at least
// the model's passes here, and initial_prompt is refused only without prompt_tokens.
const char* unsupported_option(const whisper_full_params& p, int model_audio_ctx) {
  if (p.token_timestamps) return "token_timestamps";
  if (p.max_len > 0) return "max_len";
  if (p.split_on_word) return "split_on_word";
  if (p.debug_mode) return "debug_mode";
  if (p.audio_ctx > 0 && p.audio_ctx < model_audio_ctx) return "audio_ctx";
  if (p.tdrz_enable) return "tdrz_enable";
  if (p.suppress_regex != nullptr) return "suppress_regex";
  if (p.initial_prompt != nullptr && p.prompt_tokens == nullptr) return "initial_prompt";
  if (p.new_segment_callback != nullptr) return "new_segment_callback";
  if (p.progress_callback != nullptr) return "progress_callback";
  if (p.encoder_begin_callback != nullptr) return "encoder_begin_callback";
  if (p.abort_callback != nullptr) return "abort_callback";
  if (p.logits_filter_callback != nullptr) return "logits_filter_callback";
  if (p.grammar_rules != nullptr || p.n_grammar_rules > 0) return "grammar_rules";
  if (p.vad) return "vad";
  return nullptr;
}

// Beam search may use best_of at t>0 and beam_size at t=0, so it takes the larger. Beam defaults
// give max(-1,5)=5.
int max_candidates(const whisper_full_params& p) {
  int n = p.strategy == WHISPER_SAMPLING_BEAM_SEARCH
              ? std::max(p.greedy.best_of, p.beam_search.beam_size)
              : p.greedy.best_of;
  return std::max(1, n);
}

// With t>0 both strategies use best_of. At t<=0 greedy uses 1.
int candidates_at(const whisper_full_params& p, float t) {
  int n = 1;
  if (t > 0.0f) {
    n = p.greedy.best_of;
  } else if (p.strategy == WHISPER_SAMPLING_BEAM_SEARCH) {
    n = p.beam_search.beam_size;
  }
  return std::max(1, n);
}

// A null or empty language, "auto", or the detect_language flag all ask for detection.
bool wants_language_detection(const whisper_full_params& p) {
  return p.language == nullptr || p.language[0] == '\0' || std::strcmp(p.language, "auto") == 0 ||
         p.detect_language;
}

}  // namespace whisper_engine
