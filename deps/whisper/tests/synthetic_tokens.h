// A small vocabulary laid out like a multilingual model's: ten text tokens, end of text, start of
// transcript, two languages, the task and marker tokens, then timestamps <|0.00|> to <|30.00|>.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "decoding/special_tokens.h"
#include "whisper.h"

namespace whisper_engine {

inline SpecialTokens synthetic_tokens() {
  SpecialTokens s;
  s.eot = 10;
  s.sot = 11;
  s.n_languages = 2;  // 12, 13
  s.translate = 14;
  s.transcribe = 15;
  s.solm = 16;
  s.prev = 17;
  s.nosp = 18;
  s.not_ts = 19;
  s.beg = 20;
  s.n_vocab = s.beg + 1501;
  s.blank = 3;
  s.non_speech = {5};
  return s;
}

// Timestamp token of `seconds` (0.02 s steps).
inline int ts(const SpecialTokens& s, double seconds) {
  return s.beg + static_cast<int>(std::lround(seconds / 0.02));
}

inline whisper_token_data token(int id, int tid = 0, float p = 0.5f, float plog = -0.7f) {
  whisper_token_data t{};
  t.id = id;
  t.tid = tid;
  t.p = p;
  t.plog = plog;
  return t;
}

inline std::vector<std::string> synthetic_texts(const SpecialTokens& s) {
  std::vector<std::string> texts(s.n_vocab);
  for (int i = 0; i < s.eot; ++i) texts[i] = " w" + std::to_string(i);
  texts[s.eot] = "[_EOT_]";
  return texts;
}

}  // namespace whisper_engine
