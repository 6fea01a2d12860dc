// Translation speed and memory on an NLLB-600M-shaped int8 model (d_model 1024, 12 encoder and
// 12 decoder layers, 16 heads, FFN 4096, 256206-entry vocabulary) with random weights: load
// time, latency and output tokens per second of greedy and beam-4 search at 1 and 4 threads,
// and the process's peak resident memory against the size of the weights.
//
// The model is generated into a temporary folder by a child process (so that generating it
// does not count in this process's peak memory) and removed at the end.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ctranslate2/translator.h"
#include "tiny_nllb.h"
#include "tsn_test/machine_peaks.h"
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

}  // namespace

int main() {
  const tsn_test::TempDir folder("translate-bench");
  const std::string& dir = folder.path();
  auto start = std::chrono::steady_clock::now();
  generate_in_child(dir);
  const double weights_mib = std::filesystem::file_size(dir + "/model.bin") / (1024.0 * 1024.0);
  std::printf("generated model in %.1f s; model.bin %.0f MiB\n", seconds_since(start), weights_mib);

  // A 20-token English source; the target language is forced as the first output token.
  std::vector<std::string> source = {"eng_Latn"};
  for (int i = 0; i < 18; ++i) source.push_back("\u2581piece" + std::to_string(1000 + 37 * i));
  source.push_back("</s>");
  const std::vector<std::vector<std::string>> prefix = {{"fra_Latn"}};

  std::printf("%-8s %-6s %10s %10s %12s %12s\n", "threads", "beam", "load s", "latency s",
              "out tokens", "tokens/s");
  for (size_t threads : {1, 4}) {
    ctranslate2::ReplicaPoolConfig config;
    config.num_threads_per_replica = threads;
    start = std::chrono::steady_clock::now();
    ctranslate2::Translator translator(dir, ctranslate2::Device::CPU,
                                       ctranslate2::ComputeType::INT8, {0},
                                       /*tensor_parallel=*/false, config);
    const double load_seconds = seconds_since(start);
    for (size_t beam : {1, 4}) {
      ctranslate2::TranslationOptions options;
      options.beam_size = beam;
      options.max_decoding_length = 32;
      options.max_input_length = 512;
      // Warm-up: makes the contexts, the helper threads and the scratch buffers.
      translator.translate_batch({source}, prefix, options);
      // Random weights rarely end a sentence: every run decodes the full 32 tokens or stops at
      // "</s>"; tokens per second counts what was produced.
      start = std::chrono::steady_clock::now();
      const auto results = translator.translate_batch({source}, prefix, options);
      const double latency = seconds_since(start);
      const size_t produced = results.at(0).output().size();
      std::printf("%-8zu %-6zu %10.2f %10.3f %12zu %12.1f\n", threads, beam, load_seconds, latency,
                  produced, produced / latency);
    }
  }
  const double peak = tsn_test::peak_rss_mib();
  std::printf("peak RSS %.0f MiB = %.2f x the weights (%.0f MiB)\n", peak, peak / weights_mib,
              weights_mib);
  return 0;
}
