// The loop that every kernel family runs over its share of a float multiplication.
//
// Each destination element is one chain of fused multiply-adds over the depth, in order, from 0:
//   acc = fma(lhs(i, k), rhs(k, j), acc)   for k = 0, 1, ..., depth - 1.
// That is the rounding of the reference library, and it does not depend on the instruction set:
// every family gives the same bits. The vectors therefore run across destination columns, never
// along the depth: kCols rhs columns are copied into a panel where the kCols values of one depth
// step are contiguous, so one vector load gives them all, and each lhs value is broadcast (from a
// copy of kRows lhs rows interleaved the same way).
//
// A Kernel offers kRows, kCols (rows and columns of the largest tile; kCols is the panel width)
// and
//   template <int R> static void Tile(const float* rows, const float* panel, int depth,
//                                     float* out);  // out: R x kCols
// where rows holds depth steps of kRows lhs values and panel depth steps of kCols rhs values. As in
// tile_loop.h, a family instantiates this loop with a Kernel of its own in an unnamed namespace.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

#include "aligned_buffer.h"
#include "kernel_set.h"

namespace ruy {
namespace detail {

// Lhs rows are processed in blocks of about this size. Each rhs panel is copied once per block,
// and a copy costs about as much as applying the panel to 64 rows, so blocks are large; the
// interleaved block is read sequentially, which the prefetchers follow from the last-level cache.
constexpr std::size_t kFloatLhsBlockBytes = 2 * 1024 * 1024;

template <typename Kernel>
class FloatPanelLoop {
 public:
  static constexpr int kRows = Kernel::kRows;
  static constexpr int kCols = Kernel::kCols;

  static void Run(const FloatTask& task) {
    const PackedLhs& lhs = task.lhs;
    const auto* lhs_data = static_cast<const float*>(lhs.data);
    const int depth = task.rhs.depth;
    const std::size_t row_bytes = static_cast<std::size_t>(lhs.stride) * sizeof(float);
    int block_rows = static_cast<int>(kFloatLhsBlockBytes / row_bytes) / kRows * kRows;
    if (block_rows < kRows) block_rows = kRows;

    float out[kRows * kCols];
    for (int row0 = 0; row0 < lhs.rows; row0 += block_rows) {
      const int row1 = std::min(lhs.rows, row0 + block_rows);
      const float* rows = InterleaveRows(lhs_data, lhs.stride, row0, row1, depth, task.lhs_groups);
      for (int col0 = task.col_begin; col0 < task.col_end; col0 += kCols) {
        const int num_cols = std::min(kCols, task.col_end - col0);
        PackPanel(task, col0, num_cols);
        for (int row = row0; row < row1; row += kRows) {
          const int num_rows = std::min(kRows, row1 - row);
          kTiles.fn[num_rows - 1](rows + static_cast<std::size_t>(row - row0) * depth, task.panel,
                                  depth, out);
          Store(task.dst, row, col0, num_rows, num_cols, out);
        }
      }
    }
  }

 private:
  using TileFn = void (*)(const float*, const float*, int, float*);
  struct TileTable {
    TileFn fn[kRows];
  };
  template <int... I>
  static constexpr TileTable MakeTiles(std::integer_sequence<int, I...>) {
    return TileTable{{&Kernel::template Tile<I + 1>...}};
  }
  static constexpr TileTable kTiles = MakeTiles(std::make_integer_sequence<int, kRows>());

  // Lhs rows [row0, row1) in groups of kRows, each group stored as rows[k * kRows + r], so that a
  // tile reads its kRows values of one depth step together (rows past the last are zero).
  static const float* InterleaveRows(const float* lhs, int stride, int row0, int row1, int depth,
                                     AlignedBuffer* buffer) {
    const int groups = (row1 - row0 + kRows - 1) / kRows;
    const std::size_t size = static_cast<std::size_t>(groups) * kRows * depth;
    auto* rows = static_cast<float*>(buffer->Reserve(size * sizeof(float)));
    std::fill(rows, rows + size, 0.f);
    for (int row = row0; row < row1; ++row) {
      const float* src = lhs + static_cast<std::size_t>(row) * stride;
      float* group = rows + static_cast<std::size_t>((row - row0) / kRows) * kRows * depth;
      const int r = (row - row0) % kRows;
      for (int k = 0; k < depth; ++k) group[static_cast<std::size_t>(k) * kRows + r] = src[k];
    }
    return rows;
  }

  // panel[k * kCols + c] = rhs(k, col0 + c); columns past the last are zero (computed, never
  // stored).
  static void PackPanel(const FloatTask& task, int col0, int num_cols) {
    const RhsView<float>& rhs = task.rhs;
    float* panel = task.panel;
    if (num_cols < kCols)
      std::fill(panel, panel + static_cast<std::size_t>(rhs.depth) * kCols, 0.f);
    if (rhs.order == Order::kColMajor) {
      // Depth step by depth step: the panel is written in order while the columns are read as
      // kCols sequential streams.
      const float* columns[kCols];
      for (int c = 0; c < num_cols; ++c) {
        columns[c] = rhs.data + static_cast<std::size_t>(col0 + c) * rhs.stride;
      }
      for (int k = 0; k < rhs.depth; ++k) {
        float* step = panel + static_cast<std::size_t>(k) * kCols;
        for (int c = 0; c < num_cols; ++c) step[c] = columns[c][k];
      }
      return;
    }
    for (int k = 0; k < rhs.depth; ++k) {
      const float* src = rhs.data + static_cast<std::size_t>(k) * rhs.stride + col0;
      std::copy(src, src + num_cols, panel + static_cast<std::size_t>(k) * kCols);
    }
  }

  // dst = product, then + bias per column, then + bias per row (each bias once, after the chain).
  static void Store(const DstView<float>& dst, int row0, int col0, int num_rows, int num_cols,
                    const float* out) {
    const bool bias_per_row = dst.bias != nullptr && dst.bias_dimension == ChannelDimension::kRow;
    const bool bias_per_col = dst.bias != nullptr && dst.bias_dimension == ChannelDimension::kCol;
    for (int r = 0; r < num_rows; ++r) {
      const int row = row0 + r;
      float* dst_tile_row = dst.data + row * dst.row_step + col0 * dst.col_step;
      for (int c = 0; c < num_cols; ++c) {
        float value = out[r * kCols + c];
        if (bias_per_col) value += dst.bias[col0 + c];
        if (bias_per_row) value += dst.bias[row];
        dst_tile_row[c * dst.col_step] = value;
      }
    }
  }
};

}  // namespace detail
}  // namespace ruy
