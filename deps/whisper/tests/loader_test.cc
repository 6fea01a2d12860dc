// Loading model files: the derived vocabulary and tensor types, and the refusal of every kind of
// malformed file with null (and no crash, no allocation sized by an unchecked number).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "model.h"
#include "model/weights.h"
#include "tiny_whisper.h"
#include "tsn_test/data.h"
#include "tsn_test/output_capture.h"
#include "tsn_test/temp_dir.h"

namespace whisper_engine {
namespace {

using whisper_fixtures::TinyWhisperOptions;

// Every temporary model in this file gets the "loader_" prefix before it goes to the fixture's
// temp path.
std::string temp_path(const std::string& name) {
  return whisper_fixtures::temp_path("loader_" + name);
}

// A generated model file, removed when the object goes.
struct ModelFile {
  std::string path;
  // Deleting in the destructor lets a temporary ModelFile live just to the end of the full
  // expression that loads it.
  ~ModelFile() { std::remove(path.c_str()); }
};

// This uses EXPECT rather than ASSERT because the function returns a value. If writing fails, the
// failure is recorded and the path is still returned, so the load that follows fails too.
ModelFile make_model(const std::string& name, TinyWhisperOptions options = {}) {
  const std::string path = temp_path(name);
  EXPECT_TRUE(whisper_fixtures::write_tiny_whisper(path, options));
  return ModelFile{path};
}

TEST(Loader, GeneratedModelLoadsWithItsShape) {
  TinyWhisperOptions options;
  options.n_text_layer = 3;
  // The ModelFile temporary keeps the file on disk while load_model reads it, and removes it once
  // this statement ends.
  auto model = load_model(make_model("shape.bin", options).path.c_str());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->hparams.n_vocab, 51865);
  EXPECT_EQ(model->hparams.n_audio_state, 64);
  EXPECT_EQ(model->hparams.n_text_layer, 3);
  EXPECT_EQ(model->hparams.ftype, 1);
  EXPECT_EQ(model->filters.n_mel, 80);
  EXPECT_EQ(model->filters.n_fft, 201);
  ASSERT_EQ(model->filters.data.size(), 80u * 201u);
  ASSERT_EQ(model->weights->decoder_layers.size(), 3u);
  EXPECT_EQ(model->weights->token_embedding.ne[1], 51865);
}

// Generating with the same options twice must give the same bytes. Changing only the seed must
// change them.
TEST(Loader, GeneratorIsByteIdentical) {
  EXPECT_EQ(tsn_test::read_file(make_model("same1.bin").path),
            tsn_test::read_file(make_model("same2.bin").path));
  TinyWhisperOptions other;
  other.seed = 2;
  EXPECT_NE(tsn_test::read_file(make_model("same1.bin").path),
            tsn_test::read_file(make_model("other_seed.bin", other).path));
}

// One weight type as the generator writes it, and the types the loader must give the tensors.
// `conv` is for the two convolution kernels, and `ftype` is what hparams must report.
struct TypeCase {
  Type weights;
  Type conv;
  int32_t ftype;
};

// For every quantized format, the convolution kernels stay F16. Biases, positional embeddings and
// layer norms stay F32 for all weight types.
TEST(Loader, EachWeightTypeGetsWhisperTensorTypes) {
  const TypeCase cases[] = {{Type::F32, Type::F32, 0},  {Type::F16, Type::F16, 1},
                            {Type::Q4_0, Type::F16, 2}, {Type::Q4_1, Type::F16, 3},
                            {Type::Q5_0, Type::F16, 8}, {Type::Q5_1, Type::F16, 9},
                            {Type::Q8_0, Type::F16, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(type_name(c.weights));
    TinyWhisperOptions options;
    options.weight_type = c.weights;
    auto model = load_model(
        make_model(std::string("type_") + type_name(c.weights) + ".bin", options).path.c_str());
    ASSERT_NE(model, nullptr);
    const Weights& w = *model->weights;
    EXPECT_EQ(model->hparams.ftype, c.ftype);  // the quantization version is stripped
    EXPECT_EQ(w.conv1_w.type, c.conv);
    EXPECT_EQ(w.conv2_w.type, c.conv);
    EXPECT_EQ(w.conv1_b.type, Type::F32);
    EXPECT_EQ(w.encoder_pos.type, Type::F32);
    EXPECT_EQ(w.decoder_pos.type, Type::F32);
    EXPECT_EQ(w.token_embedding.type, c.weights);
    EXPECT_EQ(w.encoder_layers[1].mlp_1_w.type, c.weights);
    EXPECT_EQ(w.decoder_layers[0].cross_attn.k_w.type, c.weights);
    EXPECT_EQ(w.decoder_layers[0].cross_attn.v_b.type, Type::F32);
    EXPECT_EQ(w.decoder_layers[0].mlp_ln_w.type, Type::F32);
  }
}

// Expected special-token ids for one vocabulary. An n_vocab of 0 leaves the generator's default
// size.
struct VocabCase {
  bool multilingual;
  int32_t n_vocab;
  int32_t eot, sot, translate, transcribe, solm, prev, nosp, not_ts, beg;
  int languages;
};

// English-only vocabularies start the specials one id lower than multilingual ones. A 51866-token
// vocabulary adds a 100th language, so every token from translate onward moves up one more. For
// example, translate = sot + languages + 1, so 50258 + 99 + 1 = 50358, and with 100 languages it
// is 50359.
TEST(Loader, SpecialTokensFollowTheVocabularySize) {
  const VocabCase cases[] = {
      {false, 0, 50256, 50257, 50357, 50358, 50359, 50360, 50361, 50362, 50363, 99},
      {true, 0, 50257, 50258, 50358, 50359, 50360, 50361, 50362, 50363, 50364, 99},
      {true, 51866, 50257, 50258, 50359, 50360, 50361, 50362, 50363, 50364, 50365, 100},
  };
  for (const auto& c : cases) {
    TinyWhisperOptions options;
    options.multilingual = c.multilingual;
    options.n_vocab = c.n_vocab;
    SCOPED_TRACE(c.n_vocab);
    auto model = load_model(make_model("vocab.bin", options).path.c_str());
    ASSERT_NE(model, nullptr);
    const Vocab& v = model->vocab;
    EXPECT_EQ(v.is_multilingual(), c.multilingual);
    EXPECT_EQ(v.num_languages(), c.languages);
    EXPECT_EQ(v.token_eot, c.eot);
    EXPECT_EQ(v.token_sot, c.sot);
    EXPECT_EQ(v.token_translate, c.translate);
    EXPECT_EQ(v.token_transcribe, c.transcribe);
    EXPECT_EQ(v.token_solm, c.solm);
    EXPECT_EQ(v.token_prev, c.prev);
    EXPECT_EQ(v.token_nosp, c.nosp);
    EXPECT_EQ(v.token_not, c.not_ts);
    EXPECT_EQ(v.token_beg, c.beg);
    // Timestamp tokens fill the end of the vocabulary: [_BEG_], then [_TT_1] up to [_TT_1500] as
    // the last id.
    ASSERT_EQ(static_cast<int32_t>(v.id_to_token.size()), v.n_vocab);
    EXPECT_EQ(v.id_to_token[v.token_beg], "[_BEG_]");
    EXPECT_EQ(v.id_to_token[v.token_beg + 1], "[_TT_1]");
    EXPECT_EQ(v.id_to_token[v.n_vocab - 1], "[_TT_1500]");
    EXPECT_EQ(v.token_to_id.at("[_SOT_]"), v.token_sot);
    EXPECT_EQ(v.id_to_token[198], "\n");  // tokens are stored as their bytes
    if (c.multilingual) {
      // Language tokens follow sot directly, so sot + languages is the last one.
      EXPECT_EQ(v.id_to_token[v.token_sot + 1], "[_LANG_en]");
      EXPECT_EQ(v.id_to_token[v.token_sot + c.languages],
                c.languages == 100 ? "[_LANG_yue]" : "[_LANG_su]");
    }
  }
}

// --- malformed files -------------------------------------------------------------------------

// Layout of a generated tiny model (multilingual vocabulary, state 64, audio context 1500).
constexpr size_t kHparams = 4;
// After the magic come 11 int32 hyperparameters, then the filter row and column counts (8 bytes),
// then 80 x 201 f32 filter values, then the token count, then the first token's length.
constexpr size_t kFilters = kHparams + 11 * 4;
constexpr size_t kFilterData = kFilters + 8;
constexpr size_t kVocabCount = kFilterData + 80 * 201 * 4;
constexpr size_t kFirstToken = kVocabCount + 4;
// The first tensor is "encoder.positional_embedding": f32 [64, 1500].
constexpr size_t kPosName = 28;
// A tensor header holds three int32 fields (dimension count, name length, type), two int32
// dimensions and the 28-byte name. So in the tensor section, offset 0 is the dimension count, 4
// the name length, 8 the type, 12 and 16 the dimensions, and 20 the first name byte.
constexpr size_t kPosHeader = 12 + 8 + kPosName;
constexpr size_t kPosData = 64 * 1500 * 4;

// The value is written in the host's byte order; memcpy makes this work at any offset.
void put32(std::string& bytes, size_t offset, uint32_t value) {
  std::memcpy(bytes.data() + offset, &value, 4);
}

struct Malformation {
  const char* what;
  // Each case edits a copy of the good file in place. The second argument is the offset where
  // tensors begin.
  std::function<void(std::string& bytes, size_t tensors)> apply;  // `tensors`: where they start
};

TEST(Loader, RefusesMalformedFiles) {
  const std::string good = tsn_test::read_file(make_model("good.bin").path);
  // This vocabulary-only data file's length is taken as the offset of the generated model's first
  // tensor header.
  const size_t tensors = tsn_test::read_file(tsn_test::data_path("for-tests-ggml-tiny.bin")).size();
  // The good file must go past its first complete tensor, or the "only one tensor" truncation
  // would cut nothing.
  ASSERT_GT(good.size(), tensors + kPosHeader + kPosData);
  auto truncate_at = [](size_t n) {
    return [n](std::string& b, size_t t) { b.resize(n == 0 ? t : n); };
  };
  // Keeps the first `extra` bytes of the tensor section.
  auto truncate_after_tensors = [](size_t extra) {
    return [extra](std::string& b, size_t t) { b.resize(t + extra); };
  };
  auto set32 = [](size_t offset, uint32_t value) {
    return [=](std::string& b, size_t) { put32(b, offset, value); };
  };
  // Overwrites a header field of the first tensor, using the offsets listed at kPosHeader.
  auto set32_in_tensors = [](size_t offset, uint32_t value) {
    return [=](std::string& b, size_t t) { put32(b, t + offset, value); };
  };

  // Each case breaks one thing. For example, 6 tensor bytes end inside the name-length field, 30
  // end ten bytes into the name, and 50000 tokens leave no room for specials from 50257 upward. A
  // value of 3 heads does not divide the state of 64, 0xffffffc0 reads as -64, and 65 or the
  // swapped pair fails the [64, 1500] shape. Type 1 is refused because the positional embedding
  // must be F32.
  const Malformation cases[] = {
      {"empty file", truncate_at(0)},
      {"bad magic", set32(0, 0x67676a6c)},
      {"truncated magic", [](std::string& b, size_t) { b.resize(2); }},
      {"truncated hyperparameters", [](std::string& b, size_t) { b.resize(20); }},
      {"truncated filters", [](std::string& b, size_t) { b.resize(kFilterData + 1000); }},
      {"truncated vocabulary", [](std::string& b, size_t) { b.resize(kFirstToken + 3000); }},
      {"no tensors at all", truncate_after_tensors(0)},
      {"truncated tensor header", truncate_after_tensors(6)},
      {"truncated tensor name", truncate_after_tensors(30)},
      {"truncated tensor data", truncate_after_tensors(kPosHeader + 100)},
      {"last byte missing", [](std::string& b, size_t) { b.pop_back(); }},
      {"only one tensor", truncate_after_tensors(kPosHeader + kPosData)},
      {"huge n_vocab", set32(kHparams, 0x7fffffff)},
      {"negative n_vocab", set32(kHparams, 0xffffffff)},
      {"vocabulary too small for the special tokens", set32(kHparams, 50000)},
      {"huge audio state", set32(kHparams + 2 * 4, 1u << 30)},
      {"zero heads", set32(kHparams + 3 * 4, 0)},
      {"heads do not divide the state", set32(kHparams + 3 * 4, 3)},
      {"zero text layers", set32(kHparams + 8 * 4, 0)},
      {"unsupported ftype", set32(kHparams + 10 * 4, 4)},
      {"k-quant ftype", set32(kHparams + 10 * 4, 2010)},
      {"negative ftype", set32(kHparams + 10 * 4, 0xfffffffe)},
      {"filter rows differ from n_mels", set32(kFilters, 128)},
      {"absurd filter rows", set32(kFilters, 0x7fffffff)},
      {"absurd filter width", set32(kFilters + 4, 1u << 30)},
      {"absurd vocabulary count", set32(kVocabCount, 0x7fffffff)},
      {"negative vocabulary count", set32(kVocabCount, 0x80000000)},
      {"absurd token length", set32(kFirstToken, 0xffffffff)},
      {"absurd tensor dimension count", set32_in_tensors(0, 7)},
      {"zero tensor dimensions", set32_in_tensors(0, 0)},
      {"absurd tensor name length", set32_in_tensors(4, 1000000000)},
      {"unknown tensor type", set32_in_tensors(8, 42)},
      {"tensor type other than expected", set32_in_tensors(8, 1)},
      {"absurd tensor dimension", set32_in_tensors(16, 0x7fffffff)},
      {"negative tensor dimension", set32_in_tensors(12, 0xffffffc0)},
      {"wrong shape", set32_in_tensors(12, 65)},
      {"transposed shape",
       [](std::string& b, size_t t) {
         // Swaps the two dimensions to [1500, 64].
         put32(b, t + 12, 1500);
         put32(b, t + 16, 64);
       }},
      {"unknown tensor name", [](std::string& b, size_t t) { b[t + 20] = 'X'; }},
      {"duplicated tensor",
       [](std::string& b, size_t t) {
         // Appends a second full copy of the first tensor, header and data, after the last tensor.
         std::string first(b.begin() + t, b.begin() + t + kPosHeader + kPosData);
         b.insert(b.end(), first.begin(), first.end());
       }},
      {"trailing garbage",
       [](std::string& b, size_t) {
         // A dimension count of 1 followed by only one byte of the name-length field.
         b.insert(b.end(), {1, 0, 0, 0, 4});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts again from the untouched good bytes, so only one fault is present at a
    // time.
    std::string bytes = good;
    c.apply(bytes, tensors);
    const std::string path = temp_path("bad.bin");
    tsn_test::write_file(path, bytes);
    tsn_test::StderrCapture capture;
    auto model = load_model(path.c_str());
    const std::string err = capture.finish();
    EXPECT_EQ(model, nullptr);
    // A refusal must print exactly one diagnostic line to stderr, without crashing or staying
    // silent.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    std::remove(path.c_str());
  }
}

// These data files carry the header, filters and vocabulary but no tensors. Loading must fail with
// a message that names that.
TEST(Loader, RefusesVocabularyOnlyDataFiles) {
  for (const char* name : {"tiny", "tiny.en", "base", "base.en", "small", "small.en", "medium",
                           "medium.en", "large"}) {
    const std::string path = tsn_test::data_path(std::string("for-tests-ggml-") + name + ".bin");
    SCOPED_TRACE(path);
    tsn_test::StderrCapture capture;
    EXPECT_EQ(load_model(path.c_str()), nullptr);
    const std::string err = capture.finish();
    EXPECT_NE(err.find("no tensors"), std::string::npos) << err;
  }
}

TEST(Loader, RefusesPathsThatAreNotModelFiles) {
  // A named pipe that nobody writes to must be refused at once, not waited on.
  const std::string fifo = temp_path("pipe.bin");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The list covers an empty path, a missing directory, a directory, an endless character device
  // and the pipe. Each must return null with some message on stderr.
  for (const char* path : {"", "/nonexistent/model.bin", "/tmp", "/dev/zero", fifo.c_str()}) {
    SCOPED_TRACE(path);
    tsn_test::StderrCapture capture;
    EXPECT_EQ(load_model(path), nullptr);
    EXPECT_FALSE(capture.finish().empty());
  }
  std::remove(fifo.c_str());
  tsn_test::StderrCapture capture;
  // A null path is refused with a message too.
  EXPECT_EQ(load_model(nullptr), nullptr);
  EXPECT_FALSE(capture.finish().empty());
}

}  // namespace
}  // namespace whisper_engine
