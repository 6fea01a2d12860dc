// Opening and releasing a context, and reading the last run's results.
#include "context/context.h"

#include <cstdio>
#include <exception>
#include <new>

namespace {

// Sizes are counted in 2-byte halves and shown in decimal megabytes, so 1,000,000 halves print as
// 2.00 MB.
double megabytes(size_t halves) { return halves * 2.0 / 1e6; }

// The encoder output for cross-attention and the first candidate's cache; a run adds the caches
// of further candidates when it needs them.
std::unique_ptr<whisper_state> make_state(const whisper_engine::Model& model) {
  // An allocation failure in here throws bad_alloc, which init_from_file catches and turns into a
  // null context.
  auto state = std::make_unique<whisper_state>();
  state->kv.push_back(whisper_engine::make_kv_cache(model));
  state->audio = whisper_engine::make_encoder_output(model);
  std::fprintf(stderr, "whisper_init_state: kv self size  = %7.2f MB\n",
               megabytes(state->kv[0]->k.size() + state->kv[0]->v.size()));
  std::fprintf(stderr, "whisper_init_state: kv cross size = %7.2f MB\n",
               megabytes(state->audio->k.size() + state->audio->v.size()));
  return state;
}

whisper_context* init_from_file(const char* path_model, whisper_context_params params) {
  // A null path is refused before anything is logged or loaded.
  if (path_model == nullptr) {
    std::fprintf(stderr, "whisper_init_from_file_with_params_no_state: no model path\n");
    return nullptr;
  }
  std::fprintf(stderr, "whisper_init_from_file_with_params_no_state: loading model from '%s'\n",
               path_model);
  // With flash_attn, the token-timestamp request is switched off with a warning and loading goes
  // on. Without flash_attn, the request survives to the check below and loading fails.
  if (params.flash_attn && params.dtw_token_timestamps) {
    std::fprintf(stderr,
                 "whisper_init_with_params_no_state: dtw_token_timestamps is not supported with "
                 "flash_attn - disabling\n");
    params.dtw_token_timestamps = false;
  }
  std::fprintf(stderr, "whisper_init_with_params_no_state: use gpu    = %d\n", params.use_gpu);
  std::fprintf(stderr, "whisper_init_with_params_no_state: flash attn = %d\n", params.flash_attn);
  std::fprintf(stderr, "whisper_init_with_params_no_state: gpu_device = %d\n", params.gpu_device);
  std::fprintf(stderr, "whisper_init_with_params_no_state: dtw        = %d\n",
               params.dtw_token_timestamps);
  std::fprintf(stderr, "whisper_init_with_params_no_state: devices    = 1\n");
  std::fprintf(stderr, "whisper_init_with_params_no_state: backends   = 1\n");
  if (params.dtw_token_timestamps) {
    std::fprintf(stderr,
                 "whisper_init_with_params_no_state: dtw token timestamps are not available in "
                 "this engine\n");
    return nullptr;
  }

  // The context is held in a unique_ptr so that every early return below frees the partly built
  // context. Only the final release hands it to the caller, who gives it back through
  // whisper_free.
  auto ctx = std::make_unique<whisper_context>();
  ctx->params = params;
  ctx->model = whisper_engine::load_model(path_model);
  if (!ctx->model) {
    std::fprintf(stderr, "whisper_init_with_params_no_state: failed to load model\n");
    return nullptr;
  }
  // Only the CPU computes here: with or without use_gpu there is no other device to find.
  std::fprintf(stderr, "whisper_backend_init_gpu: no GPU found\n");
  // This needs the loaded vocabulary, so it must come after the model check.
  ctx->special = whisper_engine::special_tokens_of(ctx->model->vocab);
  // A failed allocation leaves state empty, and that is reported as a null context below instead
  // of an exception.
  try {
    ctx->state = make_state(*ctx->model);
  } catch (const std::bad_alloc&) {
    ctx->state.reset();
  }
  if (!ctx->state) {
    std::fprintf(stderr, "whisper_init_state: failed to allocate the decoding state\n");
    return nullptr;
  }
  return ctx.release();
}

}  // namespace

extern "C" {

// No exception reaches a C caller: running out of memory anywhere in loading gives null like any
// other failure.
whisper_context* whisper_init_from_file_with_params(const char* path_model,
                                                    whisper_context_params params) {
  try {
    return init_from_file(path_model, params);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "whisper_init_from_file_with_params_no_state: failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "whisper_init_from_file_with_params_no_state: failed\n");
  }
  return nullptr;
}

// Deleting null does nothing, so whisper_free(nullptr) has no effect.
void whisper_free(whisper_context* ctx) { delete ctx; }

// These getters read the results of the last whisper_full. state is set in every context that init
// returns, so no null check is made here.
int whisper_full_n_segments(whisper_context* ctx) {
  return static_cast<int>(ctx->state->results.size());
}

int64_t whisper_full_get_segment_t0(whisper_context* ctx, int i_segment) {
  return ctx->state->results[i_segment].t0;
}

int64_t whisper_full_get_segment_t1(whisper_context* ctx, int i_segment) {
  return ctx->state->results[i_segment].t1;
}

// The pointer stays valid only while that segment's string is unchanged, so copy it before the
// next whisper_full or whisper_free.
const char* whisper_full_get_segment_text(whisper_context* ctx, int i_segment) {
  return ctx->state->results[i_segment].text.c_str();
}

int whisper_full_n_tokens(whisper_context* ctx, int i_segment) {
  return static_cast<int>(ctx->state->results[i_segment].tokens.size());
}

// i_token runs from 0 to whisper_full_n_tokens(ctx, i_segment) - 1.
float whisper_full_get_token_p(whisper_context* ctx, int i_segment, int i_token) {
  return ctx->state->results[i_segment].tokens[i_token].p;
}

}  // extern "C"
