/*
 * Turns a TransformerSpec model file into a shared network of encoder and decoder layers, and
 * wraps that network as a model. build_transformer validates the spec and derives depth,
 * vocabulary size and head count from the decoder embeddings and stored scalars. It checks both
 * stacks' settings and the vocabularies against the embedding shapes, then has StackBuilder read
 * each layer's weights by scope name. TransformerModel holds only the finished network: encode
 * runs the encoder and precomputes cross-attention memory, and make_decoder pairs that memory with
 * the same network for step-by-step decoding.
 */
#include "models/transformer.h"

#include <cmath>
#include <stdexcept>

#include "models/transformer_step_decoder.h"
#include "models/weight_reader.h"

namespace ctranslate2 {
namespace models {
namespace {

// Files with a higher spec_revision are refused, while lower or equal revisions pass.
constexpr uint32_t kTransformerSpecRevision = 7;

// Builds the layers of one stack from "<scope>/..." variables.
class StackBuilder {
 public:
  // Holds the reader by reference, so it must not outlive the WeightReader it reads from.
  StackBuilder(WeightReader& weights, size_t d_model, size_t num_heads, float epsilon)
      : _w(weights), _d(d_model), _heads(num_heads), _epsilon(epsilon) {}

  layers::LayerNorm layer_norm(const std::string& scope) {
    return layers::LayerNorm(_w.floats(scope + "/gamma", _d), _w.floats(scope + "/beta", _d),
                             _epsilon);
  }

  layers::Dense dense(const std::string& scope, size_t out, size_t in) {
    // The weight is read as out rows by in columns and the bias as out values; for example,
    // dense(s, 3 * d, d) with d 512 reads a 1536 x 512 weight.
    return layers::Dense(_w.linear(scope + "/weight", out, in), _w.floats(scope + "/bias", out));
  }

  layers::SelfAttention self_attention(const std::string& scope) {
    return layers::SelfAttention(layer_norm(scope + "/layer_norm"),
                                 dense(scope + "/linear_0", 3 * _d, _d),
                                 dense(scope + "/linear_1", _d, _d), _heads);
  }

  layers::CrossAttention cross_attention(const std::string& scope) {
    return layers::CrossAttention(
        layer_norm(scope + "/layer_norm"), dense(scope + "/linear_0", _d, _d),
        dense(scope + "/linear_1", 2 * _d, _d), dense(scope + "/linear_2", _d, _d), _heads);
  }

  layers::FeedForward feed_forward(const std::string& scope) {
    // The inner width is not stored as a scalar, so it is taken from the rows of linear_0's
    // weight; for example, a [2048, 512] weight gives inner 2048.
    const auto& shape = _w.shape(scope + "/linear_0/weight");
    if (shape.size() != 2 || shape[0] == 0)
      throw std::runtime_error("Variable '" + scope + "/linear_0/weight' is not a matrix");
    const size_t inner = shape[0];
    return layers::FeedForward(layer_norm(scope + "/layer_norm"),
                               dense(scope + "/linear_0", inner, _d),
                               dense(scope + "/linear_1", _d, inner));
  }

 private:
  WeightReader& _w;
  size_t _d;
  size_t _heads;
  float _epsilon;
};

size_t count_layers(const WeightReader& weights, const std::string& scope) {
  size_t n = 0;
  // Counting stops at the first missing index, so layers must be numbered from 0 without gaps, and
  // any layer after a gap is ignored.
  while (weights.has(scope + "/layer_" + std::to_string(n) + "/self_attention/linear_0/weight"))
    ++n;
  return n;
}

// Refuses settings of the stored stacks that this engine does not compute.
void check_stack_settings(const WeightReader& w, const std::string& scope, size_t num_heads) {
  // A missing num_heads reads as -1, which never equals a head count that build_transformer has
  // already checked to be at least 1. For the decoder, the count comes from this same scalar, so
  // only the encoder's can disagree.
  const double heads = w.scalar(scope + "/num_heads", -1);
  if (heads != static_cast<double>(num_heads))
    throw std::runtime_error("The " + scope + " and the decoder disagree on the number of heads");
  // Each default below is the accepted value, so an absent scalar passes its check.
  if (w.scalar(scope + "/pre_norm", 1) != 1)
    throw std::runtime_error("Only pre-norm Transformer layers are supported (" + scope +
                             "/pre_norm is false)");
  if (w.scalar(scope + "/activation", 0) != 0)
    throw std::runtime_error("Only the ReLU activation is supported (" + scope + "/activation)");
  if (w.scalar(scope + "/multi_query_attention", 0) != 0)
    throw std::runtime_error("Multi-query attention is not supported (" + scope + ")");
  if (w.scalar(scope + "/alibi", 0) != 0)
    throw std::runtime_error("ALiBi attention is not supported (" + scope + ")");
  if (w.has(scope + "/layernorm_embedding/gamma"))
    throw std::runtime_error("Embedding layer norms are not supported (" + scope + ")");
}

float embeddings_scale(const WeightReader& w, const std::string& scope, size_t d_model) {
  const std::string name = scope + "/scale_embeddings";
  // An absent scale means sqrt(d_model); for example, 512 gives about 22.63. A stored scale,
  // including 0, is used as given.
  if (!w.has(name)) return std::sqrt(static_cast<float>(d_model));
  return static_cast<float>(w.scalar(name, 0));
}

}  // namespace

void check_transformer_spec(const ModelFile& file) {
  if (file.spec_name != "TransformerSpec")
    throw std::invalid_argument("Unsupported model spec '" + file.spec_name +
                                "': this engine runs TransformerSpec models only");
  if (file.spec_revision > kTransformerSpecRevision)
    throw newer_model_error("revision", kTransformerSpecRevision, file.spec_revision);
}

std::shared_ptr<const TransformerNetwork> build_transformer(ModelFile& file,
                                                            const ModelConfig& config,
                                                            Vocabularies vocabularies,
                                                            bool quantize) {
  // Checked again here so that a direct call also refuses an unsupported spec.
  check_transformer_spec(file);
  WeightReader w(file, quantize);
  if (w.has("encoder/embeddings_1/weight"))
    throw std::runtime_error("Models with several source embeddings are not supported");

  // The decoder embeddings fix both the target vocabulary size (rows) and the model depth
  // (columns) for every other shape read below.
  const auto& embedding_shape = w.shape("decoder/embeddings/weight");
  if (embedding_shape.size() != 2 || embedding_shape[0] == 0 || embedding_shape[1] == 0)
    throw std::runtime_error("Variable 'decoder/embeddings/weight' is not a matrix");
  const size_t vocabulary_size = embedding_shape[0];
  const size_t d = embedding_shape[1];
  const double stored_heads = w.scalar("decoder/num_heads", 0);
  // stored_heads is compared as a double before any cast, so 0, negative or too-large counts are
  // refused first. For example, d 512 accepts 8 heads (64 each) but rejects 3, since 512 % 3 is 2.
  if (stored_heads < 1 || stored_heads > static_cast<double>(d) ||
      d % static_cast<size_t>(stored_heads) != 0)
    throw std::runtime_error("Invalid number of attention heads " +
                             std::to_string(static_cast<long long>(stored_heads)) +
                             " for a model depth of " + std::to_string(d));
  const auto heads = static_cast<size_t>(stored_heads);
  check_stack_settings(w, "encoder", heads);
  check_stack_settings(w, "decoder", heads);

  const auto& source_shape = w.shape("encoder/embeddings_0/weight");
  // Only the depth of the source embeddings must match; their row count becomes the source
  // vocabulary size.
  if (source_shape.size() != 2 || source_shape[1] != d)
    throw std::runtime_error("Variable 'encoder/embeddings_0/weight' is not a [vocabulary, " +
                             std::to_string(d) + "] matrix");
  const size_t source_vocabulary_size = source_shape[0];
  auto check_vocabulary = [](const Vocabulary& vocabulary, size_t rows, const char* side) {
    // Each vocabulary must have exactly one token per embedding row, since token ids index those
    // rows.
    if (vocabulary.size() != rows)
      throw std::runtime_error(
          std::string("The ") + side + " vocabulary has " + std::to_string(vocabulary.size()) +
          " tokens, but the model's embeddings have " + std::to_string(rows) + " rows");
  };
  check_vocabulary(*vocabularies.source, source_vocabulary_size, "source");
  check_vocabulary(*vocabularies.target, vocabulary_size, "target");

  // A null epsilon is the default of a layer norm with a beta.
  const float epsilon = config.layer_norm_epsilon.value_or(1e-5f);
  StackBuilder b(w, d, heads, epsilon);

  const size_t encoder_layers = count_layers(w, "encoder");
  const size_t decoder_layers = count_layers(w, "decoder");
  // Both stacks need at least one layer, so a model whose layer_0 is missing in either scope is
  // refused.
  if (encoder_layers == 0 || decoder_layers == 0)
    throw std::runtime_error("The model has no encoder or no decoder layers");

  std::vector<layers::TransformerEncoderLayer> encoder;
  for (size_t l = 0; l < encoder_layers; ++l) {
    const std::string scope = "encoder/layer_" + std::to_string(l);
    encoder.push_back(
        {b.self_attention(scope + "/self_attention"), b.feed_forward(scope + "/ffn")});
  }
  std::vector<layers::TransformerDecoderLayer> decoder;
  for (size_t l = 0; l < decoder_layers; ++l) {
    const std::string scope = "decoder/layer_" + std::to_string(l);
    decoder.push_back({b.self_attention(scope + "/self_attention"),
                       b.cross_attention(scope + "/attention"), b.feed_forward(scope + "/ffn")});
  }

  auto network = std::make_shared<TransformerNetwork>();
  network->encoder = std::make_unique<layers::TransformerEncoder>(
      layers::Embeddings(w.linear("encoder/embeddings_0/weight", source_vocabulary_size, d),
                         embeddings_scale(w, "encoder", d)),
      layers::PositionEncoder(w.table("encoder/position_encodings/encodings", d)),
      std::move(encoder), b.layer_norm("encoder/layer_norm"));

  std::vector<float> projection_bias;
  if (w.has("decoder/projection/bias"))
    projection_bias = w.floats("decoder/projection/bias", vocabulary_size);
  network->decoder = std::make_unique<layers::TransformerDecoder>(
      layers::Embeddings(w.linear("decoder/embeddings/weight", vocabulary_size, d),
                         embeddings_scale(w, "decoder", d)),
      layers::PositionEncoder(w.table("decoder/position_encodings/encodings", d)),
      std::move(decoder), b.layer_norm("decoder/layer_norm"),
      layers::Dense(w.linear("decoder/projection/weight", vocabulary_size, d),
                    std::move(projection_bias)));

  const Vocabulary& target = *vocabularies.target;
  // Special tokens are looked up by spelling in the target vocabulary; these ids are what decoding
  // starts with and stops at.
  network->decoder_start_id = target.to_id(config.decoder_start_token);
  network->eos_id = target.to_id(config.eos_token);
  network->unk_id = target.to_id(config.unk_token);
  // This is moved after the id lookups; the Vocabulary objects stay alive through the network's
  // copy of the pointers.
  network->vocabularies = std::move(vocabularies);
  return network;
}

TransformerModel::TransformerModel(Device device, int device_index,
                                   ComputeType effective_compute_type,
                                   std::shared_ptr<const TransformerNetwork> network)
    : Model(device, device_index, effective_compute_type), _network(std::move(network)) {}

const Vocabulary& TransformerModel::vocabulary() const { return *_network->vocabularies.target; }

const Vocabulary& TransformerModel::source_vocabulary() const {
  return *_network->vocabularies.source;
}

int32_t TransformerModel::decoder_start_id() const { return _network->decoder_start_id; }
int32_t TransformerModel::eos_id() const { return _network->eos_id; }
int32_t TransformerModel::unk_id() const { return _network->unk_id; }

std::shared_ptr<const EncoderOutput> TransformerModel::encode(
    const std::vector<int32_t>& ids) const {
  // An empty source is refused here; translate_source returns early for sources without content
  // before reaching the encoder.
  if (ids.empty()) throw std::invalid_argument("Cannot encode an empty source sequence");
  Matrix encoded;
  (*_network->encoder)(ids, encoded);
  auto output = std::make_shared<EncoderOutput>();
  output->source_length = ids.size();
  // Cross-attention keys and values for every decoder layer are computed here, once per source,
  // and the encoder matrix itself is not kept.
  output->memory = _network->decoder->prepare_memory(encoded);
  return output;
}

std::unique_ptr<StepDecoder> TransformerModel::make_decoder(
    std::shared_ptr<const EncoderOutput> memory) const {
  return std::make_unique<TransformerStepDecoder>(_network, std::move(memory));
}

std::unique_ptr<SequenceToSequenceReplica> TransformerModel::as_sequence_to_sequence() const {
  // shared_from_this needs this model to be owned by a shared_ptr, as ModelLoader::load creates
  // it.
  return make_transformer_replica(
      std::static_pointer_cast<const TransformerModel>(shared_from_this()));
}

}  // namespace models
}  // namespace ctranslate2
