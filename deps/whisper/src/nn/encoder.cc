// The audio encoder: two convolutions with GELU over the spectrogram window, positional embedding,
// pre-norm transformer blocks and a final norm; then every decoder layer's cross-attention keys and
// values of the result, stored as halves.
#include <algorithm>
#include <cmath>
#include <vector>

#include "model.h"
#include "model/weights.h"
#include "nn/attention.h"
#include "nn/ops.h"

namespace whisper_engine {
namespace {

// Kernel width, matching the width-3 convolution shapes in the tensor table.
constexpr int kConvWidth = 3;

// How a convolution's input is laid out: a row per channel (the spectrogram) or a row per
// position (the first convolution's output).
enum class InputLayout { kChannelRows, kPositionRows };
// The unrolled input meets f16 weights rounded to f16.
enum class Unrolled { kAsIs, kRoundedToHalves };

// Only f16 weights get rounded inputs; every other weight type sees the input unchanged.
Unrolled rounding_for(const Tensor& w) {
  return w.type == Type::F16 ? Unrolled::kRoundedToHalves : Unrolled::kAsIs;
}

// Unrolls the input (channels x `len` values) for a width-3 convolution with padding 1:
// row t holds input[c][stride * t + k - 1] at column c * 3 + k, zero outside the input.
std::vector<float> unroll(const float* input, int channels, int len, int stride, int out_len,
                          Unrolled rounding, InputLayout layout) {
  const bool channel_major = layout == InputLayout::kChannelRows;
  // Zero-initialised, so taps that fall outside the input stay 0 as padding.
  std::vector<float> cols(static_cast<size_t>(out_len) * channels * kConvWidth, 0.0f);
  for (int t = 0; t < out_len; ++t) {
    float* row = cols.data() + static_cast<size_t>(t) * channels * kConvWidth;
    for (int k = 0; k < kConvWidth; ++k) {
      // With stride 2 and t = 0, k = 0 gives src = -1 (padding) and k = 1 and k = 2 give 0 and 1;
      // for t = 5 they give 9, 10 and 11.
      const int src = stride * t + k - 1;
      if (src < 0 || src >= len) continue;
      for (int c = 0; c < channels; ++c) {
        row[c * kConvWidth + k] = channel_major ? input[static_cast<size_t>(c) * len + src]
                                                : input[static_cast<size_t>(src) * channels + c];
      }
    }
  }
  if (rounding == Unrolled::kRoundedToHalves)
    round_to_fp16_row(cols.data(), cols.data(), cols.size());
  return cols;
}

// The weight's {3, in_channels, out_channels} layout is read as out_channels rows of 3 *
// in_channels, matching the unrolled column order c * 3 + k; y gets out_len rows of ne[2] values,
// then the bias and GELU are applied.
void conv(ComputePool& pool, const Tensor& w, const Tensor& b, const std::vector<float>& cols,
          int out_len, float* y) {
  const int n_in = static_cast<int>(w.ne[0] * w.ne[1]);
  matmul(pool, w.type, w.bytes.data(), n_in, static_cast<int>(w.ne[2]), cols.data(), out_len, y,
         WeightRows::kAsRead);  // 3-D weights
  add_bias(y, out_len, b);
  gelu(y, static_cast<size_t>(out_len) * w.ne[2]);
}

void to_halves(const float* src, fp16_t* dst, size_t n) { fp32_to_fp16_row(src, dst, n); }

// Halves of `src` (rows x cols) transposed into rows of `stride`.
void to_halves_transposed(const float* src, int rows, int cols, fp16_t* dst, int stride) {
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c)
      dst[static_cast<size_t>(c) * stride + r] =
          fp32_to_fp16(src[static_cast<size_t>(r) * cols + c]);
  }
}

// Full unmasked self-attention with the whole 1/sqrt(head_dim) scale applied to the scores; the
// key projection has no bias.
void self_attention_block(ComputePool& pool, const EncoderLayerWeights& l, const Hparams& hp,
                          std::vector<float>& x) {
  const int n_ctx = hp.n_audio_ctx, n_state = hp.n_audio_state, n_head = hp.n_audio_head;
  const size_t size = static_cast<size_t>(n_ctx) * n_state;
  std::vector<float> cur(size), q(size), k(size), v(size), attn(size);
  layer_norm(x.data(), cur.data(), n_ctx, n_state, l.attn_ln_w, l.attn_ln_b);
  linear(pool, l.attn.q_w, &l.attn.q_b, cur.data(), n_ctx, q.data());
  linear(pool, l.attn.k_w, nullptr, cur.data(), n_ctx, k.data());
  linear(pool, l.attn.v_w, &l.attn.v_b, cur.data(), n_ctx, v.data());

  std::vector<fp16_t> k16(size), vt16(size);
  to_halves(k.data(), k16.data(), size);
  to_halves_transposed(v.data(), n_ctx, n_state, vt16.data(), n_ctx);
  // Queries are rounded in place, after the keys and values have been converted to halves.
  round_to_fp16_row(q.data(), q.data(), size);
  AttentionArgs args{q.data(),
                     n_ctx,
                     k16.data(),
                     n_state,
                     vt16.data(),
                     n_ctx,
                     n_ctx,
                     n_head,
                     n_state / n_head,
                     1.0f / std::sqrt(static_cast<float>(n_state / n_head))};
  attention(pool, args, attn.data());

  linear(pool, l.attn.out_w, &l.attn.out_b, attn.data(), n_ctx, cur.data());
  for (size_t i = 0; i < size; ++i) x[i] += cur[i];
}

void mlp_block(ComputePool& pool, const EncoderLayerWeights& l, int n_ctx, int n_state,
               std::vector<float>& x) {
  std::vector<float> cur(static_cast<size_t>(n_ctx) * n_state),
      hidden(static_cast<size_t>(n_ctx) * 4 * n_state);
  layer_norm(x.data(), cur.data(), n_ctx, n_state, l.mlp_ln_w, l.mlp_ln_b);
  linear(pool, l.mlp_0_w, &l.mlp_0_b, cur.data(), n_ctx, hidden.data());
  gelu(hidden.data(), hidden.size());
  linear(pool, l.mlp_1_w, &l.mlp_1_b, hidden.data(), n_ctx, cur.data());
  for (size_t i = 0; i < x.size(); ++i) x[i] += cur[i];
}

}  // namespace

// Sized for the decoder rather than the encoder: n_text_layer layers of n_audio_ctx positions with
// n_text_state channels each.
std::unique_ptr<EncoderOutput> make_encoder_output(const Model& model) {
  const Hparams& hp = model.hparams;
  auto out = std::make_unique<EncoderOutput>();
  out->n_layer = hp.n_text_layer;
  out->n_ctx = hp.n_audio_ctx;
  out->n_state = hp.n_text_state;
  const size_t per_layer = static_cast<size_t>(out->n_ctx) * out->n_state;
  out->k.assign(per_layer * out->n_layer, 0);
  out->v.assign(per_layer * out->n_layer, 0);
  return out;
}

// Convenience overload that builds a pool for this single call.
bool encode(const Model& model, const Mel& mel, int mel_offset, int n_threads, EncoderOutput& out) {
  ComputePool pool(n_threads);
  return encode(model, mel, mel_offset, pool, out);
}

bool encode(const Model& model, const Mel& mel, int mel_offset, ComputePool& pool,
            EncoderOutput& out) {
  const Hparams& hp = model.hparams;
  const Weights& w = *model.weights;
  const int n_ctx = hp.n_audio_ctx, n_state = hp.n_audio_state, n_mels = hp.n_mels;
  // An offset at or beyond the end of the spectrogram is accepted and yields an all-zero window.
  if (mel.n_mel != n_mels || mel_offset < 0 ||
      mel.data.size() != static_cast<size_t>(mel.n_mel) * mel.n_len ||
      out.n_layer != hp.n_text_layer || out.n_ctx != n_ctx || out.n_state != hp.n_text_state) {
    return false;
  }
  pool.begin_computation();

  // The window of 2 * n_ctx frames from mel_offset; frames past the end are zeros.
  const int n_frames = 2 * n_ctx;
  std::vector<float> window(static_cast<size_t>(n_mels) * n_frames, 0.0f);
  // With n_len 2500, offset 2000 and 3000 frames, i0 is 2000 and i1 is 2500, so 500 frames are
  // copied and the rest stay zero; if offset >= n_len, i0 = i1 and nothing is copied.
  const int i0 = std::min(mel_offset, mel.n_len), i1 = std::min(mel_offset + n_frames, mel.n_len);
  for (int j = 0; j < n_mels; ++j) {
    std::copy(mel.data.begin() + static_cast<size_t>(j) * mel.n_len + i0,
              mel.data.begin() + static_cast<size_t>(j) * mel.n_len + i1,
              window.begin() + static_cast<size_t>(j) * n_frames);
  }

  // Stride 1 keeps all n_frames positions; the output holds one row of n_state values per
  // position, hence kPositionRows for the next convolution.
  std::vector<float> conv1(static_cast<size_t>(n_frames) * n_state);
  conv(pool, w.conv1_w, w.conv1_b,
       unroll(window.data(), n_mels, n_frames, 1, n_frames, rounding_for(w.conv1_w),
              InputLayout::kChannelRows),
       n_frames, conv1.data());
  std::vector<float> x(static_cast<size_t>(n_ctx) * n_state);
  // Stride 2 halves the length: 2 * n_ctx frames, for example 3000, become n_ctx positions, 1500.
  conv(pool, w.conv2_w, w.conv2_b,
       unroll(conv1.data(), n_state, n_frames, 2, n_ctx, rounding_for(w.conv2_w),
              InputLayout::kPositionRows),
       n_ctx, x.data());
  const float* pos = w.encoder_pos.f32();
  // Adds n_ctx * n_state values, the whole positional embedding, one row per position.
  for (size_t i = 0; i < x.size(); ++i) x[i] += pos[i];

  // Each layer applies attention, then the MLP, both updating x in place.
  for (const auto& layer : w.encoder_layers) {
    self_attention_block(pool, layer, hp, x);
    mlp_block(pool, layer, n_ctx, n_state, x);
  }
  // The norm runs in place, its input and output both being x.
  layer_norm(x.data(), x.data(), n_ctx, n_state, w.encoder_ln_w, w.encoder_ln_b);

  // Cross-attention keys carry (head_dim)^-1/4 of the attention scale; the decoder applies the
  // rest.
  const int n_text_state = hp.n_text_state;
  // Uses the float ratio n_text_state / n_text_head, while the decoder's quarter-power uses
  // integer division; the two agree when the head count divides the width.
  const float k_scale = static_cast<float>(
      std::pow(static_cast<double>(static_cast<float>(n_text_state) / hp.n_text_head), -0.25));
  const size_t per_layer = static_cast<size_t>(n_ctx) * n_text_state;
  std::vector<float> k(per_layer), v(per_layer);
  // The k and v buffers are reused for each decoder layer; keys have no bias, and values are
  // stored transposed into rows of n_ctx.
  for (int il = 0; il < hp.n_text_layer; ++il) {
    const auto& cross = w.decoder_layers[il].cross_attn;
    linear(pool, cross.k_w, nullptr, x.data(), n_ctx, k.data());
    for (float& e : k) e *= k_scale;
    linear(pool, cross.v_w, &cross.v_b, x.data(), n_ctx, v.data());
    // Layer il's halves start at il * per_layer in both out.k and out.v.
    to_halves(k.data(), out.k.data() + il * per_layer, per_layer);
    to_halves_transposed(v.data(), n_ctx, n_text_state, out.v.data() + il * per_layer, n_ctx);
  }
  return true;
}

}  // namespace whisper_engine
