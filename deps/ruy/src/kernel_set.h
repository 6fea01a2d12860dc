// What the multiplication driver hands to a kernel family, and what each family offers.
//
// The driver packs the lhs into depth-contiguous rows (zero-padded to an alignment that suits every
// family, int8 in the element type the family asks for), splits the destination's columns among
// threads and gives each thread a TileTask. The family then walks its column range tile by tile.
// Int8 reads the rhs where it lies when its columns are depth-contiguous (column-major) and copies
// a few columns at a time otherwise; float always copies a few columns at a time, interleaved.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aligned_buffer.h"
#include "ruy/ruy.h"

namespace ruy {
namespace detail {

// Lhs rows are padded with zeros to a multiple of these depths, so that kernels read whole
// vectors from them.
constexpr int kFloatDepthAlign = 16;
constexpr int kInt8DepthAlign = 64;

// How a family wants int8 lhs values packed.
enum class Int8LhsFormat : std::uint8_t {
  kInt8,   // as they are
  kUint8,  // a + 128, for u8 x s8 instructions
  kInt16,  // widened, for int16 multiply-adds
};

struct PackedLhs {
  const void* data = nullptr;  // rows x stride elements of the family's lhs type
  int rows = 0;
  int stride = 0;  // padded depth
};

template <typename Scalar>
struct RhsView {
  const Scalar* data = nullptr;
  int depth = 0;
  int stride = 0;
  Order order = Order::kColMajor;
};

template <typename Scalar>
struct DstView {
  Scalar* data = nullptr;
  std::ptrdiff_t row_step = 0;  // distance between dst(i, j) and dst(i + 1, j)
  std::ptrdiff_t col_step = 0;  // distance between dst(i, j) and dst(i, j + 1)
  const Scalar* bias = nullptr;
  ChannelDimension bias_dimension = ChannelDimension::kRow;
};

template <typename Scalar, typename Accum>
struct TileTask {
  PackedLhs lhs;
  RhsView<Scalar> rhs;
  DstView<Accum> dst;
  int col_begin = 0;
  int col_end = 0;
  // Room for the family's panel of rhs columns: for int8, used when the rhs is row-major
  // (columns of `panel_stride` elements each); for float, always (see float_panel_loop.h).
  Scalar* panel = nullptr;
  int panel_stride = 0;
  // Float: room the loop sizes itself for interleaved copies of lhs rows.
  AlignedBuffer* lhs_groups = nullptr;
};

using FloatTask = TileTask<float, float>;
using Int8Task = TileTask<std::int8_t, std::int32_t>;

struct KernelSet {
  Path path;
  // Rhs columns per tile, for float and for int8; also the granularity of the split among threads.
  int float_panel_cols;
  int int8_panel_cols;
  Int8LhsFormat int8_lhs;
  void (*mul_float)(const FloatTask& task);
  void (*mul_int8)(const Int8Task& task);
};

const KernelSet& StandardCppKernels();
const KernelSet& Avx2FmaKernels();
const KernelSet& Avx512VnniKernels();

// The kernel family for `path`; the caller has checked that the processor runs it.
const KernelSet& KernelsFor(Path path);

}  // namespace detail
}  // namespace ruy
