#pragma once

#include <cstddef>
#include <vector>

namespace ctranslate2 {

struct Candidate {
  size_t index;  // position in the scores it was taken from
  float score;
};

// The k best scores, best first; equal scores keep their order of position.
std::vector<Candidate> top_candidates(const std::vector<float>& scores, size_t k);

}  // namespace ctranslate2
