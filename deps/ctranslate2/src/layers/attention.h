#pragma once

#include <cstddef>
#include <vector>

#include "layers/dense.h"
#include "layers/layer_norm.h"
#include "matrix.h"

namespace ctranslate2 {
namespace layers {

// One query block against one key/value block, every matrix row-major with its own row stride
// (the heads side by side in each row).
struct AttentionBlock {
  const float* queries;
  size_t query_stride;
  size_t num_queries;
  const float* keys;
  const float* values;
  size_t kv_stride;
  size_t num_keys;
  float* output;
  size_t output_stride;
};

// For each block and head h: output_h = softmax((queries_h keys_h^T) / sqrt(d_head)) values_h.
// Blocks and heads are spread over the calling thread's parallel-loop pool.
void dot_product_attention(const std::vector<AttentionBlock>& blocks, size_t num_heads,
                           size_t d_head);

// Keys and values of the tokens a decoder hypothesis has seen, one row of depth d per token.
struct KeyValueCache {
  std::vector<float> keys;
  std::vector<float> values;
  size_t length = 0;
};

// Pre-norm self-attention with the fused query/key/value projection (linear_0) and the output
// projection (linear_1); the residual is added: x + attention(norm(x)).
class SelfAttention {
 public:
  SelfAttention(LayerNorm norm, Dense qkv, Dense output, size_t num_heads);

  // Over a whole sequence (the encoder): every position sees every position.
  void operator()(Matrix& x) const;
  // One new token per hypothesis (row i of x belongs to caches[i]): its key and value are
  // appended to the cache, then it attends to everything in it.
  void step(Matrix& x, std::vector<KeyValueCache>& caches) const;

 private:
  LayerNorm _norm;
  Dense _qkv;
  Dense _output;
  size_t _num_heads;
};

// Pre-norm attention over the encoder output: query (linear_0), fused key/value over the memory
// (linear_1), output (linear_2); the residual is added.
class CrossAttention {
 public:
  CrossAttention(LayerNorm norm, Dense query, Dense key_value, Dense output, size_t num_heads);

  // Keys and values of the memory, computed once per source.
  void memory_keys_values(const Matrix& memory, Matrix& keys, Matrix& values) const;
  // Every row of x attends to the same memory.
  void operator()(Matrix& x, const Matrix& keys, const Matrix& values) const;

 private:
  LayerNorm _norm;
  Dense _query;
  Dense _key_value;
  Dense _output;
  size_t _num_heads;
};

}  // namespace layers
}  // namespace ctranslate2
