// Multi-head scaled dot-product attention over keys and values held as halves, the way ggml
// evaluates it: queries rounded to f16, scores scaled (and masked) in f32, softmax weights rounded
// to f16 before they meet the values.
#pragma once

#include "cpu/fp16.h"
#include "cpu/threads.h"

namespace whisper_engine {

struct AttentionArgs {
  const float* q;  // n_q rows of n_head * head_dim, already rounded to f16
  int n_q;
  const fp16_t* k;  // n_kv rows, k_stride halves apart
  int k_stride;
  const fp16_t* vt;  // values transposed: n_head * head_dim rows of vt_stride halves
  int vt_stride;
  int n_kv;
  int n_head;
  int head_dim;
  float scale;           // applied to the scores before the softmax
  int causal_past = -1;  // >= 0: query i sees keys up to causal_past + i only
};

// out: n_q rows of n_head * head_dim floats.
void attention(ComputePool& pool, const AttentionArgs& args, float* out);

}  // namespace whisper_engine
