/* lexivane: translation between FLORES-200 languages with an NLLB model.
 *
 * Every function may be called from any thread, and several threads may use one handle at once,
 * except for tsn_nllb_destroy (below). A failed tsn_nllb_init, tsn_nllb_translate or
 * tsn_nllb_translate_ex returns NULL and leaves its message in an error text that belongs to the
 * calling thread (tsn_nllb_last_error); each of those calls empties that text when it starts. */
#ifndef TSN_NLLB_SHIM_H
#define TSN_NLLB_SHIM_H

#ifdef __cplusplus
extern "C" {
#endif

#define TSN_NLLB_API __attribute__((visibility("default")))

/* An open translator: a model, its worker thread and a tokenizer. */
typedef struct tsn_nllb_handle tsn_nllb_handle;

/* Version of this interface: 2. */
TSN_NLLB_API int tsn_nllb_shim_api_version(void);

/* "cpu", always the same constant string; not to be freed. */
TSN_NLLB_API const char* tsn_nllb_backend_name(void);

/* Opens the CTranslate2 model directory `model_dir` and the SentencePiece model `spm_path`.
 * `device` is "cpu" (also when NULL) or "cuda"; any other name falls back to the CPU with a warning
 * on standard error. This build computes on the CPU only: "cuda" is accepted as a name but always
 * fails, with "tsn_nllb_init: unsupported device Device::CUDA". A negative `device_index` means 0;
 * the CPU has index 0 only. NULL on failure. */
TSN_NLLB_API tsn_nllb_handle* tsn_nllb_init(const char* model_dir, const char* spm_path,
                                            const char* device, int device_index);

/* Translates `src_text` with no-repeat n-gram size 4, repetition penalty 1 and at most 512 output
 * tokens. Both language codes must be non-NULL; an empty code counts as not given. Returns a string
 * to release with tsn_nllb_free_string, or NULL on failure. */
TSN_NLLB_API char* tsn_nllb_translate(tsn_nllb_handle* handle, const char* src_text,
                                      const char* src_lang_flores, const char* tgt_lang_flores,
                                      int beam_size);

/* Translates `src_text` from `src_lang_flores` into `tgt_lang_flores` (each may be NULL or empty:
 * not given). Out-of-range settings take their neutral value: beam_size < 1 -> 1,
 * no_repeat_ngram_size < 0 -> 0 (off), repetition_penalty not > 0 -> 1, max_decoding_length < 1 ->
 * 512. Returns a string to release with tsn_nllb_free_string, or NULL on failure. */
TSN_NLLB_API char* tsn_nllb_translate_ex(tsn_nllb_handle* handle, const char* src_text,
                                         const char* src_lang_flores, const char* tgt_lang_flores,
                                         int beam_size, int no_repeat_ngram_size,
                                         float repetition_penalty, int max_decoding_length);

/* Releases a result of tsn_nllb_translate or tsn_nllb_translate_ex; NULL is ignored. */
TSN_NLLB_API void tsn_nllb_free_string(char* text);

/* The calling thread's error text: empty, or the message of its last failed call. Never NULL; the
 * address is fixed for the life of the thread. */
TSN_NLLB_API const char* tsn_nllb_last_error(void);

/* Stops the handle's worker thread and frees the handle; NULL is ignored. The calling thread's
 * error text is left as it is.
 * The caller must make sure that no other thread is inside a call on this handle when
 * tsn_nllb_destroy starts, and that no call on it starts during or after it: the handle is gone
 * once it returns. */
TSN_NLLB_API void tsn_nllb_destroy(tsn_nllb_handle* handle);

#ifdef __cplusplus
}
#endif

#endif /* TSN_NLLB_SHIM_H */
