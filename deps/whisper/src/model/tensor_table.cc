/*
 * Builds the ordered list of tensors a model file holds, each with its name, element type, shape
 * and the address of the Weights field it is loaded into. TableBuilder appends entries to the
 * caller's vector: vector() gives one-dimensional f32 entries, matrix() gives two-dimensional
 * entries in the chosen weight type, and the attention, mlp and block helpers expand a name prefix
 * into a layer's entries. tensor_table sizes the layer lists of Weights before it takes any field
 * addresses. weight_type_of_ftype maps a file's ftype to the type of its large matrices through
 * the type traits.
 */
#include "model/tensor_table.h"

namespace whisper_engine {
namespace {

// Keeps a reference to the output vector, so the builder must not outlive it.
class TableBuilder {
 public:
  TableBuilder(Type wtype, std::vector<TensorSpec>& out) : wtype_(wtype), out_(out) {}

  // One-dimensional f32 entry of n values, used for biases and norm parameters.
  void vector(const std::string& name, int64_t n, Tensor& slot) {
    add(name, Type::F32, 1, {n, 1, 1}, slot);
  }
  // ne[0] = n_in is the contiguous dimension and ne[1] = n_out, in the builder's weight type.
  void matrix(const std::string& name, int64_t n_in, int64_t n_out, Tensor& slot) {
    add(name, wtype_, 2, {n_in, n_out, 1}, slot);
  }
  void add(const std::string& name, Type type, int n_dims, std::array<int64_t, 3> ne,
           Tensor& slot) {
    // Stores the slot's address, so the slot must stay where it is until the table has been used.
    out_.push_back(TensorSpec{name, type, n_dims, {ne[0], ne[1], ne[2]}, &slot});
  }

  // The key projection gets only a weight entry; query, value and out each get a weight and a
  // bias.
  void attention(const std::string& prefix, int64_t n_state, AttentionWeights& w) {
    matrix(prefix + ".query.weight", n_state, n_state, w.q_w);
    vector(prefix + ".query.bias", n_state, w.q_b);
    matrix(prefix + ".key.weight", n_state, n_state, w.k_w);
    matrix(prefix + ".value.weight", n_state, n_state, w.v_w);
    vector(prefix + ".value.bias", n_state, w.v_b);
    matrix(prefix + ".out.weight", n_state, n_state, w.out_w);
    vector(prefix + ".out.bias", n_state, w.out_b);
  }

  // The hidden width is 4 * n_state: for n_state 384, mlp.0.weight is {384, 1536} and mlp.2.weight
  // is {1536, 384}. The file's mlp.2 entries fill the mlp_1 fields.
  template <typename Layer>
  void mlp(const std::string& prefix, int64_t n_state, Layer& l) {
    vector(prefix + ".mlp_ln.weight", n_state, l.mlp_ln_w);
    vector(prefix + ".mlp_ln.bias", n_state, l.mlp_ln_b);
    matrix(prefix + ".mlp.0.weight", n_state, 4 * n_state, l.mlp_0_w);
    vector(prefix + ".mlp.0.bias", 4 * n_state, l.mlp_0_b);
    matrix(prefix + ".mlp.2.weight", 4 * n_state, n_state, l.mlp_1_w);
    vector(prefix + ".mlp.2.bias", n_state, l.mlp_1_b);
  }

  // What encoder and decoder blocks share: the feed-forward network and the self-attention.
  template <typename Layer>
  void block(const std::string& prefix, int64_t n_state, Layer& l) {
    mlp(prefix, n_state, l);
    vector(prefix + ".attn_ln.weight", n_state, l.attn_ln_w);
    vector(prefix + ".attn_ln.bias", n_state, l.attn_ln_b);
    attention(prefix + ".attn", n_state, l.attn);
  }

 private:
  Type wtype_;
  std::vector<TensorSpec>& out_;
};

}  // namespace

// Entries come in this order: encoder globals, encoder blocks, decoder globals, then decoder
// blocks, each decoder block being block() followed by its cross-attention entries.
std::vector<TensorSpec> tensor_table(const Hparams& hp, Type wtype, Weights& w) {
  std::vector<TensorSpec> table;
  TableBuilder t(wtype, table);
  // Only f32 weight files keep f32 convolutions; every other weight type gives f16 convolution
  // weights.
  const Type conv_type = wtype == Type::F32 ? Type::F32 : Type::F16;
  const int64_t n_audio = hp.n_audio_state, n_text = hp.n_text_state;

  // One row of n_audio values per audio position.
  t.add("encoder.positional_embedding", Type::F32, 2, {n_audio, hp.n_audio_ctx, 1}, w.encoder_pos);
  // Kernel width 3 is contiguous, then input channels, then output channels.
  t.add("encoder.conv1.weight", conv_type, 3, {3, hp.n_mels, n_audio}, w.conv1_w);
  t.add("encoder.conv1.bias", Type::F32, 2, {1, n_audio, 1}, w.conv1_b);
  t.add("encoder.conv2.weight", conv_type, 3, {3, n_audio, n_audio}, w.conv2_w);
  t.add("encoder.conv2.bias", Type::F32, 2, {1, n_audio, 1}, w.conv2_b);
  t.vector("encoder.ln_post.weight", n_audio, w.encoder_ln_w);
  t.vector("encoder.ln_post.bias", n_audio, w.encoder_ln_b);
  // Resized before the loop takes element references; any later resize of these vectors may move
  // the elements and leave the table's slot pointers dangling.
  w.encoder_layers.resize(hp.n_audio_layer);
  for (int i = 0; i < hp.n_audio_layer; ++i) {
    const std::string prefix = "encoder.blocks." + std::to_string(i);
    auto& l = w.encoder_layers[i];
    t.block(prefix, n_audio, l);
  }

  t.add("decoder.positional_embedding", Type::F32, 2, {n_text, hp.n_text_ctx, 1}, w.decoder_pos);
  // One row of n_text values per vocabulary token, stored in the weight type.
  t.matrix("decoder.token_embedding.weight", n_text, hp.n_vocab, w.token_embedding);
  t.vector("decoder.ln.weight", n_text, w.decoder_ln_w);
  t.vector("decoder.ln.bias", n_text, w.decoder_ln_b);
  w.decoder_layers.resize(hp.n_text_layer);
  for (int i = 0; i < hp.n_text_layer; ++i) {
    const std::string prefix = "decoder.blocks." + std::to_string(i);
    auto& l = w.decoder_layers[i];
    t.block(prefix, n_text, l);
    t.vector(prefix + ".cross_attn_ln.weight", n_text, l.cross_attn_ln_w);
    t.vector(prefix + ".cross_attn_ln.bias", n_text, l.cross_attn_ln_b);
    // Cross-attention comes after the shared block entries of the same layer.
    t.attention(prefix + ".cross_attn", n_text, l.cross_attn);
  }
  return table;
}

// Returns the first raw type from 0 through Q8_1 whose traits mark it as a weight type with this
// ftype; `type` is left unchanged when false is returned.
bool weight_type_of_ftype(int32_t ftype, Type& type) {
  // Raw values that have no traits are skipped.
  for (int32_t raw = 0; raw <= static_cast<int32_t>(Type::Q8_1); ++raw) {
    const TypeTraits* traits = find_type_traits(raw);
    if (traits != nullptr && traits->weight && traits->ftype == ftype) {
      type = static_cast<Type>(raw);
      return true;
    }
  }
  return false;
}

}  // namespace whisper_engine
