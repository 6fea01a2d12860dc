// whisper_full: spectrogram, language, then 30-second windows decoded with temperature fallback,
// each window's winner cut into segments. Runs on the calling thread; the model's computations
// use the block's thread count, on one compute pool that lives as long as the run.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/language_lookup.h"
#include "cpu/threads.h"
#include "decoding/beam_search.h"
#include "decoding/candidate.h"
#include "decoding/fallback.h"
#include "decoding/language_detection.h"
#include "decoding/logit_rules.h"
#include "decoding/prompt.h"
#include "decoding/sampling.h"
#include "decoding/segments.h"
#include "model/language_codes.h"
#include "transcription/options.h"

namespace whisper_engine {
namespace {

constexpr int kMaxCandidates = 8;
constexpr int kShortTailFrames = 500;  // a last window this short decodes without earlier text

std::string to_timestamp(int64_t t) {
  int64_t msec = t * 10;
  const int64_t hr = msec / (1000 * 60 * 60);
  msec -= hr * (1000 * 60 * 60);
  const int64_t min = msec / (1000 * 60);
  msec -= min * (1000 * 60);
  const int64_t sec = msec / 1000;
  msec -= sec * 1000;
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%02d:%02d:%02d.%03d", static_cast<int>(hr),
                static_cast<int>(min), static_cast<int>(sec), static_cast<int>(msec));
  return buf;
}

// Makes sure each of `n` candidates has its key/value cache, and beam search a spare one each to
// reorder through. False when memory runs out.
bool reserve_caches(const Model& model, whisper_state& state, int n, bool spares) {
  try {
    while (static_cast<int>(state.kv.size()) < n) state.kv.push_back(make_kv_cache(model));
    while (spares && static_cast<int>(state.kv_spare.size()) < n)
      state.kv_spare.push_back(make_kv_cache(model));
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "whisper_full_with_state: failed to allocate the self-attention caches\n");
    return false;
  }
  return true;
}

// Runs one stage of the computation. The model's computations allocate as they go, on this thread
// and in the compute pool's tasks: an exception fails the stage like a refusal would, logged with
// its cause, and leaves the context to the next run.
template <typename Stage>
bool run_stage(const char* what, Stage&& stage) {
  try {
    if (stage()) return true;
    std::fprintf(stderr, "whisper_full_with_state: failed to %s\n", what);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "whisper_full_with_state: failed to %s: %s\n", what, e.what());
  }
  return false;
}

float no_speech_probability(const std::vector<float>& raw_logits, int32_t nosp) {
  std::vector<float> logprobs;
  log_softmax(raw_logits, logprobs);
  return std::exp(logprobs[nosp]);
}

class Transcription {
 public:
  Transcription(whisper_context& ctx, const whisper_full_params& params)
      : model_(*ctx.model),
        state_(*ctx.state),
        st_(ctx.special),
        params_(params),
        n_threads_(std::max(1, params.n_threads)) {
    rules_.suppress_blank = params.suppress_blank;
    rules_.suppress_nst = params.suppress_nst;
    rules_.tdrz_enable = params.tdrz_enable;
    rules_.max_initial_ts = params.max_initial_ts;
    rules_.timestamp_precision =
        static_cast<float>(WHISPER_CHUNK_SIZE) / model_.hparams.n_audio_ctx;
    thresholds_.entropy = params.entropy_thold;
    thresholds_.logprob = params.logprob_thold;
    thresholds_.no_speech = params.no_speech_thold;
  }

  int run(const float* samples, int n_samples);

 private:
  int detect_language(std::string& language);
  int decode_window(int seek, int seek_end, const std::vector<float>& temperatures, int& best);
  int decode_at(float t, int seek, int seek_end);
  bool decode_prompt(float t);
  bool decode_steps(float t, int seek, int seek_end);
  void emit(const Candidate& winner, int seek, int seek_delta);
  // The run's compute threads, started by the first computation that needs them (inside its
  // stage, so that failing to start them fails that stage) and joined when the run returns.
  ComputePool& pool() {
    if (!pool_) pool_.emplace(n_threads_);
    return *pool_;
  }

  const Model& model_;
  whisper_state& state_;
  const SpecialTokens& st_;
  whisper_full_params params_;
  const int n_threads_;
  LogitRuleOptions rules_;
  FallbackThresholds thresholds_;

  std::vector<int32_t> prompt_init_;
  std::vector<int32_t> prompt_;
  std::vector<Candidate> candidates_;
  std::vector<std::mt19937> rngs_;  // candidates 1.. are reseeded with their index every run
  std::vector<TokenDistribution> dists_;
  std::vector<float> raw_;
  float no_speech_prob_ = 0.0f;
  int n_candidates_ = 1;
  std::optional<ComputePool> pool_;
};

int Transcription::detect_language(std::string& language) {
  if (state_.mel.n_len_org <= 0) {
    std::fprintf(
        stderr,
        "whisper_lang_auto_detect_with_state: offset 0ms is past the end of the audio (0ms)\n");
    return -1;
  }
  const int32_t sot = st_.sot;
  if (!run_stage("encode", [&] { return encode(model_, state_.mel, 0, pool(), *state_.audio); }) ||
      !run_stage("decode", [&] {
        return decode(model_, *state_.audio, *state_.kv[0], &sot, 1, 0, pool(), raw_);
      })) {
    return -1;
  }
  const LanguageChoice choice = choose_language(st_, raw_.data());
  if (choice.id < 0 || language_code(choice.id) == nullptr) return -1;
  language = language_code(choice.id);
  std::fprintf(stderr, "whisper_full_with_state: auto-detected language: %s (p = %f)\n",
               language.c_str(), choice.probs[choice.id]);
  return 0;
}

int Transcription::run(const float* samples, int n_samples) {
  auto& results = state_.results;
  results.clear();
  state_.n_fallbacks = 0;

  if (n_samples > 0) {
    if (!run_stage("compute log mel spectrogram", [&] {
          return samples != nullptr &&
                 log_mel_spectrogram(model_, samples, n_samples, pool(), state_.mel);
        })) {
      return WHISPER_ERR_MEL;
    }
  } else {
    state_.mel = Mel{};
  }

  if (!reserve_caches(model_, state_, 1, false)) return WHISPER_ERR_KV_CACHE;

  std::string language = params_.language ? params_.language : "";
  if (wants_language_detection(params_)) {
    if (detect_language(language) != 0) {
      std::fprintf(stderr, "whisper_full_with_state: failed to auto-detect language\n");
      return WHISPER_ERR_LANGUAGE;
    }
    if (params_.detect_language) return 0;
  }

  const int seek_start = params_.offset_ms / 10;
  // A duration reaching past the audio ends with it: the windows beyond would hold no sound, and
  // a duration of weeks would keep the run decoding them for hours.
  const int seek_end = params_.duration_ms == 0
                           ? state_.mel.n_len_org
                           : std::min(state_.mel.n_len_org, seek_start + params_.duration_ms / 10);
  if (seek_end < seek_start + kMinFrames) {
    std::fprintf(stderr,
                 "whisper_full_with_state: input is too short - %d ms < 1000 ms. consider padding "
                 "the input audio "
                 "with silence\n",
                 (seek_end - seek_start) * 10);
    return 0;
  }

  const std::vector<float> temperatures =
      temperature_schedule(params_.temperature, params_.temperature_inc);

  const int n_max = max_candidates(params_);
  if (n_max > kMaxCandidates) {
    std::fprintf(stderr, "whisper_full_with_state: too many decoders requested (%d), max = %d\n",
                 n_max, kMaxCandidates);
    return WHISPER_ERR_TOO_MANY_DECODERS;
  }
  if (!reserve_caches(model_, state_, n_max, params_.strategy == WHISPER_SAMPLING_BEAM_SEARCH)) {
    return WHISPER_ERR_KV_CACHE;
  }
  candidates_.resize(n_max);
  rngs_.resize(n_max);
  dists_.resize(n_max);
  for (int j = 1; j < n_max; ++j) rngs_[j] = std::mt19937(j);

  auto& prompt_past = state_.prompt_past;
  if (params_.no_context) prompt_past.clear();
  if (params_.prompt_tokens != nullptr && params_.prompt_n_tokens > 0) {
    prompt_past.insert(prompt_past.begin(), params_.prompt_tokens,
                       params_.prompt_tokens + params_.prompt_n_tokens);
  }

  if (params_.audio_ctx > model_.hparams.n_audio_ctx) {
    std::fprintf(
        stderr, "whisper_full_with_state: audio_ctx is larger than the maximum allowed (%d > %d)\n",
        params_.audio_ctx, model_.hparams.n_audio_ctx);
    return WHISPER_ERR_AUDIO_CTX;
  }

  // The first distilled models were trained without timestamps and are known by their two text
  // layers; the large-v3 vocabulary (51866) came later.
  if (model_.hparams.n_text_layer == 2 && model_.hparams.n_vocab != 51866 &&
      !params_.no_timestamps) {
    std::fprintf(
        stderr,
        "whisper_full_with_state: using first release distilled models - forcing no_timestamps\n");
    params_.no_timestamps = true;
  }
  rules_.no_timestamps = params_.no_timestamps;
  prompt_init_ = task_prompt(st_, model_.vocab.is_multilingual(), language_id(language.c_str()),
                             params_.translate, params_.no_timestamps);

  int seek = seek_start;
  while (seek + kMinFrames < seek_end) {
    if (!run_stage("encode",
                   [&] { return encode(model_, state_.mel, seek, pool(), *state_.audio); })) {
      return WHISPER_ERR_ENCODE;
    }
    if (seek > seek_start && seek + kShortTailFrames >= seek_end) prompt_past.clear();

    int best = 0;
    if (int rc = decode_window(seek, seek_end, temperatures, best); rc != 0) return rc;

    const Candidate& winner = candidates_[best];
    const bool silent = is_no_speech(winner, no_speech_prob_, thresholds_);

    prompt_past = next_past(st_, prompt_, prompt_init_.size(), winner, silent);

    if (!winner.tokens.empty() && !silent) emit(winner, seek, winner.seek_delta);
    seek += window_advance(st_, winner.tokens, winner.seek_delta, seek, seek_end);
  }
  return 0;
}

int Transcription::decode_window(int seek, int seek_end, const std::vector<float>& temperatures,
                                 int& best) {
  for (size_t it = 0; it < temperatures.size(); ++it) {
    const float t = temperatures[it];
    if (int rc = decode_at(t, seek, seek_end); rc != 0) return rc;
    best = rank_candidates(candidates_, n_candidates_, params_.length_penalty, thresholds_.entropy,
                           best);
    const bool last = it + 1 == temperatures.size();
    if (last || !needs_fallback(candidates_[best], no_speech_prob_, thresholds_)) break;
    ++state_.n_fallbacks;
  }
  return 0;
}

int Transcription::decode_at(float t, int seek, int seek_end) {
  if (!run_stage("decode", [&] { return decode_prompt(t); })) return WHISPER_ERR_DECODE_PROMPT;
  if (!run_stage("decode", [&] { return decode_steps(t, seek, seek_end); }))
    return WHISPER_ERR_DECODE_STEP;
  return 0;
}

// The window's prompt through the decoder, and every candidate's first distribution.
bool Transcription::decode_prompt(float t) {
  n_candidates_ = candidates_at(params_, t);
  for (int j = 0; j < n_candidates_; ++j) candidates_[j] = Candidate{};

  prompt_ = window_prompt(st_, state_.prompt_past, prompt_init_, t, params_.n_max_text_ctx,
                          model_.hparams.n_text_ctx);

  if (!decode(model_, *state_.audio, *state_.kv[0], prompt_.data(),
              static_cast<int>(prompt_.size()), 0, pool(), raw_)) {
    return false;
  }
  // judged on the model's own distribution, before any rule
  no_speech_prob_ = no_speech_probability(raw_, st_.nosp);

  apply_logit_rules(st_, rules_, {candidates_[0].tokens, false, 0}, t, raw_.data(), dists_[0]);
  for (int j = 1; j < n_candidates_; ++j) {
    copy_kv_cache(*state_.kv[0], *state_.kv[j]);
    dists_[j] = dists_[0];
  }
  return true;
}

// Token by token until every candidate has completed or failed.
bool Transcription::decode_steps(float t, int seek, int seek_end) {
  std::vector<std::mt19937*> rng(n_candidates_);
  for (int j = 0; j < n_candidates_; ++j) rng[j] = j == 0 ? &state_.rng_first : &rngs_[j];

  WindowLimits limits;
  limits.seek = seek;
  limits.seek_end = seek_end;
  limits.max_tokens = params_.max_tokens;
  limits.n_max_steps = model_.hparams.n_text_ctx / 2 - 4;
  limits.no_timestamps = params_.no_timestamps;
  limits.single_segment = params_.single_segment;
  const bool beam = params_.strategy == WHISPER_SAMPLING_BEAM_SEARCH;

  std::vector<BeamContinuation> continuations;
  std::vector<bool> running(n_candidates_);
  // A beam of 0 or less draws as a beam of 1, as it is counted one candidate: with no draw at all a
  // candidate would have no token to go on from (the reference reads past its empty list).
  const int beam_draws = std::max(1, params_.beam_search.beam_size);
  for (int step = 0; step < limits.n_max_steps; ++step) {
    continuations.clear();
    for (int j = 0; j < n_candidates_; ++j) {
      Candidate& c = candidates_[j];
      running[j] = !c.completed && !c.failed;
      if (!running[j]) continue;
      if (beam) {
        for (const whisper_token_data& token :
             sample_for_beams(st_, dists_[j], beam_draws, *rng[j])) {
          continuations.push_back({j, c});
          continuations.back().candidate.tokens.push_back(token);
          continuations.back().candidate.sum_logprobs_all += token.plog;
        }
      } else {
        c.tokens.push_back(t < 1e-6f ? sample_best(st_, dists_[j])
                                     : sample_random(st_, dists_[j], *rng[j]));
        c.sum_logprobs_all += c.tokens.back().plog;
      }
    }

    if (beam) {
      const std::vector<int> chosen = select_beams(continuations, running, step);
      for (int j = 0; j < n_candidates_; ++j) {
        if (chosen[j] < 0) continue;
        candidates_[j] = continuations[chosen[j]].candidate;
        copy_kv_cache(*state_.kv[continuations[chosen[j]].source], *state_.kv_spare[j]);
      }
      for (int j = 0; j < n_candidates_; ++j) {
        if (chosen[j] >= 0) std::swap(state_.kv[j], state_.kv_spare[j]);
      }
    }

    bool all_done = true;
    for (int j = 0; j < n_candidates_; ++j) {
      Candidate& c = candidates_[j];
      if (c.completed || c.failed) continue;
      advance_candidate(st_, limits, step, c);
      if (!c.completed && !c.failed) all_done = false;
    }
    if (all_done) break;

    const int n_past = static_cast<int>(prompt_.size()) + step;
    for (int j = 0; j < n_candidates_; ++j) {
      Candidate& c = candidates_[j];
      if (c.completed || c.failed) continue;
      const int32_t last = c.tokens.back().id;
      if (!decode(model_, *state_.audio, *state_.kv[j], &last, 1, n_past, pool(), raw_))
        return false;
      apply_logit_rules(st_, rules_, {c.tokens, c.has_ts, c.seek_delta}, t, raw_.data(), dists_[j]);
    }
  }
  return true;
}

void Transcription::emit(const Candidate& winner, int seek, int seek_delta) {
  SegmentOptions options;
  options.print_special = params_.print_special;
  options.single_segment = params_.single_segment;
  for (Segment& s :
       cut_segments(st_, model_.vocab.id_to_token, winner.tokens, seek, seek_delta, options)) {
    if (params_.print_realtime) {
      if (params_.print_timestamps) {
        std::printf("[%s --> %s]  %s\n", to_timestamp(s.t0).c_str(), to_timestamp(s.t1).c_str(),
                    s.text.c_str());
      } else {
        std::printf("%s", s.text.c_str());
        std::fflush(stdout);
      }
    }
    state_.results.push_back(std::move(s));
  }
}

}  // namespace
}  // namespace whisper_engine

namespace {

int full(whisper_context* ctx, whisper_full_params params, const float* samples, int n_samples) {
  using namespace whisper_engine;
  if (ctx == nullptr || ctx->state == nullptr) {
    std::fprintf(stderr, "whisper_full: no context\n");
    return WHISPER_ERR_UNSUPPORTED;
  }
  // Refused before anything changes, so the previous results stay readable.
  if (const char* option = unsupported_option(params, ctx->model->hparams.n_audio_ctx)) {
    std::fprintf(
        stderr,
        "whisper_full: option '%s' is not supported by this engine; leave it at its default\n",
        option);
    return WHISPER_ERR_UNSUPPORTED;
  }
  // A code the model has no token for would put another special token into the prompt: the
  // 100th language ("yue") lies beyond the 99 of the earlier multilingual models.
  if (!wants_language_detection(params) && ctx->model->vocab.is_multilingual()) {
    const int lang_id = language_id(params.language);
    if (lang_id < 0 || lang_id >= ctx->special.n_languages) {
      std::fprintf(stderr, "whisper_full: unknown language '%s'\n", params.language);
      return WHISPER_ERR_UNSUPPORTED;
    }
  }
  // A first temperature above 1.0 (or not a number) leaves no attempt to take a result from; a
  // far negative one, or a tiny step, would make millions of attempts or never end.
  const size_t attempts = temperature_schedule(params.temperature, params.temperature_inc).size();
  if (attempts == 0) {
    std::fprintf(stderr, "whisper_full: temperature %f leaves no decoding attempt (at most 1.0)\n",
                 params.temperature);
    return WHISPER_ERR_UNSUPPORTED;
  }
  if (attempts > kMaxTemperatures) {
    std::fprintf(
        stderr, "whisper_full: temperature %f raised by %f makes more than %zu decoding attempts\n",
        params.temperature, params.temperature_inc, kMaxTemperatures);
    return WHISPER_ERR_UNSUPPORTED;
  }
  return Transcription(*ctx, params).run(samples, n_samples);
}

}  // namespace

// The stages turn their own failures into their codes; this catches what fails between them (such
// as memory for the prompt or the segments), so that no exception reaches a C caller.
extern "C" int whisper_full(whisper_context* ctx, whisper_full_params params, const float* samples,
                            int n_samples) {
  try {
    return full(ctx, params, samples, n_samples);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "whisper_full: failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "whisper_full: failed\n");
  }
  return WHISPER_ERR_INTERNAL;
}
