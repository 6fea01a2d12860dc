// The speech model as the decoding loop sees it: hyperparameters, vocabulary, mel filters, and
// the three computations (spectrogram, encoder, one decoder pass). The weights stay opaque here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace whisper_engine {

class ComputePool;

struct Hparams {
  int32_t n_vocab = 51864;
  int32_t n_audio_ctx = 1500;
  int32_t n_audio_state = 384;
  int32_t n_audio_head = 6;
  int32_t n_audio_layer = 4;
  int32_t n_text_ctx = 448;
  int32_t n_text_state = 384;
  int32_t n_text_head = 6;
  int32_t n_text_layer = 4;
  int32_t n_mels = 80;
  int32_t ftype = 1;
};

struct MelFilters {
  int32_t n_mel = 0;
  int32_t n_fft = 0;        // bins per filter (201)
  std::vector<float> data;  // n_mel x n_fft
};

// Byte-level BPE vocabulary and the special tokens derived from n_vocab.
struct Vocab {
  int32_t n_vocab = 51864;
  std::vector<std::string> id_to_token;
  std::map<std::string, int32_t> token_to_id;

  int32_t token_eot = 50256;
  int32_t token_sot = 50257;
  int32_t token_translate = 50357;
  int32_t token_transcribe = 50358;
  int32_t token_solm = 50359;  // speaker turn
  int32_t token_prev = 50360;
  int32_t token_nosp = 50361;
  int32_t token_not = 50362;  // no timestamps
  int32_t token_beg = 50363;  // <|0.00|>

  bool is_multilingual() const { return n_vocab >= 51865; }
  int num_languages() const { return n_vocab - 51765 - (is_multilingual() ? 1 : 0); }
};

// Log-mel spectrogram: n_mel rows of n_len frames, row-major.
struct Mel {
  int32_t n_len = 0;      // frames, including the 30 s of padding
  int32_t n_len_org = 0;  // frames of the audio itself
  int32_t n_mel = 0;
  std::vector<float> data;
};

struct Weights;  // tensors of the encoder and decoder, as read from the file

struct Model {
  Hparams hparams;
  MelFilters filters;
  Vocab vocab;
  std::unique_ptr<Weights> weights;
  ~Model();
};

// Reads a ggml Whisper model file. On failure returns null after logging the cause on stderr.
std::unique_ptr<Model> load_model(const char* path);

// Computes the spectrogram of the samples (16 kHz mono) on the pool's threads. Returns false on
// failure.
bool log_mel_spectrogram(const Model& model, const float* samples, int n_samples, ComputePool& pool,
                         Mel& mel);

// Keys and values of the encoder output for every decoder layer's cross-attention, as halves
// (IEEE f16 bit patterns). Keys carry the attention scale already.
struct EncoderOutput {
  int32_t n_layer = 0;
  int32_t n_ctx = 0;  // audio positions
  int32_t n_state = 0;
  std::vector<uint16_t> k;  // per layer: n_ctx rows of n_state
  std::vector<uint16_t> v;  // per layer: n_state rows of n_ctx
};
std::unique_ptr<EncoderOutput> make_encoder_output(const Model& model);

// Encodes n_audio_ctx frames pairs of the spectrogram starting at frame `mel_offset` (windows past
// the end read zero padding). Returns false on failure.
bool encode(const Model& model, const Mel& mel, int mel_offset, ComputePool& pool,
            EncoderOutput& out);

// Self-attention key/value cache of one decoder sequence, as halves. Keys carry the attention
// scale.
struct KvCache {
  int32_t n_layer = 0;
  int32_t n_ctx = 0;  // text positions
  int32_t n_state = 0;
  int32_t n_filled = 0;     // positions [0, n_filled) hold this sequence's keys and values
  std::vector<uint16_t> k;  // per layer: n_ctx rows of n_state
  std::vector<uint16_t> v;  // per layer: n_state rows of n_ctx
};
std::unique_ptr<KvCache> make_kv_cache(const Model& model);
// Makes `to` continue the sequence of `from` (same model); copies only the filled positions.
void copy_kv_cache(const KvCache& from, KvCache& to);  // beam search reorders sequences with it

// Runs the decoder over `tokens` at positions n_past..n_past+n-1 of one sequence and writes the
// logits of the last token (n_vocab floats). Returns false on failure.
bool decode(const Model& model, const EncoderOutput& audio, KvCache& kv, const int32_t* tokens,
            int n_tokens, int n_past, ComputePool& pool, std::vector<float>& logits);

// The same on a pool of `n_threads` made for the call alone, for callers that compute once (tests,
// tools); a transcription passes its own pool to the ones above.
bool log_mel_spectrogram(const Model& model, const float* samples, int n_samples, int n_threads,
                         Mel& mel);
bool encode(const Model& model, const Mel& mel, int mel_offset, int n_threads, EncoderOutput& out);
bool decode(const Model& model, const EncoderOutput& audio, KvCache& kv, const int32_t* tokens,
            int n_tokens, int n_past, int n_threads, std::vector<float>& logits);

}  // namespace whisper_engine
