// Language choice from the logits after start-of-transcript, and the language table.
#include <gtest/gtest.h>

#include "context/language_lookup.h"
#include "decoding/language_detection.h"
#include "synthetic_tokens.h"
#include "whisper.h"

namespace whisper_engine {
namespace {

// Only the three language tokens enter the softmax, so text token 2 at logit 100 does not count.
// Their logits 0, log 3 and 0 exponentiate to 1, 3 and 1, which sum to 5. That gives shares 0.2,
// 0.6 and 0.2, and the winner is id 1.
TEST(ChooseLanguage, MostProbableLanguageTokenWithItsSoftmaxShare) {
  SpecialTokens st = synthetic_tokens();
  st.n_languages = 3;
  std::vector<float> logits(st.n_vocab, 0.0f);
  logits[2] = 100.0f;  // text never counts
  logits[st.language(0)] = 0.0f;
  logits[st.language(1)] = std::log(3.0f);
  logits[st.language(2)] = 0.0f;
  const LanguageChoice c = choose_language(st, logits.data());
  EXPECT_EQ(c.id, 1);
  ASSERT_EQ(c.probs.size(), 3u);
  EXPECT_NEAR(c.probs[0], 0.2, 1e-6);
  EXPECT_NEAR(c.probs[1], 0.6, 1e-6);
}

// With every logit at 0, all language tokens tie, and the choice must be the first one, id 0.
TEST(ChooseLanguage, TieGoesToTheLowerId) {
  SpecialTokens st = synthetic_tokens();
  std::vector<float> logits(st.n_vocab, 0.0f);
  EXPECT_EQ(choose_language(st, logits.data()).id, 0);
}

TEST(LanguageTable, CodesAndNames) {
  // Ids run from 0 to 99, with "yue" last. A language can be looked up by code or by full name. A
  // misspelled or empty name gives -1, and an id past the end gives a null string.
  EXPECT_EQ(whisper_lang_max_id(), 99);
  EXPECT_EQ(whisper_lang_id("en"), 0);
  EXPECT_EQ(whisper_lang_id("de"), 2);
  EXPECT_EQ(whisper_lang_id("german"), 2);
  EXPECT_EQ(whisper_lang_id("yue"), 99);
  EXPECT_EQ(whisper_lang_id("japanes"), -1);
  EXPECT_EQ(whisper_lang_id(""), -1);
  EXPECT_STREQ(whisper_lang_str(6), "fr");
  EXPECT_EQ(whisper_lang_str(100), nullptr);
}

}  // namespace
}  // namespace whisper_engine
