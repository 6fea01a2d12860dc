// Beam search's choice of the next beams among all the continuations the beams drew.
#pragma once

#include <vector>

#include "decoding/candidate.h"

namespace whisper_engine {

struct BeamContinuation {
  int source = 0;       // beam it continues
  Candidate candidate;  // that beam with the drawn token appended
};

// Sorts the continuations by cumulative log-probability (ties to the lower source beam) and hands
// them out in that order to the beams that are still running (`running[j]`), skipping a
// continuation identical to the one just handed out (from the second step on) and starting over
// at the top when they run out. Returns, per beam, the index of its continuation in the sorted
// list, or -1 for a beam that has stopped.
std::vector<int> select_beams(std::vector<BeamContinuation>& continuations,
                              const std::vector<bool>& running, int step);

}  // namespace whisper_engine
