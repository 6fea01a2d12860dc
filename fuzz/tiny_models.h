// The tiny Whisper models the transcription target runs on, and that seed the loader target.
#pragma once

#include <vector>

#include "tiny_whisper.h"

namespace tsn_fuzz {

// As small as the engine allows for every weight type: quantized rows need 32 values, so the
// widths are 32; a 100-position audio context gives 2-second windows, so a few seconds of audio
// already make two; a 16-token text context bounds the decoding steps per window, each of which
// scores the whole vocabulary of 51865 tokens.
inline whisper_fixtures::TinyWhisperOptions tiny_model(whisper_engine::Type type,
                                                       bool multilingual = true) {
  whisper_fixtures::TinyWhisperOptions o;
  o.multilingual = multilingual;
  o.weight_type = type;
  o.n_audio_ctx = 100;
  o.n_audio_state = 32;
  o.n_audio_head = 2;
  o.n_audio_layer = 1;
  o.n_text_ctx = 16;
  o.n_text_state = 32;
  o.n_text_head = 2;
  o.n_text_layer = 1;
  return o;
}

// The models the transcription target chooses from with its first byte: half precision, three
// quantized types (whose activations are quantized too, on the path NaN audio takes), and an
// English-only vocabulary.
inline std::vector<whisper_fixtures::TinyWhisperOptions> transcription_models() {
  using whisper_engine::Type;
  return {tiny_model(Type::F16), tiny_model(Type::Q4_0), tiny_model(Type::Q8_0),
          tiny_model(Type::Q5_1), tiny_model(Type::F16, false)};
}

}  // namespace tsn_fuzz
