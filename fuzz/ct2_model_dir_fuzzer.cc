// The translation engine's model directory reader, fed model.bin, config.json and vocabularies
// from the fuzzer. A directory that loads is also asked for one short greedy translation, so that
// weights which load but do not fit together (shapes, scales, token ids) are exercised too.
// A standard exception is the expected refusal; a crash, a sanitizer report, or anything else
// escaping (which ends in std::terminate) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "ct2_model_dir_case.h"
#include "ctranslate2/models/model.h"
#include "ctranslate2/models/sequence_to_sequence.h"
#include "ctranslate2/translation.h"
#include "tsn_test/temp_dir.h"

namespace {

const tsn_test::TempDir& model_dir() {
  static const tsn_test::TempDir dir("tsn-fuzz-ct2");
  return dir;
}

void write_directory(const tsn_fuzz::ModelDirCase& c) {
  const auto& dir = model_dir();
  for (const char* name :
       {"shared_vocabulary.json", "shared_vocabulary.txt", "source_vocabulary.json",
        "source_vocabulary.txt", "target_vocabulary.json", "target_vocabulary.txt"}) {
    std::remove(dir.file(name).c_str());
  }
  tsn_test::write_file(dir.file("model.bin"), c.model_bin);
  tsn_test::write_file(dir.file("config.json"), c.config);
  using tsn_fuzz::VocabularyLayout;
  const bool text =
      c.layout == VocabularyLayout::kSharedText || c.layout == VocabularyLayout::kSplitText;
  const std::string ext = text ? ".txt" : ".json";
  if (c.layout == VocabularyLayout::kSharedJson || c.layout == VocabularyLayout::kSharedText) {
    tsn_test::write_file(dir.file("shared_vocabulary" + ext), c.vocabulary);
  } else {
    tsn_test::write_file(dir.file("source_vocabulary" + ext), c.vocabulary);
    tsn_test::write_file(dir.file("target_vocabulary" + ext), c.target_vocabulary);
  }
}

void load_and_translate(const tsn_fuzz::ModelDirCase& c) {
  ctranslate2::models::ModelLoader loader(model_dir().path());
  loader.compute_type = tsn_fuzz::kComputeTypes[c.compute_type_index];
  const auto models = loader.load();
  if (models.empty()) return;
  const auto replica =
      ctranslate2::models::SequenceToSequenceReplica::create_from_model(*models.front());
  ctranslate2::TranslationOptions options;
  options.beam_size = 1;
  options.max_decoding_length = 4;
  // Tokens of the generator's vocabulary and of none: unknown ones map to the model's <unk>.
  const std::vector<std::vector<std::string>> source = {
      {"eng_Latn", "\u2581the", "\u2581cat", "zzz", "</s>"}};
  std::vector<std::vector<std::string>> prefix;
  if (c.with_prefix) prefix = {{"fra_Latn"}};
  replica->translate(source, prefix, options);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsn_fuzz::FuzzInput in(data, size);
  const tsn_fuzz::ModelDirCase c = tsn_fuzz::read_model_dir_case(in);
  write_directory(c);
  try {
    load_and_translate(c);
  } catch (const std::exception&) {
    // Refused with a message: what a malformed directory should get.
  }
  return 0;
}
