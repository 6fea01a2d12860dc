// Quantized rows: conversion from and to f32, and the dot products of quantized weights with
// activations quantized to their partner type (q8_0 or q8_1), the way ggml's CPU backend computes
// them.
#pragma once

#include <cstdint>

#include "cpu/types.h"

namespace whisper_engine {

// n must be a multiple of kQuantBlock for quantized types.
void quantize_row(Type type, const float* src, void* dst, int64_t n);
void dequantize_row(Type type, const void* src, float* dst, int64_t n);

// Dot product of a weight row of `type` with an activation row in dot_partner(type), n values each.
float quantized_dot(Type type, const void* weights, const void* activations, int64_t n);

// The q4_0 dot product as the runtime computes it for a weight matrix whose output count is a
// multiple of 8 (it regroups such rows eight by eight): each block's integer sum joins the total
// in float at once, fused with its scale, where quantized_dot keeps eight lanes to fold at the end.
float q4_0_dot_blockwise(const void* weights, const void* activations, int64_t n);

}  // namespace whisper_engine
