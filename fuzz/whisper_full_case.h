// The input layout of the transcription target, shared with the seed writer: which tiny model,
// the numeric and boolean fields of whisper_full_params that the engine accepts, and the samples.
//   byte      model (index into the fuzzer's models, modulo their count)
//   byte      bit 0: beam search, bits 1-2: n_threads - 1
//   byte      translate, no_context, no_timestamps, single_segment, print_special, print_progress,
//             print_realtime, print_timestamps (bits 0-7)
//   byte      detect_language, suppress_blank, suppress_nst (bits 0-2)
//   byte      language: index into kLanguages; past its end, a part follows with the text
//   ints      n_max_text_ctx, offset_ms, duration_ms, max_len, max_tokens, audio_ctx, best_of,
//             beam_size (FuzzInput::int_value)
//   floats    thold_pt, thold_ptsum, temperature, max_initial_ts, length_penalty, temperature_inc,
//             entropy_thold, logprob_thold, no_speech_thold, patience (FuzzInput::float_value)
//   u32       sample count, modulo kMaxSamples + 1
//   the rest  samples as 32-bit floats, repeated up to the count (silence when there are none)
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "whisper.h"

namespace tsn_fuzz {

// At most three seconds: enough for several windows of the tiny models, short enough for a run
// to stay well under the per-input timeout even with eight candidates at every temperature.
inline constexpr uint32_t kMaxSamples = 3 * WHISPER_SAMPLE_RATE;

// Null, empty and "auto" ask for detection; then codes and names the table knows, one beyond the
// older multilingual models ("yue"), and codes it does not know.
inline const char* const kLanguages[] = {nullptr,   "",    "auto", "en", "de", "zh",
                                         "english", "yue", "haw",  "xx", "EN"};
inline constexpr uint8_t kLanguageCount = sizeof(kLanguages) / sizeof(kLanguages[0]);

struct FullCase {
  uint8_t model = 0;
  bool beam_search = false;
  int n_threads = 1;  // 1..4: the fuzzer must not start hundreds of threads per run
  bool translate = false, no_context = true, no_timestamps = false, single_segment = false;
  bool print_special = false, print_progress = false, print_realtime = false,
       print_timestamps = false;
  bool detect_language = false, suppress_blank = true, suppress_nst = false;
  uint8_t language_index = 3;  // "en"
  std::string language_text;   // when language_index >= kLanguageCount
  int32_t n_max_text_ctx = 16384, offset_ms = 0, duration_ms = 0, max_len = 0, max_tokens = 0,
          audio_ctx = 0;
  int32_t best_of = 5, beam_size = 5;
  float thold_pt = 0.01f, thold_ptsum = 0.01f, temperature = 0.0f, max_initial_ts = 1.0f,
        length_penalty = -1.0f;
  float temperature_inc = 0.2f, entropy_thold = 2.4f, logprob_thold = -1.0f, no_speech_thold = 0.6f;
  float patience = -1.0f;
  uint32_t n_samples = 0;
  std::vector<float> samples;  // repeated up to n_samples

  const char* language() const {
    return language_index < kLanguageCount ? kLanguages[language_index] : language_text.c_str();
  }

  // The parameter block whisper_full gets: the defaults of the strategy with the fuzzed fields.
  whisper_full_params params() const {
    whisper_full_params p = whisper_full_default_params(beam_search ? WHISPER_SAMPLING_BEAM_SEARCH
                                                                    : WHISPER_SAMPLING_GREEDY);
    p.n_threads = n_threads;
    p.n_max_text_ctx = n_max_text_ctx;
    p.offset_ms = offset_ms;
    p.duration_ms = duration_ms;
    p.translate = translate;
    p.no_context = no_context;
    p.no_timestamps = no_timestamps;
    p.single_segment = single_segment;
    p.print_special = print_special;
    p.print_progress = print_progress;
    p.print_realtime = print_realtime;
    p.print_timestamps = print_timestamps;
    p.thold_pt = thold_pt;
    p.thold_ptsum = thold_ptsum;
    p.max_len = max_len;
    p.max_tokens = max_tokens;
    p.audio_ctx = audio_ctx;
    p.language = language();
    p.detect_language = detect_language;
    p.suppress_blank = suppress_blank;
    p.suppress_nst = suppress_nst;
    p.temperature = temperature;
    p.max_initial_ts = max_initial_ts;
    p.length_penalty = length_penalty;
    p.temperature_inc = temperature_inc;
    p.entropy_thold = entropy_thold;
    p.logprob_thold = logprob_thold;
    p.no_speech_thold = no_speech_thold;
    p.greedy.best_of = best_of;
    p.beam_search.beam_size = beam_size;
    p.beam_search.patience = patience;
    return p;
  }

  std::vector<float> audio() const {
    std::vector<float> out(n_samples, 0.0f);
    if (!samples.empty()) {
      for (size_t i = 0; i < out.size(); ++i) out[i] = samples[i % samples.size()];
    }
    return out;
  }
};

inline FullCase read_full_case(FuzzInput& in) {
  FullCase c;
  c.model = in.byte();
  const uint8_t strategy = in.byte();
  c.beam_search = (strategy & 1) != 0;
  c.n_threads = 1 + ((strategy >> 1) & 3);
  const uint8_t output = in.byte();
  c.translate = output & 1;
  c.no_context = output & 2;
  c.no_timestamps = output & 4;
  c.single_segment = output & 8;
  c.print_special = output & 16;
  c.print_progress = output & 32;
  c.print_realtime = output & 64;
  c.print_timestamps = output & 128;
  const uint8_t decoding = in.byte();
  c.detect_language = decoding & 1;
  c.suppress_blank = decoding & 2;
  c.suppress_nst = decoding & 4;
  c.language_index = in.byte();
  if (c.language_index >= kLanguageCount) c.language_text = in.part();
  for (int32_t* v : {&c.n_max_text_ctx, &c.offset_ms, &c.duration_ms, &c.max_len, &c.max_tokens,
                     &c.audio_ctx, &c.best_of, &c.beam_size}) {
    *v = in.int_value();
  }
  for (float* v :
       {&c.thold_pt, &c.thold_ptsum, &c.temperature, &c.max_initial_ts, &c.length_penalty,
        &c.temperature_inc, &c.entropy_thold, &c.logprob_thold, &c.no_speech_thold, &c.patience}) {
    *v = in.float_value();
  }
  c.n_samples = in.u32() % (kMaxSamples + 1);
  const std::string rest = in.rest();
  c.samples.resize(rest.size() / sizeof(float));
  if (!c.samples.empty())
    std::memcpy(c.samples.data(), rest.data(), c.samples.size() * sizeof(float));
  return c;
}

inline std::string write_full_case(const FullCase& c) {
  FuzzOutput out;
  out.byte(c.model);
  out.byte(static_cast<uint8_t>((c.beam_search ? 1 : 0) | ((c.n_threads - 1) & 3) << 1));
  out.byte(static_cast<uint8_t>(c.translate | c.no_context << 1 | c.no_timestamps << 2 |
                                c.single_segment << 3 | c.print_special << 4 |
                                c.print_progress << 5 | c.print_realtime << 6 |
                                c.print_timestamps << 7));
  out.byte(static_cast<uint8_t>(c.detect_language | c.suppress_blank << 1 | c.suppress_nst << 2));
  out.byte(c.language_index);
  if (c.language_index >= kLanguageCount) out.part(c.language_text);
  for (int32_t v : {c.n_max_text_ctx, c.offset_ms, c.duration_ms, c.max_len, c.max_tokens,
                    c.audio_ctx, c.best_of, c.beam_size}) {
    out.int_value(v);
  }
  for (float v :
       {c.thold_pt, c.thold_ptsum, c.temperature, c.max_initial_ts, c.length_penalty,
        c.temperature_inc, c.entropy_thold, c.logprob_thold, c.no_speech_thold, c.patience}) {
    out.float_value(v);
  }
  out.u32(c.n_samples);
  out.raw(std::string(reinterpret_cast<const char*>(c.samples.data()),
                      c.samples.size() * sizeof(float)));
  return out.bytes();
}

}  // namespace tsn_fuzz
