/* Speech recognition engine: the C interface of the whisper.cpp 1.7 series, for ggml Whisper model
 * files, computed on the CPU. Usable from C and C++. A context serves one transcription at a time.
 */
#ifndef WHISPER_H
#define WHISPER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define WHISPER_API __attribute__((visibility("default")))

#define WHISPER_SAMPLE_RATE 16000
#define WHISPER_N_FFT 400
#define WHISPER_HOP_LENGTH 160
#define WHISPER_CHUNK_SIZE 30

#ifdef __cplusplus
extern "C" {
#endif

struct whisper_context;
struct whisper_state;
struct whisper_full_params;

typedef int32_t whisper_pos;
typedef int32_t whisper_token;
typedef int32_t whisper_seq_id;

/* Called between computations; returning true aborts them. */
typedef bool (*ggml_abort_callback)(void* data);

enum whisper_alignment_heads_preset {
  WHISPER_AHEADS_NONE,
  WHISPER_AHEADS_N_TOP_MOST,
  WHISPER_AHEADS_CUSTOM,
  WHISPER_AHEADS_TINY_EN,
  WHISPER_AHEADS_TINY,
  WHISPER_AHEADS_BASE_EN,
  WHISPER_AHEADS_BASE,
  WHISPER_AHEADS_SMALL_EN,
  WHISPER_AHEADS_SMALL,
  WHISPER_AHEADS_MEDIUM_EN,
  WHISPER_AHEADS_MEDIUM,
  WHISPER_AHEADS_LARGE_V1,
  WHISPER_AHEADS_LARGE_V2,
  WHISPER_AHEADS_LARGE_V3,
  WHISPER_AHEADS_LARGE_V3_TURBO,
};

typedef struct whisper_ahead {
  int n_text_layer;
  int n_head;
} whisper_ahead;

typedef struct whisper_aheads {
  size_t n_heads;
  const whisper_ahead* heads;
} whisper_aheads;

struct whisper_context_params {
  bool use_gpu;
  bool flash_attn;
  int gpu_device;

  /* token-level timestamps by dynamic time warping (not computed by this engine: must stay false)
   */
  bool dtw_token_timestamps;
  enum whisper_alignment_heads_preset dtw_aheads_preset;
  int dtw_n_top;
  struct whisper_aheads dtw_aheads;
  size_t dtw_mem_size;
};

typedef struct whisper_token_data {
  whisper_token id;  /* token id */
  whisper_token tid; /* most probable timestamp token at this step */

  float p;     /* probability of the token */
  float plog;  /* log probability of the token */
  float pt;    /* probability of the timestamp token */
  float ptsum; /* sum of the probabilities of all timestamp tokens */

  int64_t t0; /* token-level start time (not computed: -1) */
  int64_t t1; /* token-level end time (not computed: -1) */
  int64_t t_dtw;
  float vlen;
} whisper_token_data;

enum whisper_gretype {
  WHISPER_GRETYPE_END = 0,
  WHISPER_GRETYPE_ALT = 1,
  WHISPER_GRETYPE_RULE_REF = 2,
  WHISPER_GRETYPE_CHAR = 3,
  WHISPER_GRETYPE_CHAR_NOT = 4,
  WHISPER_GRETYPE_CHAR_RNG_UPPER = 5,
  WHISPER_GRETYPE_CHAR_ALT = 6,
};

typedef struct whisper_grammar_element {
  enum whisper_gretype type;
  uint32_t value;
} whisper_grammar_element;

typedef struct whisper_vad_params {
  float threshold;
  int min_speech_duration_ms;
  int min_silence_duration_ms;
  float max_speech_duration_s;
  int speech_pad_ms;
  float samples_overlap;
} whisper_vad_params;

enum whisper_sampling_strategy {
  WHISPER_SAMPLING_GREEDY = 0,
  WHISPER_SAMPLING_BEAM_SEARCH = 1,
};

typedef void (*whisper_new_segment_callback)(struct whisper_context* ctx,
                                             struct whisper_state* state, int n_new,
                                             void* user_data);
typedef void (*whisper_progress_callback)(struct whisper_context* ctx, struct whisper_state* state,
                                          int progress, void* user_data);
typedef bool (*whisper_encoder_begin_callback)(struct whisper_context* ctx,
                                               struct whisper_state* state, void* user_data);
typedef void (*whisper_logits_filter_callback)(struct whisper_context* ctx,
                                               struct whisper_state* state,
                                               const whisper_token_data* tokens, int n_tokens,
                                               float* logits, void* user_data);

/* Decoding options of whisper_full. Fields this engine cannot honour (callbacks, grammar, voice
 * activity detection, token-level timestamps, text prompts, tinydiarize, token regex, debug mode, a
 * reduced audio context) must keep their defaults: whisper_full refuses other values with
 * WHISPER_ERR_UNSUPPORTED and a line on stderr. */
struct whisper_full_params {
  enum whisper_sampling_strategy strategy;

  int n_threads;
  int n_max_text_ctx; /* most earlier text tokens carried into the prompt */
  int offset_ms;      /* start offset in ms */
  int duration_ms;    /* audio duration to process in ms (0 = to the end) */

  bool translate;
  bool no_context; /* do not carry text from an earlier call into the prompt */
  bool no_timestamps;
  bool single_segment;
  bool print_special;
  bool print_progress;
  bool print_realtime;
  bool print_timestamps;

  bool token_timestamps;
  float thold_pt;
  float thold_ptsum;
  int max_len;
  bool split_on_word;
  int max_tokens; /* most tokens in one segment (0 = no limit) */

  bool debug_mode;
  int audio_ctx; /* 0 = the model's own */

  bool tdrz_enable;

  const char* suppress_regex;

  const char* initial_prompt;
  const whisper_token* prompt_tokens;
  int prompt_n_tokens;

  /* null, "" or "auto" detects the language */
  const char* language;
  bool detect_language;

  bool suppress_blank;
  bool suppress_nst;

  float temperature;
  float max_initial_ts;
  float length_penalty;

  float temperature_inc;
  float entropy_thold;
  float logprob_thold;
  float no_speech_thold;

  struct {
    int best_of;
  } greedy;

  struct {
    int beam_size;
    float patience;
  } beam_search;

  whisper_new_segment_callback new_segment_callback;
  void* new_segment_callback_user_data;

  whisper_progress_callback progress_callback;
  void* progress_callback_user_data;

  whisper_encoder_begin_callback encoder_begin_callback;
  void* encoder_begin_callback_user_data;

  ggml_abort_callback abort_callback;
  void* abort_callback_user_data;

  whisper_logits_filter_callback logits_filter_callback;
  void* logits_filter_callback_user_data;

  const whisper_grammar_element** grammar_rules;
  size_t n_grammar_rules;
  size_t i_start_rule;
  float grammar_penalty;

  bool vad;
  const char* vad_model_path;
  whisper_vad_params vad_params;
};

/* Return codes of whisper_full besides 0 (success). After any of them the context stays usable and
 * releasable; its results are cleared, except after WHISPER_ERR_UNSUPPORTED, which is decided
 * before anything changes. */
#define WHISPER_ERR_MEL (-2) /* the spectrogram could not be computed */
#define WHISPER_ERR_LANGUAGE \
  (-3) /* language detection failed (no audio to detect it in, or the model failed) */
#define WHISPER_ERR_TOO_MANY_DECODERS (-4) /* best-of or beam size above 8 */
#define WHISPER_ERR_AUDIO_CTX (-5)         /* audio_ctx above the model's */
#define WHISPER_ERR_ENCODE (-6)            /* the encoder failed (cause on stderr) */
#define WHISPER_ERR_DECODE_PROMPT (-7)     /* the decoder failed on a window's prompt */
#define WHISPER_ERR_DECODE_STEP (-8)       /* the decoder failed on a sampled token */
#define WHISPER_ERR_KV_CACHE (-9)          /* no memory for the candidates' key/value caches */
#define WHISPER_ERR_UNSUPPORTED                                      \
  (-10) /* an option this engine cannot honour, an unknown language, \
         * or a temperature above 1.0 (or not a number) */
/* Anything else that fails during a run, such as memory for the prompt or the segments between the
 * stages above (cause on stderr). */
#define WHISPER_ERR_INTERNAL (-11)

WHISPER_API struct whisper_context_params whisper_context_default_params(void);

/* Reads a ggml model file and makes the context's decoding state. Null on failure (cause on
 * stderr). */
WHISPER_API struct whisper_context* whisper_init_from_file_with_params(
    const char* path_model, struct whisper_context_params params);
WHISPER_API void whisper_free(struct whisper_context* ctx);

WHISPER_API struct whisper_full_params whisper_full_default_params(
    enum whisper_sampling_strategy strategy);
/* Allocates; release with whisper_free_params. Null when memory runs out. */
WHISPER_API struct whisper_full_params* whisper_full_default_params_by_ref(
    enum whisper_sampling_strategy strategy);
WHISPER_API void whisper_free_params(struct whisper_full_params* params);

/* Spectrogram, language detection, 30-second windows, decoding: replaces the context's results.
 * Returns 0 on success or one of the WHISPER_ERR_ codes. */
WHISPER_API int whisper_full(struct whisper_context* ctx, struct whisper_full_params params,
                             const float* samples, int n_samples);

/* Results of the last run; indices are not checked. Times are in 10 ms units. */
WHISPER_API int whisper_full_n_segments(struct whisper_context* ctx);
WHISPER_API int64_t whisper_full_get_segment_t0(struct whisper_context* ctx, int i_segment);
WHISPER_API int64_t whisper_full_get_segment_t1(struct whisper_context* ctx, int i_segment);
WHISPER_API const char* whisper_full_get_segment_text(struct whisper_context* ctx, int i_segment);
WHISPER_API int whisper_full_n_tokens(struct whisper_context* ctx, int i_segment);
WHISPER_API float whisper_full_get_token_p(struct whisper_context* ctx, int i_segment, int i_token);

/* Language table: largest id, id of a short code or full name (-1 if unknown), short code of an id.
 */
WHISPER_API int whisper_lang_max_id(void);
WHISPER_API int whisper_lang_id(const char* lang);
WHISPER_API const char* whisper_lang_str(int id);

#ifdef __cplusplus
}
#endif

#endif /* WHISPER_H */
