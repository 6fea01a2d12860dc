/*
 * Finds the language token with the highest logit and turns the language logits alone into
 * probabilities, subtracting the maximum before exp so that no term overflows.
 */
#include "decoding/language_detection.h"

#include <cmath>

namespace whisper_engine {

LanguageChoice choose_language(const SpecialTokens& st, const float* logits) {
  LanguageChoice choice;
  // With no languages, id stays -1 and probs stays empty.
  if (st.n_languages <= 0) return choice;
  choice.id = 0;
  // Strict > keeps the lower id on a tie.
  for (int lang = 1; lang < st.n_languages; ++lang) {
    if (logits[st.language(lang)] > logits[st.language(choice.id)]) choice.id = lang;
  }
  const float max = logits[st.language(choice.id)];
  double sum = 0.0;
  std::vector<double> e(st.n_languages);
  for (int lang = 0; lang < st.n_languages; ++lang) {
    e[lang] = std::exp(static_cast<double>(logits[st.language(lang)]) - max);
    sum += e[lang];
  }
  choice.probs.resize(st.n_languages);
  for (int lang = 0; lang < st.n_languages; ++lang)
    choice.probs[lang] = static_cast<float>(e[lang] / sum);
  return choice;
}

}  // namespace whisper_engine
