#include "layers/attention.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "cpu/backend.h"
#include "ops/softmax.h"
#include "primitives/gemm.h"

namespace ctranslate2 {
namespace layers {

void dot_product_attention(const std::vector<AttentionBlock>& blocks, size_t num_heads,
                           size_t d_head) {
  const float query_scale = 1.f / std::sqrt(static_cast<float>(d_head));
  cpu::parallel_for(blocks.size() * num_heads, 1, [&](size_t begin, size_t end) {
    std::vector<float> q, k, v_transposed, scores, context;
    for (size_t task = begin; task < end; ++task) {
      const AttentionBlock& b = blocks[task / num_heads];
      const size_t head_offset = (task % num_heads) * d_head;
      const size_t tq = b.num_queries, tk = b.num_keys;
      if (tq == 0)
        continue;
      q.resize(tq * d_head);
      scores.resize(tq * tk);
      context.resize(tq * d_head);
      for (size_t i = 0; i < tq; ++i)
        for (size_t j = 0; j < d_head; ++j)
          q[i * d_head + j] = b.queries[i * b.query_stride + head_offset + j] * query_scale;
      const float* head_keys;
      const float* head_values_transposed;
      if (b.kv_split_by_head) {
        head_keys = b.keys + head_offset * tk;
        head_values_transposed = b.values + head_offset * tk;
      } else {
        k.resize(tk * d_head);
        v_transposed.resize(d_head * tk);
        for (size_t t = 0; t < tk; ++t) {
          std::memcpy(&k[t * d_head], b.keys + t * b.kv_stride + head_offset,
                      d_head * sizeof(float));
          for (size_t j = 0; j < d_head; ++j)
            v_transposed[j * tk + t] = b.values[t * b.kv_stride + head_offset + j];
        }
        head_keys = k.data();
        head_values_transposed = v_transposed.data();
      }
      primitives::gemm(q.data(), head_keys, scores.data(), tq, tk, d_head, false);
      ops::softmax(scores.data(), tq, tk);
      primitives::gemm(scores.data(), head_values_transposed, context.data(), tq, d_head, tk,
                       false);
      for (size_t i = 0; i < tq; ++i)
        std::memcpy(b.output + i * b.output_stride + head_offset, &context[i * d_head],
                    d_head * sizeof(float));
    }
  });
}

static void add_in_place(Matrix& x, const Matrix& y) {
  for (size_t i = 0; i < x.data.size(); ++i)
    x.data[i] += y.data[i];
}

SelfAttention::SelfAttention(LayerNorm norm, Dense qkv, Dense output, size_t num_heads)
    : _norm(std::move(norm)), _qkv(std::move(qkv)), _output(std::move(output)),
      _num_heads(num_heads) {}

void SelfAttention::operator()(Matrix& x) const {
  const size_t d = x.cols;
  Matrix normed, fused, context(x.rows, d), projected;
  _norm(x, normed);
  _qkv(normed, fused);
  dot_product_attention({AttentionBlock{fused.data.data(), 3 * d, x.rows, fused.data.data() + d,
                                        fused.data.data() + 2 * d, 3 * d, x.rows,
                                        context.data.data(), d}},
                        _num_heads, d / _num_heads);
  _output(context, projected);
  add_in_place(x, projected);
}

void SelfAttention::step(Matrix& x, std::vector<KeyValueCache>& caches) const {
  if (caches.size() != x.rows)
    throw std::invalid_argument("SelfAttention: one cache per hypothesis is needed");
  const size_t d = x.cols;
  Matrix normed, fused, context(x.rows, d), projected;
  _norm(x, normed);
  _qkv(normed, fused);
  std::vector<AttentionBlock> blocks;
  blocks.reserve(x.rows);
  for (size_t i = 0; i < x.rows; ++i) {
    KeyValueCache& cache = caches[i];
    const float* row = fused.row(i);
    cache.keys.insert(cache.keys.end(), row + d, row + 2 * d);
    cache.values.insert(cache.values.end(), row + 2 * d, row + 3 * d);
    ++cache.length;
    blocks.push_back(AttentionBlock{row, 3 * d, 1, cache.keys.data(), cache.values.data(), d,
                                    cache.length, context.row(i), d});
  }
  dot_product_attention(blocks, _num_heads, d / _num_heads);
  _output(context, projected);
  add_in_place(x, projected);
}

CrossAttention::CrossAttention(LayerNorm norm, Dense query, Dense key_value, Dense output,
                               size_t num_heads)
    : _norm(std::move(norm)), _query(std::move(query)), _key_value(std::move(key_value)),
      _output(std::move(output)), _num_heads(num_heads) {}

void CrossAttention::memory_keys_values(const Matrix& memory, std::vector<float>& keys,
                                        std::vector<float>& values) const {
  Matrix fused;
  _key_value(memory, fused);
  const size_t d = fused.cols / 2;
  const size_t d_head = d / _num_heads;
  const size_t length = memory.rows;
  keys.resize(length * d);
  values.resize(length * d);
  for (size_t h = 0; h < _num_heads; ++h) {
    float* head_keys = keys.data() + h * length * d_head;
    float* head_values = values.data() + h * d_head * length;
    for (size_t t = 0; t < length; ++t) {
      const float* row = fused.row(t) + h * d_head;
      std::memcpy(head_keys + t * d_head, row, d_head * sizeof(float));
      for (size_t j = 0; j < d_head; ++j)
        head_values[j * length + t] = row[d + j];
    }
  }
}

void CrossAttention::operator()(Matrix& x, const std::vector<float>& keys,
                                const std::vector<float>& values, size_t memory_length) const {
  const size_t d = x.cols;
  Matrix normed, queries, context(x.rows, d), projected;
  _norm(x, normed);
  _query(normed, queries);
  // Every hypothesis reads the same memory: one block holds all their queries.
  AttentionBlock block{queries.data.data(), d, x.rows, keys.data(), values.data(), d,
                       memory_length, context.data.data(), d};
  block.kv_split_by_head = true;
  dot_product_attention({block}, _num_heads, d / _num_heads);
  _output(context, projected);
  add_in_place(x, projected);
}

}  // namespace layers
}  // namespace ctranslate2
