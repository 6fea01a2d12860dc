// Test models: the tiny SentencePiece model trained at build time, and tiny NLLB model directories
// whose vocabulary is that model's pieces plus NLLB's special tokens and three FLORES-200 codes.
#pragma once

#include <sentencepiece_processor.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tiny_nllb.h"
#include "tsn_test/temp_dir.h"

inline constexpr const char kTinySpmModel[] = LEXIVANE_SPM_MODEL;

class TinyTranslationModel {
 public:
  // A model whose decoder ranks `preferred_token` first at every step, whatever the input.
  static std::unique_ptr<TinyTranslationModel> steered(const std::string& preferred_token) {
    tsn_test::TinyNllbOptions options;
    options.preferred_token = preferred_token;
    return std::unique_ptr<TinyTranslationModel>(new TinyTranslationModel(options));
  }

  // A model whose output depends on its input, at least when no token may repeat (no-repeat
  // n-gram size 1): left alone, tiny random models tend to repeat the target code.
  static std::unique_ptr<TinyTranslationModel> input_sensitive() {
    tsn_test::TinyNllbOptions options;
    options.d_model = 32;
    options.ffn_dim = 64;
    options.seed = 2;
    return std::unique_ptr<TinyTranslationModel>(new TinyTranslationModel(options));
  }

  TinyTranslationModel(const TinyTranslationModel&) = delete;
  TinyTranslationModel& operator=(const TinyTranslationModel&) = delete;

  const std::string& dir() const { return _dir.path(); }

 private:
  explicit TinyTranslationModel(tsn_test::TinyNllbOptions options) : _dir("lexivane-model") {
    options.tokens = vocabulary();
    options.weight_type = tsn_test::WeightType::kInt8;
    tsn_test::write_tiny_nllb(_dir.path(), options);
  }

  // The SentencePiece pieces ("<unk>", "<s>", "</s>" among them), then what NLLB adds.
  static std::vector<std::string> vocabulary() {
    sentencepiece::SentencePieceProcessor tokenizer;
    if (!tokenizer.Load(kTinySpmModel).ok()) throw std::runtime_error("cannot load the spm model");
    std::vector<std::string> tokens;
    for (int id = 0; id < tokenizer.GetPieceSize(); ++id) tokens.push_back(tokenizer.IdToPiece(id));
    for (const char* token : {"<pad>", "eng_Latn", "fra_Latn", "deu_Latn", "<mask>"})
      tokens.push_back(token);
    return tokens;
  }

  tsn_test::TempDir _dir;  // removed with the model
};
