// Translating with tiny models: what goes to the engine, what comes back, and how the decoding
// settings reach it. "Steered" models rank one token first at every step, so their output is known:
// the forced target code, then that token repeated up to the maximum decoding length.
#include <gtest/gtest.h>

#include <sentencepiece_processor.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ctranslate2/translator.h"
#include "tiny_translation_model.h"
#include "tsn_nllb_shim.h"

namespace {

// Owns a handle and the strings it returns.
class Translator {
 public:
  explicit Translator(const TinyTranslationModel& model)
      : _handle(tsn_nllb_init(model.dir().c_str(), kTinySpmModel, "cpu", 0)) {}
  ~Translator() { tsn_nllb_destroy(_handle); }
  tsn_nllb_handle* handle() const { return _handle; }

  // The result, or "<null: message>" on failure, so failures show in comparisons.
  std::string translate_ex(const char* text, const char* src, const char* tgt, int beam = 1,
                           int no_repeat = 0, float penalty = 1.0f, int max_length = 512) const {
    return take(
        tsn_nllb_translate_ex(_handle, text, src, tgt, beam, no_repeat, penalty, max_length));
  }
  std::string translate(const char* text, const char* src, const char* tgt, int beam) const {
    return take(tsn_nllb_translate(_handle, text, src, tgt, beam));
  }

 private:
  static std::string take(char* result) {
    if (result == nullptr) return std::string("<null: ") + tsn_nllb_last_error() + ">";
    std::string text = result;
    tsn_nllb_free_string(result);
    return text;
  }
  tsn_nllb_handle* _handle;
};

// "a" repeated `count` times, separated by spaces: the decoding of `count` "▁a" pieces.
std::string repeated_a(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += i == 0 ? "a" : " a";
  return text;
}

std::string decode(const std::vector<std::string>& pieces) {
  sentencepiece::SentencePieceProcessor tokenizer;
  EXPECT_TRUE(tokenizer.Load(kTinySpmModel).ok());
  std::string text;
  EXPECT_TRUE(tokenizer.Decode(pieces, &text).ok());
  return text;
}

// Settings under which the input-sensitive model's output depends on its input.
std::string translate_sensitive(const Translator& translator, const char* text,
                                const char* src = "eng_Latn") {
  return translator.translate_ex(text, src, "fra_Latn", 1, 1, 1.0f, 8);
}

bool is_failure(const std::string& result) { return result.rfind("<null", 0) == 0; }

class TranslateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefers_a_ = TinyTranslationModel::steered("▁a");
    prefers_end_ = TinyTranslationModel::steered("</s>");
    prefers_code_ = TinyTranslationModel::steered("fra_Latn");
    input_sensitive_ = TinyTranslationModel::input_sensitive();
  }
  static void TearDownTestSuite() {
    prefers_a_.reset();
    prefers_end_.reset();
    prefers_code_.reset();
    input_sensitive_.reset();
  }

  static std::unique_ptr<TinyTranslationModel> prefers_a_;
  static std::unique_ptr<TinyTranslationModel> prefers_end_;
  static std::unique_ptr<TinyTranslationModel> prefers_code_;
  static std::unique_ptr<TinyTranslationModel> input_sensitive_;
};

std::unique_ptr<TinyTranslationModel> TranslateTest::prefers_a_;
std::unique_ptr<TinyTranslationModel> TranslateTest::prefers_end_;
std::unique_ptr<TinyTranslationModel> TranslateTest::prefers_code_;
std::unique_ptr<TinyTranslationModel> TranslateTest::input_sensitive_;

TEST_F(TranslateTest, MaximumLengthCountsTheRemovedTargetCode) {
  Translator translator(*prefers_a_);
  ASSERT_NE(translator.handle(), nullptr) << tsn_nllb_last_error();
  EXPECT_EQ(translator.translate_ex("hello", "eng_Latn", "fra_Latn", 1, 0, 1.0f, 4), repeated_a(3));
  EXPECT_EQ(translator.translate_ex("hello", "eng_Latn", "fra_Latn", 1, 0, 1.0f, 1), "");
  EXPECT_STREQ(tsn_nllb_last_error(), "");
}

TEST_F(TranslateTest, TargetCodeAloneGivesAnEmptyStringNotNull) {
  Translator translator(*prefers_end_);
  ASSERT_NE(translator.handle(), nullptr) << tsn_nllb_last_error();
  char* result =
      tsn_nllb_translate_ex(translator.handle(), "hello", "eng_Latn", "fra_Latn", 1, 0, 1.0f, 16);
  ASSERT_NE(result, nullptr) << tsn_nllb_last_error();
  EXPECT_STREQ(result, "");
  EXPECT_STREQ(tsn_nllb_last_error(), "");
  tsn_nllb_free_string(result);
}

TEST_F(TranslateTest, OnlyAnExactFirstTokenIsRemoved) {
  Translator steered_to_a(*prefers_a_);
  Translator steered_to_code(*prefers_code_);
  struct Case {
    const Translator* translator;
    const char* tgt;
    std::string expected;
  };
  const Case cases[] = {
      // No target code: nothing forced, nothing removed; all three tokens are "▁a".
      {&steered_to_a, nullptr, repeated_a(3)},
      {&steered_to_a, "", repeated_a(3)},
      // A code the vocabulary lacks is forced as the unknown token, which differs from the code
      // and so stays.
      {&steered_to_a, "xxx_Latn", decode({"<unk>", "▁a", "▁a"})},
      // A code that is a prefix of the vocabulary's code is no match either.
      {&steered_to_a, "fra_Lat", decode({"<unk>", "▁a", "▁a"})},
      // The whole token must equal the whole code: "<unk>" neither starts nor ends a match.
      {&steered_to_a, "<un", decode({"<unk>", "▁a", "▁a"})},
      {&steered_to_a, "<unk>x", decode({"<unk>", "▁a", "▁a"})},
      // The code repeated later in the output stays and is decoded as text.
      {&steered_to_code, "fra_Latn", decode({"fra_Latn", "fra_Latn"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tgt == nullptr ? "(null)" : c.tgt);
    EXPECT_EQ(c.translator->translate_ex("hello", "eng_Latn", c.tgt, 1, 0, 1.0f, 3), c.expected);
  }
  EXPECT_EQ(decode({"fra_Latn", "fra_Latn"}), "fra_Latnfra_Latn");
}

TEST_F(TranslateTest, OutOfRangeSettingsTakeTheirNeutralValues) {
  Translator translator(*prefers_a_);
  const std::string longest = repeated_a(511);  // 512 tokens, the target code included
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    int beam;
    int no_repeat;
    float penalty;
    int max_length;
    std::string expected;
  };
  const Case cases[] = {
      {"maximum length 0", 1, 0, 1.0f, 0, longest},
      {"maximum length -1", 1, 0, 1.0f, -1, longest},
      {"maximum length 512", 1, 0, 1.0f, 512, longest},
      {"beam 0", 0, 0, 1.0f, 5, repeated_a(4)},
      {"beam -5", -5, 0, 1.0f, 5, repeated_a(4)},
      {"beam 3", 3, 0, 1.0f, 5, repeated_a(4)},
      {"no-repeat -1", 1, -1, 1.0f, 5, repeated_a(4)},
      {"penalty 0", 1, 0, 0.0f, 5, repeated_a(4)},
      {"penalty -0", 1, 0, -0.0f, 5, repeated_a(4)},
      {"penalty -2", 1, 0, -2.0f, 5, repeated_a(4)},
      {"penalty NaN", 1, 0, nan, 5, repeated_a(4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(translator.translate_ex("hello", "eng_Latn", "fra_Latn", c.beam, c.no_repeat,
                                      c.penalty, c.max_length),
              c.expected);
  }

  // Settings that are in range reach the engine: a no-repeat size of 1 forbids the second "▁a",
  // and an infinite penalty is accepted as it is.
  const std::string no_repeat =
      translator.translate_ex("hello", "eng_Latn", "fra_Latn", 1, 1, 1.0f, 5);
  EXPECT_FALSE(is_failure(no_repeat)) << no_repeat;
  EXPECT_NE(no_repeat, repeated_a(4));
  const std::string infinite =
      translator.translate_ex("hello", "eng_Latn", "fra_Latn", 1, 0, inf, 5);
  EXPECT_FALSE(is_failure(infinite)) << infinite;
  // Applied, not reset to 1: the repeated "▁a" loses its first rank.
  EXPECT_NE(infinite, repeated_a(4));
}

TEST_F(TranslateTest, ShortFormUsesNoRepeatFourPenaltyOneAndLength512) {
  Translator translator(*prefers_a_);
  const std::string expected =
      translator.translate_ex("hello", "eng_Latn", "fra_Latn", 1, 4, 1.0f, 512);
  // Four "▁a" in a row may not occur twice, so the output is not the plain repetition.
  EXPECT_NE(expected, repeated_a(511));
  EXPECT_EQ(translator.translate("hello", "eng_Latn", "fra_Latn", 0), expected);
  EXPECT_EQ(translator.translate("hello", "eng_Latn", "fra_Latn", 1), expected);
}

TEST_F(TranslateTest, ShortFormWithAnEmptyTargetCodeForcesAndRemovesNothing) {
  // This model's own first choice is the target code, so a code that is wrongly forced or
  // removed changes the text.
  Translator translator(*prefers_code_);
  const std::string unprefixed = translator.translate("hello", "eng_Latn", "", 1);
  EXPECT_FALSE(is_failure(unprefixed)) << unprefixed;
  EXPECT_EQ(unprefixed, translator.translate_ex("hello", "eng_Latn", nullptr, 1, 4, 1.0f, 512));
  EXPECT_EQ(unprefixed.rfind("fra_Latn", 0), 0u) << unprefixed;
  EXPECT_NE(unprefixed, translator.translate("hello", "eng_Latn", "fra_Latn", 1));
}

TEST_F(TranslateTest, SourceCodeAndEmptyTexts) {
  Translator steered(*prefers_a_);
  // An empty text is no failure: the source is the code and "</s>".
  EXPECT_EQ(steered.translate_ex("", "eng_Latn", "fra_Latn", 1, 0, 1.0f, 3), repeated_a(2));
  // Nothing but "</s>" is not run through the model: the output is the target code alone.
  EXPECT_EQ(steered.translate_ex("", nullptr, "fra_Latn", 1, 0, 1.0f, 3), "");
  EXPECT_EQ(steered.translate_ex("", "", "fra_Latn", 1, 0, 1.0f, 3), "");
  EXPECT_EQ(steered.translate("", "", "fra_Latn", 1), "");

  // Null and empty source codes give the same source, the pieces and "</s>"; a given code goes
  // in front of them.
  Translator sensitive(*input_sensitive_);
  const std::string without_code = translate_sensitive(sensitive, "Hello world", nullptr);
  EXPECT_FALSE(is_failure(without_code)) << without_code;
  EXPECT_EQ(translate_sensitive(sensitive, "Hello world", ""), without_code);
  EXPECT_NE(translate_sensitive(sensitive, "Hello world", "deu_Latn"), without_code);
}

TEST_F(TranslateTest, SourceIsFramedByCodeAndEndToken) {
  // The same request made directly to the engine with explicitly framed tokens.
  ctranslate2::Translator engine(input_sensitive_->dir(), ctranslate2::Device::CPU,
                                 ctranslate2::ComputeType::INT8);
  sentencepiece::SentencePieceProcessor tokenizer;
  ASSERT_TRUE(tokenizer.Load(kTinySpmModel).ok());
  ctranslate2::TranslationOptions options;
  options.beam_size = 1;
  options.no_repeat_ngram_size = 1;
  options.max_decoding_length = 8;
  options.max_input_length = 512;
  auto engine_output = [&](const std::vector<std::string>& source) {
    auto output = engine.translate_batch({source}, {{"fra_Latn"}}, options).at(0).output();
    output.erase(output.begin());
    std::string text;
    EXPECT_TRUE(tokenizer.Decode(output, &text).ok());
    return text;
  };

  Translator translator(*input_sensitive_);
  bool end_token_mattered = false;
  for (const char* text : {"Hello", "The", "Thank you very much for your help.", "x"}) {
    SCOPED_TRACE(text);
    std::vector<std::string> pieces;
    ASSERT_TRUE(tokenizer.Encode(text, &pieces).ok());
    std::vector<std::string> framed = {"eng_Latn"};
    framed.insert(framed.end(), pieces.begin(), pieces.end());
    const std::string without_end = engine_output(framed);
    framed.push_back("</s>");
    const std::string expected = engine_output(framed);
    end_token_mattered |= expected != without_end;
    EXPECT_EQ(translate_sensitive(translator, text), expected);
  }
  // Otherwise this test could not tell whether "</s>" was appended.
  EXPECT_TRUE(end_token_mattered);
}

TEST_F(TranslateTest, SuccessAfterFailureEmptiesTheText) {
  Translator translator(*prefers_a_);
  ASSERT_EQ(
      tsn_nllb_translate_ex(translator.handle(), nullptr, "eng_Latn", "fra_Latn", 1, 0, 1.0f, 3),
      nullptr);
  ASSERT_STREQ(tsn_nllb_last_error(), "tsn_nllb_translate: src_text must be non-NULL");
  char* result =
      tsn_nllb_translate_ex(translator.handle(), "hello", "eng_Latn", "fra_Latn", 1, 0, 1.0f, 3);
  EXPECT_STREQ(result, "a a");
  EXPECT_STREQ(tsn_nllb_last_error(), "");
  tsn_nllb_free_string(result);
}

TEST_F(TranslateTest, TextEndsAtItsFirstZeroByte) {
  Translator translator(*input_sensitive_);
  const char with_zero[] = "Hello\0 Wo ist der Bahnhof?";
  const std::string expected = translate_sensitive(translator, "Hello");
  EXPECT_FALSE(is_failure(expected)) << expected;
  // What follows the zero byte would change the result if it were read.
  EXPECT_NE(translate_sensitive(translator, "Hello Wo ist der Bahnhof?"), expected);
  EXPECT_EQ(translate_sensitive(translator, with_zero), expected);
}

TEST_F(TranslateTest, SourceBeyond512TokensIsCutNotRefused) {
  Translator translator(*input_sensitive_);
  // Each "a" and each "x" is one piece: the code, 510 pieces and "</s>" make the 512 tokens kept.
  const std::string kept = repeated_a(510);
  std::string tail;
  for (int i = 0; i < 500; ++i) tail += " x";
  const std::string expected = translate_sensitive(translator, kept.c_str());
  EXPECT_FALSE(is_failure(expected)) << expected;
  // The x pieces change the result wherever they are read.
  EXPECT_NE(translate_sensitive(translator, tail.c_str()), expected);
  EXPECT_EQ(translate_sensitive(translator, (kept + tail).c_str()), expected);
  // Beyond the engine's 1024 positions too: the source is cut before it is encoded.
  EXPECT_EQ(translate_sensitive(translator, repeated_a(1500).c_str()), expected);
  EXPECT_STREQ(tsn_nllb_last_error(), "");
}

TEST_F(TranslateTest, ThreadsOnOneHandleEachGetTheirOwnResult) {
  Translator translator(*input_sensitive_);
  ASSERT_NE(translator.handle(), nullptr) << tsn_nllb_last_error();
  const char* texts[] = {"Hello", "Wo ist der Bahnhof?", "Le café est très bon.", "x"};
  std::vector<std::string> expected;
  for (const char* text : texts) {
    expected.push_back(translate_sensitive(translator, text));
    EXPECT_FALSE(is_failure(expected.back())) << expected.back();
  }
  // Distinct results, so that a mix-up between callers shows.
  EXPECT_EQ(std::set<std::string>(expected.begin(), expected.end()).size(), std::size(texts));

  constexpr int kRounds = 5;
  std::vector<std::vector<std::string>> got(std::size(texts));
  std::vector<std::string> errors(std::size(texts));
  std::vector<std::thread> threads;
  for (size_t t = 0; t < std::size(texts); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        got[t].push_back(translate_sensitive(translator, texts[t]));
      }
      errors[t] = tsn_nllb_last_error();
    });
  }
  // One more thread fails meanwhile; its message stays its own.
  std::string failing_error;
  threads.emplace_back([&] {
    EXPECT_EQ(
        tsn_nllb_translate_ex(translator.handle(), nullptr, "eng_Latn", "fra_Latn", 1, 0, 1.0f, 12),
        nullptr);
    failing_error = tsn_nllb_last_error();
  });
  for (std::thread& thread : threads) thread.join();

  for (size_t t = 0; t < std::size(texts); ++t) {
    SCOPED_TRACE(texts[t]);
    EXPECT_EQ(got[t], std::vector<std::string>(kRounds, expected[t]));
    EXPECT_EQ(errors[t], "");
  }
  EXPECT_EQ(failing_error, "tsn_nllb_translate: src_text must be non-NULL");
}

TEST_F(TranslateTest, TwoHandlesOnOneThreadAreIndependent) {
  Translator steered_to_a(*prefers_a_);
  Translator steered_to_end(*prefers_end_);
  EXPECT_EQ(steered_to_a.translate_ex("x", "eng_Latn", "fra_Latn", 1, 0, 1.0f, 3), repeated_a(2));
  EXPECT_EQ(steered_to_end.translate_ex("x", "eng_Latn", "fra_Latn", 1, 0, 1.0f, 3), "");
  EXPECT_EQ(steered_to_a.translate_ex("x", "eng_Latn", "fra_Latn", 1, 0, 1.0f, 3), repeated_a(2));
}

TEST_F(TranslateTest, EngineRefusalBecomesTheCallersMessage) {
  // A failure raised on the worker thread reaches the calling thread's error text.
  Translator translator(*prefers_a_);
  std::string message;
  std::thread caller([&] {
    EXPECT_EQ(tsn_nllb_translate_ex(translator.handle(), "hello", "eng_Latn", "fra_Latn", 1, 0,
                                    1.0f, 2000),
              nullptr);
    message = tsn_nllb_last_error();
  });
  caller.join();
  // Decoding without end runs past the model's 1024 positions.
  EXPECT_EQ(message,
            "tsn_nllb_translate: No position encodings are defined for positions >= 1024, but got "
            "position 1024");
  EXPECT_STREQ(tsn_nllb_last_error(), "");
}

TEST_F(TranslateTest, AnAbsurdBeamIsRefusedBeforeItIsSized) {
  // The widest beam the interface can pass: refused at once, the handle still usable.
  Translator translator(*prefers_a_);
  EXPECT_EQ(tsn_nllb_translate(translator.handle(), "x", "eng_Latn", "fra_Latn", INT_MAX), nullptr);
  const std::string error = tsn_nllb_last_error();
  EXPECT_EQ(error.rfind("tsn_nllb_translate: The beam size (2147483647) is larger than the target "
                        "vocabulary (",
                        0),
            0u)
      << error;
  EXPECT_EQ(translator.translate_ex("x", "eng_Latn", "fra_Latn", 1, 0, 1.0f, 3), repeated_a(2));
}

}  // namespace
