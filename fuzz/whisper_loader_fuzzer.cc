// The speech engine's model reader through its C interface: the input is the whole ggml file.
// A null context (with the cause on stderr) is the expected refusal; a context is released again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tsn_test/temp_dir.h"
#include "whisper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const tsn_test::TempDir dir("tsn-fuzz-ggml");
  const std::string path = dir.file("model.bin");
  tsn_test::write_file(path, std::string(reinterpret_cast<const char*>(data), size));
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  if (whisper_context* ctx = whisper_init_from_file_with_params(path.c_str(), params))
    whisper_free(ctx);
  return 0;
}
