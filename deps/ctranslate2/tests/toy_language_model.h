#pragma once

// A scripted language model over a toy vocabulary, for testing the searches without a neural
// network: the logits of the next token are looked up in a table by the tokens a hypothesis has
// fed after the decoder start token. The decoder keeps each hypothesis's own history, so a search
// that feeds the wrong token, position or reordering reads the wrong rows.

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "decoding/step_decoder.h"

namespace ctranslate2 {
namespace testing {

class ToyLanguageModel {
 public:
  // Ids as in an NLLB vocabulary: "<s>" 0, "<pad>" 1, "</s>" 2 (also the decoder start token),
  // "<unk>" 3, then a few words and a language code.
  const std::vector<std::string> tokens = {"<s>", "<pad>", "</s>", "<unk>", "a",
                                           "b",   "c",     "d",    "fra"};

  int32_t id(const std::string& token) const {
    for (size_t i = 0; i < tokens.size(); ++i)
      if (tokens[i] == token) return static_cast<int32_t>(i);
    throw std::invalid_argument("no toy token " + token);
  }

  std::vector<int32_t> ids(const std::vector<std::string>& names) const {
    std::vector<int32_t> result;
    for (const auto& name : names) result.push_back(id(name));
    return result;
  }

  std::vector<std::string> names(const std::vector<int32_t>& ids) const {
    std::vector<std::string> result;
    for (const int32_t i : ids) result.push_back(tokens.at(i));
    return result;
  }

  // After `context` (tokens after the start token, space-separated, "" for the first step) the
  // listed tokens have these probabilities; every other token has kFloorProbability. The logits
  // are their logarithms, so the log-softmax gives back the logarithms (up to the tiny floor).
  void probabilities(const std::string& context,
                     const std::vector<std::pair<std::string, double>>& listed) {
    std::vector<float> row(tokens.size(), static_cast<float>(std::log(kFloorProbability)));
    for (const auto& [token, p] : listed) row[id(token)] = static_cast<float>(std::log(p));
    _rows[context] = row;
  }

  // Raw logits for the listed tokens; every other token gets `others`.
  void logits(const std::string& context, const std::vector<std::pair<std::string, float>>& listed,
              float others = -10) {
    std::vector<float> row(tokens.size(), others);
    for (const auto& [token, value] : listed) row[id(token)] = value;
    _rows[context] = row;
  }

  // A context without a row ends the sentence: "</s>" is certain.
  std::vector<float> row(const std::string& context) const {
    const auto it = _rows.find(context);
    if (it != _rows.end()) return it->second;
    std::vector<float> end(tokens.size(), static_cast<float>(std::log(kFloorProbability)));
    end[id("</s>")] = 0;
    return end;
  }

  static constexpr double kFloorProbability = 1e-6;

 private:
  std::map<std::string, std::vector<float>> _rows;
};

class ToyDecoder : public StepDecoder {
 public:
  explicit ToyDecoder(const ToyLanguageModel& model) : _model(model), _histories(1) {}

  size_t vocabulary_size() const override { return _model.tokens.size(); }

  void step(const std::vector<int32_t>& ids, size_t step, std::vector<float>& logits) override {
    if (ids.size() != _histories.size())
      throw std::logic_error("fed " + std::to_string(ids.size()) + " tokens to " +
                             std::to_string(_histories.size()) + " hypotheses");
    logits.clear();
    for (size_t h = 0; h < ids.size(); ++h) {
      auto& history = _histories[h];
      if (history.size() != step)
        throw std::logic_error("step " + std::to_string(step) + " given to a hypothesis of " +
                               std::to_string(history.size()) + " tokens");
      if (step == 0 && ids[h] != _model.id("</s>"))
        throw std::logic_error("decoding did not start from the decoder start token");
      history.push_back(ids[h]);
      const auto row = _model.row(context(history));
      logits.insert(logits.end(), row.begin(), row.end());
    }
    rows_per_step.push_back(ids.size());
  }

  void select(const std::vector<int32_t>& indices) override {
    std::vector<std::vector<int32_t>> kept;
    for (const int32_t i : indices) kept.push_back(_histories.at(i));
    _histories = std::move(kept);
    selections.push_back(indices);
  }

  // What the search asked of the decoder: how many hypotheses each step fed, and each selection.
  std::vector<size_t> rows_per_step;
  std::vector<std::vector<int32_t>> selections;
  // The tokens each live hypothesis has fed, decoder start token first.
  const std::vector<std::vector<int32_t>>& histories() const { return _histories; }

 private:
  std::string context(const std::vector<int32_t>& history) const {
    std::string text;
    for (size_t i = 1; i < history.size(); ++i) {
      if (i > 1) text += ' ';
      text += _model.tokens[history[i]];
    }
    return text;
  }

  const ToyLanguageModel& _model;
  std::vector<std::vector<int32_t>> _histories;
};

}  // namespace testing
}  // namespace ctranslate2
