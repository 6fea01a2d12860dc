// The text decoder: token and position embeddings, pre-norm blocks of causal self-attention over
// the sequence's key/value cache, cross-attention over the encoder output and an MLP, a final norm,
// and logits as products with the token embedding.
#include <algorithm>
#include <cmath>
#include <vector>

#include "model.h"
#include "model/weights.h"
#include "nn/attention.h"
#include "nn/ops.h"

namespace whisper_engine {
namespace {

// head_dim^-1/4: the decoder splits the attention scale between queries and keys.
float attention_root_scale(int head_dim) {
  // Computed in double, then narrowed: head_dim 64 gives about 0.3536, and two such factors
  // multiply to 1/8 = 1/sqrt(64).
  return static_cast<float>(std::pow(static_cast<double>(head_dim), -0.25));
}

// Holds references to the pool and hyperparameters, so it is valid only for the duration of one
// decode call.
struct DecoderStep {
  ComputePool& pool;
  const Hparams& hp;
  int n_tokens;
  int n_past;
  int n_state;
  int n_head;
  int head_dim;
};

// Projects this step's tokens, writes their keys and values into layer il of the cache at
// positions n_past onward, then attends over all n_past + n_tokens cached positions.
void self_attention(const DecoderStep& s, const DecoderLayerWeights& l, int il, KvCache& kv,
                    const float* cur, float* out) {
  const size_t size = static_cast<size_t>(s.n_tokens) * s.n_state;
  std::vector<float> q(size), k(size), v(size);
  // Queries and keys each carry head_dim^-1/4 of the attention scale.
  const float scale = attention_root_scale(s.head_dim);
  linear(s.pool, l.attn.q_w, &l.attn.q_b, cur, s.n_tokens, q.data());
  // Queries are scaled and then rounded to f16, the form attention expects its queries in.
  for (float& e : q) e = round_to_fp16(e * scale);
  linear(s.pool, l.attn.k_w, nullptr, cur, s.n_tokens, k.data());
  // Keys are scaled here and rounded only when they are converted into the cache.
  for (float& e : k) e *= scale;
  linear(s.pool, l.attn.v_w, &l.attn.v_b, cur, s.n_tokens, v.data());

  // Each layer owns n_ctx * n_state halves of both k and v.
  const size_t per_layer = static_cast<size_t>(kv.n_ctx) * kv.n_state;
  fp16_t* k_cache = kv.k.data() + il * per_layer;
  fp16_t* vt_cache = kv.v.data() + il * per_layer;
  // Keys are row-major: position p starts at k_cache + p * n_state.
  fp32_to_fp16_row(k.data(), k_cache + static_cast<size_t>(s.n_past) * s.n_state, size);
  // Values are stored transposed, one row of n_ctx halves per channel: with n_ctx 448, channel 2
  // at position 5 goes to index 2 * 448 + 5 = 901.
  for (int t = 0; t < s.n_tokens; ++t) {
    for (int c = 0; c < s.n_state; ++c) {
      vt_cache[static_cast<size_t>(c) * kv.n_ctx + s.n_past + t] =
          fp32_to_fp16(v[static_cast<size_t>(t) * s.n_state + c]);
    }
  }
  // The scale is 1 because it is already folded into q and k; causal_past = n_past lets query i
  // see keys 0 through n_past + i.
  AttentionArgs args{
      q.data(), s.n_tokens, k_cache, s.n_state, vt_cache, kv.n_ctx, s.n_past + s.n_tokens,
      s.n_head, s.head_dim, 1.0f,    s.n_past};
  attention(s.pool, args, out);
}

// Only the query projection happens here; keys and values come precomputed from encode, with the
// keys already carrying head_dim^-1/4.
void cross_attention(const DecoderStep& s, const DecoderLayerWeights& l, int il,
                     const EncoderOutput& audio, const float* cur, float* out) {
  std::vector<float> q(static_cast<size_t>(s.n_tokens) * s.n_state);
  linear(s.pool, l.cross_attn.q_w, &l.cross_attn.q_b, cur, s.n_tokens, q.data());
  // Queries are rounded unscaled; the remaining head_dim^-1/4 is applied to the f32 scores inside
  // attention, which completes 1/sqrt(head_dim).
  round_to_fp16_row(q.data(), q.data(), q.size());
  const size_t per_layer = static_cast<size_t>(audio.n_ctx) * audio.n_state;
  AttentionArgs args{q.data(),
                     s.n_tokens,
                     audio.k.data() + il * per_layer,
                     s.n_state,
                     audio.v.data() + il * per_layer,
                     audio.n_ctx,
                     audio.n_ctx,
                     s.n_head,
                     s.head_dim,
                     attention_root_scale(s.head_dim)};
  attention(s.pool, args, out);
}

}  // namespace

// Allocates zero-filled k and v arrays of n_layer * n_ctx * n_state halves each.
std::unique_ptr<KvCache> make_kv_cache(const Model& model) {
  const Hparams& hp = model.hparams;
  auto kv = std::make_unique<KvCache>();
  kv->n_layer = hp.n_text_layer;
  kv->n_ctx = hp.n_text_ctx;
  kv->n_state = hp.n_text_state;
  const size_t size = static_cast<size_t>(kv->n_layer) * kv->n_ctx * kv->n_state;
  kv->k.assign(size, 0);
  kv->v.assign(size, 0);
  return kv;
}

// When the shapes differ the whole cache is assigned; otherwise only the first n_filled positions
// of each layer are copied, skipping the stale tail.
void copy_kv_cache(const KvCache& from, KvCache& to) {
  if (to.n_layer != from.n_layer || to.n_ctx != from.n_ctx || to.n_state != from.n_state) {
    to = from;
    return;
  }
  const size_t per_layer = static_cast<size_t>(from.n_ctx) * from.n_state;
  const size_t filled = static_cast<size_t>(from.n_filled);
  for (int il = 0; il < from.n_layer; ++il) {
    const size_t base = il * per_layer;
    // Keys are row-major, so the filled positions form one contiguous prefix of filled * n_state
    // halves.
    std::copy_n(from.k.begin() + base, filled * from.n_state, to.k.begin() + base);
    for (int c = 0; c < from.n_state; ++c) {
      const size_t row = base + static_cast<size_t>(c) * from.n_ctx;
      // Values are transposed, so each channel row contributes its first `filled` halves; for
      // example, filled 3 copies 3 halves from each of the n_state rows.
      std::copy_n(from.v.begin() + row, filled, to.v.begin() + row);
    }
  }
  to.n_filled = from.n_filled;
}

// Convenience overload that builds a pool for this single call.
bool decode(const Model& model, const EncoderOutput& audio, KvCache& kv, const int32_t* tokens,
            int n_tokens, int n_past, int n_threads, std::vector<float>& logits) {
  ComputePool pool(n_threads);
  return decode(model, audio, kv, tokens, n_tokens, n_past, pool, logits);
}

bool decode(const Model& model, const EncoderOutput& audio, KvCache& kv, const int32_t* tokens,
            int n_tokens, int n_past, ComputePool& pool, std::vector<float>& logits) {
  const Hparams& hp = model.hparams;
  const Weights& w = *model.weights;
  const int n_state = hp.n_text_state;
  // Writes n_past + n_tokens <= n_text_ctx without the sum: with n_text_ctx 448 and 4 tokens,
  // n_past may be at most 444. The cache and encoder output must also match the model's shapes.
  if (tokens == nullptr || n_tokens <= 0 || n_past < 0 || n_past > hp.n_text_ctx - n_tokens ||
      kv.n_layer != hp.n_text_layer || kv.n_ctx != hp.n_text_ctx || kv.n_state != n_state ||
      audio.n_layer != hp.n_text_layer || audio.n_ctx != hp.n_audio_ctx ||
      audio.n_state != n_state) {
    return false;
  }
  // Token ids are checked before anything is written, so a false return leaves kv untouched.
  for (int i = 0; i < n_tokens; ++i) {
    if (tokens[i] < 0 || tokens[i] >= hp.n_vocab) return false;
  }
  pool.begin_computation();
  const DecoderStep step{
      pool, hp, n_tokens, n_past, n_state, hp.n_text_head, n_state / hp.n_text_head};

  const size_t size = static_cast<size_t>(n_tokens) * n_state;
  std::vector<float> x(size), cur(size), attn(size), hidden(size * 4);
  const float* pos = w.decoder_pos.f32();
  for (int i = 0; i < n_tokens; ++i) {
    float* row = x.data() + static_cast<size_t>(i) * n_state;
    // Token embedding row plus the positional row of absolute position n_past + i.
    read_row(w.token_embedding, tokens[i], row);
    const float* p = pos + static_cast<size_t>(n_past + i) * n_state;
    for (int c = 0; c < n_state; ++c) row[c] += p[c];
  }

  // Each layer runs three pre-norm residual sublayers; cur holds both each norm's output and each
  // sublayer's output before it is added into x.
  for (int il = 0; il < hp.n_text_layer; ++il) {
    const DecoderLayerWeights& l = w.decoder_layers[il];
    layer_norm(x.data(), cur.data(), n_tokens, n_state, l.attn_ln_w, l.attn_ln_b);
    self_attention(step, l, il, kv, cur.data(), attn.data());
    linear(pool, l.attn.out_w, &l.attn.out_b, attn.data(), n_tokens, cur.data());
    for (size_t i = 0; i < size; ++i) x[i] += cur[i];

    layer_norm(x.data(), cur.data(), n_tokens, n_state, l.cross_attn_ln_w, l.cross_attn_ln_b);
    cross_attention(step, l, il, audio, cur.data(), attn.data());
    linear(pool, l.cross_attn.out_w, &l.cross_attn.out_b, attn.data(), n_tokens, cur.data());
    for (size_t i = 0; i < size; ++i) x[i] += cur[i];

    layer_norm(x.data(), cur.data(), n_tokens, n_state, l.mlp_ln_w, l.mlp_ln_b);
    linear(pool, l.mlp_0_w, &l.mlp_0_b, cur.data(), n_tokens, hidden.data());
    gelu(hidden.data(), hidden.size());
    linear(pool, l.mlp_1_w, &l.mlp_1_b, hidden.data(), n_tokens, cur.data());
    for (size_t i = 0; i < size; ++i) x[i] += cur[i];
  }

  kv.n_filled = n_past + n_tokens;  // anything beyond belongs to an abandoned continuation

  // Only the last position's logits are wanted.
  const float* last = x.data() + static_cast<size_t>(n_tokens - 1) * n_state;
  // The final norm is applied only to the last row.
  layer_norm(last, cur.data(), 1, n_state, w.decoder_ln_w, w.decoder_ln_b);
  logits.resize(hp.n_vocab);
  // Logits are the dot products of that row with every token embedding row, n_vocab values in all.
  embedding_product(pool, w.token_embedding, cur.data(), 1, logits.data());
  return true;
}

}  // namespace whisper_engine
