// Log-mel spectrogram of 16 kHz audio: frames of 400 samples every 160, periodic Hann window,
// power spectrum through the model's mel filters, log10 floored at 1e-10, then clamped to 8 below
// the maximum and mapped by (x + 4) / 4. The audio is preceded by 200 reflected samples and
// followed by 30 s of zeros, so the last window always sees a full 30 s.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "audio/fft.h"
#include "cpu/threads.h"
#include "model.h"

namespace whisper_engine {
namespace {

constexpr int kSampleRate = 16000;
constexpr int kFrameSize = 400;
constexpr int kHop = 160;
constexpr int kReflect = kFrameSize / 2;
constexpr double kLogFloor = 1e-10;

std::vector<float> periodic_hann() {
  std::vector<float> w(kFrameSize);
  for (int i = 0; i < kFrameSize; ++i)
    w[i] =
        static_cast<float>(0.5 * (1.0 - std::cos(static_cast<float>(2.0 * M_PI * i / kFrameSize))));
  return w;
}

// log10 of the mel energies of one frame into column `frame` of `mel`.
void frame_energies(const MelFilters& filters, const std::vector<float>& power, int frame,
                    Mel& mel) {
  const int n_fft = filters.n_fft;
  for (int j = 0; j < mel.n_mel; ++j) {
    const float* f = filters.data.data() + static_cast<size_t>(j) * n_fft;
    double sum = 0.0;
    int k = 0;
    for (; k + 4 <= n_fft; k += 4) {
      sum += power[k] * f[k] + power[k + 1] * f[k + 1] + power[k + 2] * f[k + 2] +
             power[k + 3] * f[k + 3];
    }
    for (; k < n_fft; ++k) sum += power[k] * f[k];
    mel.data[static_cast<size_t>(j) * mel.n_len + frame] =
        static_cast<float>(std::log10(std::max(sum, kLogFloor)));
  }
}

}  // namespace

bool log_mel_spectrogram(const Model& model, const float* samples, int n_samples, int n_threads,
                         Mel& mel) {
  ComputePool pool(n_threads);
  return log_mel_spectrogram(model, samples, n_samples, pool, mel);
}

bool log_mel_spectrogram(const Model& model, const float* samples, int n_samples, ComputePool& pool,
                         Mel& mel) {
  const MelFilters& filters = model.filters;
  if (n_samples < 0 || (samples == nullptr && n_samples > 0) ||
      filters.n_fft != kFrameSize / 2 + 1 || filters.n_mel <= 0 ||
      filters.data.size() != static_cast<size_t>(filters.n_mel) * filters.n_fft) {
    return false;
  }

  // [200 reflected samples][audio][30 s + 200 zeros]; with fewer than 201 samples the reflection
  // takes what there is and leaves zeros. Both buffers grow with the caller's sample count, so
  // running out of memory is a failure to report, not an exception for the C caller.
  std::vector<float> padded;
  try {
    padded.assign(static_cast<size_t>(n_samples) + kSampleRate * 30 + 2 * kReflect, 0.0f);
    mel.data.assign(static_cast<size_t>(filters.n_mel) * ((padded.size() - kFrameSize) / kHop),
                    0.0f);
  } catch (const std::bad_alloc&) {
    mel = Mel{};
    return false;
  }
  std::copy(samples, samples + n_samples, padded.begin() + kReflect);
  for (int j = 0; j < kReflect && j + 1 < n_samples; ++j) padded[kReflect - 1 - j] = samples[j + 1];

  // Positions in samples may pass INT_MAX near the largest sample counts.
  const int64_t signal_end = static_cast<int64_t>(n_samples) + kReflect;
  mel.n_mel = filters.n_mel;
  mel.n_len = static_cast<int32_t>((padded.size() - kFrameSize) / kHop);
  mel.n_len_org = static_cast<int32_t>(1 + (signal_end - kFrameSize) / kHop);

  // Frames that start past the audio see only zeros: their energies are the floor.
  const int n_signal_frames = static_cast<int>(std::min<int64_t>(signal_end / kHop + 1, mel.n_len));
  const std::vector<float> hann = periodic_hann();
  const float floor_value = static_cast<float>(std::log10(kLogFloor));

  pool.begin_computation();
  pool.parallel_for(pool.size(), [&](int ith) {
    FrameFft fft(kFrameSize);
    std::vector<float> frame(kFrameSize), spectrum(2 * kFrameSize), power(filters.n_fft);
    for (int i = ith; i < n_signal_frames; i += pool.size()) {
      const int64_t offset = static_cast<int64_t>(i) * kHop;
      const int n = static_cast<int>(std::min<int64_t>(kFrameSize, signal_end - offset));
      for (int j = 0; j < n; ++j) frame[j] = hann[j] * padded[offset + j];
      std::fill(frame.begin() + std::max(n, 0), frame.end(), 0.0f);
      fft.transform(frame.data(), spectrum.data());
      for (int j = 0; j < filters.n_fft; ++j)
        power[j] = spectrum[2 * j] * spectrum[2 * j] + spectrum[2 * j + 1] * spectrum[2 * j + 1];
      frame_energies(filters, power, i, mel);
    }
    for (int i = std::max(n_signal_frames, 0) + ith; i < mel.n_len; i += pool.size()) {
      for (int j = 0; j < mel.n_mel; ++j)
        mel.data[static_cast<size_t>(j) * mel.n_len + i] = floor_value;
    }
  });

  double max = -1e20;
  for (float v : mel.data) max = std::max(max, static_cast<double>(v));
  const double lowest = max - 8.0;
  for (float& v : mel.data) {
    if (v < lowest) v = static_cast<float>(lowest);
    v = static_cast<float>((v + 4.0) / 4.0);
  }
  return true;
}

}  // namespace whisper_engine
