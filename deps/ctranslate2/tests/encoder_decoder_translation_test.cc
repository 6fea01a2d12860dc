// Translating one source around the model: token ids, truncation, the empty-source rule, the
// forced prefix, end tokens. The model is the scripted toy language model.
#include "models/encoder_decoder_translation.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "toy_language_model.h"

namespace ctranslate2 {
namespace models {
namespace {

using testing::ToyDecoder;
using testing::ToyLanguageModel;
using Tokens = std::vector<std::string>;

// The fixture runs translate_source with an encoder callback that records the ids it receives and
// returns a new ToyDecoder over the shared model, so probabilities a test sets apply to every
// translation it runs.
class Translation : public ::testing::Test {
 protected:
  TranslationResult translate(const Tokens& source, const Tokens& prefix,
                              const TranslationOptions& options) {
    return translate_with(vocabulary, source, prefix, options);
  }

  TranslationResult translate_with(const Vocabulary& source_vocabulary, const Tokens& source,
                                   const Tokens& prefix, const TranslationOptions& options) {
    // The target vocabulary is built from the model's own tokens, so target ids and the toy
    // model's ids agree; both end-token ids are the model's "</s>".
    const EncoderDecoderParts parts{source_vocabulary,
                                    vocabulary,
                                    model.id("</s>"),
                                    model.id("</s>"),
                                    model.id("<unk>"),
                                    [this](const std::vector<int32_t>& source_ids) {
                                      // Recorded before any decoding, so an empty encoded after a
                                      // call shows the encoder was never reached.
                                      encoded_ids.push_back(source_ids);
                                      encoded.push_back(model.names(source_ids));
                                      return std::make_unique<ToyDecoder>(model);
                                    }};
    return translate_source(parts, source, prefix, options);
  }

  // Beam 1 selects greedy search.
  static TranslationOptions greedy() {
    TranslationOptions options;
    options.beam_size = 1;
    return options;
  }

  ToyLanguageModel model;
  // Declared after model so that model.tokens already exist when this is built.
  Vocabulary vocabulary{model.tokens, "<unk>"};
  // What reached the encoder, one entry per call: the ids, and their toy tokens.
  std::vector<std::vector<int32_t>> encoded_ids;
  std::vector<Tokens> encoded;
};

TEST_F(Translation, LongSourcesAreCutKeepingTheEndTokenAndACodeBehindIt) {
  struct Case {
    Tokens source;
    size_t max_input_length;
    Tokens expected;
  };
  // Limit 3 on a b c </s> fra keeps one word ahead of the end token and the code behind it: a </s>
  // fra. Without an end token the cut is plain (a b c d becomes a b c). Limit 1 keeps only a, and
  // limit 0 applies no cut. zz is not in the vocabulary and reaches the encoder as <unk>.
  const std::vector<Case> cases = {
      {{"a", "b", "c", "</s>"}, 3, {"a", "b", "</s>"}},
      {{"fra", "a", "b", "c", "</s>"}, 2, {"fra", "</s>"}},
      {{"a", "b", "c", "</s>", "fra"}, 3, {"a", "</s>", "fra"}},
      {{"a", "b", "c", "d"}, 3, {"a", "b", "c"}},
      {{"a", "b", "</s>", "fra"}, 1, {"a"}},
      {{"a", "b", "</s>"}, 3, {"a", "b", "</s>"}},
      {{"a", "b", "c", "</s>"}, 0, {"a", "b", "c", "</s>"}},
      {{"zz", "</s>"}, 3, {"<unk>", "</s>"}},
  };
  for (const Case& c : cases) {
    // The recording members persist across loop iterations, so each case starts them empty.
    encoded.clear();
    TranslationOptions options = greedy();
    options.max_input_length = c.max_input_length;
    translate(c.source, {}, options);
    EXPECT_EQ(encoded, std::vector<Tokens>{c.expected})
        << c.source.size() << " tokens, max " << c.max_input_length;
  }
}

TEST_F(Translation, SourceTokensAreLookedUpInTheSourceVocabulary) {
  // Its own ids, its own end token position: "</s>" is 1 here, 2 in the target vocabulary.
  const Vocabulary source_vocabulary({"<unk>", "</s>", "mot", "fra"}, "<unk>");
  TranslationOptions options = greedy();
  options.max_input_length = 3;
  // Limit 3 leaves room for one word plus the end token and code: mot (2), </s> (1), fra (3); a is
  // cut before lookup.
  translate_with(source_vocabulary, {"mot", "a", "mot", "</s>", "fra"}, {"fra"}, options);
  EXPECT_EQ(encoded_ids, (std::vector<std::vector<int32_t>>{{2, 1, 3}}));
}

TEST_F(Translation, ASourceWithoutContentGivesThePrefixWithoutRunningTheModel) {
  struct Case {
    Tokens source;
    Tokens prefix;
    size_t max_decoding_length;
    Tokens expected;
  };
  // Only end tokens, an empty source, or a code behind the end token count as no content. The
  // prefix comes back as the vocabulary spells it, cut to max_decoding_length: with max 2, fra a b
  // becomes fra a.
  const std::vector<Case> cases = {
      {{"</s>"}, {"fra"}, 512, {"fra"}},
      {{"</s>"}, {}, 512, {}},
      {{"</s>"}, {"xx_Unknown"}, 512, {"<unk>"}},  // spelled as the vocabulary knows it
      {{"</s>"}, {"fra", "a", "b"}, 2, {"fra", "a"}},
      {{}, {"fra"}, 512, {"fra"}},
      {{"</s>", "fra"}, {"fra"}, 512, {"fra"}},  // a language code behind the end token
  };
  for (const Case& c : cases) {
    encoded.clear();
    TranslationOptions options;
    options.num_hypotheses = 2;
    options.return_scores = true;
    options.max_decoding_length = c.max_decoding_length;
    const TranslationResult result = translate(c.source, c.prefix, options);
    EXPECT_TRUE(encoded.empty()) << c.source.size();
    // Two hypotheses were asked, so the prefix appears twice, each with score 0.
    EXPECT_EQ(result.hypotheses, (std::vector<Tokens>{c.expected, c.expected}));
    EXPECT_EQ(result.scores, (std::vector<float>{0, 0}));
  }
}

TEST_F(Translation, ALanguageCodeOrAWordIsContent) {
  // Unlike </s> fra above, a code ahead of the end token, a bare word, or a word between end
  // tokens is encoded unchanged.
  for (const Tokens& source : {Tokens{"fra", "</s>"}, Tokens{"a"}, Tokens{"</s>", "a", "</s>"}}) {
    encoded.clear();
    translate(source, {}, greedy());
    EXPECT_EQ(encoded, std::vector<Tokens>{source});
  }
}

TEST_F(Translation, ThePrefixIsForcedAndReturnedAndEndTokensAreRemoved) {
  model.probabilities("", {{"a", .9}, {"fra", .1}});
  model.probabilities("fra", {{"b", .9}, {"fra", .1}});
  // Context a </s> is reached only through the forced prefix a </s>; the model then ends with a
  // second </s>, which return_end_token keeps.
  model.probabilities("a </s>", {{"</s>", .9}, {"b", .1}});
  struct Case {
    Tokens prefix;
    bool return_end_token;
    Tokens expected;
  };
  const std::vector<Case> cases = {
      {{"fra"}, false, {"fra", "b"}},
      {{"fra"}, true, {"fra", "b", "</s>"}},
      {{"zz"}, false, {"<unk>"}},     // forced as the unknown token; "<unk>" leads to "</s>"
      {{"a", "</s>"}, false, {"a"}},  // every trailing end token goes
      {{"a", "</s>"}, true, {"a", "</s>", "</s>"}},
  };
  // Each case runs through both the greedy path and the beam path.
  for (const size_t beam_size : {1u, 2u}) {
    for (const Case& c : cases) {
      TranslationOptions options;
      options.beam_size = beam_size;
      options.return_end_token = c.return_end_token;
      const TranslationResult result = translate({"a", "</s>"}, c.prefix, options);
      EXPECT_EQ(result.hypotheses, std::vector<Tokens>{c.expected})
          << "beam " << beam_size << ", prefix of " << c.prefix.size();
    }
  }
}

TEST_F(Translation, AnEndTokenCanBeNamed) {
  model.probabilities("", {{"a", .6}, {"b", .4}});
  model.probabilities("a", {{"c", .8}, {"d", .2}});
  const int32_t c_id = model.id("c");
  struct Case {
    const char* what;
    std::variant<std::string, std::vector<std::string>, std::vector<size_t>> end_token;
    bool return_end_token;
    Tokens expected;
  };
  // Naming c ends the hypothesis once c follows a, and c is dropped unless return_end_token is
  // set. With d and c both named, either one ends it.
  const std::vector<Case> cases = {
      {"the model's own", std::string(), false, {"a", "c"}},
      {"by name", std::string("c"), false, {"a"}},
      {"kept", std::string("c"), true, {"a", "c"}},
      {"by names", std::vector<std::string>{"d", "c"}, false, {"a"}},
      {"by id", std::vector<size_t>{static_cast<size_t>(c_id)}, false, {"a"}},
  };
  for (const Case& c : cases) {
    TranslationOptions options = greedy();
    options.end_token = c.end_token;
    options.return_end_token = c.return_end_token;
    EXPECT_EQ(translate({"a", "</s>"}, {}, options).hypotheses, std::vector<Tokens>{c.expected})
        << c.what;
  }
}

TEST_F(Translation, AnEndTokenOutsideTheVocabularyIsRefused) {
  TranslationOptions options = greedy();
  options.end_token = std::string("zz");
  try {
    translate({"a", "</s>"}, {}, options);
    FAIL() << "accepted an unknown end token";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Token zz is not in the vocabulary");
  }
  // The vocabulary size is one past the last valid id.
  options.end_token = std::vector<size_t>{model.tokens.size()};
  EXPECT_THROW(translate({"a", "</s>"}, {}, options), std::invalid_argument);
}

TEST_F(Translation, DisableUnkForbidsTheUnknownToken) {
  model.probabilities("", {{"<unk>", .6}, {"a", .4}});
  TranslationOptions options = greedy();
  // The unknown token is the likelier first word (.6), so it is chosen until disable_unk takes it
  // out.
  EXPECT_EQ(translate({"a", "</s>"}, {}, options).hypotheses, std::vector<Tokens>{{"<unk>"}});
  options.disable_unk = true;
  EXPECT_EQ(translate({"a", "</s>"}, {}, options).hypotheses, std::vector<Tokens>{{"a"}});
}

TEST_F(Translation, SettingsReachTheSearch) {
  // Beam 2 finds b c where greedy search takes a c; max length 1 cuts after the first word.
  // The default min length 1 takes "</s>" out of the first step, whose probabilities then
  // renormalise over a and b: b c </s> = .4/.9 x .9 = .4, normalised by 3 tokens.
  model.probabilities("", {{"a", .5}, {"b", .4}, {"</s>", .1}});
  model.probabilities("a", {{"c", .4}, {"d", .35}, {"b", .25}});
  model.probabilities("b", {{"c", .9}, {"d", .1}});
  TranslationOptions options;
  options.beam_size = 2;
  options.return_scores = true;
  TranslationResult result = translate({"a", "</s>"}, {}, options);
  EXPECT_EQ(result.hypotheses, (std::vector<Tokens>{{"b", "c"}}));
  ASSERT_EQ(result.scores.size(), 1u);
  // ln .4 / 3 ≈ -0.305.
  EXPECT_NEAR(result.scores[0], std::log(.4) / 3, 1e-4);

  options.beam_size = 1;
  EXPECT_EQ(translate({"a", "</s>"}, {}, options).hypotheses, (std::vector<Tokens>{{"a", "c"}}));
  options.max_decoding_length = 1;
  // Max length 1 stops after a, and the unfinished hypothesis is still returned.
  EXPECT_EQ(translate({"a", "</s>"}, {}, options).hypotheses, std::vector<Tokens>{{"a"}});
}

TEST_F(Translation, OptionsAreValidatedBeforeAnythingElse) {
  TranslationOptions options;
  options.beam_size = 0;
  // Source </s> has no content and would return the prefix without the model, yet beam 0 is still
  // refused, so validation comes first.
  EXPECT_THROW(translate({"</s>"}, {"fra"}, options), std::invalid_argument);
  EXPECT_THROW(translate({"a", "</s>"}, {}, options), std::invalid_argument);
  options = TranslationOptions();
  options.return_attention = true;
  EXPECT_THROW(translate({"a", "</s>"}, {}, options), std::invalid_argument);
  // Neither refused call reached the encoder.
  EXPECT_TRUE(encoded.empty());
}

}  // namespace
}  // namespace models
}  // namespace ctranslate2
