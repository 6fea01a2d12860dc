// Beam search hands the best continuations to the running beams.
#include <gtest/gtest.h>

#include "decoding/beam_search.h"
#include "synthetic_tokens.h"

namespace whisper_engine {
namespace {

// Builds a continuation of beam `source` from the given ids, with `sum` as the cumulative log
// probability that select_beams ranks by.
BeamContinuation continuation(int source, std::vector<int> ids, double sum) {
  BeamContinuation b;
  b.source = source;
  for (int id : ids) b.candidate.tokens.push_back(token(id));
  b.candidate.sum_logprobs_all = sum;
  return b;
}

// Three running beams take three of four continuations: -0.5 first, then the two at -1.0 ordered
// by source, and -3.0 is left out.
TEST(SelectBeams, RanksByCumulativeLogProbabilityTiesToTheLowerSource) {
  std::vector<BeamContinuation> all = {continuation(1, {1, 2}, -1.0), continuation(0, {1, 3}, -1.0),
                                       continuation(0, {1, 4}, -0.5),
                                       continuation(1, {2, 5}, -3.0)};
  // The result has one entry per beam, each an index into `all`, and 1 is the step number.
  const auto chosen = select_beams(all, {true, true, true}, 1);
  ASSERT_EQ(chosen.size(), 3u);
  EXPECT_EQ(all[chosen[0]].candidate.tokens.back().id, 4);
  EXPECT_EQ(all[chosen[1]].candidate.tokens.back().id, 3);  // source 0 before source 1 at -1.0
  EXPECT_EQ(all[chosen[2]].candidate.tokens.back().id, 2);
}

// From step 1 on, a token sequence equal to one already taken is passed over. When too few
// distinct ones remain, the choice starts again from the best.
TEST(SelectBeams, SkipsDuplicatesFromTheSecondStepAndWrapsAround) {
  auto make = [] {
    return std::vector<BeamContinuation>{continuation(0, {7}, -0.1), continuation(0, {7}, -0.1),
                                         continuation(0, {8}, -0.2)};
  };
  auto all = make();
  auto chosen = select_beams(all, {true, true, true}, 1);
  EXPECT_EQ(all[chosen[0]].candidate.tokens[0].id, 7);
  EXPECT_EQ(all[chosen[1]].candidate.tokens[0].id, 8);  // the second 7 is skipped
  EXPECT_EQ(all[chosen[2]].candidate.tokens[0].id, 7);  // ran out: from the top again

  all = make();
  // At step 0 the two equal sequences are both kept.
  chosen = select_beams(all, {true, true, true}, 0);  // first step: duplicates stay
  EXPECT_EQ(all[chosen[1]].candidate.tokens[0].id, 7);
}

TEST(SelectBeams, StoppedBeamsGetNothing) {
  std::vector<BeamContinuation> all = {continuation(1, {3}, -0.1), continuation(1, {4}, -0.2)};
  // A beam marked false gets -1, and the only running beam gets the best continuation.
  const auto chosen = select_beams(all, {false, true, false}, 1);
  EXPECT_EQ(chosen[0], -1);
  EXPECT_EQ(chosen[2], -1);
  EXPECT_EQ(all[chosen[1]].candidate.tokens[0].id, 3);
}

}  // namespace
}  // namespace whisper_engine
