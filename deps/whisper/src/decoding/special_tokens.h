// The ids of the vocabulary's special tokens that the decoding rules refer to, as plain data.
#pragma once

#include <cstdint>
#include <vector>

namespace whisper_engine {

struct Vocab;

struct SpecialTokens {
  int32_t n_vocab = 0;
  int32_t eot = 0;  // end of text; every id below it is text
  int32_t sot = 0;  // start of transcript; the language tokens follow it
  int32_t n_languages = 0;
  int32_t translate = 0;
  int32_t transcribe = 0;
  int32_t solm = 0;                 // speaker turn
  int32_t prev = 0;                 // previous text follows
  int32_t nosp = 0;                 // no speech
  int32_t not_ts = 0;               // no timestamps
  int32_t beg = 0;                  // <|0.00|>, the first timestamp token
  int32_t blank = -1;               // the text token " "
  std::vector<int32_t> non_speech;  // symbols and music signs that non-speech suppression masks

  int32_t language(int lang_id) const { return sot + 1 + lang_id; }
  bool is_timestamp(int32_t id) const { return id >= beg; }
};

SpecialTokens special_tokens_of(const Vocab& vocab);

}  // namespace whisper_engine
