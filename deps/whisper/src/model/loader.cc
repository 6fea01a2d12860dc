// Reader of ggml Whisper model files:
//   magic "ggml" (uint32 0x67676d6c), 11 int32 hyperparameters, the mel filters (int32 n_mel,
//   int32 n_fft, n_mel * n_fft f32), the vocabulary (int32 count, then per token a uint32 length
//   and its bytes), then tensors until the end of the file, each as int32 n_dims, int32 name
//   length, int32 type, n_dims int32 sizes, the name, and the data.
// Every size read from the file is checked against the bytes the file still holds before anything
// is allocated for it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "model.h"
#include "model/language_codes.h"
#include "model/tensor_table.h"
#include "model/weights.h"

namespace whisper_engine {

// Defined here, where Weights is a complete type, because destroying the unique_ptr<Weights>
// member needs it.
Model::~Model() = default;

namespace {

constexpr uint32_t kMagic = 0x67676d6c;
// Example: a stored ftype of 2001 reduces to type 1 once read_hparams takes the remainder.
constexpr int32_t kQuantVersionFactor = 1000;  // ftype = version * 1000 + type in quantized files
// 400 / 2 + 1 = 201 bins of a real transform, and read_filters accepts no other width.
constexpr int32_t kFftBins = 201;              // bins of a 400-point transform

// Thrown by every check below and caught only in load_model, which prints the message.
struct LoadError {
  std::string message;
};

// Reads the file strictly in order and tracks the offset itself. It checks each request against
// the size taken from fstat instead of relying on fread alone.
class FileReader {
 public:
  explicit FileReader(std::FILE* file, uint64_t size) : file_(file), size_(size) {}

  uint64_t remaining() const { return size_ - offset_; }
  bool at_end() const { return offset_ == size_; }

  // A request larger than what remains fails before any read. A zero-byte request skips fread but
  // still succeeds. The offset advances only after a full read.
  void bytes(void* dst, uint64_t n, const char* what) {
    if (n > remaining()) throw LoadError{std::string("file ends inside ") + what};
    if (n > 0 && std::fread(dst, 1, n, file_) != n)
      throw LoadError{std::string("read error in ") + what};
    offset_ += n;
  }
  template <typename T>
  T value(const char* what) {
    // The raw bytes are read straight into T, so values are taken in the machine's own byte order.
    T v;
    bytes(&v, sizeof(v), what);
    return v;
  }
  // Rejects a count of items of `item_bytes` each that the rest of the file cannot hold.
  void expect(uint64_t count, uint64_t item_bytes, const char* what) {
    // Dividing remaining() instead of multiplying count avoids overflow. Example: with 100 bytes
    // left and 4-byte items, 25 pass and 26 throw. An item size of zero never rejects.
    if (item_bytes != 0 && count > remaining() / item_bytes)
      throw LoadError{std::string("file too short for ") + what};
  }

 private:
  std::FILE* file_;
  uint64_t size_;
  uint64_t offset_ = 0;
};

// Both bounds are inclusive.
void check_range(int32_t v, int32_t lo, int32_t hi, const char* name) {
  if (v < lo || v > hi) {
    throw LoadError{std::string("bad ") + name + " " + std::to_string(v) + " (expected " +
                    std::to_string(lo) + ".." + std::to_string(hi) + ")"};
  }
}

void read_hparams(FileReader& in, Hparams& hp) {
  // All eleven values are read before any is checked, so a truncated header fails as the file
  // ending inside the hyperparameters.
  hp.n_vocab = in.value<int32_t>("hyperparameters");
  hp.n_audio_ctx = in.value<int32_t>("hyperparameters");
  hp.n_audio_state = in.value<int32_t>("hyperparameters");
  hp.n_audio_head = in.value<int32_t>("hyperparameters");
  hp.n_audio_layer = in.value<int32_t>("hyperparameters");
  hp.n_text_ctx = in.value<int32_t>("hyperparameters");
  hp.n_text_state = in.value<int32_t>("hyperparameters");
  hp.n_text_head = in.value<int32_t>("hyperparameters");
  hp.n_text_layer = in.value<int32_t>("hyperparameters");
  hp.n_mels = in.value<int32_t>("hyperparameters");
  hp.ftype = in.value<int32_t>("hyperparameters");

  // English-only models have 51864 tokens; multilingual ones one more, plus one per language
  // beyond the first 99.
  check_range(hp.n_vocab, 51864, 51765 + 1 + kLanguageCount, "n_vocab");
  check_range(hp.n_audio_ctx, 1, 1500, "n_audio_ctx");
  check_range(hp.n_audio_state, 1, 8192, "n_audio_state");
  // A head count above the state size is refused here, and divisibility is checked below.
  check_range(hp.n_audio_head, 1, hp.n_audio_state, "n_audio_head");
  check_range(hp.n_audio_layer, 1, 128, "n_audio_layer");
  check_range(hp.n_text_ctx, 1, 448, "n_text_ctx");
  check_range(hp.n_text_state, 1, 8192, "n_text_state");
  check_range(hp.n_text_head, 1, hp.n_text_state, "n_text_head");
  check_range(hp.n_text_layer, 1, 128, "n_text_layer");
  check_range(hp.n_mels, 1, 512, "n_mels");
  // Only negative ftype values fail this check.
  check_range(hp.ftype, 0, INT32_MAX, "ftype");
  if (hp.n_audio_state % hp.n_audio_head != 0)
    throw LoadError{"n_audio_state is not a multiple of n_audio_head"};
  // Cross-attention projects the encoder output with text-sized matrices.
  if (hp.n_audio_state != hp.n_text_state) throw LoadError{"n_audio_state and n_text_state differ"};
  if (hp.n_text_state % hp.n_text_head != 0)
    throw LoadError{"n_text_state is not a multiple of n_text_head"};
  // The reduction runs after the range check, so the result lies in 0..999.
  hp.ftype %= kQuantVersionFactor;
}

void read_filters(FileReader& in, const Hparams& hp, MelFilters& filters) {
  filters.n_mel = in.value<int32_t>("mel filters");
  filters.n_fft = in.value<int32_t>("mel filters");
  // The filter rows must match n_mels, which is already bounded to 512, so count is at most 512 *
  // 201.
  if (filters.n_mel != hp.n_mels) {
    throw LoadError{"mel filters have " + std::to_string(filters.n_mel) +
                    " rows, expected n_mels " + std::to_string(hp.n_mels)};
  }
  check_range(filters.n_fft, kFftBins, kFftBins, "mel filter width");
  const uint64_t count = static_cast<uint64_t>(filters.n_mel) * filters.n_fft;
  // Checked before the resize, so a corrupt size cannot cause a large allocation.
  in.expect(count, sizeof(float), "mel filters");
  filters.data.resize(count);
  in.bytes(filters.data.data(), count * sizeof(float), "mel filters");
}

// Names of the special tokens that the file does not list.
std::string special_token_name(const Vocab& v, int32_t id) {
  // Timestamp names count from beg: beg + 1 becomes [_TT_1], while beg itself falls through to
  // [_BEG_].
  if (id > v.token_beg) return "[_TT_" + std::to_string(id - v.token_beg) + "]";
  if (id == v.token_eot) return "[_EOT_]";
  if (id == v.token_sot) return "[_SOT_]";
  if (id == v.token_translate) return "[_TRANSLATE_]";
  if (id == v.token_transcribe) return "[_TRANSCRIBE_]";
  if (id == v.token_solm) return "[_SOLM_]";
  if (id == v.token_prev) return "[_PREV_]";
  if (id == v.token_nosp) return "[_NOSP_]";
  if (id == v.token_not) return "[_NOT_]";
  if (id == v.token_beg) return "[_BEG_]";
  // Ids after sot up to sot + num_languages are language tokens. Because read_hparams bounds
  // n_vocab, num_languages stays at most kLanguageCount and language_code always gets an index in
  // range.
  if (id > v.token_sot && id <= v.token_sot + v.num_languages()) {
    return std::string("[_LANG_") + language_code(id - v.token_sot - 1) + "]";
  }
  return "[_extra_token_" + std::to_string(id) + "]";
}

void read_vocab(FileReader& in, const Hparams& hp, Vocab& vocab) {
  const int32_t n_listed = in.value<int32_t>("vocabulary");
  // A file may list fewer tokens than n_vocab, and the unlisted ids get generated names below.
  check_range(n_listed, 0, hp.n_vocab, "vocabulary size");
  // Each listed token needs at least its 4-byte length, which bounds n_listed before the loop
  // starts.
  in.expect(static_cast<uint64_t>(n_listed), sizeof(uint32_t), "vocabulary");
  vocab.n_vocab = hp.n_vocab;
  vocab.id_to_token.assign(hp.n_vocab, std::string());
  std::string word;
  for (int32_t i = 0; i < n_listed; ++i) {
    const uint32_t len = in.value<uint32_t>("vocabulary");
    in.expect(len, 1, "vocabulary");
    word.resize(len);
    in.bytes(word.data(), len, "vocabulary");
    // A repeated word keeps the id of its last listing in token_to_id, while id_to_token keeps
    // every listing.
    vocab.token_to_id[word] = i;
    vocab.id_to_token[i] = word;
  }

  // The special ids must be shifted before the naming loop, because that loop compares ids against
  // them.
  if (vocab.is_multilingual()) {
    ++vocab.token_eot;
    ++vocab.token_sot;
    // The task and timestamp tokens follow the language tokens, 99 of them in the first models.
    const int32_t shift = vocab.num_languages() - 98;
    vocab.token_translate += shift;
    vocab.token_transcribe += shift;
    vocab.token_solm += shift;
    vocab.token_prev += shift;
    vocab.token_nosp += shift;
    vocab.token_not += shift;
    vocab.token_beg += shift;
  }
  for (int32_t id = n_listed; id < hp.n_vocab; ++id) {
    const std::string name = special_token_name(vocab, id);
    // Generated names also go into token_to_id, so a listed word equal to one of them is remapped
    // to the special id.
    vocab.token_to_id[name] = id;
    vocab.id_to_token[id] = name;
  }
}

void read_tensors(FileReader& in, const Hparams& hp, Weights& weights) {
  Type wtype;
  // Fails unless the ftype maps to a weight type, which tensor_table then uses for its expected
  // types.
  if (!weight_type_of_ftype(hp.ftype, wtype))
    throw LoadError{"unsupported ftype " + std::to_string(hp.ftype)};
  std::map<std::string, TensorSpec> expected;
  // expected maps each tensor name to its shape, its type and the slot in weights that it fills.
  for (auto& spec : tensor_table(hp, wtype, weights)) expected.emplace(spec.name, spec);

  size_t n_loaded = 0;
  // Tensors run until the end of the file in any order. at_end is true only when the offset equals
  // the file size exactly.
  while (!in.at_end()) {
    const int32_t n_dims = in.value<int32_t>("tensor header");
    const int32_t name_len = in.value<int32_t>("tensor header");
    const int32_t raw_type = in.value<int32_t>("tensor header");
    check_range(n_dims, 1, 3, "tensor dimension count");
    check_range(name_len, 1, 256, "tensor name length");
    // Dimensions beyond n_dims stay 1, so a 2-D tensor compares as [ne0, ne1, 1].
    int64_t ne[3] = {1, 1, 1};
    for (int i = 0; i < n_dims; ++i) {
      ne[i] = in.value<int32_t>("tensor header");
      if (ne[i] < 1)
        throw LoadError{"tensor dimension " + std::to_string(ne[i]) + " is not positive"};
    }
    std::string name(name_len, '\0');
    in.bytes(name.data(), name.size(), "tensor name");

    const auto it = expected.find(name);
    if (it == expected.end()) throw LoadError{"unknown tensor '" + name + "'"};
    const TensorSpec& spec = it->second;
    Tensor& t = *spec.slot;
    // A slot that already holds bytes means this name was read before.
    if (!t.bytes.empty()) throw LoadError{"tensor '" + name + "' appears twice"};
    if (ne[0] != spec.ne[0] || ne[1] != spec.ne[1] || ne[2] != spec.ne[2]) {
      throw LoadError{"tensor '" + name + "' has shape [" + std::to_string(ne[0]) + ", " +
                      std::to_string(ne[1]) + ", " + std::to_string(ne[2]) + "], expected [" +
                      std::to_string(spec.ne[0]) + ", " + std::to_string(spec.ne[1]) + ", " +
                      std::to_string(spec.ne[2]) + "]"};
    }
    if (!is_weight_type(raw_type))
      throw LoadError{"tensor '" + name + "' has unknown type " + std::to_string(raw_type)};
    const Type type = static_cast<Type>(raw_type);
    if (type != spec.type) {
      throw LoadError{"tensor '" + name + "' has type " + type_name(type) + ", expected " +
                      type_name(spec.type)};
    }
    // Each row must consist of whole blocks of the type, which row_bytes then sizes.
    if (ne[0] % block_values(type) != 0)
      throw LoadError{"tensor '" + name + "' rows do not fill whole blocks"};
    const uint64_t rows = static_cast<uint64_t>(ne[1]) * static_cast<uint64_t>(ne[2]);
    // The product rows * row_bytes is checked against the remaining bytes before the resize
    // allocates it.
    in.expect(rows, row_bytes(type, ne[0]), "tensor data");
    t.type = type;
    std::copy(ne, ne + 3, t.ne);
    t.bytes.resize(rows * row_bytes(type, ne[0]));
    in.bytes(t.bytes.data(), t.bytes.size(), "tensor data");
    ++n_loaded;
  }
  if (n_loaded == 0) throw LoadError{"no tensors in the file"};
  // Unknown and repeated names throw above, so a count equal to the table's size means each
  // expected tensor was read.
  if (n_loaded != expected.size()) {
    throw LoadError{"file holds " + std::to_string(n_loaded) + " of the model's " +
                    std::to_string(expected.size()) + " tensors"};
  }
}

// Lets the unique_ptr close the stream on every return path.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::unique_ptr<Model> load_model(const char* path) {
  if (path == nullptr) {
    std::fprintf(stderr, "load_model: no path given\n");
    return nullptr;
  }
  // Opened without blocking: a named pipe with no writer would otherwise hold the caller forever,
  // where it should be refused like any other path that is not a regular file.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // On success fdopen takes over the descriptor. If fdopen fails, the descriptor is closed on the
  // next line, and a failed open leaves file null.
  std::unique_ptr<std::FILE, FileCloser> file(fd >= 0 ? fdopen(fd, "rb") : nullptr);
  if (fd >= 0 && !file) close(fd);
  struct stat st;
  // fstat runs on the descriptor already opened, so the size and type checked belong to the same
  // file that is then read.
  if (!file || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "load_model: cannot open '%s' as a file\n", path);
    return nullptr;
  }
  // The size from fstat bounds every later read and every allocation check.
  FileReader in(file.get(), static_cast<uint64_t>(st.st_size));
  auto model = std::make_unique<Model>();
  // weights must exist before the reads, because read_tensors writes each tensor into its slots.
  model->weights = std::make_unique<Weights>();
  try {
    if (in.value<uint32_t>("magic") != kMagic) throw LoadError{"not a ggml model file (bad magic)"};
    read_hparams(in, model->hparams);
    read_filters(in, model->hparams, model->filters);
    read_vocab(in, model->hparams, model->vocab);
    read_tensors(in, model->hparams, *model->weights);
  } catch (const LoadError& e) {
    std::fprintf(stderr, "load_model: '%s': %s\n", path, e.message.c_str());
    return nullptr;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "load_model: '%s': out of memory\n", path);
    return nullptr;
  }
  return model;
}

}  // namespace whisper_engine
