// Writes the fuzzers' seed corpora from the project's own model generators:
//   <out>/ct2_model_dir_fuzzer/   tiny NLLB directories in the target's framing
//   <out>/whisper_loader_fuzzer/  tiny ggml Whisper files
//   <out>/whisper_full_fuzzer/    ordinary transcriptions of short tones
// Usage: fuzz_seeds <out>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "ct2_model_dir_case.h"
#include "tiny_models.h"
#include "tiny_nllb.h"
#include "tiny_whisper.h"
#include "tsn_test/temp_dir.h"
#include "whisper_full_case.h"

namespace {

namespace fs = std::filesystem;
using tsn_fuzz::FullCase;
using tsn_fuzz::ModelDirCase;
using tsn_fuzz::VocabularyLayout;

void write_seed(const fs::path& dir, const std::string& name, const std::string& bytes) {
  fs::create_directories(dir);
  tsn_test::write_file((dir / name).string(), bytes);
}

// Index of a compute type in the target's table.
uint8_t compute_index(ctranslate2::ComputeType type) {
  for (uint8_t i = 0; i < 8; ++i) {
    if (tsn_fuzz::kComputeTypes[i] == type) return i;
  }
  return 0;
}

void write_model_dir_seeds(const fs::path& out) {
  struct Seed {
    const char* name;
    tsn_test::WeightType weights;
    tsn_test::VocabularyFormat format;
    bool split;
    ctranslate2::ComputeType compute;
    bool with_prefix;
  };
  using ctranslate2::ComputeType;
  using tsn_test::VocabularyFormat;
  using tsn_test::WeightType;
  const Seed seeds[] = {
      {"float32_json", WeightType::kFloat32, VocabularyFormat::kJson, false, ComputeType::DEFAULT,
       true},
      {"float16_text_int8", WeightType::kFloat16, VocabularyFormat::kText, false, ComputeType::INT8,
       false},
      {"int8_split_json_float32", WeightType::kInt8, VocabularyFormat::kJson, true,
       ComputeType::FLOAT32, true},
      {"int8_float16_split_text_auto", WeightType::kInt8Float16, VocabularyFormat::kText, true,
       ComputeType::AUTO, true},
  };
  for (const Seed& s : seeds) {
    const tsn_test::TempDir dir("tsn-fuzz-seed");
    tsn_test::TinyNllbOptions options;
    options.tokens = tsn_test::default_tiny_tokens();
    options.d_model = 8;
    options.encoder_layers = 1;
    options.decoder_layers = 1;
    options.ffn_dim = 8;
    options.weight_type = s.weights;
    options.vocabulary_format = s.format;
    tsn_test::write_tiny_nllb(dir.path(), options);
    const bool text = s.format == VocabularyFormat::kText;
    ModelDirCase c;
    c.layout = s.split ? (text ? VocabularyLayout::kSplitText : VocabularyLayout::kSplitJson)
                       : (text ? VocabularyLayout::kSharedText : VocabularyLayout::kSharedJson);
    c.compute_type_index = compute_index(s.compute);
    c.with_prefix = s.with_prefix;
    c.model_bin = tsn_test::read_file(dir.file("model.bin"));
    c.config = tsn_test::read_file(dir.file("config.json"));
    c.vocabulary =
        tsn_test::read_file(dir.file(text ? "shared_vocabulary.txt" : "shared_vocabulary.json"));
    if (s.split) c.target_vocabulary = c.vocabulary;
    write_seed(out, s.name, tsn_fuzz::write_model_dir_case(c));
  }
}

void write_loader_seeds(const fs::path& out) {
  using whisper_engine::Type;
  struct Seed {
    const char* name;
    whisper_fixtures::TinyWhisperOptions options;
  };
  // Unquantized weights take any width: 4 keeps these files near the size of the vocabulary.
  auto narrow = [](whisper_fixtures::TinyWhisperOptions o) {
    o.n_audio_state = o.n_text_state = 4;
    o.n_audio_ctx = o.n_text_ctx = 16;
    return o;
  };
  auto large_v3 = narrow(tsn_fuzz::tiny_model(Type::F16));
  large_v3.n_mels = 128;
  large_v3.n_vocab = 51866;
  auto two_layers = narrow(tsn_fuzz::tiny_model(Type::F32));
  two_layers.n_audio_layer = two_layers.n_text_layer = 2;
  const Seed seeds[] = {
      {"f16", narrow(tsn_fuzz::tiny_model(Type::F16))},
      {"f32_two_layers", two_layers},
      {"q4_0", tsn_fuzz::tiny_model(Type::Q4_0)},
      {"q5_1_english", tsn_fuzz::tiny_model(Type::Q5_1, false)},
      {"f16_large_v3", large_v3},
  };
  const tsn_test::TempDir dir("tsn-fuzz-seed");
  for (const Seed& s : seeds) {
    const std::string path = dir.file(s.name);
    if (!whisper_fixtures::write_tiny_whisper(path, s.options))
      throw std::runtime_error("cannot write a tiny model");
    write_seed(out, s.name, tsn_test::read_file(path));
  }
}

// One period of a tone at 16 kHz: repeated by the target up to the sample count.
std::vector<float> tone(int period, float amplitude) {
  std::vector<float> v(static_cast<size_t>(period));
  for (int i = 0; i < period; ++i)
    v[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * i / period));
  return v;
}

void write_full_seeds(const fs::path& out) {
  FullCase greedy;  // the default parameters on half-precision weights, one second at 400 Hz
  greedy.n_samples = 16000;
  greedy.samples = tone(40, 0.5f);
  write_seed(out, "greedy_f16", tsn_fuzz::write_full_case(greedy));

  FullCase beam = greedy;  // beam search on 4-bit weights, language detection, two threads
  beam.model = 1;
  beam.beam_search = true;
  beam.beam_size = 3;
  beam.language_index = 2;  // "auto"
  beam.n_threads = 2;
  beam.n_samples = 32000;
  write_seed(out, "beam_q4_0_detect", tsn_fuzz::write_full_case(beam));

  FullCase sampled = greedy;  // sampling at a raised temperature, translated, without timestamps
  sampled.model = 2;
  sampled.temperature = 0.5f;
  sampled.best_of = 2;
  sampled.translate = true;
  sampled.no_timestamps = true;
  sampled.language_index = 4;  // "de"
  sampled.samples = tone(160, 0.9f);
  write_seed(out, "sampled_q8_0_translate", tsn_fuzz::write_full_case(sampled));

  FullCase window = greedy;  // part of the audio, one segment, a token limit, 5-bit weights
  window.model = 3;
  window.offset_ms = 500;
  window.duration_ms = 1500;
  window.single_segment = true;
  window.max_tokens = 4;
  window.n_samples = 48000;
  window.no_context = false;
  write_seed(out, "window_q5_1", tsn_fuzz::write_full_case(window));

  FullCase english = greedy;  // the English-only vocabulary, silence, printing while decoding
  english.model = 4;
  english.samples.clear();
  english.print_realtime = true;
  english.print_timestamps = true;
  english.print_special = true;
  write_seed(out, "english_silence", tsn_fuzz::write_full_case(english));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  try {
    write_model_dir_seeds(out / "ct2_model_dir_fuzzer");
    write_loader_seeds(out / "whisper_loader_fuzzer");
    write_full_seeds(out / "whisper_full_fuzzer");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fuzz_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
