// Picking the spoken language from the decoder's logits after the start-of-transcript token.
#pragma once

#include <vector>

#include "decoding/special_tokens.h"

namespace whisper_engine {

struct LanguageChoice {
  int id = -1;               // most probable language (the lower id on a tie)
  std::vector<float> probs;  // softmax over the language tokens only, by language id
};

LanguageChoice choose_language(const SpecialTokens& tokens, const float* logits);

}  // namespace whisper_engine
