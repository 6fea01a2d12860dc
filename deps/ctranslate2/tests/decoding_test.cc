// Greedy and beam search over a scripted language model: each case's expected hypotheses and
// scores are worked out by hand from the model's table (see the comments).
#include "decoding/decoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "toy_language_model.h"
#include "tsn_test/exception_text.h"

namespace ctranslate2 {
namespace {

using testing::ToyDecoder;
using testing::ToyLanguageModel;
using Tokens = std::vector<std::string>;

struct Outcome {
  std::vector<Tokens> hypotheses;
  std::vector<float> scores;
  std::vector<std::vector<int32_t>> selections;
  std::vector<size_t> rows_per_step;
};

// Decodes from "</s>" (the decoder start token) and the prefix, "</s>" ending hypotheses.
Outcome run(const ToyLanguageModel& model, const DecodingOptions& options,
            const Tokens& prefix = {}) {
  ToyDecoder decoder(model);
  std::vector<int32_t> start{model.id("</s>")};
  for (const auto& token : prefix) start.push_back(model.id(token));
  const DecodingResult result = decode(decoder, start, {model.id("</s>")}, options);
  Outcome outcome;
  for (const auto& hypothesis : result.hypotheses)
    outcome.hypotheses.push_back(model.names(hypothesis));
  outcome.scores = result.scores;
  outcome.selections = decoder.selections;
  outcome.rows_per_step = decoder.rows_per_step;
  return outcome;
}

DecodingOptions beam(size_t size) {
  DecodingOptions options;
  options.beam_size = size;
  options.length_penalty = 1;
  return options;
}

float ln(double p) { return static_cast<float>(std::log(p)); }

constexpr float kTolerance = 1e-4f;

// "a" is the likelier first word, but "b" leads to the likelier sentence:
//   a c </s>: .5 x .4 = .2      b c </s>: .4 x .9 = .36
ToyLanguageModel garden_path() {
  ToyLanguageModel model;
  model.probabilities("", {{"a", .5}, {"b", .4}, {"</s>", .1}});
  model.probabilities("a", {{"c", .4}, {"d", .35}, {"b", .25}});
  model.probabilities("b", {{"c", .9}, {"d", .1}});
  return model;
}

TEST(GreedySearch, TakesTheLocallyBestTokenAndScoresByLength) {
  DecodingOptions options;  // beam 1
  options.length_penalty = 1;
  options.return_scores = true;
  const Outcome outcome = run(garden_path(), options);
  ASSERT_EQ(outcome.hypotheses, (std::vector<Tokens>{{"a", "c", "</s>"}}));
  EXPECT_NEAR(outcome.scores[0], ln(.2) / 3, kTolerance);
  EXPECT_TRUE(outcome.selections.empty());
}

TEST(BeamSearch, FindsTheSequenceGreedySearchMisses) {
  DecodingOptions options = beam(2);
  options.num_hypotheses = 2;
  options.return_scores = true;
  const Outcome outcome = run(garden_path(), options);
  ASSERT_EQ(outcome.hypotheses, (std::vector<Tokens>{{"b", "c", "</s>"}, {"a", "c", "</s>"}}));
  EXPECT_NEAR(outcome.scores[0], ln(.36) / 3, kTolerance);
  EXPECT_NEAR(outcome.scores[1], ln(.2) / 3, kTolerance);
  // Step 0 widens the one hypothesis to two beams [a, b]; step 1 ranks "b c" (.36) above
  // "a c" (.2), so the decoder must swap its two hypotheses.
  EXPECT_EQ(outcome.selections, (std::vector<std::vector<int32_t>>{{0, 0}, {1, 0}}));
  EXPECT_EQ(outcome.rows_per_step, (std::vector<size_t>{1, 2, 2}));
}

TEST(BeamSearch, WithoutScoresReturnsNone) {
  const Outcome outcome = run(garden_path(), beam(2));
  ASSERT_EQ(outcome.hypotheses, (std::vector<Tokens>{{"b", "c", "</s>"}}));
  EXPECT_TRUE(outcome.scores.empty());
}

TEST(BeamSearch, WiderBeamThanHalfTheVocabularyStartsFromCopies) {
  // 2 x 5 candidates exceed the 9 tokens: the search first makes 5 copies of the hypothesis, all
  // but the first out of reach. Step 0 then ends "</s>" (candidate 2, finished at once); step 1
  // extends a and b five ways; step 2 ends all five.
  DecodingOptions options = beam(5);
  options.num_hypotheses = 5;
  options.return_scores = true;
  const Outcome outcome = run(garden_path(), options);
  ASSERT_FALSE(outcome.selections.empty());
  EXPECT_EQ(outcome.selections[0], (std::vector<int32_t>{0, 0, 0, 0, 0}));
  EXPECT_EQ(outcome.rows_per_step, (std::vector<size_t>{5, 5, 5}));
  ASSERT_EQ(outcome.hypotheses, (std::vector<Tokens>{{"b", "c", "</s>"},
                                                     {"a", "c", "</s>"},
                                                     {"a", "d", "</s>"},
                                                     {"a", "b", "</s>"},
                                                     {"b", "d", "</s>"}}));
  const std::vector<float> expected = {ln(.36) / 3, ln(.2) / 3, ln(.175) / 3, ln(.125) / 3,
                                       ln(.04) / 3};
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(outcome.scores[i], expected[i], kTolerance) << i;
}

// Two short sentences finish at step 1 (a </s> .33, b </s> .27); the longer ones that replace
// them finish at step 2 (a c </s> .22, b d </s> .18).
ToyLanguageModel early_ends() {
  ToyLanguageModel model;
  model.probabilities("", {{"a", .55}, {"b", .45}});
  model.probabilities("a", {{"</s>", .6}, {"c", .4}});
  model.probabilities("b", {{"</s>", .6}, {"d", .4}});
  return model;
}

TEST(BeamSearch, PatienceWaitsForMoreFinishedHypotheses) {
  // Patience 1: two finished hypotheses end the search after step 1; a </s> is best.
  DecodingOptions options = beam(2);
  options.num_hypotheses = 2;
  options.return_scores = true;
  Outcome outcome = run(early_ends(), options);
  ASSERT_EQ(outcome.hypotheses, (std::vector<Tokens>{{"a", "</s>"}, {"b", "</s>"}}));
  EXPECT_NEAR(outcome.scores[0], ln(.33) / 2, kTolerance);
  EXPECT_NEAR(outcome.scores[1], ln(.27) / 2, kTolerance);

  // Patience 2: the search goes on to four; a c </s> (ln .22 / 3) beats a </s> (ln .33 / 2).
  options.patience = 2;
  options.num_hypotheses = 4;
  outcome = run(early_ends(), options);
  ASSERT_EQ(
      outcome.hypotheses,
      (std::vector<Tokens>{{"a", "c", "</s>"}, {"a", "</s>"}, {"b", "d", "</s>"}, {"b", "</s>"}}));
  const std::vector<float> expected = {ln(.22) / 3, ln(.33) / 2, ln(.18) / 3, ln(.27) / 2};
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(outcome.scores[i], expected[i], kTolerance) << i;
  // Finished beams were replaced by the candidates at positions 2 and 3 ("a c", "b d"), which
  // grow from hypotheses 0 and 1.
  EXPECT_EQ(outcome.selections, (std::vector<std::vector<int32_t>>{{0, 0}, {0, 1}}));
}

TEST(BeamSearch, LengthPenaltyDecidesBetweenShortAndLong) {
  struct Case {
    float length_penalty;
    Tokens best;
    float best_score;
  };
  const std::vector<Case> cases = {
      {1.f, {"a", "c", "</s>"}, ln(.22) / 3},
      {0.2f, {"a", "</s>"}, ln(.33) / static_cast<float>(std::pow(2.0, 0.2))},
      {2.f, {"a", "c", "</s>"}, ln(.22) / 9},
  };
  for (const Case& c : cases) {
    DecodingOptions options = beam(2);
    options.patience = 2;  // both lengths are finished before the search ends
    options.length_penalty = c.length_penalty;
    options.return_scores = true;
    const Outcome outcome = run(early_ends(), options);
    ASSERT_EQ(outcome.hypotheses.size(), 1u);
    EXPECT_EQ(outcome.hypotheses[0], c.best) << c.length_penalty;
    EXPECT_NEAR(outcome.scores[0], c.best_score, kTolerance) << c.length_penalty;
  }
}

TEST(BeamSearch, WithoutLengthPenaltyStopsOnceTheTopBeamFinishes) {
  // Length penalty 0: nothing longer can win once the first beam has ended, whatever the
  // patience; the search stops after step 1 (patience 2 would go on to step 2) with raw
  // log-probabilities.
  DecodingOptions options = beam(2);
  options.length_penalty = 0;
  options.patience = 2;
  options.num_hypotheses = 2;
  options.return_scores = true;
  const Outcome outcome = run(early_ends(), options);
  ASSERT_EQ(outcome.hypotheses, (std::vector<Tokens>{{"a", "</s>"}, {"b", "</s>"}}));
  EXPECT_NEAR(outcome.scores[0], ln(.33), kTolerance);
  EXPECT_NEAR(outcome.scores[1], ln(.27), kTolerance);
  EXPECT_EQ(outcome.rows_per_step, (std::vector<size_t>{1, 2}));
}

TEST(GreedySearch, RepeatsItsOneHypothesisWhenMoreAreAsked) {
  DecodingOptions options;
  options.patience = 2;
  options.num_hypotheses = 2;
  const Outcome outcome = run(garden_path(), options);
  EXPECT_EQ(outcome.hypotheses, (std::vector<Tokens>{{"a", "c", "</s>"}, {"a", "c", "</s>"}}));
}

struct PenaltyCase {
  const char* what;
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, float>>>> logits;
  Tokens prefix;
  float penalty;
  Tokens expected;
};

TEST(RepetitionPenalty, ShrinksEveryTokenAlreadyInTheHypothesis) {
  const std::vector<PenaltyCase> cases = {
      {"positive logits are divided: a 2/1.5 = 1.33 < b 1.8",
       {{"", {{"a", 2}, {"b", 1.5f}, {"</s>", 0}}},
        {"a", {{"a", 2}, {"b", 1.8f}, {"</s>", 1}}},
        {"a b", {{"a", 1}, {"b", 1.2f}, {"</s>", 1.1f}}}},
       {},
       1.5f,
       {"a", "b", "</s>"}},
      {"the same without penalty",
       {{"", {{"a", 2}, {"b", 1.5f}, {"</s>", 0}}}, {"a", {{"a", 2}, {"b", 1.8f}, {"</s>", 1}}}},
       {},
       1.f,
       {"a", "a", "</s>"}},
      {"negative logits are multiplied: a -0.5 x 1.5 = -0.75 < b -0.7",
       {{"", {{"a", -.5f}, {"b", -.9f}}},
        {"a", {{"a", -.5f}, {"b", -.7f}, {"</s>", -3}}},
        {"a b", {{"</s>", 0}, {"a", -1}, {"b", -1}}}},
       {},
       1.5f,
       {"a", "b", "</s>"}},
      {"once per token however often it occurred: a 2/1.5 = 1.33 > b 1",
       {{"", {{"a", 2}}}, {"a", {{"a", 2}, {"b", 1}}}, {"a a", {{"a", 2}, {"b", 1}}}},
       {},
       1.5f,
       {"a", "a", "a", "</s>"}},
      {"the forced prefix counts: fra 2/1.5 = 1.33 < a 1.5",
       {{"", {{"a", 3}}}, {"fra", {{"fra", 2}, {"a", 1.5f}, {"</s>", -1}}}},
       {"fra"},
       1.5f,
       {"fra", "a", "</s>"}},
      {"the decoder start token does not: </s> 1 > a 0.9",
       {{"", {{"</s>", 1}, {"a", .9f}}}},
       {},
       2.f,
       {"</s>"}},
  };
  for (const PenaltyCase& c : cases) {
    ToyLanguageModel model;
    for (const auto& [context, row] : c.logits) model.logits(context, row);
    DecodingOptions options;
    options.min_length = 0;
    options.repetition_penalty = c.penalty;
    EXPECT_EQ(run(model, options, c.prefix).hypotheses, std::vector<Tokens>{c.expected}) << c.what;
  }
}

TEST(RepetitionPenalty, UsesEachBeamsOwnHistory) {
  // Beams "a" and "b" both prefer to repeat their own word (logit 2). With penalty 4 each turns
  // to the other word (logit 1 > 2/4), which the wrong history would not do.
  ToyLanguageModel model;
  model.logits("", {{"a", 1}, {"b", .9f}});
  model.logits("a", {{"a", 2}, {"b", 1}}, -5);
  model.logits("b", {{"b", 2}, {"a", 1}}, -5);
  DecodingOptions options = beam(2);
  options.repetition_penalty = 4;
  options.max_length = 2;
  options.num_hypotheses = 2;
  const Outcome outcome = run(model, options);
  EXPECT_EQ(outcome.hypotheses, (std::vector<Tokens>{{"a", "b"}, {"b", "a"}}));
}

// a b a b a ... unless n-grams may not repeat.
ToyLanguageModel alternating() {
  ToyLanguageModel model;
  model.probabilities("", {{"a", .6}, {"b", .4}});
  model.probabilities("a", {{"b", .9}, {"</s>", .1}});
  model.probabilities("a b", {{"a", .9}, {"</s>", .1}});
  model.probabilities("a b a", {{"b", .7}, {"c", .2}, {"</s>", .1}});
  model.probabilities("a b a b", {{"a", .8}, {"</s>", .2}});
  return model;
}

TEST(NoRepeatNgram, ForbidsTheTokenThatWouldRepeatAnNgram) {
  struct Case {
    size_t size;
    Tokens prefix;
    Tokens expected;
  };
  const std::vector<Case> cases = {
      {0, {}, {"a", "b", "a", "b", "a", "</s>"}},
      {1, {}, {"a", "b", "</s>"}},            // after a b, both words were used
      {2, {}, {"a", "b", "a", "c", "</s>"}},  // a b once more is forbidden
      {3, {}, {"a", "b", "a", "b", "</s>"}},  // a b a once more is forbidden
      {4, {}, {"a", "b", "a", "b", "a", "</s>"}},
      {2, {"a", "b"}, {"a", "b", "a", "c", "</s>"}},  // the forced a b counts
  };
  for (const Case& c : cases) {
    DecodingOptions options;
    options.no_repeat_ngram_size = c.size;
    EXPECT_EQ(run(alternating(), options, c.prefix).hypotheses, std::vector<Tokens>{c.expected})
        << "n=" << c.size << " prefix of " << c.prefix.size();
  }
}

TEST(MinLength, ForbidsTheEndTokenBeforeThatManyTokens) {
  ToyLanguageModel model;
  model.probabilities("", {{"</s>", .6}, {"a", .4}});
  model.probabilities("a", {{"</s>", .7}, {"b", .3}});
  model.probabilities("fra", {{"</s>", .6}, {"a", .4}});
  model.probabilities("fra a", {{"</s>", .7}, {"b", .3}});
  struct Case {
    size_t min_length;
    size_t beam_size;
    Tokens prefix;
    Tokens expected;
  };
  const std::vector<Case> cases = {
      {0, 1, {}, {"</s>"}},
      {1, 1, {}, {"a", "</s>"}},
      {2, 1, {}, {"a", "b", "</s>"}},
      {1, 2, {}, {"a", "</s>"}},
      // The length counts the forced prefix: 1 only covers the forced step.
      {1, 1, {"fra"}, {"fra", "</s>"}},
      {2, 1, {"fra"}, {"fra", "a", "</s>"}},
  };
  for (const Case& c : cases) {
    DecodingOptions options = beam(c.beam_size);
    options.min_length = c.min_length;
    EXPECT_EQ(run(model, options, c.prefix).hypotheses, std::vector<Tokens>{c.expected})
        << "min " << c.min_length << " beam " << c.beam_size;
  }
}

TEST(MaxLength, CountsThePrefixAndEndsUnfinishedHypotheses) {
  ToyLanguageModel model;
  model.probabilities("fra", {{"a", .9}, {"</s>", .1}});
  model.probabilities("fra a", {{"b", .9}, {"</s>", .1}});
  struct Case {
    size_t max_length;
    size_t beam_size;
    Tokens prefix;
    Tokens expected;
  };
  const std::vector<Case> cases = {
      {1, 1, {"fra"}, {"fra"}},
      {2, 1, {"fra"}, {"fra", "a"}},
      {3, 1, {"fra"}, {"fra", "a", "b"}},
      {4, 1, {"fra"}, {"fra", "a", "b", "</s>"}},
      {2, 1, {"fra", "a", "b"}, {"fra", "a"}},
      {2, 2, {"fra"}, {"fra", "a"}},
      {3, 2, {"fra"}, {"fra", "a", "b"}},
  };
  for (const Case& c : cases) {
    DecodingOptions options = beam(c.beam_size);
    options.max_length = c.max_length;
    const Outcome outcome = run(model, options, c.prefix);
    EXPECT_EQ(outcome.hypotheses, std::vector<Tokens>{c.expected})
        << "max " << c.max_length << " beam " << c.beam_size;
  }
}

TEST(Prefix, IsForcedWhateverTheModelPrefers) {
  ToyLanguageModel model;
  model.probabilities("", {{"a", .99}, {"fra", .01}});
  model.probabilities("fra", {{"</s>", .6}, {"b", .4}});
  DecodingOptions options;
  options.return_scores = true;
  options.length_penalty = 1;
  const Outcome outcome = run(model, options, {"fra"});
  ASSERT_EQ(outcome.hypotheses, (std::vector<Tokens>{{"fra", "</s>"}}));
  // The forced token adds nothing to the score; the length counts it.
  EXPECT_NEAR(outcome.scores[0], ln(.6) / 2, kTolerance);
}

TEST(Prefix, BeamSearchKeepsTheEndTokenToTheFirstBeamAtTheFirstFreeStep) {
  // After the forced fra, "</s>" (.45) is the second candidate: ending there would score
  // ln .45 / 2 = -0.40 and win. It is replaced by a losing candidate instead, and the search
  // goes on: fra a </s> (ln .2 / 3), fra a c </s> (ln .175 / 4), fra a d </s> (ln .125 / 4).
  ToyLanguageModel model;
  model.probabilities("", {{"a", .99}, {"fra", .01}});
  model.probabilities("fra", {{"a", .5}, {"</s>", .45}, {"b", .05}});
  model.probabilities("fra a", {{"</s>", .4}, {"c", .35}, {"d", .25}});
  DecodingOptions options = beam(2);
  options.num_hypotheses = 2;
  options.return_scores = true;
  const Outcome outcome = run(model, options, {"fra"});
  ASSERT_EQ(outcome.hypotheses,
            (std::vector<Tokens>{{"fra", "a", "c", "</s>"}, {"fra", "a", "d", "</s>"}}));
  EXPECT_NEAR(outcome.scores[0], ln(.175) / 4, kTolerance);
  EXPECT_NEAR(outcome.scores[1], ln(.125) / 4, kTolerance);
}

TEST(Prefix, TheFirstBeamMayEndAtTheFirstFreeStep) {
  ToyLanguageModel model;
  model.probabilities("fra", {{"</s>", .7}, {"a", .3}});
  DecodingOptions options = beam(2);
  options.return_scores = true;
  const Outcome outcome = run(model, options, {"fra"});
  ASSERT_EQ(outcome.hypotheses, (std::vector<Tokens>{{"fra", "</s>"}}));
  EXPECT_NEAR(outcome.scores[0], ln(.7) / 2, kTolerance);
}

TEST(Prefix, AnEndTokenInsideItDoesNotEndTheHypothesis) {
  ToyLanguageModel model;
  model.probabilities("a </s>", {{"b", .9}, {"</s>", .1}});
  for (const size_t beam_size : {1u, 2u}) {
    EXPECT_EQ(run(model, beam(beam_size), {"a", "</s>"}).hypotheses,
              (std::vector<Tokens>{{"a", "</s>", "b", "</s>"}}))
        << beam_size;
  }
}

TEST(DisableIds, AreNeverGenerated) {
  ToyLanguageModel model;
  model.probabilities("", {{"<unk>", .6}, {"a", .4}});
  DecodingOptions options;
  EXPECT_EQ(run(model, options).hypotheses, (std::vector<Tokens>{{"<unk>", "</s>"}}));
  options.disable_ids = {model.id("<unk>")};
  EXPECT_EQ(run(model, options).hypotheses, (std::vector<Tokens>{{"a", "</s>"}}));
  options.beam_size = 2;
  EXPECT_EQ(run(model, options).hypotheses, (std::vector<Tokens>{{"a", "</s>"}}));
}

TEST(EndTokens, AnyOfThemEndsAHypothesis) {
  ToyLanguageModel model;
  model.probabilities("", {{"a", .6}, {"b", .4}});
  model.probabilities("a", {{"c", .8}, {"d", .2}});
  model.probabilities("b", {{"c", .9}, {"d", .1}});
  for (const size_t beam_size : {1u, 2u}) {
    ToyDecoder decoder(model);
    DecodingOptions options = beam(beam_size);
    const DecodingResult result =
        decode(decoder, {model.id("</s>")}, model.ids({"c", "d"}), options);
    EXPECT_EQ(model.names(result.hypotheses.at(0)), (Tokens{"a", "c"})) << beam_size;
  }
}

TEST(Decode, RefusesIdsOutsideTheVocabulary) {
  ToyLanguageModel model;
  ToyDecoder decoder(model);
  DecodingOptions options;
  EXPECT_THROW(decode(decoder, {}, {2}, options), std::invalid_argument);
  EXPECT_THROW(decode(decoder, {2}, {9}, options), std::invalid_argument);
  EXPECT_THROW(decode(decoder, {2, -1}, {2}, options), std::invalid_argument);
  options.disable_ids = {42};
  EXPECT_THROW(decode(decoder, {2}, {2}, options), std::invalid_argument);
  EXPECT_TRUE(decoder.rows_per_step.empty());
}

TEST(Decode, RefusesABeamWiderThanTheVocabularyBeforeAnyStep) {
  ToyLanguageModel model;  // 9 tokens
  for (const size_t beam_size : {size_t(10), size_t(1) << 31, std::numeric_limits<size_t>::max()}) {
    ToyDecoder decoder(model);
    const std::string error = tsn_test::exception_text(
        [&] { decode(decoder, {model.id("</s>")}, {2}, beam(beam_size)); });
    EXPECT_EQ(error, "The beam size (" + std::to_string(beam_size) +
                         ") is larger than the target vocabulary (9 tokens)");
    EXPECT_TRUE(decoder.rows_per_step.empty());
  }
  // As wide as the vocabulary is allowed.
  ToyDecoder decoder(model);
  EXPECT_NO_THROW(decode(decoder, {model.id("</s>")}, {2}, beam(9)));
}

// A vocabulary so large that one step's scores for the beam cannot fit in memory.
class HugeVocabularyDecoder : public StepDecoder {
 public:
  size_t vocabulary_size() const override { return size_t(1) << 40; }
  void step(const std::vector<int32_t>&, size_t, std::vector<float>&) override { ++steps; }
  void select(const std::vector<int32_t>&) override { ++steps; }
  int steps = 0;
};

TEST(Decode, RefusesABeamWhoseScoresExceedTheMachinesMemory) {
  HugeVocabularyDecoder decoder;
  const std::string error =
      tsn_test::exception_text([&] { decode(decoder, {0}, {1}, beam(1000)); });
  EXPECT_EQ(error,
            "The beam size (1000) needs more memory for one step's scores than this machine has");
  EXPECT_EQ(decoder.steps, 0);
}

}  // namespace
}  // namespace ctranslate2
