// The NLLB Transformer on tiny generated models: a float reference of the whole network, int8
// against float32, the four weight types, steering, the position table limit and the decoder
// state's selection of hypotheses.
#include "models/transformer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ctranslate2/models/model.h"
#include "storage/model_file.h"
#include "tiny_nllb.h"
#include "tsn_test/temp_dir.h"

namespace ctranslate2 {
namespace {

using tsn_test::TempDir;
using tsn_test::WeightType;

// Loads the model in dir with the given compute type and downcasts the first one;
// dynamic_pointer_cast yields null if it is not a TransformerModel.
std::shared_ptr<const models::TransformerModel> load(const std::string& dir, ComputeType type) {
  models::ModelLoader loader(dir);
  loader.compute_type = type;
  return std::dynamic_pointer_cast<const models::TransformerModel>(loader.load().at(0));
}

// Default tiny vocabulary, with only the storage type of the weights changed.
tsn_test::TinyNllbOptions options_with(WeightType type) {
  tsn_test::TinyNllbOptions options;
  options.tokens = tsn_test::default_tiny_tokens();
  options.weight_type = type;
  return options;
}

// Logits of each step when the decoder is fed `targets` one by one (after the start token).
std::vector<std::vector<float>> teacher_forced_logits(const models::TransformerModel& model,
                                                      const std::vector<int32_t>& source,
                                                      const std::vector<int32_t>& targets) {
  // Feeds the start token at step 0 and targets[step - 1] at every later step, so targets.size() +
  // 1 rows come back. With the four kTargets, steps 0 to 4 give five rows, and the last one
  // predicts the token after the final target.
  auto decoder = model.make_decoder(model.encode(source));
  std::vector<std::vector<float>> all;
  int32_t previous = model.decoder_start_id();
  for (size_t step = 0; step <= targets.size(); ++step) {
    std::vector<float> logits;
    decoder->step({previous}, step, logits);
    all.push_back(logits);
    if (step < targets.size()) previous = targets[step];
  }
  return all;
}

// Each step feeds back the argmax of the previous logits. Ties go to the lowest id, because
// max_element returns the first maximum. The result holds steps ids and leaves out the start
// token.
std::vector<int32_t> greedy(const models::TransformerModel& model,
                            const std::vector<int32_t>& source, size_t steps) {
  auto decoder = model.make_decoder(model.encode(source));
  std::vector<int32_t> output;
  int32_t previous = model.decoder_start_id();
  for (size_t step = 0; step < steps; ++step) {
    std::vector<float> logits;
    decoder->step({previous}, step, logits);
    previous =
        static_cast<int32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
    output.push_back(previous);
  }
  return output;
}

// Largest absolute elementwise difference across all rows; mismatched sizes are reported as
// non-fatal failures.
float max_abs_difference(const std::vector<std::vector<float>>& a,
                         const std::vector<std::vector<float>>& b) {
  EXPECT_EQ(a.size(), b.size());
  float m = 0.f;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].size(), b[i].size());
    for (size_t j = 0; j < a[i].size(); ++j) m = std::max(m, std::fabs(a[i][j] - b[i][j]));
  }
  return m;
}

// --- A plain float reference of the M2M100 network, read straight from model.bin. ---------

class Reference {
 public:
  // The model width d is the second dimension of the decoder embedding table. The head count is
  // fixed at 2, so it has to match the heads of the written model.
  explicit Reference(const std::string& model_bin) : _file(read_model_file(model_bin)) {
    const auto& shape = _file.find("decoder/embeddings/weight")->shape;
    _d = shape[1];
    _heads = 2;
  }

  // Pre-norm network: each sublayer normalizes its input and adds its result back to the residual
  // stream. Layers are found by probing layer_N names until one is missing, so the layer count
  // comes from the file. The result has one row of vocabulary logits per decoder input token.
  std::vector<std::vector<float>> logits(const std::vector<int32_t>& source,
                                         const std::vector<int32_t>& decoder_input) const {
    using M = std::vector<std::vector<float>>;
    M x = embed("encoder/embeddings_0/weight", "encoder/position_encodings/encodings", source);
    for (int l = 0;; ++l) {
      const std::string s = "encoder/layer_" + std::to_string(l);
      if (!_file.find(s + "/self_attention/linear_0/weight")) break;
      M h = norm(x, s + "/self_attention/layer_norm");
      M qkv = linear(h, s + "/self_attention/linear_0");
      // One fused projection yields query, key and value as three equal column blocks.
      add(x, linear(attention(columns(qkv, 0), columns(qkv, 1), columns(qkv, 2), /*causal=*/false),
                    s + "/self_attention/linear_1"));
      ffn(x, s + "/ffn");
    }
    const M memory = norm(x, "encoder/layer_norm");

    M y = embed("decoder/embeddings/weight", "decoder/position_encodings/encodings", decoder_input);
    for (int l = 0;; ++l) {
      const std::string s = "decoder/layer_" + std::to_string(l);
      if (!_file.find(s + "/self_attention/linear_0/weight")) break;
      M h = norm(y, s + "/self_attention/layer_norm");
      M qkv = linear(h, s + "/self_attention/linear_0");
      // Causal, so decoder position i attends only to inputs 0 to i.
      add(y, linear(attention(columns(qkv, 0), columns(qkv, 1), columns(qkv, 2), /*causal=*/true),
                    s + "/self_attention/linear_1"));
      h = norm(y, s + "/attention/layer_norm");
      M q = linear(h, s + "/attention/linear_0");
      // Cross-attention: queries come from the decoder, while keys and values come from one fused
      // projection of the encoder memory, split into two column blocks.
      M kv = linear(memory, s + "/attention/linear_1");
      add(y, linear(attention(q, columns(kv, 0, 2), columns(kv, 1, 2), /*causal=*/false),
                    s + "/attention/linear_2"));
      ffn(y, s + "/ffn");
    }
    // The output projection has no bias.
    return linear(norm(y, "decoder/layer_norm"), "decoder/projection", /*bias=*/false);
  }

 private:
  using M = std::vector<std::vector<float>>;

  // The tensor must be stored as float, because std::get throws std::bad_variant_access for any
  // other stored type.
  const Buffer<float>& values(const std::string& name) const {
    return std::get<Buffer<float>>(_file.find(name)->data);
  }

  M embed(const std::string& table, const std::string& positions,
          const std::vector<int32_t>& ids) const {
    const auto& w = values(table);
    const auto& p = values(positions);
    M out;
    for (size_t t = 0; t < ids.size(); ++t) {
      std::vector<float> row(_d);
      for (size_t j = 0; j < _d; ++j)
        row[j] = w[ids[t] * _d + j] * std::sqrt(float(_d)) + p[t * _d + j];
      out.push_back(row);
    }
    return out;
  }

  // Per-row layer norm with population variance and epsilon 1e-5, accumulated in double.
  M norm(const M& x, const std::string& scope) const {
    const auto& g = values(scope + "/gamma");
    const auto& b = values(scope + "/beta");
    M out;
    for (const auto& row : x) {
      double mean = 0, var = 0;
      for (float v : row) mean += v;
      mean /= row.size();
      for (float v : row) var += (v - mean) * (v - mean);
      var /= row.size();
      std::vector<float> o(row.size());
      for (size_t j = 0; j < row.size(); ++j)
        o[j] = float((row[j] - mean) / std::sqrt(var + 1e-5) * g[j] + b[j]);
      out.push_back(o);
    }
    return out;
  }

  // The weight is out x in, row-major, and out is derived from its size: with in = 16 and 768
  // weights, out is 48. The bias is read per output unless bias is false.
  M linear(const M& x, const std::string& scope, bool bias = true) const {
    const auto& w = values(scope + "/weight");
    const size_t in = x.at(0).size(), out = w.size() / in;
    M y;
    for (const auto& row : x) {
      std::vector<float> o(out);
      for (size_t i = 0; i < out; ++i) {
        double acc = bias ? values(scope + "/bias")[i] : 0.0;
        for (size_t j = 0; j < in; ++j) acc += double(row[j]) * w[i * in + j];
        o[i] = float(acc);
      }
      y.push_back(o);
    }
    return y;
  }

  // Part `index` of `parts` equal column blocks.
  static M columns(const M& x, size_t index, size_t parts = 3) {
    M out;
    for (const auto& row : x) {
      const size_t w = row.size() / parts;
      out.emplace_back(row.begin() + index * w, row.begin() + (index + 1) * w);
    }
    return out;
  }

  // Each head uses a contiguous slice of width d / heads in q, k and v. Scores are scaled by 1 /
  // sqrt(dh), and the maximum is subtracted before exp so the softmax cannot overflow.
  M attention(const M& q, const M& k, const M& v, bool causal) const {
    const size_t dh = _d / _heads;
    M out(q.size(), std::vector<float>(_d));
    for (size_t h = 0; h < _heads; ++h)
      for (size_t i = 0; i < q.size(); ++i) {
        const size_t visible = causal ? i + 1 : k.size();
        std::vector<double> score(visible);
        double max = -1e30, sum = 0;
        for (size_t t = 0; t < visible; ++t) {
          double dot = 0;
          for (size_t j = 0; j < dh; ++j) dot += q[i][h * dh + j] * k[t][h * dh + j];
          score[t] = dot / std::sqrt(double(dh));
          max = std::max(max, score[t]);
        }
        for (auto& s : score) sum += s = std::exp(s - max);
        for (size_t j = 0; j < dh; ++j) {
          double acc = 0;
          for (size_t t = 0; t < visible; ++t) acc += score[t] / sum * v[t][h * dh + j];
          out[i][h * dh + j] = float(acc);
        }
      }
    return out;
  }

  // Pre-norm feed-forward block with ReLU, added into x in place.
  void ffn(M& x, const std::string& scope) const {
    M h = linear(norm(x, scope + "/layer_norm"), scope + "/linear_0");
    for (auto& row : h)
      for (auto& v : row) v = std::max(v, 0.f);
    add(x, linear(h, scope + "/linear_1"));
  }

  // x and y must have the same shape.
  static void add(M& x, const M& y) {
    for (size_t i = 0; i < x.size(); ++i)
      for (size_t j = 0; j < x[i].size(); ++j) x[i][j] += y[i][j];
  }

  // Owns the parsed file that every buffer returned by values refers to.
  ModelFile _file;
  size_t _d;
  size_t _heads;
};

// Shared inputs. The target list starts with the language token that a forced prefix would supply.
const std::vector<int32_t> kSource = {13, 5, 6, 7, 12, 2};  // eng_Latn ▁the ▁cat s . </s>
const std::vector<int32_t> kTargets = {14, 8, 9, 12};       // fra_Latn ▁le ▁chat .

// The tolerance 2e-4 allows for the engine summing in float32 while the reference sums in double.
TEST(Transformer, Float32ComputeMatchesAPlainReferenceOfTheNetwork) {
  TempDir dir;
  tsn_test::write_tiny_nllb(dir.path(), options_with(WeightType::kFloat32));
  auto model = load(dir.path(), ComputeType::FLOAT32);
  const auto logits = teacher_forced_logits(*model, kSource, kTargets);

  Reference reference(dir.file("model.bin"));
  std::vector<int32_t> decoder_input = {model->decoder_start_id()};
  decoder_input.insert(decoder_input.end(), kTargets.begin(), kTargets.end());
  const auto expected = reference.logits(kSource, decoder_input);
  EXPECT_LT(max_abs_difference(logits, expected), 2e-4f);
}

// A wider model (d 32, 4 heads, ffn 64). The int8 logits must differ from float32, but by less
// than 5% of the largest float32 magnitude. Greedy decoding of four sources must pick identical
// tokens for six steps.
TEST(Transformer, Int8ComputeStaysCloseToFloat32AndPicksTheSameTokens) {
  TempDir dir;
  auto options = options_with(WeightType::kFloat32);
  options.d_model = 32;
  options.num_heads = 4;
  options.ffn_dim = 64;
  tsn_test::write_tiny_nllb(dir.path(), options);
  auto int8 = load(dir.path(), ComputeType::INT8);
  auto float32 = load(dir.path(), ComputeType::FLOAT32);

  const auto a = teacher_forced_logits(*int8, kSource, kTargets);
  const auto b = teacher_forced_logits(*float32, kSource, kTargets);
  float range = 0.f;
  for (const auto& row : b)
    for (float v : row) range = std::max(range, std::fabs(v));
  const float difference = max_abs_difference(a, b);
  EXPECT_GT(difference, 0.f);  // the int8 path really is another computation
  EXPECT_LT(difference, 0.05f * range);

  const std::vector<std::vector<int32_t>> sources = {
      kSource, {13, 9, 2}, {15, 11, 10, 4, 2}, {14, 8, 9, 12, 2}};
  for (const auto& source : sources)
    EXPECT_EQ(greedy(*int8, source, 6), greedy(*float32, source, 6));
}

// Logits of the same teacher-forced run for a model written in `type` and run in `compute`.
std::vector<std::vector<float>> run(WeightType type, ComputeType compute) {
  TempDir dir;
  tsn_test::write_tiny_nllb(dir.path(), options_with(type));
  return teacher_forced_logits(*load(dir.path(), compute), kSource, kTargets);
}

TEST(Transformer, TheFourWeightTypes) {
  // Baselines from float32 weights. The int8 file must match exactly and the other types within a
  // tolerance.
  const auto f32_int8 = run(WeightType::kFloat32, ComputeType::INT8);
  const auto f32_f32 = run(WeightType::kFloat32, ComputeType::FLOAT32);
  // int8 files hold exactly what quantizing a float32 file at load gives.
  EXPECT_EQ(run(WeightType::kInt8, ComputeType::INT8), f32_int8);
  // float16 files differ from float32 ones by half-precision rounding only.
  EXPECT_LT(max_abs_difference(run(WeightType::kFloat16, ComputeType::FLOAT32), f32_f32), 0.02f);
  EXPECT_LT(max_abs_difference(run(WeightType::kFloat16, ComputeType::INT8), f32_int8), 0.05f);
  EXPECT_LT(max_abs_difference(run(WeightType::kInt8Float16, ComputeType::INT8), f32_int8), 0.05f);
  // int8 weights computed in float32 are dequantized: close to the float32 weights.
  EXPECT_LT(max_abs_difference(run(WeightType::kInt8, ComputeType::FLOAT32), f32_f32), 0.1f);
}

// Writing twice with the same options gives byte-equal files, while bumping seed changes
// model.bin.
TEST(Transformer, GenerationIsByteIdentical) {
  TempDir a, b;
  auto options = options_with(WeightType::kInt8);
  tsn_test::write_tiny_nllb(a.path(), options);
  tsn_test::write_tiny_nllb(b.path(), options);
  for (const char* name : {"model.bin", "config.json", "shared_vocabulary.json"})
    EXPECT_EQ(tsn_test::read_file(a.file(name)), tsn_test::read_file(b.file(name))) << name;
  options.seed += 1;
  tsn_test::write_tiny_nllb(b.path(), options);
  EXPECT_NE(tsn_test::read_file(a.file("model.bin")), tsn_test::read_file(b.file("model.bin")));
}

// For each of four weight types, two preferred tokens and two compute types, greedy output is the
// preferred id at all four steps.
TEST(Transformer, PreferredTokenWinsEveryStepForEveryWeightType) {
  for (WeightType type :
       {WeightType::kFloat32, WeightType::kFloat16, WeightType::kInt8, WeightType::kInt8Float16}) {
    for (const std::string token : {"</s>", "\u2581chat"}) {
      TempDir dir;
      auto options = options_with(type);
      options.preferred_token = token;
      tsn_test::write_tiny_nllb(dir.path(), options);
      for (ComputeType compute : {ComputeType::INT8, ComputeType::FLOAT32}) {
        auto model = load(dir.path(), compute);
        const int32_t id = model->vocabulary().to_id(token);
        EXPECT_EQ(greedy(*model, kSource, 4), std::vector<int32_t>(4, id)) << token;
        // The margin over the runner-up stays large.
        auto logits = teacher_forced_logits(*model, kSource, {14}).back();
        const float best = logits[id];
        logits[id] = -1e30f;
        EXPECT_GT(best - *std::max_element(logits.begin(), logits.end()), 10.f);
      }
    }
  }
}

// Positions 0 to 1023 exist. A 1024-token source encodes and step 1023 decodes, while 1025 tokens
// or step 1024 throw the same message.
TEST(Transformer, PositionTableLimit) {
  TempDir dir;
  tsn_test::write_tiny_nllb(dir.path(), options_with(WeightType::kInt8));
  auto model = load(dir.path(), ComputeType::INT8);
  EXPECT_NO_THROW(model->encode(std::vector<int32_t>(1024, 5)));
  try {
    model->encode(std::vector<int32_t>(1025, 5));
    FAIL() << "a 1025-token source was encoded";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "No position encodings are defined for positions >= 1024, but got position 1024");
  }
  auto decoder = model->make_decoder(model->encode(kSource));
  std::vector<float> logits;
  EXPECT_NO_THROW(decoder->step({2}, 1023, logits));
  try {
    decoder->step({2}, 1024, logits);
    FAIL() << "step 1024 was decoded";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "No position encodings are defined for positions >= 1024, but got position 1024");
  }
}

// An empty source throws invalid_argument, and ids 17 and -1 throw out_of_range. Step 0 fed two
// tokens for a single hypothesis throws invalid_argument.
TEST(Transformer, RefusesIdsOutsideTheVocabularyAndEmptySources) {
  TempDir dir;
  tsn_test::write_tiny_nllb(dir.path(), options_with(WeightType::kFloat32));
  auto model = load(dir.path(), ComputeType::INT8);
  EXPECT_THROW(model->encode({}), std::invalid_argument);
  EXPECT_THROW(model->encode({1, 17}), std::out_of_range);
  EXPECT_THROW(model->encode({-1}), std::out_of_range);
  auto decoder = model->make_decoder(model->encode(kSource));
  std::vector<float> logits;
  EXPECT_THROW(decoder->step({2, 2}, 0, logits), std::invalid_argument);
}

// Selecting hypotheses carries their caches: a copied and reordered hypothesis continues
// exactly like a fresh decoder fed the same history.
TEST(Transformer, SelectExpandsAndReordersTheCaches) {
  TempDir dir;
  tsn_test::write_tiny_nllb(dir.path(), options_with(WeightType::kInt8));
  auto model = load(dir.path(), ComputeType::INT8);
  const auto memory = model->encode(kSource);
  const size_t vocab = model->vocabulary().size();

  // Replays history on a new decoder over the same memory and returns only the last step's logits.
  auto fresh = [&](const std::vector<int32_t>& history) {
    auto decoder = model->make_decoder(memory);
    std::vector<float> logits;
    for (size_t step = 0; step < history.size(); ++step)
      decoder->step({history[step]}, step, logits);
    return logits;
  };

  auto decoder = model->make_decoder(memory);
  std::vector<float> logits;
  decoder->step({2}, 0, logits);
  // Copies the single hypothesis three times, so step 1 can feed three different tokens.
  decoder->select({0, 0, 0});
  decoder->step({14, 15, 13}, 1, logits);
  ASSERT_EQ(logits.size(), 3 * vocab);
  decoder->select({2, 0});  // keeps [2, 13] then [2, 14]
  decoder->step({8, 9}, 2, logits);
  ASSERT_EQ(logits.size(), 2 * vocab);
  const std::vector<float> first(logits.begin(), logits.begin() + vocab);
  const std::vector<float> second(logits.begin() + vocab, logits.end());
  // Exact equality is required, so the selected caches must carry the same values a fresh decoder
  // would compute.
  EXPECT_EQ(first, fresh({2, 13, 8}));
  EXPECT_EQ(second, fresh({2, 14, 9}));
  EXPECT_NE(first, second);

  // Only two hypotheses remain, so index 2 is out of range.
  EXPECT_THROW(decoder->select({2}), std::out_of_range);
}

// Two device indices of 0 produce two models. They share one vocabulary object and give identical
// logits.
TEST(Transformer, EveryDeviceIndexGetsAModelOverTheSameWeights) {
  TempDir dir;
  tsn_test::write_tiny_nllb(dir.path(), options_with(WeightType::kInt8));
  models::ModelLoader loader(dir.path());
  loader.device_indices = {0, 0};
  const auto models = loader.load();
  ASSERT_EQ(models.size(), 2u);
  auto a = std::dynamic_pointer_cast<const models::TransformerModel>(models[0]);
  auto b = std::dynamic_pointer_cast<const models::TransformerModel>(models[1]);
  EXPECT_EQ(&a->vocabulary(), &b->vocabulary());
  EXPECT_EQ(teacher_forced_logits(*a, kSource, kTargets),
            teacher_forced_logits(*b, kSource, kTargets));
}

}  // namespace
}  // namespace ctranslate2
