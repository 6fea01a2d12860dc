// The log-mel spectrogram against a direct computation in double precision over the same padded
// audio, on real speech.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "model.h"
#include "model/weights.h"
#include "tiny_whisper.h"
#include "tsn_test/data.h"
#include "wav.h"

namespace whisper_engine {
namespace {

// A model that has only what the spectrogram needs: the 80 x 201 filters of the shared data file.
std::unique_ptr<Model> model_with_filters() {
  std::ifstream in(tsn_test::data_path("for-tests-ggml-tiny.bin"), std::ios::binary);
  const std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto model = std::make_unique<Model>();
  constexpr size_t kFilters = 4 + 11 * 4;
  EXPECT_GT(b.size(), kFilters + 8 + 80 * 201 * 4);
  std::memcpy(&model->filters.n_mel, b.data() + kFilters, 4);
  std::memcpy(&model->filters.n_fft, b.data() + kFilters + 4, 4);
  model->filters.data.resize(static_cast<size_t>(model->filters.n_mel) * model->filters.n_fft);
  std::memcpy(model->filters.data.data(), b.data() + kFilters + 8, model->filters.data.size() * 4);
  model->hparams.n_mels = model->filters.n_mel;
  return model;
}

// Straightforward reference: reflect 200 samples at the start, zeros after the audio, a DFT of
// every 400-sample frame under a periodic Hann window, mel energies, log10 with the 1e-10 floor,
// clamp to 8 below the maximum, (x + 4) / 4.
std::vector<double> reference_mel(const Model& model, const std::vector<float>& audio, int n_len) {
  const int n_mel = model.filters.n_mel, n_bins = model.filters.n_fft;
  std::vector<double> padded(audio.size() + 200 + 16000 * 30 + 200, 0.0);
  for (size_t i = 0; i < audio.size(); ++i) padded[200 + i] = audio[i];
  for (int j = 0; j < 200; ++j) padded[199 - j] = audio[j + 1];
  std::vector<double> cos_t(400), sin_t(400), hann(400);
  for (int i = 0; i < 400; ++i) {
    cos_t[i] = std::cos(2 * M_PI * i / 400);
    sin_t[i] = std::sin(2 * M_PI * i / 400);
    hann[i] = 0.5 * (1 - std::cos(2 * M_PI * i / 400));
  }
  std::vector<double> out(static_cast<size_t>(n_mel) * n_len);
  std::vector<double> frame(400), power(n_bins);
  const size_t signal_end = audio.size() + 200;
  for (int t = 0; t < n_len; ++t) {
    for (int i = 0; i < 400; ++i) {
      const size_t at = static_cast<size_t>(t) * 160 + i;
      frame[i] = at < signal_end ? hann[i] * padded[at] : 0.0;
    }
    for (int k = 0; k < n_bins; ++k) {
      double re = 0, im = 0;
      for (int i = 0; i < 400; ++i) {
        re += frame[i] * cos_t[(k * i) % 400];
        im -= frame[i] * sin_t[(k * i) % 400];
      }
      power[k] = re * re + im * im;
    }
    for (int m = 0; m < n_mel; ++m) {
      double sum = 0;
      for (int k = 0; k < n_bins; ++k)
        sum += power[k] * model.filters.data[static_cast<size_t>(m) * n_bins + k];
      out[static_cast<size_t>(m) * n_len + t] = std::log10(std::max(sum, 1e-10));
    }
  }
  double max = -1e20;
  for (double v : out) max = std::max(max, v);
  for (double& v : out) v = (std::max(v, max - 8.0) + 4.0) / 4.0;
  return out;
}

TEST(Mel, MatchesDirectTransformOnSpeech) {
  const auto model_ptr = model_with_filters();
  const Model& model = *model_ptr;
  std::vector<float> audio;
  ASSERT_TRUE(whisper_fixtures::read_wav_16k_mono(tsn_test::data_path("jfk.wav"), audio));
  ASSERT_EQ(audio.size(), 176000u);

  Mel mel;
  ASSERT_TRUE(log_mel_spectrogram(model, audio.data(), static_cast<int>(audio.size()), 2, mel));
  EXPECT_EQ(mel.n_mel, 80);
  EXPECT_EQ(mel.n_len, (176000 + 480000) / 160);
  EXPECT_EQ(mel.n_len_org, 1 + (176000 + 200 - 400) / 160);

  const std::vector<double> ref = reference_mel(model, audio, mel.n_len);
  double worst = 0.0;
  for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::fabs(ref[i] - mel.data[i]));
  EXPECT_LT(worst, 2e-4);
  // Loud speech and silence both present: the clamp and the floor are exercised.
  EXPECT_NEAR(*std::max_element(mel.data.begin(), mel.data.end()),
              (*std::max_element(ref.begin(), ref.end())), 2e-4);
  EXPECT_NEAR(mel.data.back(), ref.back(), 1e-6);
}

TEST(Mel, SameResultOnAnyThreadCount) {
  const auto model_ptr = model_with_filters();
  const Model& model = *model_ptr;
  std::vector<float> audio;
  ASSERT_TRUE(whisper_fixtures::read_wav_16k_mono(tsn_test::data_path("jfk.wav"), audio));
  Mel one, three;
  ASSERT_TRUE(log_mel_spectrogram(model, audio.data(), 40000, 1, one));
  ASSERT_TRUE(log_mel_spectrogram(model, audio.data(), 40000, 3, three));
  EXPECT_EQ(one.data, three.data);
}

TEST(Mel, ShortAndEmptyInputStayInBounds) {
  const auto model_ptr = model_with_filters();
  const Model& model = *model_ptr;
  for (int n : {0, 1, 150, 201}) {
    SCOPED_TRACE(n);
    std::vector<float> audio(n, 0.25f);
    Mel mel;
    ASSERT_TRUE(log_mel_spectrogram(model, audio.data(), n, 2, mel));
    EXPECT_EQ(mel.n_len, (n + 480000) / 160);
    EXPECT_EQ(mel.data.size(), static_cast<size_t>(80) * mel.n_len);
  }
  Mel silent;
  ASSERT_TRUE(log_mel_spectrogram(model, nullptr, 0, 1, silent));
  for (float v : silent.data) ASSERT_FLOAT_EQ(v, -1.5f);  // log10(1e-10) = -10 -> (-10 + 4) / 4
  Mel refused;
  EXPECT_FALSE(log_mel_spectrogram(model, nullptr, 100, 1, refused));
  EXPECT_FALSE(log_mel_spectrogram(model, nullptr, -1, 1, refused));
}

// The largest sample count a caller can pass needs gigabytes for the padded audio and the
// spectrogram. Without that memory the computation reports a failure (the transcription's -2)
// instead of throwing through the C interface. Runs in a child whose address space is capped; the
// samples are untouched zero pages, so the child costs nothing to set up.
[[noreturn]] void compute_largest_input_in_capped_memory(const Model& model) {
  const size_t bytes = static_cast<size_t>(INT_MAX) * sizeof(float);
  void* samples =
      mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (samples == MAP_FAILED) std::_Exit(2);
  const rlim_t cap = bytes + (rlim_t{1} << 30);  // 1 GiB beside the samples
  const rlimit limit{cap, cap};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
  Mel mel;
  const bool ok = log_mel_spectrogram(model, static_cast<const float*>(samples), INT_MAX, 1, mel);
  std::_Exit(!ok && mel.data.empty() ? 0 : 1);
}

TEST(Mel, OutOfMemoryForTheLargestInputIsAFailureNotAnException) {
  const auto model = model_with_filters();
  EXPECT_EXIT(compute_largest_input_in_capped_memory(*model), ::testing::ExitedWithCode(0), "");
}

// The generator's 128-bin filters (large-v3) come from the construction that gives the 80 bins
// of the real model files.
TEST(Mel, SlaneyConstructionReproducesTheModelsFilters) {
  const auto model = model_with_filters();
  const std::vector<float> built = whisper_fixtures::slaney_mel_filters(80);
  ASSERT_EQ(built.size(), model->filters.data.size());
  for (size_t i = 0; i < built.size(); ++i)
    ASSERT_NEAR(built[i], model->filters.data[i], 1e-6f) << i;
  EXPECT_EQ(whisper_fixtures::slaney_mel_filters(128).size(), 128u * 201u);
}

TEST(Mel, LargeV3ShapedModelWith128BinsComputesItsSpectrogram) {
  whisper_fixtures::TinyWhisperOptions options;
  options.n_mels = 128;
  options.n_vocab = 51866;
  options.n_audio_ctx = 100;
  const std::string path = whisper_fixtures::temp_path("mel_128.bin");
  ASSERT_TRUE(whisper_fixtures::write_tiny_whisper(path, options));
  auto model = load_model(path.c_str());
  std::remove(path.c_str());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->hparams.n_mels, 128);
  std::vector<float> audio;
  ASSERT_TRUE(whisper_fixtures::read_wav_16k_mono(tsn_test::data_path("jfk.wav"), audio));
  Mel mel;
  ASSERT_TRUE(log_mel_spectrogram(*model, audio.data(), 32000, 2, mel));
  EXPECT_EQ(mel.n_mel, 128);
  auto out = make_encoder_output(*model);
  EXPECT_TRUE(encode(*model, mel, 0, 2, *out));
}

}  // namespace
}  // namespace whisper_engine
