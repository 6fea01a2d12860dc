/*
 * Computes the complex spectrum of a real frame by radix-2 splitting: an even length is split into
 * its even- and odd-indexed samples, each half is transformed, and a butterfly joins them, while
 * an odd length is summed directly. For 400 samples the halving stops at 25. All angles come from
 * one 400-entry table built by the constructor.
 */
#include "audio/fft.h"

#include <cmath>

namespace whisper_engine {
namespace {
constexpr int kTable = 400;
}

FrameFft::FrameFft(int n)
    : n_(n), cos_(kTable), sin_(kTable), scratch_(static_cast<size_t>(8) * n) {
  for (int i = 0; i < kTable; ++i) {
    const float theta = static_cast<float>(2.0 * M_PI * i / kTable);
    cos_[i] = std::cos(theta);
    sin_[i] = std::sin(theta);
  }
}

void FrameFft::transform(const float* in, float* out) { recurse(in, n_, out, scratch_.data()); }

void FrameFft::direct(const float* in, int n, float* out) {
  // Table index k*j*step stands for the angle 2*pi*k*j/n taken modulo 2*pi: for n = 25 the step is
  // 16, and k = 3, j = 10 gives 480 % 400 = 80.
  const int step = kTable / n;
  for (int k = 0; k < n; ++k) {
    float re = 0.0f, im = 0.0f;
    for (int j = 0; j < n; ++j) {
      const int idx = (k * j * step) % kTable;
      re += in[j] * cos_[idx];
      im -= in[j] * sin_[idx];
    }
    out[2 * k] = re;
    out[2 * k + 1] = im;
  }
}

// `scratch` holds 4n floats for this level and everything below it.
void FrameFft::recurse(const float* in, int n, float* out, float* scratch) {
  if (n % 2 == 1) {
    direct(in, n, out);
    return;
  }
  const int half = n / 2;
  float* part = scratch;         // half samples
  float* even = scratch + half;  // n floats
  float* odd = even + n;         // n floats
  float* deeper = odd + n;       // for the next level
  for (int i = 0; i < half; ++i) part[i] = in[2 * i];
  recurse(part, half, even, deeper);
  for (int i = 0; i < half; ++i) part[i] = in[2 * i + 1];
  recurse(part, half, odd, deeper);
  const int step = kTable / n;
  for (int k = 0; k < half; ++k) {
    // The twiddle is e^(-2*pi*i*k/n), so out[k] is even + w*odd and out[k + half] is even - w*odd.
    const float wr = cos_[k * step], wi = -sin_[k * step];
    const float ore = odd[2 * k], oim = odd[2 * k + 1];
    out[2 * k] = even[2 * k] + wr * ore - wi * oim;
    out[2 * k + 1] = even[2 * k + 1] + wr * oim + wi * ore;
    out[2 * (k + half)] = even[2 * k] - wr * ore + wi * oim;
    out[2 * (k + half) + 1] = even[2 * k + 1] - wr * oim - wi * ore;
  }
}

}  // namespace whisper_engine
