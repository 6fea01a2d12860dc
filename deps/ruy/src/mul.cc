// The multiplication driver: checks the operands, packs the lhs, splits the destination's columns
// among the context's threads and runs the context's kernel family on each share.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "context_impl.h"
#include "kernel_set.h"
#include "ruy/ruy.h"

namespace ruy {
namespace detail {
namespace {

// Below this many multiply-adds per thread, waking another thread costs more than it saves.
constexpr std::int64_t kMinMultiplyAddsPerTask = std::int64_t{1} << 17;
// In shared-task mode each thread's share is split into up to this many tasks, so 3 threads give
// at most 12 tasks.
constexpr std::int64_t kTasksPerThread = 4;
// An lhs with more rows than this gets exactly one task per thread; at or below it, tasks are
// shared among the threads.
constexpr int kMaxRowsForSharedTasks = 16;

// Rounds up to a whole multiple, so RoundUp(70, 64) = 128 and RoundUp(64, 64) = 64.
int RoundUp(int value, int multiple) { return (value + multiple - 1) / multiple * multiple; }

// Every validation failure ends here as std::invalid_argument, with the function's name as the
// message prefix.
[[noreturn]] void Reject(const std::string& what) {
  throw std::invalid_argument("ruy::Mul: " + what);
}

// Checks size, stride and data; an empty matrix returns before the stride and data checks, so it
// may have a null data pointer.
template <typename Scalar>
void CheckMatrix(const Matrix<Scalar>& matrix, const char* name) {
  const Layout& layout = matrix.layout();
  if (layout.rows() < 0 || layout.cols() < 0) Reject(std::string(name) + " has a negative size");
  if (layout.rows() == 0 || layout.cols() == 0) return;
  const bool row_major = layout.order() == Order::kRowMajor;
  // A 3 x 5 row-major matrix needs a stride of at least 5; the same shape in column-major order
  // needs at least 3.
  if (layout.stride() < (row_major ? layout.cols() : layout.rows())) {
    Reject(std::string(name) + " has a stride smaller than its " +
           (row_major ? "row length" : "column length"));
  }
  if (matrix.data() == nullptr) Reject(std::string(name) + " has no data");
}

// Copies lhs into depth-contiguous rows of `stride` elements of type Packed, zero-padded past the
// depth, each value passed through `convert`.
template <typename Packed, typename Scalar, typename Convert>
PackedLhs PackLhs(const Matrix<Scalar>& lhs, int stride, Convert convert, AlignedBuffer* buffer) {
  const Layout& layout = lhs.layout();
  const int rows = layout.rows();
  const int depth = layout.cols();
  // Reserves rows * stride elements of Packed from the caller's buffer; stride is at least depth,
  // so each row's padding length is never negative.
  auto* packed = static_cast<Packed*>(
      buffer->Reserve(static_cast<std::size_t>(rows) * stride * sizeof(Packed)));
  // Only each row's tail past depth is zeroed, because the copy below writes the first depth
  // elements; kernels may then read whole vectors past depth and see zeros.
  for (int i = 0; i < rows; ++i) {
    std::memset(packed + static_cast<std::size_t>(i) * stride + depth, 0,
                static_cast<std::size_t>(stride - depth) * sizeof(Packed));
  }
  // A column-major lhs is walked column by column so the source is read contiguously, while writes
  // jump by the packed row length.
  if (layout.order() == Order::kRowMajor) {
    for (int i = 0; i < rows; ++i) {
      const Scalar* row = lhs.data() + static_cast<std::size_t>(i) * layout.stride();
      Packed* packed_row = packed + static_cast<std::size_t>(i) * stride;
      for (int k = 0; k < depth; ++k) packed_row[k] = convert(row[k]);
    }
  } else {
    for (int k = 0; k < depth; ++k) {
      const Scalar* column = lhs.data() + static_cast<std::size_t>(k) * layout.stride();
      for (int i = 0; i < rows; ++i) {
        packed[static_cast<std::size_t>(i) * stride + k] = convert(column[i]);
      }
    }
  }
  return PackedLhs{packed, rows, stride};
}

PackedLhs PackLhsFor(const KernelSet&, const Matrix<float>& lhs, int stride,
                     AlignedBuffer* buffer) {
  return PackLhs<float>(
      lhs, stride, [](float v) { return v; }, buffer);
}

// The packed int8 form follows the family: unsigned a + 128 for kUint8, widened to int16 for
// kInt16, or copied unchanged.
PackedLhs PackLhsFor(const KernelSet& family, const Matrix<std::int8_t>& lhs, int stride,
                     AlignedBuffer* buffer) {
  switch (family.int8_lhs) {
    case Int8LhsFormat::kUint8:
      // For example, -128 packs to 0, 0 to 128 and 127 to 255; the kernel's column offsets take
      // the extra 128 * sum(b) back out.
      return PackLhs<std::uint8_t>(
          lhs, stride, [](std::int8_t v) { return static_cast<std::uint8_t>(v + 128); }, buffer);
    case Int8LhsFormat::kInt16:
      return PackLhs<std::int16_t>(
          lhs, stride, [](std::int8_t v) { return static_cast<std::int16_t>(v); }, buffer);
    case Int8LhsFormat::kInt8:
      break;
  }
  // kInt8 breaks out of the switch and lands here as a plain copy.
  return PackLhs<std::int8_t>(
      lhs, stride, [](std::int8_t v) { return v; }, buffer);
}

// Element (i, j) of dst lives at data + i * row_step + j * col_step, so a row-major dst with
// stride 10 gives row_step 10 and col_step 1.
template <typename Accum>
DstView<Accum> ViewDst(Matrix<Accum>* dst, const MulParams<Accum, Accum>& mul_params) {
  const Layout& layout = dst->layout();
  DstView<Accum> view;
  view.data = dst->mutable_data();
  const bool row_major = layout.order() == Order::kRowMajor;
  view.row_step = row_major ? layout.stride() : 1;
  view.col_step = row_major ? 1 : layout.stride();
  // A null bias means no bias is added; bias_dimension chooses whether the bias is indexed by row
  // or by column.
  view.bias = mul_params.bias();
  view.bias_dimension = mul_params.channel_dimension();
  return view;
}

// A product over an empty depth is the bias alone.
template <typename Accum>
void FillWithBias(const DstView<Accum>& dst, int rows, int cols) {
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      // With no bias, every element becomes zero.
      Accum value = 0;
      if (dst.bias != nullptr) {
        value = dst.bias[dst.bias_dimension == ChannelDimension::kRow ? i : j];
      }
      dst.data[i * dst.row_step + j * dst.col_step] = value;
    }
  }
}

// Shared body of both public products: the member pointers pick the float or int8 kernel and panel
// width from the family's KernelSet, and always_panels gives every task an rhs panel and lhs
// groups whatever the rhs order.
template <typename Scalar, typename Accum>
void MulWith(const Matrix<Scalar>& lhs, const Matrix<Scalar>& rhs,
             const MulParams<Accum, Accum>& mul_params, Context* context, Matrix<Accum>* dst,
             int depth_align, void (*KernelSet::*family_kernel)(const TileTask<Scalar, Accum>&),
             int KernelSet::*family_panel_cols, bool always_panels) {
  if (context == nullptr) Reject("no context");
  if (dst == nullptr) Reject("no destination");
  CheckMatrix(lhs, "lhs");
  CheckMatrix(rhs, "rhs");
  CheckMatrix(*dst, "dst");
  const int rows = lhs.layout().rows();
  const int depth = lhs.layout().cols();
  const int cols = rhs.layout().cols();
  if (rhs.layout().rows() != depth) Reject("lhs columns and rhs rows differ");
  if (dst->layout().rows() != rows || dst->layout().cols() != cols) {
    Reject("dst is not lhs rows x rhs columns");
  }
  // An empty destination is left untouched and no kernel runs, but the shape checks above have
  // still been applied.
  if (rows == 0 || cols == 0) return;

  const DstView<Accum> dst_view = ViewDst(dst, mul_params);
  if (depth == 0) {
    FillWithBias(dst_view, rows, cols);
    return;
  }

  ContextImpl& impl = *context->impl();
  const KernelSet& family = KernelsFor(impl.path);
  // Packed lhs rows are padded to depth_align, so with depth 70 and depth_align 64 each row holds
  // 128 elements.
  const int lhs_stride = RoundUp(depth, depth_align);
  const PackedLhs packed_lhs = PackLhsFor(family, lhs, lhs_stride, &impl.packed_lhs);

  // Computed in 64 bits because 4096 x 4096 x 4096 = 2^36 would overflow an int.
  const std::int64_t multiply_adds = std::int64_t{rows} * cols * depth;
  const int panel_cols = family.*family_panel_cols;
  const int column_panels = (cols + panel_cols - 1) / panel_cols;
  // This is the number of tasks the work justifies, at least 1; a 64 x 64 x 64 product gives
  // 262144 / 131072 = 2.
  const std::int64_t worth = std::max<std::int64_t>(1, multiply_adds / kMinMultiplyAddsPerTask);
  // For products of few rows (bound by reading the rhs), up to kTasksPerThread tasks per thread,
  // claimed as threads come free, so that a thread that runs late leaves its share to the
  // others. Many rows get one task per thread: each task packs its own copy of float lhs rows.
  const int num_threads = static_cast<int>(std::min<std::int64_t>(
      {std::int64_t{impl.max_num_threads}, std::int64_t{column_panels}, worth}));
  // With 8 threads, 8 rows, 100 panels and worth 50, shared mode gives min(32, 100, 50) = 32
  // tasks, claimed by 8 threads.
  int num_tasks =
      num_threads == 1 || rows > kMaxRowsForSharedTasks
          ? num_threads
          : static_cast<int>(std::min<std::int64_t>(
                {std::int64_t{num_threads} * kTasksPerThread, std::int64_t{column_panels}, worth}));
  // Each task gets whole panels, and the recount drops tasks that would start past the end: for
  // 100 columns, a panel width of 32 and 3 tasks, 34 rounds up to 64, leaving only 2 tasks.
  const int cols_per_task = RoundUp((cols + num_tasks - 1) / num_tasks, panel_cols);
  num_tasks = (cols + cols_per_task - 1) / cols_per_task;

  const bool needs_panels = always_panels || rhs.layout().order() == Order::kRowMajor;
  // The buffers only ever grow, one per task index, so concurrent tasks never write to the same
  // panel or lhs group.
  if (needs_panels && impl.rhs_panels.size() < static_cast<std::size_t>(num_tasks)) {
    impl.rhs_panels.resize(num_tasks);
  }
  if (always_panels && impl.lhs_groups.size() < static_cast<std::size_t>(num_tasks)) {
    impl.lhs_groups.resize(num_tasks);
  }

  RhsView<Scalar> rhs_view;
  rhs_view.data = rhs.data();
  rhs_view.depth = depth;
  rhs_view.stride = rhs.layout().stride();
  rhs_view.order = rhs.layout().order();

  std::vector<TileTask<Scalar, Accum>> tasks(num_tasks);
  for (int t = 0; t < num_tasks; ++t) {
    TileTask<Scalar, Accum>& task = tasks[t];
    task.lhs = packed_lhs;
    task.rhs = rhs_view;
    task.dst = dst_view;
    // Task t covers columns from t * cols_per_task up to cols, clipped by min, so only the last
    // task may be narrower.
    task.col_begin = t * cols_per_task;
    task.col_end = std::min(cols, task.col_begin + cols_per_task);
    if (needs_panels) {
      task.panel_stride = depth;
      // Each panel holds panel_cols columns of depth elements, which is enough for one tile's
      // copied columns.
      task.panel = static_cast<Scalar*>(impl.rhs_panels[t].Reserve(
          static_cast<std::size_t>(panel_cols) * depth * sizeof(Scalar)));
    }
    if (always_panels) task.lhs_groups = &impl.lhs_groups[t];
  }
  const auto run = family.*family_kernel;
  // The lambda captures tasks by reference; this is sound because Run returns only after every
  // claimed task has finished.
  impl.workers.Run(num_tasks, num_threads, [&](int t) { run(tasks[t]); });
}

}  // namespace

void MulFloat(const Matrix<float>& lhs, const Matrix<float>& rhs,
              const MulParams<float, float>& mul_params, Context* context, Matrix<float>* dst) {
  // The float product always uses panels and takes its alignment and panel width from the float
  // entries.
  MulWith(lhs, rhs, mul_params, context, dst, kFloatDepthAlign, &KernelSet::mul_float,
          &KernelSet::float_panel_cols, /*always_panels=*/true);
}

void MulInt8(const Matrix<std::int8_t>& lhs, const Matrix<std::int8_t>& rhs,
             const MulParams<std::int32_t, std::int32_t>& mul_params, Context* context,
             Matrix<std::int32_t>* dst) {
  // The int8 product accumulates in int32 and uses a column-major rhs in place, without panels.
  MulWith(lhs, rhs, mul_params, context, dst, kInt8DepthAlign, &KernelSet::mul_int8,
          &KernelSet::int8_panel_cols, /*always_panels=*/false);
}

}  // namespace detail
}  // namespace ruy
