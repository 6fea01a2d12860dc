// Translation speed and memory on an NLLB-600M-shaped int8 model (d_model 1024, 12 encoder and
// 12 decoder layers, 16 heads, FFN 4096, 256206-entry vocabulary) with random weights:
// - the load time of a process's first load and the peak resident memory against the weights;
// - at 1, 2, 4 and 8 threads: a reload, the latency of a 100-token greedy translation and of a
//   32-token beam-4 one, the time per greedy decoder step, and a digest of the output tokens and
//   score (identical digests: identical results, bit for bit);
// - the memory read bandwidth at 1 and at 8 threads, and the decoder step beside the time to read
//   the step's weight bytes at that bandwidth;
// - the ratios that the goals are stated in, beside their limits.
//
// The model is generated into a temporary folder by a child process (so that generating it
// does not count in this process's peak memory) and removed at the end. `translate_bench --write
// DIR` only generates the model into DIR and keeps it (for bench/side_by_side_translate.sh).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ctranslate2/translator.h"
#include "tiny_nllb.h"
#include "tsn_test/machine_peaks.h"
#include "tsn_test/memory_bandwidth.h"
#include "tsn_test/temp_dir.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

tsn_test::TinyNllbOptions nllb_600m_options() {
  tsn_test::TinyNllbOptions options;
  options.tokens = {"<s>", "<pad>", "</s>", "<unk>"};
  const char* codes[] = {"eng_Latn", "fra_Latn", "deu_Latn"};
  while (options.tokens.size() < 256206 - 4)
    options.tokens.push_back("\u2581piece" + std::to_string(options.tokens.size()));
  for (const char* code : codes) options.tokens.push_back(code);
  options.tokens.push_back("<mask>");
  options.d_model = 1024;
  options.encoder_layers = 12;
  options.decoder_layers = 12;
  options.num_heads = 16;
  options.ffn_dim = 4096;
  options.weight_type = tsn_test::WeightType::kInt8;
  return options;
}

// Int8 weight bytes that one greedy decoder step reads: per layer the fused self-attention
// projection (3 d x d), its output, the cross-attention query and output (d x d each) and the
// two feed-forward matrices; then the output projection over the vocabulary. The cross-attention
// keys and values are computed once per source and are not counted.
double decoder_step_weight_bytes(const tsn_test::TinyNllbOptions& o) {
  const double d = o.d_model;
  const double per_layer = 6 * d * d + 2 * d * o.ffn_dim;
  return o.decoder_layers * per_layer + static_cast<double>(o.tokens.size()) * d;
}

void generate_in_child(const std::string& dir) {
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (child == 0) {
    try {
      tsn_test::write_tiny_nllb(dir, nllb_600m_options());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "generation failed: %s\n", e.what());
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "model generation failed\n");
    std::exit(1);
  }
}

// FNV-1a over the output tokens and the score's bits.
std::uint64_t digest(const ctranslate2::TranslationResult& result) {
  std::uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](const void* data, size_t size) {
    for (size_t i = 0; i < size; ++i)
      h = (h ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ull;
  };
  for (const std::string& token : result.output()) mix(token.c_str(), token.size() + 1);
  for (const float score : result.scores) mix(&score, sizeof score);
  return h;
}

struct Timed {
  double seconds = 1e30;
  size_t tokens = 0;
  std::uint64_t digest = 0;
  float score = 0;
};

// The fastest of `runs` translations after one warm-up run.
Timed time_translation(ctranslate2::Translator& translator, const std::vector<std::string>& source,
                       const std::vector<std::vector<std::string>>& prefix, size_t beam,
                       size_t max_length, int runs) {
  ctranslate2::TranslationOptions options;
  options.beam_size = beam;
  options.max_decoding_length = max_length;
  options.max_input_length = 512;
  options.return_scores = true;
  translator.translate_batch({source}, prefix, options);
  Timed timed;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const auto results = translator.translate_batch({source}, prefix, options);
    timed.seconds = std::min(timed.seconds, seconds_since(start));
    timed.tokens = results.at(0).output().size();
    timed.digest = digest(results.at(0));
    timed.score = results.at(0).scores.empty() ? 0.f : results.at(0).scores[0];
  }
  return timed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
    std::filesystem::create_directories(argv[2]);
    generate_in_child(argv[2]);
    return 0;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--write DIR]\n", argv[0]);
    return 1;
  }
  const tsn_test::TempDir folder("translate-bench");
  const std::string& dir = folder.path();
  auto start = std::chrono::steady_clock::now();
  generate_in_child(dir);
  const double weights_bytes = std::filesystem::file_size(dir + "/model.bin");
  const double weights_mib = weights_bytes / (1024.0 * 1024.0);
  std::printf("generated model in %.1f s; model.bin %.0f MiB\n", seconds_since(start), weights_mib);

  // A 20-token English source; the target language is forced as the first output token.
  std::vector<std::string> source = {"eng_Latn"};
  for (int i = 0; i < 18; ++i) source.push_back("\u2581piece" + std::to_string(1000 + 37 * i));
  source.push_back("</s>");
  const std::vector<std::vector<std::string>> prefix = {{"fra_Latn"}};

  const std::vector<size_t> thread_counts = {1, 2, 4, 8};
  std::map<size_t, Timed> greedy, first_step;
  double first_load = 0;
  std::printf("%-8s %8s %10s %12s %10s %10s %10s %18s %16s\n", "threads", "load s", "greedy s",
              "greedy toks", "step ms", "beam4 s", "beam toks", "greedy digest", "greedy score");
  for (size_t threads : thread_counts) {
    ctranslate2::ReplicaPoolConfig config;
    config.num_threads_per_replica = threads;
    start = std::chrono::steady_clock::now();
    ctranslate2::Translator translator(dir, ctranslate2::Device::CPU,
                                       ctranslate2::ComputeType::INT8, {0},
                                       /*tensor_parallel=*/false, config);
    const double load_seconds = seconds_since(start);
    if (threads == thread_counts.front()) first_load = load_seconds;
    // Random weights rarely end a sentence: a run decodes the full length or stops at "</s>".
    greedy[threads] = time_translation(translator, source, prefix, 1, 100, 2);
    // The encoder and the first step alone: the rest of the 100-token run is decoder steps.
    first_step[threads] = time_translation(translator, source, prefix, 1, 1, 3);
    const Timed beam = time_translation(translator, source, prefix, 4, 32, 1);
    const Timed& g = greedy[threads];
    const double step_ms =
        1e3 * (g.seconds - first_step[threads].seconds) / std::max<double>(1, g.tokens - 1);
    std::printf("%-8zu %8.2f %10.3f %12zu %10.2f %10.3f %10zu   %016" PRIx64 " %16a\n", threads,
                load_seconds, g.seconds, g.tokens, step_ms, beam.seconds, beam.tokens, g.digest,
                g.score);
    std::printf("%-8s %8s %10s %12s %10s %10s %10s   %016" PRIx64 " %16a  (beam 4)\n", "", "", "",
                "", "", "", "", beam.digest, beam.score);
  }
  const double peak = tsn_test::peak_rss_mib();

  // Measured after the peak memory is read: the probe's buffer is larger than the model.
  const int max_threads = static_cast<int>(thread_counts.back());
  const double bandwidth_1 = tsn_test::memory_read_bandwidth(1);
  const double bandwidth_n = tsn_test::memory_read_bandwidth(max_threads);
  const double step_bytes = decoder_step_weight_bytes(nllb_600m_options());
  const auto step_ms = [&](size_t threads) {
    const Timed& g = greedy[threads];
    return 1e3 * (g.seconds - first_step[threads].seconds) / std::max<double>(1, g.tokens - 1);
  };

  std::printf(
      "\nload (first in this process): %.2f s; streaming model.bin at the one-thread "
      "bandwidth would take %.2f s\n",
      first_load, weights_bytes / bandwidth_1);
  std::printf("peak RSS %.0f MiB = %.2f x the weights (%.0f MiB); limit 1.15\n", peak,
              peak / weights_mib, weights_mib);
  const double t1 = greedy[1].seconds;
  for (size_t threads : thread_counts) {
    if (threads == 1) continue;
    std::printf("100-token speed-up at %zu threads: %.2f x 1 thread%s\n", threads,
                t1 / greedy[threads].seconds, threads == 4 ? "; limit 2.5" : "");
  }
  bool monotone = true;
  for (size_t i = 1; i < thread_counts.size(); ++i)
    monotone &= greedy[thread_counts[i]].seconds <= greedy[thread_counts[i - 1]].seconds;
  std::printf("more threads never slower: %s\n", monotone ? "yes" : "NO");
  std::printf("memory read bandwidth: %.1f GB/s at 1 thread, %.1f GB/s at %d threads\n",
              bandwidth_1 / 1e9, bandwidth_n / 1e9, max_threads);
  std::printf(
      "decoder step reads %.0f MB of weights: %.2f ms at 1 thread (%.2f ms at the "
      "1-thread bandwidth, ratio %.2f), %.2f ms at %d threads (%.2f ms at the %d-thread "
      "bandwidth, ratio %.2f)\n",
      step_bytes / 1e6, step_ms(1), 1e3 * step_bytes / bandwidth_1,
      step_ms(1) / (1e3 * step_bytes / bandwidth_1), step_ms(max_threads), max_threads,
      1e3 * step_bytes / bandwidth_n, max_threads,
      step_ms(max_threads) / (1e3 * step_bytes / bandwidth_n));
  return 0;
}
