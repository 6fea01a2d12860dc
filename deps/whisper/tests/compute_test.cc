// The encoder and decoder: an f32 model against a plain double-precision evaluation of the same
// network, every weight type against f32, incremental decoding against one pass, cache copies,
// thread-count independence and argument refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model.h"
#include "model/tensor_table.h"
#include "model/weights.h"
#include "nn/ops.h"
#include "tiny_whisper.h"
#include "tsn_test/data.h"
#include "wav.h"

namespace whisper_engine {
namespace {

using whisper_fixtures::TinyWhisperOptions;

// The encoder reads 2 × 200 = 400 mel frames per window, as encoder_ref shows.
constexpr int kAudioCtx = 200;  // a short window keeps the tests fast

// The model has two text layers, a 64-token text context and weights of `type`. All other options
// keep their defaults.
TinyWhisperOptions small_model(Type type) {
  TinyWhisperOptions o;
  o.weight_type = type;
  o.n_audio_ctx = kAudioCtx;
  o.n_text_layer = 2;
  o.n_text_ctx = 64;
  return o;
}

// The file is removed right after loading, and the tests then use the model without it. EXPECT
// rather than ASSERT lets a failed write still reach load_model.
std::unique_ptr<Model> load_small(Type type) {
  const std::string path =
      whisper_fixtures::temp_path(std::string("compute_") + type_name(type) + ".bin");
  EXPECT_TRUE(whisper_fixtures::write_tiny_whisper(path, small_model(type)));
  auto model = load_model(path.c_str());
  std::remove(path.c_str());
  return model;
}

const Mel& speech_mel() {
  // The mel is computed once per process, from the speech recording by the f32 model on 2 threads,
  // and every test shares it whatever weight type it loads.
  static const Mel mel = [] {
    std::vector<float> audio;
    EXPECT_TRUE(whisper_fixtures::read_wav_16k_mono(tsn_test::data_path("jfk.wav"), audio));
    Mel m;
    auto model = load_small(Type::F32);
    EXPECT_TRUE(log_mel_spectrogram(*model, audio.data(), static_cast<int>(audio.size()), 2, m));
    return m;
  }();
  return mel;
}

// Root of the summed squared difference over the summed squared reference. For example, got {3, 5}
// against want {3, 4} gives sqrt(1/25) = 0.2.
double relative_error(const std::vector<double>& got, const std::vector<double>& want) {
  double diff = 0, norm = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    diff += (got[i] - want[i]) * (got[i] - want[i]);
    norm += want[i] * want[i];
  }
  return std::sqrt(diff / norm);
}

// The encoder output and the cache hold 16-bit halves, so they are widened before they are
// compared.
std::vector<double> halves_as_doubles(const std::vector<uint16_t>& h) {
  std::vector<double> out(h.size());
  for (size_t i = 0; i < h.size(); ++i) out[i] = fp16_to_fp32(h[i]);
  return out;
}

std::vector<double> as_doubles(const std::vector<float>& v) {
  return std::vector<double>(v.begin(), v.end());
}

// --- a plain evaluation of the network in double precision ------------------------------------

using Mat = std::vector<double>;  // row-major

// Every row passes through read_row, which yields floats for any weight type. A quantized tensor
// therefore enters the reference as its dequantized values, laid out row after row.
Mat values(const Tensor& t) {
  Mat m(static_cast<size_t>(t.ne[0] * t.rows()));
  std::vector<float> row(t.ne[0]);
  for (int64_t r = 0; r < t.rows(); ++r) {
    read_row(t, r, row.data());
    std::copy(row.begin(), row.end(), m.begin() + r * t.ne[0]);
  }
  return m;
}

// Computes y = x·Wᵀ + b. ne[0] is the input width, ne[1] the output width, and row o of w holds
// output o's weights. A null b means no bias.
Mat linear_ref(const Mat& x, int rows, const Tensor& w, const Tensor* b) {
  const int n_in = static_cast<int>(w.ne[0]), n_out = static_cast<int>(w.ne[1]);
  const Mat wv = values(w);
  const Mat bv = b ? values(*b) : Mat(n_out, 0.0);
  Mat y(static_cast<size_t>(rows) * n_out);
  for (int r = 0; r < rows; ++r) {
    for (int o = 0; o < n_out; ++o) {
      double s = bv[o];
      for (int i = 0; i < n_in; ++i)
        s += x[static_cast<size_t>(r) * n_in + i] * wv[static_cast<size_t>(o) * n_in + i];
      y[static_cast<size_t>(r) * n_out + o] = s;
    }
  }
  return y;
}

// Each row is normalized by its mean and its variance over n, dividing by n and not n - 1, with
// epsilon 1e-5, then scaled and shifted elementwise.
Mat norm_ref(const Mat& x, int rows, int n, const Tensor& w, const Tensor& b) {
  const Mat wv = values(w), bv = values(b);
  Mat y(x.size());
  for (int r = 0; r < rows; ++r) {
    double mean = 0, var = 0;
    for (int i = 0; i < n; ++i) mean += x[static_cast<size_t>(r) * n + i] / n;
    for (int i = 0; i < n; ++i) var += std::pow(x[static_cast<size_t>(r) * n + i] - mean, 2) / n;
    for (int i = 0; i < n; ++i)
      y[static_cast<size_t>(r) * n + i] =
          (x[static_cast<size_t>(r) * n + i] - mean) / std::sqrt(var + 1e-5) * wv[i] + bv[i];
  }
  return y;
}

// The tanh form of GELU.
void gelu_ref(Mat& x) {
  for (double& v : x)
    v = 0.5 * v * (1 + std::tanh(std::sqrt(2 / M_PI) * (v + 0.044715 * v * v * v)));
}

// Softmax attention with scale 1/sqrt(head_dim); query i sees keys up to `causal + i` when causal
// >= 0.
Mat attention_ref(const Mat& q, int n_q, const Mat& k, const Mat& v, int n_kv, int n_head,
                  int n_state, int causal) {
  // Head h owns columns h·d .. h·d + d - 1 of each row of q, k, v and out.
  const int d = n_state / n_head;
  Mat out(static_cast<size_t>(n_q) * n_state, 0.0);
  std::vector<double> w(n_kv);
  for (int h = 0; h < n_head; ++h) {
    for (int i = 0; i < n_q; ++i) {
      // With causal 0, query 2 sees keys 0..2. A negative value lets every query see all n_kv
      // keys, as in encoder self-attention and cross-attention.
      const int visible = causal >= 0 ? causal + i + 1 : n_kv;
      double max = -1e300, sum = 0;
      for (int t = 0; t < visible; ++t) {
        double s = 0;
        for (int j = 0; j < d; ++j)
          s += q[static_cast<size_t>(i) * n_state + h * d + j] *
               k[static_cast<size_t>(t) * n_state + h * d + j];
        w[t] = s / std::sqrt(static_cast<double>(d));
        max = std::max(max, w[t]);
      }
      // The scores were shifted by their maximum before exp so that exp cannot overflow. The shift
      // does not change the softmax.
      for (int t = 0; t < visible; ++t) sum += (w[t] = std::exp(w[t] - max));
      for (int t = 0; t < visible; ++t) {
        for (int j = 0; j < d; ++j)
          out[static_cast<size_t>(i) * n_state + h * d + j] +=
              w[t] / sum * v[static_cast<size_t>(t) * n_state + h * d + j];
      }
    }
  }
  return out;
}

// Width-3 convolution with padding 1 over rows of `channels` values at `len` positions.
Mat conv_ref(const Mat& x, int len, int channels, int stride, const Tensor& w, const Tensor& b) {
  // With len 400 and stride 2, out_len is 200. Output t reads inputs 2t-1, 2t and 2t+1, and inputs
  // outside 0..len-1 count as zero. Weights are laid out as [output][channel][tap].
  const int out_len = len / stride, n_out = static_cast<int>(w.ne[2]);
  const Mat wv = values(w), bv = values(b);
  Mat y(static_cast<size_t>(out_len) * n_out);
  for (int t = 0; t < out_len; ++t) {
    for (int o = 0; o < n_out; ++o) {
      double s = bv[o];
      for (int c = 0; c < channels; ++c) {
        for (int k = 0; k < 3; ++k) {
          const int src = stride * t + k - 1;
          if (src >= 0 && src < len)
            s += x[static_cast<size_t>(src) * channels + c] *
                 wv[(static_cast<size_t>(o) * channels + c) * 3 + k];
        }
      }
      y[static_cast<size_t>(t) * n_out + o] = s;
    }
  }
  return y;
}

void add(Mat& x, const Mat& y) {
  for (size_t i = 0; i < x.size(); ++i) x[i] += y[i];
}

// Encoder output for the first window of `mel`, positions x state.
Mat encoder_ref(const Model& m, const Mel& mel) {
  const Hparams& hp = m.hparams;
  const Weights& w = *m.weights;
  const int n_ctx = hp.n_audio_ctx, n = hp.n_audio_state;
  Mat input(static_cast<size_t>(2 * n_ctx) * hp.n_mels);
  // The mel is stored channel-major (c·n_len + t), and this loop turns the first 400 frames, which
  // is the window at seek 0, into one row per position.
  for (int t = 0; t < 2 * n_ctx; ++t) {
    for (int c = 0; c < hp.n_mels; ++c)
      input[static_cast<size_t>(t) * hp.n_mels + c] =
          mel.data[static_cast<size_t>(c) * mel.n_len + t];
  }
  // conv1 keeps 400 positions and conv2 halves them to n_ctx = 200, which matches the row count of
  // encoder_pos that is added after it.
  Mat x = conv_ref(input, 2 * n_ctx, hp.n_mels, 1, w.conv1_w, w.conv1_b);
  gelu_ref(x);
  x = conv_ref(x, 2 * n_ctx, n, 2, w.conv2_w, w.conv2_b);
  gelu_ref(x);
  add(x, values(w.encoder_pos));
  // Each layer is pre-norm with residuals: attention on a normalized copy is added to x, then the
  // MLP is added the same way. Keys are projected without a bias.
  for (const auto& l : w.encoder_layers) {
    Mat cur = norm_ref(x, n_ctx, n, l.attn_ln_w, l.attn_ln_b);
    const Mat q = linear_ref(cur, n_ctx, l.attn.q_w, &l.attn.q_b);
    const Mat k = linear_ref(cur, n_ctx, l.attn.k_w, nullptr);
    const Mat v = linear_ref(cur, n_ctx, l.attn.v_w, &l.attn.v_b);
    add(x, linear_ref(attention_ref(q, n_ctx, k, v, n_ctx, hp.n_audio_head, n, -1), n_ctx,
                      l.attn.out_w, &l.attn.out_b));
    cur = norm_ref(x, n_ctx, n, l.mlp_ln_w, l.mlp_ln_b);
    Mat hidden = linear_ref(cur, n_ctx, l.mlp_0_w, &l.mlp_0_b);
    gelu_ref(hidden);
    add(x, linear_ref(hidden, n_ctx, l.mlp_1_w, &l.mlp_1_b));
  }
  return norm_ref(x, n_ctx, n, w.encoder_ln_w, w.encoder_ln_b);
}

// Logits of the last of `tokens` decoded from position 0.
Mat decoder_ref(const Model& m, const Mat& audio, const std::vector<int32_t>& tokens) {
  const Hparams& hp = m.hparams;
  const Weights& w = *m.weights;
  const int n = hp.n_text_state, nt = static_cast<int>(tokens.size()), n_audio = hp.n_audio_ctx;
  Mat x(static_cast<size_t>(nt) * n);
  const Mat pos = values(w.decoder_pos);
  std::vector<float> row(n);
  // Token i's input is its embedding row plus row i of the positional table.
  for (int i = 0; i < nt; ++i) {
    read_row(w.token_embedding, tokens[i], row.data());
    for (int c = 0; c < n; ++c)
      x[static_cast<size_t>(i) * n + c] = row[c] + pos[static_cast<size_t>(i) * n + c];
  }
  for (const auto& l : w.decoder_layers) {
    Mat cur = norm_ref(x, nt, n, l.attn_ln_w, l.attn_ln_b);
    Mat q = linear_ref(cur, nt, l.attn.q_w, &l.attn.q_b);
    Mat k = linear_ref(cur, nt, l.attn.k_w, nullptr);
    Mat v = linear_ref(cur, nt, l.attn.v_w, &l.attn.v_b);
    // Self-attention with causal 0 lets token i see tokens 0..i, which is what incremental
    // decoding reproduces through its cache.
    add(x, linear_ref(attention_ref(q, nt, k, v, nt, hp.n_text_head, n, 0), nt, l.attn.out_w,
                      &l.attn.out_b));
    cur = norm_ref(x, nt, n, l.cross_attn_ln_w, l.cross_attn_ln_b);
    q = linear_ref(cur, nt, l.cross_attn.q_w, &l.cross_attn.q_b);
    // Cross-attention keys and values come from all n_audio encoder positions, with no mask.
    k = linear_ref(audio, n_audio, l.cross_attn.k_w, nullptr);
    v = linear_ref(audio, n_audio, l.cross_attn.v_w, &l.cross_attn.v_b);
    add(x, linear_ref(attention_ref(q, nt, k, v, n_audio, hp.n_text_head, n, -1), nt,
                      l.cross_attn.out_w, &l.cross_attn.out_b));
    cur = norm_ref(x, nt, n, l.mlp_ln_w, l.mlp_ln_b);
    Mat hidden = linear_ref(cur, nt, l.mlp_0_w, &l.mlp_0_b);
    gelu_ref(hidden);
    add(x, linear_ref(hidden, nt, l.mlp_1_w, &l.mlp_1_b));
  }
  // Only the last position is normalized and scored. It is projected through the token embedding
  // itself, which gives n_vocab logits.
  const Mat last(x.end() - n, x.end());
  return linear_ref(norm_ref(last, 1, n, w.decoder_ln_w, w.decoder_ln_b), 1, w.token_embedding,
                    nullptr);
}

// --- the tests ----------------------------------------------------------------------------------

std::vector<int32_t> prompt(const Model& m) {
  const Vocab& v = m.vocab;
  // Four special tokens followed by seven fixed ids, 11 in all. decode refuses any id at or above
  // n_vocab, so the fixed ids must stay below it.
  return {v.token_sot,
          v.token_sot + 1,
          v.token_transcribe,
          v.token_beg,
          1770,
          3619,
          11,
          616,
          3797,
          6051,
          13};
}

// Each call takes a fresh cache and decodes from position 0. The arguments after the tokens are
// the count, the start position and the thread count.
std::vector<float> run_decoder(const Model& m, const EncoderOutput& audio,
                               const std::vector<int32_t>& tokens, int threads = 2) {
  auto kv = make_kv_cache(m);
  std::vector<float> logits;
  EXPECT_TRUE(
      decode(m, audio, *kv, tokens.data(), static_cast<int>(tokens.size()), 0, threads, logits));
  return logits;
}

TEST(Compute, F32ModelMatchesPlainEvaluation) {
  auto model = load_small(Type::F32);
  ASSERT_NE(model, nullptr);
  const Mel& mel = speech_mel();
  auto audio = make_encoder_output(*model);
  ASSERT_TRUE(encode(*model, mel, 0, 2, *audio));

  const Mat enc = encoder_ref(*model, mel);
  // Layer 1's cross-attention values are the encoder output through one linear layer.
  const auto& cross = model->weights->decoder_layers[1].cross_attn;
  // Layer 1's cross-attention values follow from the reference encoder output alone, so this
  // checks the encoder together with the value projection that decoding reads.
  const Mat v_ref = linear_ref(enc, kAudioCtx, cross.v_w, &cross.v_b);
  const int n = model->hparams.n_text_state;
  const size_t per_layer = static_cast<size_t>(kAudioCtx) * n;
  std::vector<double> v_got(per_layer);
  // audio->v holds per_layer halves for each layer, and layer 1 starts at per_layer. Within a
  // layer, channel c at position t sits at c·kAudioCtx + t.
  for (int t = 0; t < kAudioCtx; ++t) {
    for (int c = 0; c < n; ++c)
      v_got[static_cast<size_t>(t) * n + c] =
          fp16_to_fp32(audio->v[per_layer + static_cast<size_t>(c) * kAudioCtx + t]);
  }
  // 5e-3 leaves room for the 16-bit storage of the values.
  EXPECT_LT(relative_error(v_got, v_ref), 5e-3);

  const std::vector<int32_t> tokens = prompt(*model);
  const std::vector<float> logits = run_decoder(*model, *audio, tokens);
  const Mat logits_ref = decoder_ref(*model, enc, tokens);
  EXPECT_LT(relative_error(as_doubles(logits), logits_ref), 5e-3);
  // The index of the largest logit, which must agree as well as the overall error.
  const auto best = [](const auto& v) { return std::max_element(v.begin(), v.end()) - v.begin(); };
  EXPECT_EQ(best(logits), best(logits_ref));
}

struct TypeTolerance {
  Type type;
  double tolerance;  // relative RMS difference from the f32 model
};

// The same model with its quantized matrices widened to f32: it differs from the quantized model
// only by the 8-bit rounding of activations that the quantized products add.
std::unique_ptr<Model> dequantized_twin(const Model& m) {
  // Everything is copied except that each tensor of a quantized type is rewritten as f32 rows
  // through read_row. F32 and f16 tensors stay as they are.
  auto twin = std::make_unique<Model>();
  twin->hparams = m.hparams;
  twin->filters = m.filters;
  twin->vocab = m.vocab;
  twin->weights = std::make_unique<Weights>(*m.weights);
  Type wtype;
  EXPECT_TRUE(weight_type_of_ftype(m.hparams.ftype, wtype));
  // tensor_table yields slots pointing into the twin's own Weights, so only the copy is changed.
  for (const auto& spec : tensor_table(m.hparams, wtype, *twin->weights)) {
    Tensor& t = *spec.slot;
    if (t.type == Type::F32 || t.type == Type::F16) continue;
    // One float per value: rows × ne[0] × 4 bytes.
    std::vector<uint8_t> widened(static_cast<size_t>(t.rows()) * t.ne[0] * sizeof(float));
    for (int64_t r = 0; r < t.rows(); ++r)
      read_row(t, r, reinterpret_cast<float*>(widened.data()) + r * t.ne[0]);
    t.bytes = std::move(widened);
    t.type = Type::F32;
  }
  return twin;
}

TEST(Compute, EveryWeightTypeAgreesWithF32WithinItsPrecision) {
  const Mel& mel = speech_mel();
  auto reference = load_small(Type::F32);
  auto reference_audio = make_encoder_output(*reference);
  ASSERT_TRUE(encode(*reference, mel, 0, 2, *reference_audio));
  const std::vector<float> reference_logits =
      run_decoder(*reference, *reference_audio, prompt(*reference));

  // Random uniform weights lose about 6% (4 bits), 3% (5 bits), 0.4% (8 bits) per product.
  const TypeTolerance cases[] = {{Type::F16, 5e-3},    {Type::Q8_0, 2e-2},   {Type::Q5_1, 1.2e-1},
                                 {Type::Q5_0, 1.2e-1}, {Type::Q4_1, 2.5e-1}, {Type::Q4_0, 2.5e-1}};
  // Each type is held to its tolerance on both halves of the encoder output and on the logits, all
  // measured against the f32 model.
  for (const auto& c : cases) {
    SCOPED_TRACE(type_name(c.type));
    auto model = load_small(c.type);
    ASSERT_NE(model, nullptr);
    auto audio = make_encoder_output(*model);
    ASSERT_TRUE(encode(*model, mel, 0, 2, *audio));
    EXPECT_LT(relative_error(halves_as_doubles(audio->k), halves_as_doubles(reference_audio->k)),
              c.tolerance);
    EXPECT_LT(relative_error(halves_as_doubles(audio->v), halves_as_doubles(reference_audio->v)),
              c.tolerance);
    const std::vector<float> logits = run_decoder(*model, *audio, prompt(*model));
    EXPECT_LT(relative_error(as_doubles(logits), as_doubles(reference_logits)), c.tolerance);
    // F16 weights involve no quantized products, so no twin is built for them.
    if (c.type == Type::F16) continue;

    // Against the same weights in f32, only the activations' 8-bit rounding remains.
    auto twin = dequantized_twin(*model);
    auto twin_audio = make_encoder_output(*twin);
    ASSERT_TRUE(encode(*twin, mel, 0, 2, *twin_audio));
    // The same 3e-2 applies to every quantized type, because only the activations' rounding
    // differs from the twin.
    EXPECT_LT(relative_error(halves_as_doubles(audio->v), halves_as_doubles(twin_audio->v)), 3e-2);
    EXPECT_LT(relative_error(as_doubles(logits),
                             as_doubles(run_decoder(*twin, *twin_audio, prompt(*twin)))),
              3e-2);
  }
}

TEST(Compute, IncrementalDecodingEqualsOnePass) {
  auto model = load_small(Type::F16);
  auto audio = make_encoder_output(*model);
  ASSERT_TRUE(encode(*model, speech_mel(), 0, 2, *audio));
  const std::vector<int32_t> tokens = prompt(*model);
  const std::vector<float> whole = run_decoder(*model, *audio, tokens);

  // Three tokens, then one at a time.
  auto kv = make_kv_cache(*model);
  std::vector<float> logits;
  // The first call writes positions 0..2. Each later call decodes token i at position i, on a
  // single thread, into the same cache.
  ASSERT_TRUE(decode(*model, *audio, *kv, tokens.data(), 3, 0, 2, logits));
  for (size_t i = 3; i < tokens.size(); ++i)
    ASSERT_TRUE(decode(*model, *audio, *kv, &tokens[i], 1, static_cast<int>(i), 1, logits));
  // Sums in another order may round a half differently here and there.
  EXPECT_LT(relative_error(as_doubles(logits), as_doubles(whole)), 1e-3);

  // The cache holds the same keys and values as after the one pass.
  auto kv_whole = make_kv_cache(*model);
  std::vector<float> unused;
  // The cache is filled by one pass over all tokens. Only its contents are compared, so its logits
  // go unused.
  ASSERT_TRUE(decode(*model, *audio, *kv_whole, tokens.data(), static_cast<int>(tokens.size()), 0,
                     2, unused));
  EXPECT_LT(relative_error(halves_as_doubles(kv->k), halves_as_doubles(kv_whole->k)), 1e-3);
  EXPECT_LT(relative_error(halves_as_doubles(kv->v), halves_as_doubles(kv_whole->v)), 1e-3);
}

TEST(Compute, CopiedCacheContinuesLikeTheOriginal) {
  auto model = load_small(Type::Q5_0);
  auto audio = make_encoder_output(*model);
  ASSERT_TRUE(encode(*model, speech_mel(), 0, 2, *audio));
  const std::vector<int32_t> tokens = prompt(*model);

  auto original = make_kv_cache(*model);
  auto copy = make_kv_cache(*model);
  std::vector<float> logits, original_next, copy_next;
  // The target cache first holds a longer, other sequence: the copy replaces what the original
  // has, and what lies beyond is never read.
  const std::vector<int32_t> other = {tokens[0], 1000, 2000, 3000, 4000, 5000, 6000, 7000};
  // The copy is filled with 8 positions and the original with 5.
  ASSERT_TRUE(decode(*model, *audio, *copy, other.data(), 8, 0, 2, logits));
  ASSERT_TRUE(decode(*model, *audio, *original, tokens.data(), 5, 0, 2, logits));
  // After this the copy continues from the original's 5 positions. n_filled reaching 6 after one
  // more token shows that the copy also took the original's fill count.
  copy_kv_cache(*original, *copy);
  ASSERT_TRUE(decode(*model, *audio, *original, &tokens[5], 1, 5, 2, original_next));
  ASSERT_TRUE(decode(*model, *audio, *copy, &tokens[5], 1, 5, 2, copy_next));
  EXPECT_EQ(original_next, copy_next);
  EXPECT_EQ(copy->n_filled, 6);

  // Continuing from the other sequence gives something else: the check above can fail.
  auto stale = make_kv_cache(*model);
  // A cache holding the other sequence's first 5 positions, then given the same next token at
  // position 5.
  ASSERT_TRUE(decode(*model, *audio, *stale, other.data(), 5, 0, 2, logits));
  ASSERT_TRUE(decode(*model, *audio, *stale, &tokens[5], 1, 5, 2, logits));
  EXPECT_NE(logits, original_next);
}

TEST(Compute, ResultsDoNotDependOnThreadCount) {
  for (Type type : {Type::F16, Type::Q4_1}) {
    SCOPED_TRACE(type_name(type));
    auto model = load_small(type);
    auto one = make_encoder_output(*model), four = make_encoder_output(*model);
    // Both encodes start at seek 100 and must give bit-for-bit equal keys and values with 1 and 4
    // threads. The decoder is then held to the same bitwise rule.
    ASSERT_TRUE(encode(*model, speech_mel(), 100, 1, *one));
    ASSERT_TRUE(encode(*model, speech_mel(), 100, 4, *four));
    EXPECT_EQ(one->k, four->k);
    EXPECT_EQ(one->v, four->v);
    EXPECT_EQ(run_decoder(*model, *one, prompt(*model), 1),
              run_decoder(*model, *one, prompt(*model), 4));
  }
}

TEST(Compute, WindowPastTheEndReadsZeros) {
  auto model = load_small(Type::F16);
  const Mel& mel = speech_mel();
  Mel zeros = mel;
  std::fill(zeros.data.begin(), zeros.data.end(), 0.0f);
  auto past_end = make_encoder_output(*model), of_zeros = make_encoder_output(*model);
  // A seek 10 frames past the mel's end reads only zero frames, so the keys equal those of an
  // all-zero mel at seek 0.
  ASSERT_TRUE(encode(*model, mel, mel.n_len + 10, 2, *past_end));
  ASSERT_TRUE(encode(*model, zeros, 0, 2, *of_zeros));
  EXPECT_EQ(past_end->k, of_zeros->k);
}

TEST(Compute, RefusesInconsistentArguments) {
  auto model = load_small(Type::F16);
  auto audio = make_encoder_output(*model);
  ASSERT_TRUE(encode(*model, speech_mel(), 0, 1, *audio));
  auto kv = make_kv_cache(*model);
  std::vector<float> logits;
  const int32_t sot = model->vocab.token_sot;
  const int32_t beyond = model->hparams.n_vocab;
  const int32_t negative = -1;
  // The refused cases are an id equal to n_vocab, a negative id, a count of 0, a negative
  // position, and a position equal to n_text_ctx.
  EXPECT_FALSE(decode(*model, *audio, *kv, &beyond, 1, 0, 1, logits));
  EXPECT_FALSE(decode(*model, *audio, *kv, &negative, 1, 0, 1, logits));
  EXPECT_FALSE(decode(*model, *audio, *kv, &sot, 0, 0, 1, logits));
  EXPECT_FALSE(decode(*model, *audio, *kv, &sot, 1, -1, 1, logits));
  EXPECT_FALSE(decode(*model, *audio, *kv, &sot, 1, model->hparams.n_text_ctx, 1, logits));
  // One token at n_text_ctx - 1 fills the last slot and is accepted.
  EXPECT_TRUE(decode(*model, *audio, *kv, &sot, 1, model->hparams.n_text_ctx - 1, 1, logits));

  // Caches and encoder outputs of another shape.
  TinyWhisperOptions bigger = small_model(Type::F16);
  bigger.n_text_layer = 3;
  const std::string path = whisper_fixtures::temp_path("compute_bigger.bin");
  ASSERT_TRUE(whisper_fixtures::write_tiny_whisper(path, bigger));
  auto other = load_model(path.c_str());
  std::remove(path.c_str());
  auto other_kv = make_kv_cache(*other);
  auto other_audio = make_encoder_output(*other);
  EXPECT_FALSE(decode(*model, *audio, *other_kv, &sot, 1, 0, 1, logits));
  EXPECT_FALSE(decode(*model, *other_audio, *kv, &sot, 1, 0, 1, logits));
  EXPECT_FALSE(encode(*model, speech_mel(), 0, 1, *other_audio));
  EXPECT_FALSE(encode(*model, speech_mel(), -1, 1, *audio));
}

}  // namespace
}  // namespace whisper_engine
