// The Transformer replica on tiny generated NLLB models: what the translating call relies on.
#include "models/transformer_replica.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ctranslate2/models/model.h"
#include "tiny_nllb.h"
#include "tsn_test/temp_dir.h"

namespace ctranslate2 {
namespace {

using Tokens = std::vector<std::string>;
const std::string kChat = "\u2581chat";

// Loads with INT8 compute and returns the first loaded model as a sequence-to-sequence replica;
// at(0) throws if the loader returned none.
std::unique_ptr<models::SequenceToSequenceReplica> load_replica(const std::string& dir) {
  models::ModelLoader loader(dir);
  loader.compute_type = ComputeType::INT8;
  const auto models = loader.load();
  return models.at(0)->as_sequence_to_sequence();
}

class TinyModel : public ::testing::Test {
 protected:
  // Writes a tiny model with the given preferred_token into the fixture's temporary directory,
  // then loads it. Every test calls it before translating.
  void write(const std::string& preferred_token) {
    tsn_test::TinyNllbOptions options;
    options.tokens = tsn_test::default_tiny_tokens();
    options.preferred_token = preferred_token;
    tsn_test::write_tiny_nllb(dir.path(), options);
    replica = load_replica(dir.path());
  }

  // Translates a batch of one source with one prefix and returns its single result.
  TranslationResult translate(const Tokens& source, const Tokens& prefix,
                              const TranslationOptions& options) {
    return replica->translate({source}, {prefix}, options).at(0);
  }

  tsn_test::TempDir dir;
  std::unique_ptr<models::SequenceToSequenceReplica> replica;
};

TEST_F(TinyModel, ReturnsTheForcedPrefixThenWhatTheModelPredicts) {
  // The model is built to predict ▁chat at every step, far ahead of "</s>": the hypothesis runs
  // to the maximum length, which counts the prefix.
  write(kChat);
  TranslationOptions options;
  options.max_decoding_length = 4;
  const Tokens source = {"eng_Latn", "\u2581the", "\u2581cat", "</s>"};
  // Greedy search (beam 1) and beam width 2 must agree. With a maximum length of 4, the prefix
  // takes one slot and ▁chat fills the other three.
  for (const size_t beam_size : {1u, 2u}) {
    options.beam_size = beam_size;
    EXPECT_EQ(translate(source, {"fra_Latn"}, options).hypotheses,
              (std::vector<Tokens>{{"fra_Latn", kChat, kChat, kChat}}))
        << beam_size;
  }
  // Without a prefix the first token is free too.
  EXPECT_EQ(replica->translate({source}, {}, options).at(0).hypotheses,
            (std::vector<Tokens>{{kChat, kChat, kChat, kChat}}));
  // Unigrams may not repeat: the second ▁chat is forbidden, whatever comes instead.
  options.no_repeat_ngram_size = 1;
  // Position 0 holds the prefix and position 1 may be ▁chat. Position 2 may not be ▁chat, because
  // that would repeat a unigram.
  const Tokens blocked = translate(source, {"fra_Latn"}, options).output();
  ASSERT_GE(blocked.size(), 3u);
  EXPECT_EQ(blocked[1], kChat);
  EXPECT_NE(blocked[2], kChat);
}

// A source holding only </s> gets no translation. A known prefix comes back alone, an unknown
// language code comes back as <unk>, and no prefix gives an empty hypothesis.
TEST_F(TinyModel, ASourceWithNothingButTheEndTokenIsNotTranslated) {
  write("");
  TranslationOptions options;
  EXPECT_EQ(translate({"</s>"}, {"fra_Latn"}, options).hypotheses,
            (std::vector<Tokens>{{"fra_Latn"}}));
  EXPECT_EQ(translate({"</s>"}, {"xx_Unknown"}, options).hypotheses,
            (std::vector<Tokens>{{"<unk>"}}));
  EXPECT_EQ(replica->translate({{"</s>"}}, {}, options).at(0).hypotheses,
            (std::vector<Tokens>{{}}));
}

// Cutting the nine-token source at 4 must give the same hypotheses and scores as translating the
// four-token cut_source by hand. A limit of 0 does not cut, because the scores of whole differ.
TEST_F(TinyModel, ALongSourceIsTranslatedAsItsCutVersion) {
  write("");
  TranslationOptions options;
  options.num_hypotheses = 2;
  options.return_scores = true;
  options.max_decoding_length = 6;
  const Tokens long_source = {"eng_Latn",  "\u2581the", "\u2581cat", "s",   ".",
                              "\u2581the", "\u2581cat", ".",         "</s>"};
  const Tokens cut_source = {"eng_Latn", "\u2581the", "\u2581cat", "</s>"};

  options.max_input_length = 0;
  const TranslationResult whole = translate(long_source, {"fra_Latn"}, options);
  const TranslationResult cut_by_hand = translate(cut_source, {"fra_Latn"}, options);
  options.max_input_length = 4;
  const TranslationResult cut = translate(long_source, {"fra_Latn"}, options);

  EXPECT_EQ(cut.hypotheses, cut_by_hand.hypotheses);
  EXPECT_EQ(cut.scores, cut_by_hand.scores);
  ASSERT_EQ(whole.scores.size(), 2u);
  EXPECT_NE(whole.scores, cut.scores);  // the rest of the long source did reach the encoder
}

// Each source is paired with the prefix at the same index. The second source, only </s>, returns
// its deu_Latn prefix alone. Passing two sources with one prefix throws invalid_argument.
TEST_F(TinyModel, TranslatesEachSourceOfABatchWithItsOwnPrefix) {
  write(kChat);
  TranslationOptions options;
  options.max_decoding_length = 2;
  const auto results = replica->translate({{"eng_Latn", "\u2581the", "</s>"}, {"</s>"}},
                                          {{"fra_Latn"}, {"deu_Latn"}}, options);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].hypotheses, (std::vector<Tokens>{{"fra_Latn", kChat}}));
  EXPECT_EQ(results[1].hypotheses, (std::vector<Tokens>{{"deu_Latn"}}));
  EXPECT_THROW(replica->translate({{"</s>"}, {"</s>"}}, {{"fra_Latn"}}, options),
               std::invalid_argument);
}

// A maximum decoding length of 0 is refused, even when the minimum is also 0.
TEST_F(TinyModel, RefusesInvalidOptions) {
  write("");
  TranslationOptions options;
  options.max_decoding_length = 0;
  options.min_decoding_length = 0;
  EXPECT_THROW(translate({"eng_Latn", "</s>"}, {"fra_Latn"}, options), std::invalid_argument);
}

}  // namespace
}  // namespace ctranslate2
