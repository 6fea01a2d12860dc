#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace ctranslate2 {

// Token <-> id map of a model. Unknown strings map to the unknown token's id.
class Vocabulary {
 public:
  Vocabulary(std::vector<std::string> tokens, const std::string& unk_token);

  size_t size() const { return _id_to_token.size(); }
  int32_t to_id(const std::string& token) const;
  const std::string& to_token(int32_t id) const;

 private:
  std::vector<std::string> _id_to_token;
  std::unordered_map<std::string, int32_t> _token_to_id;
  int32_t _unk_id;
};

}  // namespace ctranslate2
