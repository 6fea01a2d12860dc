// Transcription with a fuzzed parameter block and fuzzed samples (NaN, infinities and huge values
// included) on tiny models of several weight types, written once at start-up. Each run loads its
// model afresh, so that no state is carried from one input to the next and every finding
// reproduces from its input alone. Any return code is an answer; a crash, a sanitizer report, an
// exception through the C interface or a run past the per-input timeout is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tiny_models.h"
#include "tsn_test/temp_dir.h"
#include "whisper.h"
#include "whisper_full_case.h"

namespace {

std::vector<std::string> g_model_paths;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const tsn_test::TempDir dir("tsn-fuzz-whisper");
  const auto models = tsn_fuzz::transcription_models();
  for (size_t i = 0; i < models.size(); ++i) {
    const std::string path = dir.file("model" + std::to_string(i) + ".bin");
    if (!whisper_fixtures::write_tiny_whisper(path, models[i])) {
      std::fprintf(stderr, "whisper_full_fuzzer: cannot write the tiny model %s\n", path.c_str());
      std::exit(1);
    }
    g_model_paths.push_back(path);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsn_fuzz::FuzzInput in(data, size);
  const tsn_fuzz::FullCase c = tsn_fuzz::read_full_case(in);
  whisper_context_params context_params = whisper_context_default_params();
  context_params.use_gpu = false;
  whisper_context* ctx = whisper_init_from_file_with_params(
      g_model_paths[c.model % g_model_paths.size()].c_str(), context_params);
  if (ctx == nullptr) {
    std::fprintf(stderr, "whisper_full_fuzzer: the tiny model does not load\n");
    std::abort();
  }
  const std::vector<float> audio = c.audio();
  if (whisper_full(ctx, c.params(), audio.data(), static_cast<int>(audio.size())) == 0) {
    // Read every result back, as a caller would.
    for (int i = 0; i < whisper_full_n_segments(ctx); ++i) {
      (void)whisper_full_get_segment_t0(ctx, i);
      (void)whisper_full_get_segment_t1(ctx, i);
      (void)std::string(whisper_full_get_segment_text(ctx, i));
      for (int j = 0; j < whisper_full_n_tokens(ctx, i); ++j)
        (void)whisper_full_get_token_p(ctx, i, j);
    }
  }
  whisper_free(ctx);
  return 0;
}
