// Load time and greedy latency of one translation on a model directory made by
// `translate_bench --write DIR`, at each thread count given (default 1 2 4 8).
//
// It uses only the public Translator interface, so bench/side_by_side_translate.sh also builds
// this file against another library of the same interface and runs both on the same directory.
// Output, one item per line: "load_s <seconds>" (this process's first load), then for each thread
// count "latency <threads> <seconds> <output tokens>" (the fastest of three runs after a
// warm-up).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ctranslate2/translator.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MODEL_DIR [THREADS...]\n", argv[0]);
    return 1;
  }
  const std::string dir = argv[1];
  std::vector<size_t> thread_counts;
  for (int i = 2; i < argc; ++i) thread_counts.push_back(std::strtoul(argv[i], nullptr, 10));
  if (thread_counts.empty()) thread_counts = {1, 2, 4, 8};

  // The source translate_bench uses: 20 tokens, the target language forced as the first output.
  std::vector<std::string> source = {"eng_Latn"};
  for (int i = 0; i < 18; ++i) source.push_back("\u2581piece" + std::to_string(1000 + 37 * i));
  source.push_back("</s>");
  const std::vector<std::vector<std::string>> prefix = {{"fra_Latn"}};
  ctranslate2::TranslationOptions options;
  options.beam_size = 1;
  options.max_decoding_length = 100;
  options.max_input_length = 512;

  bool first = true;
  for (size_t threads : thread_counts) {
    ctranslate2::ReplicaPoolConfig config;
    config.num_threads_per_replica = threads;
    auto start = std::chrono::steady_clock::now();
    ctranslate2::Translator translator(dir, ctranslate2::Device::CPU,
                                       ctranslate2::ComputeType::INT8, {0},
                                       /*tensor_parallel=*/false, config);
    if (first) std::printf("load_s %.3f\n", seconds_since(start));
    first = false;
    translator.translate_batch({source}, prefix, options);
    double best = 1e30;
    size_t produced = 0;
    for (int run = 0; run < 3; ++run) {
      start = std::chrono::steady_clock::now();
      const auto results = translator.translate_batch({source}, prefix, options);
      best = std::min(best, seconds_since(start));
      produced = results.at(0).output().size();
    }
    std::printf("latency %zu %.3f %zu\n", threads, best, produced);
    std::fflush(stdout);
  }
  return 0;
}
