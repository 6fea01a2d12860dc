// Loading model directories: refusal of malformed model.bin files, config and vocabulary
// reading, device and compute type selection.
#include "ctranslate2/models/model.h"

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model_bin_writer.h"
#include "models/transformer.h"
#include "storage/model_file.h"
#include "tiny_nllb.h"
#include "tsn_test/exception_text.h"
#include "tsn_test/temp_dir.h"

namespace ctranslate2 {
namespace {

using tsn_test::TempDir;

// Builds a loader for the directory with the requested compute type and returns the text of what
// load() throws, so tests can compare the engine's exact refusal message.
std::string load_error(const std::string& dir, ComputeType type = ComputeType::INT8) {
  models::ModelLoader loader(dir);
  loader.compute_type = type;
  return tsn_test::exception_text([&] { loader.load(); });
}

// Expects the loader to return exactly one model and down-casts it to TransformerModel. The cast
// yields null if the model is of another type, which is why callers assert on the pointer before
// using it. models.at(0) throws on an empty result instead of reading past the end.
std::shared_ptr<const models::TransformerModel> load_model(const std::string& dir,
                                                           ComputeType type = ComputeType::INT8) {
  models::ModelLoader loader(dir);
  loader.compute_type = type;
  auto models = loader.load();
  EXPECT_EQ(models.size(), 1u);
  return std::dynamic_pointer_cast<const models::TransformerModel>(models.at(0));
}

// Starting options for every generated tiny model here: the default token list. Tests copy these
// and change single fields such as the weight type or the vocabulary format.
tsn_test::TinyNllbOptions tiny_options() {
  tsn_test::TinyNllbOptions options;
  options.tokens = tsn_test::default_tiny_tokens();
  return options;
}

// Each test gets its own temporary directory holding a complete tiny model, so tests may overwrite
// or delete files in it without affecting one another.
class ModelDirectoryTest : public ::testing::Test {
 protected:
  // Runs before each test body, so every TEST_F starts from the unmodified generated files.
  void SetUp() override { tsn_test::write_tiny_nllb(dir.path(), tiny_options()); }
  TempDir dir;
};

// The requested INT8 resolves to INT8_FLOAT32 on this CPU engine. The last check compares
// addresses: with one shared vocabulary file, source and target are the same object, not two equal
// copies.
TEST_F(ModelDirectoryTest, LoadsTheGeneratedModel) {
  auto model = load_model(dir.path());
  ASSERT_TRUE(model);
  EXPECT_EQ(model->effective_compute_type(), ComputeType::INT8_FLOAT32);
  EXPECT_EQ(model->vocabulary().size(), tsn_test::default_tiny_tokens().size());
  EXPECT_EQ(model->decoder_start_id(), 2);  // "</s>"
  EXPECT_EQ(model->eos_id(), 2);
  EXPECT_EQ(model->unk_id(), 3);
  EXPECT_EQ(&model->source_vocabulary(), &model->vocabulary());
}

// A model.bin cut anywhere is refused with the offset of the read that failed.
TEST_F(ModelDirectoryTest, TruncatedModelBinIsRefused) {
  // The complete file is read once, so each cut below truncates the original bytes rather than the
  // previous, already shortened file.
  const std::string bytes = tsn_test::read_file(dir.file("model.bin"));
  // Inside the version, the spec name, the variable count, a variable's name, its payload and
  // the alias table.
  const size_t cuts[] = {0, 3, 10, 22, 30, bytes.size() / 2, bytes.size() - 5, bytes.size() - 1};
  // Each cut overwrites model.bin in place. The message must start with the "incomplete" prefix
  // and also carry the offset of the failing read.
  for (size_t cut : cuts) {
    tsn_test::write_file(dir.file("model.bin"), bytes.substr(0, cut));
    const std::string error = load_error(dir.path());
    // rfind(prefix, 0) only looks for a match starting at index 0, so a result of 0 means the
    // error begins with the prefix.
    EXPECT_EQ(error.rfind("File model.bin is incomplete: failed to read a ", 0), 0u)
        << "cut at " << cut << ": " << error;
    EXPECT_NE(error.find(" at position "), std::string::npos) << error;
  }
}

TEST(ModelFile, IncompleteMessageNamesSizeAndPosition) {
  TempDir dir;
  tsn_test::ModelBinWriter writer;
  const std::string bytes = writer.bytes();
  // version (4) + name length (2) + "TransformerSpec\0" (16) + revision (4) = 26: the count.
  tsn_test::write_file(dir.file("model.bin"), bytes.substr(0, 27));
  try {
    read_model_file(dir.file("model.bin"));
    // Reached only when read_model_file returns normally, which fails the test.
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "File model.bin is incomplete: failed to read a value of size 4 at "
                 "position 26");
  }
}

// what labels the failure output, edit adds one bad entry to a fresh writer, and
// expected_message_start is compared as a prefix of the thrown text.
struct MalformedCase {
  const char* what;
  std::function<void(tsn_test::ModelBinWriter&)> edit;
  const char* expected_message_start;
};

// Writes the bytes to a fresh temporary model.bin and returns the runtime_error text, or an empty
// string when reading succeeds. An empty result fails any later prefix check against a non-empty
// expectation.
std::string read_error(const std::string& bytes) {
  TempDir dir;
  tsn_test::write_file(dir.file("model.bin"), bytes);
  try {
    read_model_file(dir.file("model.bin"));
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// add_raw takes a name, a shape, a type id, the payload and the declared payload size. Every
// case's error must come from the size and type checks, never from an attempt to allocate the
// declared size.
TEST(ModelFile, MalformedVariablesAreRefusedBeforeAnyAllocation) {
  const uint8_t kFloat32 = 0, kInt8 = 1;
  const std::vector<MalformedCase> cases = {
      {"payload smaller than the shape",
       [](auto& w) {
         // A 2x3 float32 variable needs 6 * 4 = 24 bytes, but only 20 are declared and written.
         w.add_raw("a/weight", {2, 3}, kFloat32, std::string(20, '\0'), 20);
       },
       "Variable 'a/weight' has an invalid payload size"},
      {"payload larger than the shape",
       [](auto& w) {
         // A 2x3 int8 variable needs 6 bytes, but 7 are declared, so a payload that is too large
         // is refused too.
         w.add_raw("a/weight", {2, 3}, kInt8, std::string(7, '\0'), 7);
       },
       "Variable 'a/weight' has an invalid payload size"},
      {"absurd dimensions that overflow",
       [](auto& w) {
         // The byte count implied by three 0xffffffff dimensions does not fit in 64 bits. It must
         // be refused as an invalid size rather than wrap around into some small number.
         w.add_raw("huge", {0xffffffffu, 0xffffffffu, 0xffffffffu}, kFloat32, "", 4);
       },
       "Variable 'huge' has an invalid payload size"},
      {"absurd size consistent with its shape but past the end",
       [](auto& w) { w.add_raw("big", {1u << 30}, kInt8, "", 1u << 30); },
       "File model.bin is incomplete: failed to read a buffer of size 1073741824"},
      {"unknown type id", [](auto& w) { w.add_raw("odd", {1}, 9, std::string(4, '\0'), 4); },
       "Variable 'odd' has an unknown data type id 9"},
      {"alias to a missing variable", [](auto& w) { w.add_alias("x", "nowhere"); },
       "File model.bin is corrupt: alias 'x' refers to the missing variable 'nowhere'"},
  };
  // Each case builds its own writer, so one case's bad entry never leaks into the next.
  for (const auto& c : cases) {
    tsn_test::ModelBinWriter writer;
    c.edit(writer);
    const std::string error = read_error(writer.bytes());
    EXPECT_EQ(error.rfind(c.expected_message_start, 0), 0u) << c.what << ": " << error;
  }
}

// The header layout is the one traced above: the variable count begins at offset 26.
TEST(ModelFile, AbsurdCountsAndStringLengthsFailOnTheMissingBytes) {
  tsn_test::ModelBinWriter writer;
  writer.add_float32("a", {1}, {1.f});
  std::string bytes = writer.bytes();
  // The variable count sits at offset 26.
  const uint32_t huge_count = 0xfffffff0u;
  // A count of 0xfffffff0 with one real variable must fail when the bytes run out, not after
  // reserving room for that many entries. The prefix accepts either an "incomplete" or a "corrupt"
  // message.
  std::memcpy(&bytes[26], &huge_count, 4);
  std::string error = read_error(bytes);
  EXPECT_EQ(error.rfind("File model.bin is ", 0), 0u) << error;

  // The first variable's name length at offset 30: 65535 bytes are not there.
  bytes = writer.bytes();
  // The first variable's 2-byte name length follows the 4-byte count, at offset 26 + 4 = 30. The
  // name buffer read therefore starts at 30 + 2 = 32, which is the position the message must
  // report.
  const uint16_t long_name = 0xffff;
  std::memcpy(&bytes[30], &long_name, 2);
  error = read_error(bytes);
  EXPECT_EQ(error,
            "File model.bin is incomplete: failed to read a buffer of size 65535 at "
            "position 32");

  // A string without its closing zero byte.
  bytes = writer.bytes();
  // Version (4) + name length (2) + the 15 characters of "TransformerSpec" puts the terminator at
  // offset 21. Overwriting it leaves the spec name without an end.
  bytes[4 + 2 + 15] = 'X';  // the zero byte after "TransformerSpec"
  error = read_error(bytes);
  EXPECT_NE(error.find("has no closing zero byte"), std::string::npos) << error;
}

// An alias resolves to the very same stored variable, so both names give the same pointer. Its
// "_scale" companion is found through the target without an alias entry of its own, and an unknown
// name gives nullptr.
TEST(ModelFile, AliasesShareTheirTargetAndItsScale) {
  tsn_test::ModelBinWriter writer;
  writer.add_int8("t/weight", {1, 2}, {1, -1});
  writer.add_float32("t/weight_scale", {1}, {2.f});
  writer.add_alias("u/weight", "t/weight");
  TempDir dir;
  writer.write(dir.file("model.bin"));
  ModelFile file = read_model_file(dir.file("model.bin"));
  EXPECT_EQ(file.find("u/weight"), file.find("t/weight"));
  EXPECT_EQ(file.find("u/weight_scale"), file.find("t/weight_scale"));
  EXPECT_EQ(file.find("v/weight"), nullptr);
}

// Int8 weights stay inside the file's mapping, while float data is copied out. The test checks
// that a copy of the int8 view stays readable after the ModelFile and the file on disk are both
// gone.
TEST(ModelFile, Int8DataIsReadInPlaceAndOutlivesTheFileObjectAndTheFileName) {
  tsn_test::ModelBinWriter writer;
  writer.add_int8("t/weight", {2, 3}, {1, -1, 2, -2, 127, -127});
  writer.add_float32("t/weight_scale", {2}, {2.f, 4.f});
  TempDir dir;
  writer.write(dir.file("model.bin"));
  WeightArray<int8_t> kept;
  {
    ModelFile file = read_model_file(dir.file("model.bin"));
    auto& stored = std::get<WeightArray<int8_t>>(file.find("t/weight")->data);
    EXPECT_TRUE(stored.is_view());
    // This copy is what must keep the mapped data reachable once `file` leaves scope at the
    // closing brace.
    kept = stored;
    // Float data is copied out of the file.
    EXPECT_EQ(std::get<Buffer<float>>(file.find("t/weight_scale")->data)[1], 4.f);
  }
  // Replaced by another file under the same name: the mapping keeps the old contents.
  std::filesystem::remove(dir.file("model.bin"));
  // The replacement holds all zeros, so a view that reread the file by its name would fail the
  // comparison below.
  tsn_test::ModelBinWriter other;
  other.add_int8("t/weight", {2, 3}, {0, 0, 0, 0, 0, 0});
  other.write(dir.file("model.bin"));
  EXPECT_EQ(std::vector<int8_t>(kept.begin(), kept.end()),
            (std::vector<int8_t>{1, -1, 2, -2, 127, -127}));
}

// The writer's arguments are spec name, revision and binary version. A lower and a higher version
// are both refused, and the message must name the version found, such as "v5".
TEST(ModelFile, VersionsOtherThanSixAreRefused) {
  for (uint32_t version : {5u, 7u}) {
    tsn_test::ModelBinWriter writer("TransformerSpec", 7, version);
    const std::string error = read_error(writer.bytes());
    EXPECT_EQ(error.rfind("Unsupported model binary version", 0), 0u) << error;
    EXPECT_NE(error.find("v" + std::to_string(version)), std::string::npos) << error;
  }
}

// Rewrites the directory's model.bin with another spec name or revision.
void rewrite_header(const TempDir& dir, const std::string& spec, uint32_t revision) {
  std::string bytes = tsn_test::read_file(dir.file("model.bin"));
  tsn_test::ModelBinWriter header(spec, revision);
  // The new header is version (4) + name length (2) + name and its zero byte + revision (4). It
  // replaces the old 26-byte header, where 16 is "TransformerSpec" plus its zero byte. For
  // "WhisperSpec", 22 bytes replace 26 and the variables after them are untouched. The function
  // therefore assumes the file currently starts with a TransformerSpec header.
  const std::string new_header = header.bytes().substr(0, 4 + 2 + spec.size() + 1 + 4);
  bytes.replace(0, 4 + 2 + 16 + 4, new_header);
  tsn_test::write_file(dir.file("model.bin"), bytes);
}

TEST_F(ModelDirectoryTest, OtherSpecsAndNewerRevisionsAreRefused) {
  // The spec name is rejected with its own message, which is distinct from the revision check
  // below.
  rewrite_header(dir, "WhisperSpec", 7);
  EXPECT_EQ(load_error(dir.path()),
            "Unsupported model spec 'WhisperSpec': this engine runs TransformerSpec models only");
  // The model is regenerated first, so the second rewrite again starts from a TransformerSpec
  // header, as rewrite_header requires.
  tsn_test::write_tiny_nllb(dir.path(), tiny_options());
  // Revision 8 is one past the highest supported revision (v7) named in the message.
  rewrite_header(dir, "TransformerSpec", 8);
  EXPECT_EQ(load_error(dir.path()),
            "Unsupported model revision. This executable supports models with revision v7 or "
            "below, but the model has revision v8. This usually means that the model was "
            "generated by a later version of CTranslate2. (Forward compatibility is not "
            "guaranteed.)");
}

// A missing directory is reported as a missing model.bin, the first file the loader opens.
TEST(ModelLoader, MissingDirectoryAndFiles) {
  EXPECT_EQ(load_error("/nonexistent/model"),
            "Unable to open file 'model.bin' in model '/nonexistent/model'");
  TempDir dir;
  tsn_test::write_tiny_nllb(dir.path(), tiny_options());
  std::filesystem::remove(dir.file("config.json"));
  EXPECT_EQ(load_error(dir.path()),
            "Unable to open file 'config.json' in model '" + dir.path() + "'");
  // Regenerating restores config.json, so only the vocabulary file is missing in the last check.
  tsn_test::write_tiny_nllb(dir.path(), tiny_options());
  std::filesystem::remove(dir.file("shared_vocabulary.json"));
  // With no vocabulary file at all, the error names the target vocabulary.
  EXPECT_EQ(load_error(dir.path()), "Cannot load the target vocabulary from the model directory");
}

// The engine decides the device, the device index and tensor parallelism here; the layers above
// (translator, shim) keep one case each showing that the message reaches them.
TEST(ModelLoader, DeviceIsCheckedBeforeAnythingIsRead) {
  // One loader configuration and the exact message it must produce.
  struct Case {
    Device device;
    std::vector<int> device_indices;
    bool tensor_parallel;
    const char* message;
  };
  // Every case points at a nonexistent directory. Getting these messages instead of "Unable to
  // open file" shows the device checks run before any file is touched. In {0, 1}, index 0 is
  // accepted and 1 is the one refused.
  const Case cases[] = {
      {Device::CUDA, {0}, false, "unsupported device Device::CUDA"},
      // The device is refused before its index is looked at.
      {Device::CUDA, {-3}, false, "unsupported device Device::CUDA"},
      {Device::CUDA, {1}, false, "unsupported device Device::CUDA"},
      {Device::CPU, {1}, false, "Invalid CPU device index: 1"},
      {Device::CPU, {2}, false, "Invalid CPU device index: 2"},
      {Device::CPU, {7}, false, "Invalid CPU device index: 7"},
      {Device::CPU, {0, 1}, false, "Invalid CPU device index: 1"},
      {Device::CPU, {0}, true, "Tensor parallelism is not supported by this CPU build"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    models::ModelLoader loader("/nonexistent/model");
    loader.device = c.device;
    loader.device_indices = c.device_indices;
    loader.tensor_parallel = c.tensor_parallel;
    EXPECT_EQ(tsn_test::exception_text([&] { loader.load(); }), c.message);
  }
  // A bad CPU index is thrown as std::invalid_argument.
  models::ModelLoader index("/nonexistent/model");
  index.device_indices = {1};
  EXPECT_THROW(index.load(), std::invalid_argument);
  // An empty list of device indices is also refused as invalid_argument, not treated as a default.
  models::ModelLoader none("/nonexistent/model");
  none.device_indices.clear();
  EXPECT_THROW(none.load(), std::invalid_argument);
}

// INT8 and AUTO resolve to INT8_FLOAT32. DEFAULT follows the type the weights were saved in, which
// is float32 in the fixture's model.
TEST_F(ModelDirectoryTest, ComputeTypes) {
  struct Case {
    ComputeType requested;
    ComputeType effective;
  };
  for (const Case& c : {Case{ComputeType::INT8, ComputeType::INT8_FLOAT32},
                        Case{ComputeType::AUTO, ComputeType::INT8_FLOAT32},
                        Case{ComputeType::INT8_FLOAT32, ComputeType::INT8_FLOAT32},
                        Case{ComputeType::FLOAT32, ComputeType::FLOAT32},
                        Case{ComputeType::DEFAULT, ComputeType::FLOAT32}})
    EXPECT_EQ(load_model(dir.path(), c.requested)->effective_compute_type(), c.effective)
        << compute_type_to_str(c.requested);

  // The half-precision and int16 compute types are refused as invalid arguments on this engine.
  for (ComputeType refused : {ComputeType::FLOAT16, ComputeType::INT8_FLOAT16, ComputeType::INT16,
                              ComputeType::BFLOAT16}) {
    models::ModelLoader loader(dir.path());
    loader.compute_type = refused;
    EXPECT_THROW(loader.load(), std::invalid_argument) << compute_type_to_str(refused);
  }
  // The type the weights were saved in is the default.
  auto options = tiny_options();
  options.weight_type = tsn_test::WeightType::kInt8;
  // This overwrites the fixture's model with int8 weights, so DEFAULT now resolves to
  // INT8_FLOAT32.
  tsn_test::write_tiny_nllb(dir.path(), options);
  EXPECT_EQ(load_model(dir.path(), ComputeType::DEFAULT)->effective_compute_type(),
            ComputeType::INT8_FLOAT32);
}

TEST(ComputeTypeNames, RoundTripAndRefuseUnknownNames) {
  // Every enum value from 0 to 9 must survive the round trip through its name.
  for (int value = 0; value <= 9; ++value) {
    const auto type = static_cast<ComputeType>(value);
    EXPECT_EQ(str_to_compute_type(compute_type_to_str(type)), type);
  }
  EXPECT_EQ(compute_type_to_str(ComputeType::INT8), "int8");
  EXPECT_EQ(compute_type_to_str(ComputeType::AUTO), "auto");
  EXPECT_EQ(compute_type_to_str(ComputeType::INT8_FLOAT32), "int8_float32");
  EXPECT_THROW(str_to_compute_type("int4"), std::invalid_argument);
}

// A JSON vocabulary of 6 tokens without "<unk>" gains "<unk>" at id 6, giving 7 tokens. "x", which
// appears only in the text file, maps to the unknown id, showing the text vocabulary was ignored.
TEST(Vocabulary, JsonWinsOverTextAndAMissingUnknownTokenIsAppended) {
  TempDir dir;
  auto options = tiny_options();
  options.tokens = {"<s>", "<pad>", "</s>", "a", "b", "<extra>"};  // no "<unk>"
  tsn_test::write_tiny_nllb(dir.path(), options);
  // A text vocabulary that disagrees: it must be ignored.
  tsn_test::write_file(dir.file("shared_vocabulary.txt"), "x\ny\nz\n");
  // The embeddings have one row per token plus the appended "<unk>".
  options.tokens.push_back("<unk>");
  TempDir full;
  tsn_test::write_tiny_nllb(full.path(), options);
  // Only model.bin is taken from the 7-token build, so the embeddings have the 7 rows matching the
  // vocabulary after "<unk>" is appended, while the JSON keeps its 6 entries.
  std::filesystem::copy_file(full.file("model.bin"), dir.file("model.bin"),
                             std::filesystem::copy_options::overwrite_existing);
  auto model = load_model(dir.path());
  EXPECT_EQ(model->vocabulary().size(), 7u);
  EXPECT_EQ(model->vocabulary().to_token(6), "<unk>");
  EXPECT_EQ(model->unk_id(), 6);
  EXPECT_EQ(model->vocabulary().to_id("a"), 3);
  EXPECT_EQ(model->vocabulary().to_id("x"), 6);
}

// With the text format, "b" is the sixth token, id 5.
TEST(Vocabulary, TextCarriageReturnsAreDroppedOnlyWhenEveryLineHasOne) {
  auto options = tiny_options();
  options.tokens = {"<s>", "<pad>", "</s>", "<unk>", "a", "b"};
  options.vocabulary_format = tsn_test::VocabularyFormat::kText;
  TempDir dir;
  tsn_test::write_tiny_nllb(dir.path(), options);
  EXPECT_EQ(load_model(dir.path())->vocabulary().to_id("b"), 5);

  // Every line ends in "\r\n", so each "\r" is stripped and the ids are unchanged.
  tsn_test::write_file(dir.file("shared_vocabulary.txt"),
                       "<s>\r\n<pad>\r\n</s>\r\n<unk>\r\na\r\nb\r\n");
  EXPECT_EQ(load_model(dir.path())->vocabulary().to_id("b"), 5);

  // One line without: every "\r" stays part of its token, and "b" is unknown.
  tsn_test::write_file(dir.file("shared_vocabulary.txt"),
                       "<s>\r\n<pad>\r\n</s>\r\n<unk>\na\r\nb\r\n");
  // The "<unk>" line ends in a bare "\n", so no line is stripped. The "\r" stays part of its token
  // and the plain "b" is unknown.
  auto model = load_model(dir.path());
  EXPECT_EQ(model->vocabulary().to_id("b\r"), 5);
  EXPECT_EQ(model->vocabulary().to_id("b"), model->unk_id());
}

// The shared JSON is renamed to target_vocabulary.json. With no source vocabulary present, loading
// fails and names the source side.
TEST_F(ModelDirectoryTest, SeparateSourceAndTargetVocabularies) {
  const std::string tokens = tsn_test::read_file(dir.file("shared_vocabulary.json"));
  std::filesystem::remove(dir.file("shared_vocabulary.json"));
  tsn_test::write_file(dir.file("target_vocabulary.json"), tokens);
  EXPECT_EQ(load_error(dir.path()), "Cannot load the source vocabulary from the model directory");
  // The source side as text, with a different token at id 4.
  std::string text;
  for (const auto& token : tsn_test::default_tiny_tokens())
    text += (token == "\u2581" ? std::string("src_only") : token) + "\n";
  tsn_test::write_file(dir.file("source_vocabulary.txt"), text);
  auto model = load_model(dir.path());
  // With separate files, source and target are different objects, and a source-only token is
  // unknown on the target side.
  EXPECT_NE(&model->source_vocabulary(), &model->vocabulary());
  EXPECT_EQ(model->source_vocabulary().to_id("src_only"), 4);
  EXPECT_EQ(model->vocabulary().to_id("src_only"), model->unk_id());
}

TEST_F(ModelDirectoryTest, VocabularyThatDoesNotMatchTheEmbeddingsIsRefused) {
  // 4 tokens against embeddings with 17 rows: the sizes are checked, not just the JSON syntax.
  tsn_test::write_file(dir.file("shared_vocabulary.json"), R"(["<s>", "<pad>", "</s>", "<unk>"])");
  EXPECT_EQ(load_error(dir.path()),
            "The source vocabulary has 4 tokens, but the model's embeddings have 17 rows");
  tsn_test::write_file(dir.file("shared_vocabulary.json"), R"({"not": "a list"})");
  EXPECT_NE(load_error(dir.path()).find("Invalid vocabulary file"), std::string::npos);
  // A non-string entry in the list is refused.
  tsn_test::write_file(dir.file("shared_vocabulary.json"), R"(["<s>", 3])");
  EXPECT_NE(load_error(dir.path()).find("every entry must be a string"), std::string::npos);
}

// Rebuilds the generated model.bin through a writer, so that `edit` can replace or add variables
// and aliases. The "_scale" aliases follow their weights by themselves; `keep_alias` drops others.
void write_edited_model(
    const TempDir& dir, const tsn_test::TinyNllbOptions& options,
    const std::function<void(tsn_test::ModelBinWriter&)>& edit,
    const std::function<bool(const std::string&)>& keep_alias = [](const std::string&) {
      // The default keeps every alias.
      return true;
    }) {
  // The tiny model is generated and read back, so its variables can be re-emitted through a
  // writer.
  tsn_test::write_tiny_nllb(dir.path(), options);
  ModelFile file = read_model_file(dir.file("model.bin"));
  tsn_test::ModelBinWriter writer;
  // Each variable is re-added with its raw bytes. std::visit reaches the concrete element type,
  // and the payload size is element count times element size.
  for (const auto& [name, v] : file.variables) {
    std::vector<uint32_t> shape(v.shape.begin(), v.shape.end());
    std::visit(
        [&, name = name, &v = v](const auto& values) {
          const std::string payload(reinterpret_cast<const char*>(values.data()),
                                    values.size() * sizeof(values[0]));
          writer.add_raw(name, shape, static_cast<uint8_t>(v.type), payload,
                         static_cast<uint32_t>(payload.size()));
        },
        v.data);
  }
  // Aliases ending in "_scale" are dropped because they follow their weights. The size >= 6 test
  // keeps compare's start position inside the string.
  for (const auto& [alias, target] : file.aliases)
    if ((alias.size() < 6 || alias.compare(alias.size() - 6, 6, "_scale") != 0) &&
        keep_alias(alias))
      writer.add_alias(alias, target);
  // The edit runs after every copied variable and alias has been added.
  edit(writer);
  writer.write(dir.file("model.bin"));
}

TEST_F(ModelDirectoryTest, InconsistentShapesAndSettingsAreRefused) {
  struct Case {
    const char* variable;
    std::function<void(tsn_test::ModelBinWriter&)> edit;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"decoder/num_heads", [](auto& w) { w.add_int16("decoder/num_heads", {}, {3}); },
       "Invalid number of attention heads 3 for a model depth of 16"},
      {"decoder/num_heads", [](auto& w) { w.add_int16("decoder/num_heads", {}, {30000}); },
       "Invalid number of attention heads 30000 for a model depth of 16"},
      {"encoder/pre_norm", [](auto& w) { w.add_int8("encoder/pre_norm", {}, {0}); },
       "Only pre-norm Transformer layers are supported (encoder/pre_norm is false)"},
      {"decoder/activation", [](auto& w) { w.add_int8("decoder/activation", {}, {1}); },
       "Only the ReLU activation is supported (decoder/activation)"},
      {"ffn bias",
       [](auto& w) {
         // The FFN inner size is 32, so a bias of 31 elements is refused and its expected shape is
         // named.
         w.add_float32("encoder/layer_1/ffn/linear_0/bias", {31}, std::vector<float>(31, 0.f));
       },
       "Variable 'encoder/layer_1/ffn/linear_0/bias' has shape [31], expected [32]"},
      {"int8 bias",
       [](auto& w) {
         // Biases must be float, even when weights may be int8.
         w.add_int8("decoder/layer_0/attention/linear_2/bias", {16}, std::vector<int8_t>(16, 1));
       },
       "Variable 'decoder/layer_0/attention/linear_2/bias' has type int8, expected a float type"},
      {"int8 weight without scale",
       [](auto& w) {
         // This adds an int8 weight of 16 * 32 = 512 values but no matching "_scale" variable, so
         // the loader reports the missing scale.
         w.add_int8("encoder/layer_0/ffn/linear_1/weight", {16, 32}, std::vector<int8_t>(512, 1));
       },
       "Variable 'encoder/layer_0/ffn/linear_1/weight_scale' is missing from model.bin"},
      {"int32 weight",
       [](auto& w) {
         // Type id 3 is reported as int32. 32 * 16 elements of 4 bytes each give the 2048-byte
         // payload.
         w.add_raw("decoder/layer_1/ffn/linear_0/weight", {32, 16}, 3, std::string(2048, '\0'),
                   2048);
       },
       "Variable 'decoder/layer_1/ffn/linear_0/weight' has type int32, expected a float type"},
  };
  for (const auto& c : cases) {
    TempDir variant;
    // Each case writes into its own directory, so the fixture's dir stays untouched.
    write_edited_model(variant, tiny_options(), c.edit);
    EXPECT_EQ(load_error(variant.path()), c.expected) << c.variable;
  }
}

TEST(ModelLoader, AStoredVariableServesOneUseOnly) {
  // The encoder's position table made an alias of the embeddings: the data of one stored
  // variable cannot be both a weight matrix and a position table. Refused with a message that
  // names it, whichever the storage and the compute type.
  for (const auto weight_type : {tsn_test::WeightType::kFloat32, tsn_test::WeightType::kFloat16}) {
    for (const auto compute_type : {ComputeType::INT8, ComputeType::FLOAT32}) {
      // Encodes the pair as one number, weight type * 10 + compute type, so a failure shows which
      // combination failed.
      SCOPED_TRACE(static_cast<int>(weight_type) * 10 + static_cast<int>(compute_type));
      tsn_test::TinyNllbOptions options = tiny_options();
      options.weight_type = weight_type;
      TempDir dir;
      // The keep_alias filter drops any alias already using that name, so only the alias pointing
      // at the decoder embeddings remains.
      write_edited_model(
          dir, options,
          [](tsn_test::ModelBinWriter& w) {
            w.add_alias("encoder/position_encodings/encodings", "decoder/embeddings/weight");
          },
          /*keep_alias=*/
          [](const std::string& alias) { return alias != "encoder/position_encodings/encodings"; });
      // The message must name the shared variable and contain "cannot also be".
      const std::string error = load_error(dir.path(), compute_type);
      EXPECT_NE(error.find("'decoder/embeddings/weight'"), std::string::npos) << error;
      EXPECT_NE(error.find("cannot also be"), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace ctranslate2
