/*
 * Builds a two-way token/id table in which a token's id is its position in the list, and sends
 * every unlisted string to one fallback id.
 */
#include "vocabulary.h"

#include <stdexcept>

namespace ctranslate2 {

Vocabulary::Vocabulary(std::vector<std::string> tokens, const std::string& unk_token)
    : _id_to_token(std::move(tokens)) {
  _token_to_id.reserve(_id_to_token.size());
  // With duplicates, such as {x, y, x}, to_id("x") gives 0 while to_token(2) still returns "x".
  for (size_t i = 0; i < _id_to_token.size(); ++i)
    _token_to_id.emplace(_id_to_token[i], static_cast<int32_t>(i));  // first occurrence wins
  auto unk = _token_to_id.find(unk_token);
  // An unknown token missing from the list is appended with the next id, so size() grows by one.
  if (unk == _token_to_id.end()) {
    _id_to_token.push_back(unk_token);
    unk = _token_to_id.emplace(unk_token, static_cast<int32_t>(_id_to_token.size() - 1)).first;
  }
  _unk_id = unk->second;
}

int32_t Vocabulary::to_id(const std::string& token) const {
  const auto it = _token_to_id.find(token);
  return it == _token_to_id.end() ? _unk_id : it->second;
}

const std::string& Vocabulary::to_token(int32_t id) const {
  // Negative ids and ids at or past size() throw std::out_of_range.
  if (id < 0 || static_cast<size_t>(id) >= _id_to_token.size())
    throw std::out_of_range("Token id " + std::to_string(id) + " is out of the vocabulary");
  return _id_to_token[id];
}

}  // namespace ctranslate2
