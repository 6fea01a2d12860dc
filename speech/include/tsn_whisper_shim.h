/* voxmerel: speech recognition over a Whisper model. Plain C functions for a caller that binds them
 * by name; handles are opaque, failures come back as neutral values (null, -1, 0, "" or 0.0). */
#ifndef TSN_WHISPER_SHIM_H
#define TSN_WHISPER_SHIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TSN_WHISPER_EXPORT __attribute__((visibility("default")))

struct whisper_context;
struct whisper_full_params;

/* Version of this interface (4) and the name of the compute backend ("cpu"). */
TSN_WHISPER_EXPORT int tsn_whisper_shim_api_version(void);
TSN_WHISPER_EXPORT const char* tsn_whisper_backend_name(void);

/* Opens a ggml model file; null on failure. The GPU flag only changes what the load log reports:
 * everything runs on the CPU. */
TSN_WHISPER_EXPORT struct whisper_context* tsn_whisper_init_default(const char* model_path);
TSN_WHISPER_EXPORT struct whisper_context* tsn_whisper_init_with_gpu(const char* model_path,
                                                                     int use_gpu);
TSN_WHISPER_EXPORT void tsn_whisper_free(struct whisper_context* ctx);

/* A parameter block with the engine's defaults for strategy 0 (greedy) or 1 (beam search; any
 * other value gives greedy). Release it with tsn_whisper_destroy_full_params. */
TSN_WHISPER_EXPORT struct whisper_full_params* tsn_whisper_create_default_full_params(int strategy);
TSN_WHISPER_EXPORT void tsn_whisper_destroy_full_params(struct whisper_full_params* params);

/* Setters; a null block (or a count of 0 or less, or a null language) changes nothing. The language
 * code is cut to 7 bytes and kept in a buffer of the calling thread, shared by every block whose
 * language that thread set: the block must not be used for a transcription after that thread ends.
 */
TSN_WHISPER_EXPORT void tsn_whisper_set_language(struct whisper_full_params* params,
                                                 const char* language);
TSN_WHISPER_EXPORT void tsn_whisper_set_threads(struct whisper_full_params* params, int n_threads);
TSN_WHISPER_EXPORT void tsn_whisper_set_temperature(struct whisper_full_params* params,
                                                    float temperature);
TSN_WHISPER_EXPORT void tsn_whisper_set_translate(struct whisper_full_params* params,
                                                  int translate);
TSN_WHISPER_EXPORT void tsn_whisper_set_max_tokens(struct whisper_full_params* params,
                                                   int max_tokens);
TSN_WHISPER_EXPORT void tsn_whisper_silence_progress(struct whisper_full_params* params);

/* Transcribes mono 16 kHz float samples with a copy of the block. 0 on success; -1 when an argument
 * is unusable (nothing runs, earlier results stay); another negative code when the engine fails. */
TSN_WHISPER_EXPORT int tsn_whisper_full(struct whisper_context* ctx,
                                        const struct whisper_full_params* params,
                                        const float* samples, int n_samples);

/* Results of the last transcription. Times are in 10 ms units from the first sample; a segment's
 * text stays valid until the next transcription on the context or its release. Indices must be
 * below their counts; negative ones give the neutral value. */
TSN_WHISPER_EXPORT int tsn_whisper_n_segments(struct whisper_context* ctx);
TSN_WHISPER_EXPORT int64_t tsn_whisper_segment_t0(struct whisper_context* ctx, int i_segment);
TSN_WHISPER_EXPORT int64_t tsn_whisper_segment_t1(struct whisper_context* ctx, int i_segment);
TSN_WHISPER_EXPORT const char* tsn_whisper_segment_text(struct whisper_context* ctx, int i_segment);
TSN_WHISPER_EXPORT int tsn_whisper_n_tokens(struct whisper_context* ctx, int i_segment);
TSN_WHISPER_EXPORT float tsn_whisper_token_p(struct whisper_context* ctx, int i_segment,
                                             int i_token);

#ifdef __cplusplus
}
#endif

#endif /* TSN_WHISPER_SHIM_H */
