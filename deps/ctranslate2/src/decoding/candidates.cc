#include "decoding/candidates.h"

#include <algorithm>

namespace ctranslate2 {

std::vector<Candidate> top_candidates(const std::vector<float>& scores, size_t k) {
  k = std::min(k, scores.size());
  std::vector<Candidate> best;
  best.reserve(k + 1);
  // One pass keeping the k best in order: a vocabulary-sized row is scanned once and only a
  // handful of entries ever move.
  for (size_t i = 0; i < scores.size(); ++i) {
    const float score = scores[i];
    if (best.size() == k && !(score > best.back().score)) continue;
    auto position =
        std::upper_bound(best.begin(), best.end(), score,
                         [](float value, const Candidate& c) { return value > c.score; });
    best.insert(position, Candidate{i, score});
    if (best.size() > k) best.pop_back();
  }
  return best;
}

}  // namespace ctranslate2
