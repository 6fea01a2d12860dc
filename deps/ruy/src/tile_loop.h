// The loop that every kernel family runs over its share of a multiplication.
//
// A family's source instantiates TileLoop with a Kernel type of its own, declared in an unnamed
// namespace: the instantiation then has internal linkage and is compiled with that source's
// instruction set only, never shared with another family's copy.
//
// A Kernel offers:
//   using Scalar (rhs), LhsScalar (packed lhs), Accum;  kRows, kCols (largest tile);
//   template <int R, int C> static void Tile(const LhsScalar* lhs, int lhs_stride,
//       const Scalar* const* rhs_cols, int depth, Accum* out);  // out: R x C, row stride kCols
//   static void ColumnOffsets(const Scalar* const* rhs_cols, int cols, int depth, Accum* offsets);
// Tile computes dot products of lhs rows (zero-padded past `depth`, so whole vectors may be read)
// with rhs columns (exactly `depth` elements: never read past them). The offsets are subtracted
// from every result of their column; kernels that compute exact products set them to zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "kernel_set.h"

namespace ruy {
namespace detail {

// Lhs rows are processed in blocks of about this size, so that a block stays in the second-level
// cache while the rhs columns of one tile are applied to all of its rows.
constexpr std::size_t kLhsBlockBytes = 256 * 1024;

template <typename Kernel>
class TileLoop {
 public:
  using Scalar = typename Kernel::Scalar;
  using LhsScalar = typename Kernel::LhsScalar;
  using Accum = typename Kernel::Accum;
  static constexpr int kRows = Kernel::kRows;
  static constexpr int kCols = Kernel::kCols;

  static void Run(const TileTask<Scalar, Accum>& task) {
    const PackedLhs& lhs = task.lhs;
    const auto* lhs_data = static_cast<const LhsScalar*>(lhs.data);
    const int depth = task.rhs.depth;
    const std::size_t row_bytes = static_cast<std::size_t>(lhs.stride) * sizeof(LhsScalar);
    int block_rows = static_cast<int>(kLhsBlockBytes / row_bytes) / kRows * kRows;
    if (block_rows < kRows) block_rows = kRows;

    const Scalar* cols[kCols];
    Accum offsets[kCols];
    Accum col_terms[kCols];
    Accum out[kRows * kCols];
    for (int row0 = 0; row0 < lhs.rows; row0 += block_rows) {
      const int row1 = Smaller(lhs.rows, row0 + block_rows);
      for (int col0 = task.col_begin; col0 < task.col_end; col0 += kCols) {
        const int num_cols = Smaller(kCols, task.col_end - col0);
        LocateColumns(task, col0, num_cols, cols);
        Kernel::ColumnOffsets(cols, num_cols, depth, offsets);
        const bool bias_per_col =
            task.dst.bias != nullptr && task.dst.bias_dimension == ChannelDimension::kCol;
        for (int c = 0; c < num_cols; ++c) {
          col_terms[c] = Subtract(bias_per_col ? task.dst.bias[col0 + c] : Accum(0), offsets[c]);
        }
        const TileFn* tiles_with_these_cols = kTiles.fn + (num_cols - 1) * kRows;
        for (int row = row0; row < row1; row += kRows) {
          const int num_rows = Smaller(kRows, row1 - row);
          tiles_with_these_cols[num_rows - 1](lhs_data + static_cast<std::size_t>(row) * lhs.stride,
                                              lhs.stride, cols, depth, out);
          Store(task.dst, row, col0, num_rows, num_cols, out, col_terms);
        }
      }
    }
  }

 private:
  using TileFn = void (*)(const LhsScalar*, int, const Scalar* const*, int, Accum*);

  // kTiles.fn[(C - 1) * kRows + (R - 1)] is the tile of R rows and C columns.
  struct TileTable {
    TileFn fn[kRows * kCols];
  };
  template <int... I>
  static constexpr TileTable MakeTiles(std::integer_sequence<int, I...>) {
    return TileTable{{&Kernel::template Tile<I % kRows + 1, I / kRows + 1>...}};
  }
  static constexpr TileTable kTiles = MakeTiles(std::make_integer_sequence<int, kRows * kCols>());

  static int Smaller(int a, int b) { return a < b ? a : b; }

  // Points cols[] at `num_cols` depth-contiguous rhs columns starting at col0: in place for a
  // column-major rhs, copied into the task's panel for a row-major one.
  static void LocateColumns(const TileTask<Scalar, Accum>& task, int col0, int num_cols,
                            const Scalar** cols) {
    const RhsView<Scalar>& rhs = task.rhs;
    if (rhs.order == Order::kColMajor) {
      for (int c = 0; c < num_cols; ++c) {
        cols[c] = rhs.data + static_cast<std::size_t>(col0 + c) * rhs.stride;
      }
      return;
    }
    for (int k = 0; k < rhs.depth; ++k) {
      const Scalar* src = rhs.data + static_cast<std::size_t>(k) * rhs.stride + col0;
      for (int c = 0; c < num_cols; ++c) task.panel[c * task.panel_stride + k] = src[c];
    }
    for (int c = 0; c < num_cols; ++c) cols[c] = task.panel + c * task.panel_stride;
  }

  // Integer results wrap like the accumulators do; the true product is exact whenever it fits.
  static Accum Subtract(Accum a, Accum b) {
    if constexpr (std::is_integral_v<Accum>) {
      return static_cast<Accum>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
    } else {
      return a - b;
    }
  }
  static Accum Add(Accum a, Accum b) {
    if constexpr (std::is_integral_v<Accum>) {
      return static_cast<Accum>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
    } else {
      return a + b;
    }
  }

  // dst = tile + column term (bias per column minus offset) + bias per row.
  static void Store(const DstView<Accum>& dst, int row0, int col0, int num_rows, int num_cols,
                    const Accum* out, const Accum* col_terms) {
    const bool bias_per_row = dst.bias != nullptr && dst.bias_dimension == ChannelDimension::kRow;
    for (int r = 0; r < num_rows; ++r) {
      const int row = row0 + r;
      const Accum row_term = bias_per_row ? dst.bias[row] : Accum(0);
      Accum* dst_tile_row = dst.data + row * dst.row_step + col0 * dst.col_step;
      for (int c = 0; c < num_cols; ++c) {
        dst_tile_row[c * dst.col_step] = Add(Add(out[r * kCols + c], col_terms[c]), row_term);
      }
    }
  }
};

}  // namespace detail
}  // namespace ruy
