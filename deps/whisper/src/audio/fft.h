// Discrete Fourier transform of the 400-sample analysis frames (and any length that halves down to
// an odd factor): radix-2 splitting, with a direct transform for the odd remainder.
#pragma once

#include <vector>

namespace whisper_engine {

class FrameFft {
 public:
  explicit FrameFft(int n);  // n divides the table length 400

  // Transforms n real samples into n complex values (re, im interleaved) in `out` (2n floats).
  void transform(const float* in, float* out);

 private:
  void recurse(const float* in, int n, float* out, float* scratch);
  void direct(const float* in, int n, float* out);

  int n_;
  std::vector<float> cos_, sin_;  // cos and sin of 2*pi*i/400
  std::vector<float> scratch_;
};

}  // namespace whisper_engine
