// Speed and memory of the speech engine on a base-shaped model (state 512, 8 heads, 6 + 6 layers,
// f16 weights, the real vocabulary and filters) over jfk.wav: load, spectrogram, encoder, decoder
// steps and the real-time factor at 1 and 4 threads, peak RSS, and the encoder's multiplication
// rate beside the processor's measured AVX2 FMA peak on one thread.
//
// Two real-time factors (time / audio duration): the engine's steps alone (spectrogram, encoder
// and 64 greedy decoder steps), and whisper_full (greedy, one temperature) over the whole file.
// The weights are random, so the decoded text is noise and whisper_full's token count varies
// with the seed; the per-token cost is the comparable figure.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cpu/threads.h"
#include "model.h"
#include "model/weights.h"
#include "tiny_whisper.h"
#include "tsn_test/data.h"
#include "tsn_test/machine_peaks.h"
#include "tsn_test/temp_dir.h"
#include "wav.h"
#include "whisper.h"

namespace {

using Clock = std::chrono::steady_clock;
using whisper_engine::Model;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Multiply-adds of one encoder pass (x2 for FLOPs): convolutions, projections, attention, MLPs and
// the decoder layers' cross-attention keys and values.
double encoder_flops(const whisper_engine::Hparams& hp) {
  const double ctx = hp.n_audio_ctx, n = hp.n_audio_state;
  const double conv = 2 * ctx * n * hp.n_mels * 3 + ctx * n * n * 3;
  const double layer = 4 * ctx * n * n + 2 * ctx * n * 4 * n + 2 * ctx * ctx * n;
  const double cross = hp.n_text_layer * 2 * ctx * n * n;
  return 2 * (conv + hp.n_audio_layer * layer + cross);
}

struct Run {
  double mel_s, encode_s, token_s, total_s;
  int tokens;
};

Run run(const Model& model, const std::vector<float>& audio, int threads) {
  Run r{};
  // One pool for all the computations, as whisper_full keeps one per run.
  whisper_engine::ComputePool pool(threads);
  whisper_engine::Mel mel;
  auto start = Clock::now();
  whisper_engine::log_mel_spectrogram(model, audio.data(), static_cast<int>(audio.size()), pool,
                                      mel);
  r.mel_s = seconds_since(start);

  auto encoded = whisper_engine::make_encoder_output(model);
  start = Clock::now();
  whisper_engine::encode(model, mel, 0, pool, *encoded);
  r.encode_s = seconds_since(start);

  // Greedy steps from the transcription prompt; 64 steps whatever the weights predict.
  const auto& v = model.vocab;
  std::vector<int32_t> tokens = {v.token_sot, v.token_sot + 1, v.token_transcribe};
  auto kv = whisper_engine::make_kv_cache(model);
  std::vector<float> logits;
  whisper_engine::decode(model, *encoded, *kv, tokens.data(), static_cast<int>(tokens.size()), 0,
                         pool, logits);
  constexpr int kSteps = 64;
  start = Clock::now();
  for (int i = 0; i < kSteps; ++i) {
    const int32_t next =
        static_cast<int32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
    whisper_engine::decode(model, *encoded, *kv, &next, 1, static_cast<int>(tokens.size()), pool,
                           logits);
    tokens.push_back(next);
  }
  r.tokens = kSteps;
  r.token_s = seconds_since(start) / kSteps;
  r.total_s = r.mel_s + r.encode_s + r.token_s * kSteps;
  return r;
}

// whisper_full over the audio; returns seconds, and the tokens of the resulting segments.
double run_full(const std::string& path, const std::vector<float>& audio, int threads,
                int& tokens) {
  whisper_context* ctx =
      whisper_init_from_file_with_params(path.c_str(), whisper_context_default_params());
  if (ctx == nullptr) return -1;
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = threads;
  params.language = "en";
  params.temperature_inc = 0.0f;
  params.print_progress = params.print_realtime = params.print_timestamps = false;
  const auto start = Clock::now();
  const int rc = whisper_full(ctx, params, audio.data(), static_cast<int>(audio.size()));
  const double elapsed = seconds_since(start);
  tokens = 0;
  for (int i = 0; rc == 0 && i < whisper_full_n_segments(ctx); ++i)
    tokens += whisper_full_n_tokens(ctx, i);
  whisper_free(ctx);
  return rc == 0 ? elapsed : -1;
}

}  // namespace

int main() {
  const tsn_test::TempDir dir("speech_bench");
  const std::string path = dir.file("base-f16.bin");

  whisper_fixtures::TinyWhisperOptions base;
  base.n_audio_state = base.n_text_state = 512;
  base.n_audio_head = base.n_text_head = 8;
  base.n_audio_layer = base.n_text_layer = 6;
  auto start = Clock::now();
  const bool written = whisper_fixtures::write_tiny_whisper(path, base);
  std::printf("model generated in %.2f s (base shape, f16, not timed below)\n",
              seconds_since(start));

  start = Clock::now();
  auto model = written ? whisper_engine::load_model(path.c_str()) : nullptr;
  const double load_s = seconds_since(start);
  std::vector<float> audio;
  if (!model || !whisper_fixtures::read_wav_16k_mono(tsn_test::data_path("jfk.wav"), audio)) {
    std::fprintf(stderr, "speech_bench: cannot prepare the model or read testing/data/jfk.wav\n");
    return 1;
  }
  const double audio_s = audio.size() / 16000.0;
  std::printf("load: %.3f s; audio: %.2f s\n", load_s, audio_s);

  const double flops = encoder_flops(model->hparams);
  double peak = tsn_test::peak_float_avx2_ops() / 1e9;
  for (int threads : {1, 4}) {
    const Run r = run(*model, audio, threads);
    // The machine may be shared: the higher of two peak readings, taken around the run, is the
    // conservative one to compare with.
    if (threads == 1) peak = std::max(peak, tsn_test::peak_float_avx2_ops() / 1e9);
    std::printf(
        "threads %d: spectrogram %.1f ms, encoder %.1f ms, decoder %.2f ms/token, real-time factor "
        "%.3f\n",
        threads, r.mel_s * 1e3, r.encode_s * 1e3, r.token_s * 1e3, r.total_s / audio_s);
    std::printf("threads %d: encoder %.1f GFLOP/s over %.1f GFLOP (whole pass, all operations)",
                threads, flops / r.encode_s / 1e9, flops / 1e9);
    if (threads == 1)
      std::printf(" = %.0f%% of the one-core AVX2 FMA peak %.1f GFLOP/s",
                  100 * flops / r.encode_s / 1e9 / peak, peak);
    std::printf("\n");
  }
  model.reset();
  for (int threads : {1, 4}) {
    int tokens = 0;
    const double full_s = run_full(path, audio, threads, tokens);
    std::printf("threads %d: whisper_full %.2f s for %d segment tokens, real-time factor %.3f\n",
                threads, full_s, tokens, full_s / audio_s);
  }
  std::printf("peak RSS: %.0f MiB\n", tsn_test::peak_rss_mib());
  return 0;
}
