/*
 * Computes multi-head scaled dot-product attention for encoder and decoder layers.
 * dot_product_attention does the per-head work for a list of query/key/value blocks in parallel.
 * SelfAttention feeds it either a whole sequence or, while decoding, one new token per hypothesis
 * against that hypothesis's growing KeyValueCache. CrossAttention feeds it every hypothesis
 * against keys and values of the encoder output, which memory_keys_values computes once and the
 * caller keeps between steps. Heads are read in place from projection rows, head h occupying
 * columns h*d_head to (h+1)*d_head.
 */
#include "layers/attention.h"

#include <algorithm>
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
  const float score_scale = 1.f / std::sqrt(static_cast<float>(d_head));
  // Heads are handed to other threads only in chunks worth the hand-off: a decoding step's heads
  // (one query each) are a few microseconds of work, less than waking a thread.
  constexpr size_t kMinMultiplyAddsPerChunk = size_t{1} << 20;
  size_t multiply_adds = 0;
  for (const AttentionBlock& b : blocks) multiply_adds += 2 * b.num_queries * b.num_keys * d_head;
  const size_t num_tasks = blocks.size() * num_heads;
  // This is the number of chunks the work pays for, at least 1. A decoding step of 4 hypotheses, 8
  // heads, d_head 64 and 20 cached keys costs 2*1*20*64 per block, times 4 blocks and 8 heads,
  // which is 81920. That gives 1, so every task runs in one chunk. A 100-token encoder pass with
  // the same heads is 1280000*8, giving 9 and a grain of 1.
  const size_t chunks_worth =
      std::max<size_t>(1, multiply_adds * num_heads / kMinMultiplyAddsPerChunk);
  const size_t grain = (num_tasks + chunks_worth - 1) / chunks_worth;
  cpu::parallel_for(num_tasks, grain, [&](size_t begin, size_t end) {
    // Scratch for one task's tq x tk scores, reused across the tasks of a chunk.
    std::vector<float> scores;
    for (size_t task = begin; task < end; ++task) {
      const AttentionBlock& b = blocks[task / num_heads];
      const size_t head_offset = (task % num_heads) * d_head;
      const size_t tq = b.num_queries, tk = b.num_keys;
      if (tq == 0) continue;
      scores.resize(tq * tk);
      // The head's queries, keys and values are read in place: columns of the strided rows. The
      // scores are scaled after the product, as the reference library does.
      primitives::gemm_strided(b.queries + head_offset, b.query_stride, b.keys + head_offset,
                               b.kv_stride, /*b_transposed=*/true, scores.data(), tk, tq, tk,
                               d_head);
      for (float& score : scores) score *= score_scale;
      ops::softmax(scores.data(), tq, tk);
      primitives::gemm_strided(scores.data(), tk, b.values + head_offset, b.kv_stride,
                               /*b_transposed=*/false, b.output + head_offset, b.output_stride, tq,
                               d_head, tk);
    }
  });
}

static void add_in_place(Matrix& x, const Matrix& y) {
  for (size_t i = 0; i < x.data.size(); ++i) x.data[i] += y.data[i];
}

SelfAttention::SelfAttention(LayerNorm norm, Dense qkv, Dense output, size_t num_heads)
    : _norm(std::move(norm)),
      _qkv(std::move(qkv)),
      _output(std::move(output)),
      _num_heads(num_heads) {}

void SelfAttention::operator()(Matrix& x) const {
  const size_t d = x.cols;
  Matrix normed, fused, context(x.rows, d), projected;
  _norm(x, normed);
  _qkv(normed, fused);
  // The fused rows are laid out as queries, then keys, then values, each d wide, so the three
  // views share the stride 3d.
  dot_product_attention(
      {AttentionBlock{fused.data.data(), 3 * d, x.rows, fused.data.data() + d,
                      fused.data.data() + 2 * d, 3 * d, x.rows, context.data.data(), d}},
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
    // Only the new token's key and value are appended. The block's pointers into this cache are
    // taken after the append, which may move its storage, and each cache grows once per step, so
    // the pointers stay valid until the attention runs.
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
    : _norm(std::move(norm)),
      _query(std::move(query)),
      _key_value(std::move(key_value)),
      _output(std::move(output)),
      _num_heads(num_heads) {}

void CrossAttention::memory_keys_values(const Matrix& memory, Matrix& keys, Matrix& values) const {
  Matrix fused;
  _key_value(memory, fused);
  // The key/value projection yields rows of 2d, keys in the first half and values in the second,
  // which are split into two contiguous matrices.
  const size_t d = fused.cols / 2;
  keys.resize(memory.rows, d);
  values.resize(memory.rows, d);
  for (size_t t = 0; t < memory.rows; ++t) {
    std::memcpy(keys.row(t), fused.row(t), d * sizeof(float));
    std::memcpy(values.row(t), fused.row(t) + d, d * sizeof(float));
  }
}

void CrossAttention::operator()(Matrix& x, const Matrix& keys, const Matrix& values) const {
  const size_t d = x.cols;
  Matrix normed, queries, context(x.rows, d), projected;
  _norm(x, normed);
  _query(normed, queries);
  // Every hypothesis reads the same memory: one block holds all their queries.
  dot_product_attention({AttentionBlock{queries.data.data(), d, x.rows, keys.data.data(),
                                        values.data.data(), d, keys.rows, context.data.data(), d}},
                        _num_heads, d / _num_heads);
  _output(context, projected);
  add_in_place(x, projected);
}

}  // namespace layers
}  // namespace ctranslate2
