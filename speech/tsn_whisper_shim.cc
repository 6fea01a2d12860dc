// voxmerel's interface: argument tests and neutral values around the speech engine's C interface.
#include "tsn_whisper_shim.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "whisper.h"

namespace {

// The C header test expects exactly 4 here.
constexpr int kApiVersion = 4;
constexpr const char kBackendName[] = "cpu";
// Every refused segment-text read returns this one empty string, so callers always get a non-null
// pointer.
constexpr const char kNoText[] = "";

// The language code a block points at: one per thread, so setting a language needs no lock.
thread_local char s_lang_buf[8];

}  // namespace

extern "C" {

int tsn_whisper_shim_api_version(void) { return kApiVersion; }

const char* tsn_whisper_backend_name(void) { return kBackendName; }

whisper_context* tsn_whisper_init_default(const char* model_path) {
  // A null path returns before the engine is called, so nothing is logged.
  if (model_path == nullptr) return nullptr;
  return whisper_init_from_file_with_params(model_path, whisper_context_default_params());
}

whisper_context* tsn_whisper_init_with_gpu(const char* model_path, int use_gpu) {
  if (model_path == nullptr) return nullptr;
  whisper_context_params params = whisper_context_default_params();
  // Any non-zero value, including 2 or -1, turns the GPU on.
  params.use_gpu = use_gpu != 0;
  return whisper_init_from_file_with_params(model_path, params);
}

void tsn_whisper_free(whisper_context* ctx) {
  if (ctx != nullptr) whisper_free(ctx);
}

whisper_full_params* tsn_whisper_create_default_full_params(int strategy) {
  // The cast makes negative values into large unsigned ones: -1 becomes 4294967295, which is not
  // beam search, so greedy is chosen.
  const unsigned requested = static_cast<unsigned>(strategy);
  const whisper_sampling_strategy chosen = requested == WHISPER_SAMPLING_BEAM_SEARCH
                                               ? WHISPER_SAMPLING_BEAM_SEARCH
                                               : WHISPER_SAMPLING_GREEDY;
  // The block is a plain malloc allocation, so it must be released with
  // tsn_whisper_destroy_full_params; if the allocation fails, the caller gets null.
  auto* params = static_cast<whisper_full_params*>(std::malloc(sizeof(whisper_full_params)));
  if (params == nullptr) return nullptr;
  const whisper_full_params defaults = whisper_full_default_params(chosen);
  std::memcpy(params, &defaults, sizeof defaults);
  return params;
}

void tsn_whisper_destroy_full_params(whisper_full_params* params) { std::free(params); }

void tsn_whisper_set_language(whisper_full_params* params, const char* language) {
  // A null language leaves the earlier text in place. The block points into this thread's single
  // buffer, so each call rewrites the language seen by every block set on this thread, and the
  // pointer is valid only while the thread lives.
  if (params == nullptr || language == nullptr) return;
  // At most seven bytes are kept, with room for the terminator: "japanese" (8 bytes) is stored as
  // "japanes".
  const size_t n = std::min<size_t>(std::strlen(language), sizeof(s_lang_buf) - 1);
  std::memcpy(s_lang_buf, language, n);
  s_lang_buf[n] = '\0';
  params->language = s_lang_buf;
}

void tsn_whisper_set_threads(whisper_full_params* params, int n_threads) {
  // Zero or negative counts are ignored; because of this, max_tokens can only get back to 0
  // through a new block.
  if (params == nullptr || n_threads <= 0) return;
  params->n_threads = n_threads;
}

void tsn_whisper_set_temperature(whisper_full_params* params, float temperature) {
  if (params == nullptr) return;
  // No range check is made: values such as NaN or 1.5 are stored and left for the engine to
  // refuse.
  params->temperature = temperature;
}

void tsn_whisper_set_translate(whisper_full_params* params, int translate) {
  if (params == nullptr) return;
  params->translate = translate != 0;
}

void tsn_whisper_set_max_tokens(whisper_full_params* params, int max_tokens) {
  if (params == nullptr || max_tokens <= 0) return;
  params->max_tokens = max_tokens;
}

void tsn_whisper_silence_progress(whisper_full_params* params) {
  if (params == nullptr) return;
  params->print_special = false;
  params->print_progress = false;
  params->print_realtime = false;
  params->print_timestamps = false;
}

int tsn_whisper_full(whisper_context* ctx, const whisper_full_params* params, const float* samples,
                     int n_samples) {
  // Each refusal returns -1 before the engine is touched, so the context's earlier results and
  // text pointers stay valid; any other code comes from whisper_full.
  if (ctx == nullptr) return -1;
  if (params == nullptr) return -1;
  if (samples == nullptr) return -1;
  if (n_samples <= 0) return -1;
  return whisper_full(ctx, *params, samples, n_samples);
}

int tsn_whisper_n_segments(whisper_context* ctx) {
  if (ctx == nullptr) return 0;
  return whisper_full_n_segments(ctx);
}

int64_t tsn_whisper_segment_t0(whisper_context* ctx, int i_segment) {
  if (ctx == nullptr || i_segment < 0) return 0;
  return whisper_full_get_segment_t0(ctx, i_segment);
}

int64_t tsn_whisper_segment_t1(whisper_context* ctx, int i_segment) {
  if (ctx == nullptr || i_segment < 0) return 0;
  return whisper_full_get_segment_t1(ctx, i_segment);
}

const char* tsn_whisper_segment_text(whisper_context* ctx, int i_segment) {
  if (ctx == nullptr || i_segment < 0) return kNoText;
  const char* text = whisper_full_get_segment_text(ctx, i_segment);
  // A null text from the engine also becomes the shared empty string.
  return text != nullptr ? text : kNoText;
}

int tsn_whisper_n_tokens(whisper_context* ctx, int i_segment) {
  if (ctx == nullptr || i_segment < 0) return 0;
  return whisper_full_n_tokens(ctx, i_segment);
}

float tsn_whisper_token_p(whisper_context* ctx, int i_segment, int i_token) {
  // The indices are checked before the context, but any failed check gives the same 0.
  if (i_segment < 0 || i_token < 0) return 0.0f;
  if (ctx == nullptr) return 0.0f;
  return whisper_full_get_token_p(ctx, i_segment, i_token);
}

}  // extern "C"
