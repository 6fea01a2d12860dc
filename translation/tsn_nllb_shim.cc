// The C interface of lexivane over the inference engine (ctranslate2::Translator) and the
// SentencePiece tokenizer.
#include "tsn_nllb_shim.h"

#include <sentencepiece_processor.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ctranslate2/translator.h"
#include "tsn_nllb_shim_internal.h"

struct tsn_nllb_handle {
  ctranslate2::Translator translator;
  sentencepiece::SentencePieceProcessor tokenizer;
  std::string device_name;  // "cpu" or "cuda": what the handle was opened for
};

namespace {

constexpr size_t kErrorCapacity = 1024;

// Zero-initialised per thread: an empty text until the thread's first failure.
thread_local char s_last_error[kErrorCapacity];

void clear_error() { s_last_error[0] = '\0'; }

// Writes `prefix` followed by `detail` through set_error. The message is composed in fixed storage
// so that reporting a failure cannot itself fail for lack of memory; what the storage cannot hold
// lies beyond the 1023 bytes that set_error keeps anyway.
void set_error_composed(const char* prefix, const char* detail) {
  char message[kErrorCapacity];
  std::snprintf(message, sizeof(message), "%s%s", prefix, detail != nullptr ? detail : "");
  tsn_nllb::set_error(message);
}

// The message of the first failed attempt, held in fixed storage (its first 1023 bytes: more than
// an error text can show after "tsn_nllb_init: ") so that keeping it cannot throw.
class RetainedMessage {
 public:
  void retain_if_empty(const char* text) {
    if (_text[0] != '\0' || text == nullptr) return;
    std::strncpy(_text, text, sizeof(_text) - 1);
    _text[sizeof(_text) - 1] = '\0';
  }
  bool empty() const { return _text[0] == '\0'; }
  const char* c_str() const { return _text; }

 private:
  char _text[kErrorCapacity] = {};
};

// Loads the tokenizer model; returns why it failed, or "" on success. SentencePiece reads its model
// file to the end: a named pipe would block the opening for ever and a device such as /dev/zero
// would fill memory, so such paths are refused before it sees them. A path that does not exist is
// left to SentencePiece, whose status names it.
std::string load_tokenizer(sentencepiece::SentencePieceProcessor& tokenizer, const char* path) {
  std::error_code ec;
  const std::filesystem::file_status file = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::exists(file) && !std::filesystem::is_regular_file(file))
    return "\"" + std::string(path) + "\" is not a regular file";
  const sentencepiece::util::Status status = tokenizer.Load(std::string_view(path));
  return status.ok() ? std::string() : status.ToString();
}

}  // namespace

void tsn_nllb::set_error(const char* message) {
  size_t length;
  if (message == nullptr) {
    message = "(unknown error)";
    length = 15;
  } else {
    length = std::strlen(message);
    if (length > kErrorCapacity - 1) length = kErrorCapacity - 1;
  }
  std::memcpy(s_last_error, message, length);
  s_last_error[length] = '\0';
}

using tsn_nllb::set_error;

extern "C" {

int tsn_nllb_shim_api_version(void) { return 2; }

const char* tsn_nllb_backend_name(void) { return "cpu"; }

const char* tsn_nllb_last_error(void) { return s_last_error; }

void tsn_nllb_free_string(char* text) { std::free(text); }

tsn_nllb_handle* tsn_nllb_init(const char* model_dir, const char* spm_path, const char* device,
                               int device_index) {
  clear_error();
  if (model_dir == nullptr || spm_path == nullptr) {
    set_error("tsn_nllb_init: model_dir and spm_path must be non-NULL");
    return nullptr;
  }

  ctranslate2::Device engine_device = ctranslate2::Device::CPU;
  const char* device_name = "cpu";
  if (device != nullptr && std::strcmp(device, "cuda") == 0) {
    engine_device = ctranslate2::Device::CUDA;
    device_name = "cuda";
  } else if (device != nullptr && std::strcmp(device, "cpu") != 0) {
    std::fprintf(stderr, "tsn_nllb_init: unsupported device '%s', falling back to cpu\n", device);
  }

  const ctranslate2::ReplicaPoolConfig pool_config;
  RetainedMessage retained;
  for (const ctranslate2::ComputeType compute_type :
       {ctranslate2::ComputeType::INT8, ctranslate2::ComputeType::AUTO}) {
    try {
      // Members are built in declaration order: the translator (which loads the model and starts
      // the worker thread), the empty tokenizer, then the device name. A throw on the way
      // releases what was built, in reverse order, and the record.
      std::unique_ptr<tsn_nllb_handle> handle(new tsn_nllb_handle{
          ctranslate2::Translator(model_dir, engine_device, compute_type,
                                  std::vector<int>{device_index >= 0 ? device_index : 0},
                                  /*tensor_parallel=*/false, pool_config),
          sentencepiece::SentencePieceProcessor(), device_name});

      const std::string tokenizer_failure = load_tokenizer(handle->tokenizer, spm_path);
      if (!tokenizer_failure.empty()) {
        set_error_composed("tsn_nllb_init: SentencePiece load failed: ", tokenizer_failure.c_str());
        handle.reset();  // joins the worker thread before returning
        return nullptr;
      }
      return handle.release();
    } catch (const std::exception& e) {
      retained.retain_if_empty(e.what());
    }
  }

  if (retained.empty()) {
    set_error("tsn_nllb_init: model load failed");
  } else {
    set_error_composed("tsn_nllb_init: ", retained.c_str());
  }
  return nullptr;
}

void tsn_nllb_destroy(tsn_nllb_handle* handle) {
  // Members go in reverse order: device name, tokenizer, then the translator, whose destruction
  // finishes the queued batches and joins the worker thread.
  delete handle;
}

char* tsn_nllb_translate(tsn_nllb_handle* handle, const char* src_text, const char* src_lang_flores,
                         const char* tgt_lang_flores, int beam_size) {
  clear_error();
  if (src_lang_flores == nullptr || tgt_lang_flores == nullptr) {
    set_error("tsn_nllb_translate: src_lang_flores and tgt_lang_flores must be non-NULL");
    return nullptr;
  }
  return tsn_nllb_translate_ex(handle, src_text, src_lang_flores, tgt_lang_flores, beam_size,
                               /*no_repeat_ngram_size=*/4, /*repetition_penalty=*/1.0f,
                               /*max_decoding_length=*/512);
}

char* tsn_nllb_translate_ex(tsn_nllb_handle* handle, const char* src_text,
                            const char* src_lang_flores, const char* tgt_lang_flores, int beam_size,
                            int no_repeat_ngram_size, float repetition_penalty,
                            int max_decoding_length) {
  clear_error();
  if (handle == nullptr) {
    set_error("tsn_nllb_translate: null handle");
    return nullptr;
  }
  if (src_text == nullptr) {
    set_error("tsn_nllb_translate: src_text must be non-NULL");
    return nullptr;
  }

  // Out-of-range settings take their neutral values before they are widened to the engine's
  // unsigned sizes. `!(x > 0)` also sends NaN and -0.0 to 1.
  if (!(repetition_penalty > 0.0f)) repetition_penalty = 1.0f;
  if (max_decoding_length <= 0) max_decoding_length = 512;
  if (beam_size <= 0) beam_size = 1;
  if (no_repeat_ngram_size < 0) no_repeat_ngram_size = 0;

  const bool has_src_lang = src_lang_flores != nullptr && src_lang_flores[0] != '\0';
  const bool has_tgt_lang = tgt_lang_flores != nullptr && tgt_lang_flores[0] != '\0';

  try {
    std::vector<std::string> pieces;
    const sentencepiece::util::Status encoded =
        handle->tokenizer.Encode(std::string_view(src_text, std::strlen(src_text)), &pieces);
    if (!encoded.ok()) {
      set_error_composed("tsn_nllb_translate: SentencePiece encode failed: ",
                         encoded.ToString().c_str());
      return nullptr;
    }
    if (has_src_lang) pieces.insert(pieces.begin(), std::string(src_lang_flores));
    pieces.emplace_back("</s>");

    // The five settings that this interface decides; everything else is the engine's default.
    ctranslate2::TranslationOptions options;
    options.beam_size = static_cast<size_t>(beam_size);
    options.no_repeat_ngram_size = static_cast<size_t>(no_repeat_ngram_size);
    options.repetition_penalty = repetition_penalty;
    options.max_decoding_length = static_cast<size_t>(max_decoding_length);
    options.max_input_length = 512;

    std::vector<std::vector<std::string>> batch;
    batch.push_back(std::move(pieces));
    std::vector<ctranslate2::TranslationResult> results;
    if (has_tgt_lang) {
      const std::vector<std::vector<std::string>> target_prefix{{std::string(tgt_lang_flores)}};
      results = handle->translator.translate_batch(batch, target_prefix, options,
                                                   /*max_batch_size=*/0,
                                                   ctranslate2::BatchType::Examples);
    } else {
      results = handle->translator.translate_batch(batch, options, /*max_batch_size=*/0,
                                                   ctranslate2::BatchType::Examples);
    }
    if (results.empty() || results.front().hypotheses.empty()) {
      set_error("tsn_nllb_translate: empty result from CTranslate2");
      return nullptr;
    }

    std::vector<std::string> output = results.front().hypotheses.front();
    // Only a first token equal to the target code byte for byte is the forced prefix.
    if (has_tgt_lang && !output.empty() && output.front() == std::string_view(tgt_lang_flores)) {
      output.erase(output.begin());
    }

    std::string text;
    const sentencepiece::util::Status decoded = handle->tokenizer.Decode(output, &text);
    if (!decoded.ok()) {
      set_error_composed("tsn_nllb_translate: SentencePiece decode failed: ",
                         decoded.ToString().c_str());
      return nullptr;
    }

    char* result = static_cast<char*>(std::malloc(text.size() + 1));
    if (result == nullptr) {
      set_error("tsn_nllb_translate: out-of-memory allocating result string");
      return nullptr;
    }
    std::memcpy(result, text.c_str(), text.size() + 1);
    return result;
  } catch (const std::exception& e) {
    set_error_composed("tsn_nllb_translate: ", e.what());
    return nullptr;
  }
}

}  // extern "C"
