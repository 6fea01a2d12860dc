// ruy: matrix multiplication against a per-thread Context.
//
// The interface mirrors the shape of the upstream library's public API (Context, Matrix, Layout,
// MulParams, Mul) so that callers read as they would with it. Only what the inference engine needs
// is offered: float x float -> float and int8 x int8 -> int32 products.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

namespace ruy {

// Storage order of a matrix.
enum class Order : std::uint8_t { kColMajor, kRowMajor };

// Whether a matrix's data may be assumed constant for the life of its pointer (weights). The
// kernels read every operand where it lies and keep nothing about it between multiplications, so
// both policies give the same results and the same speed; the policy is accepted so that callers
// can state it.
enum class CachePolicy : std::uint8_t { kNeverCache, kAlwaysCache };

// Whether the bias is indexed by destination row or by destination column.
enum class ChannelDimension : std::uint8_t { kRow, kCol };

// Kernel families. kStandardCpp runs on every x86-64 processor; the others need the named
// instruction-set extensions.
enum class Path : std::uint8_t { kStandardCpp, kAvx2Fma, kAvx512Vnni };

class Layout {
 public:
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  int stride() const { return stride_; }
  Order order() const { return order_; }
  void set_rows(int v) { rows_ = v; }
  void set_cols(int v) { cols_ = v; }
  void set_stride(int v) { stride_ = v; }
  void set_order(Order v) { order_ = v; }

 private:
  int rows_ = 0;
  int cols_ = 0;
  int stride_ = 0;  // distance between consecutive rows (row-major) or columns (col-major)
  Order order_ = Order::kColMajor;
};

// Sets a dense layout: stride = cols for row-major, rows for col-major.
void MakeSimpleLayout(int rows, int cols, Order order, Layout* layout);

template <typename Scalar>
class Matrix {
 public:
  const Scalar* data() const { return data_; }
  void set_data(const Scalar* data) { data_ = data; }
  Scalar* mutable_data() const { return const_cast<Scalar*>(data_); }
  const Layout& layout() const { return layout_; }
  Layout* mutable_layout() { return &layout_; }
  CachePolicy cache_policy() const { return cache_policy_; }
  void set_cache_policy(CachePolicy policy) { cache_policy_ = policy; }

 private:
  const Scalar* data_ = nullptr;
  Layout layout_;
  CachePolicy cache_policy_ = CachePolicy::kNeverCache;
};

// Epilogue of a multiplication: an optional bias, one value per destination row (the default) or
// per destination column.
template <typename AccumScalar, typename DstScalar>
class MulParams {
 public:
  const AccumScalar* bias() const { return bias_; }
  void set_bias(const AccumScalar* bias) { bias_ = bias; }
  ChannelDimension channel_dimension() const { return channel_dimension_; }
  void set_channel_dimension(ChannelDimension value) { channel_dimension_ = value; }

 private:
  const AccumScalar* bias_ = nullptr;
  ChannelDimension channel_dimension_ = ChannelDimension::kRow;
};

class ContextImpl;

// Holds what one thread needs to multiply: the threads it starts to split a multiplication and its
// working memory. A Context is used by one thread at a time and owns everything it starts:
// destroying it ends its threads and frees its memory.
class Context {
 public:
  Context();
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Most threads (the calling one included) that one multiplication may use. Default 1; values
  // below 1 count as 1.
  int max_num_threads() const;
  void set_max_num_threads(int value);

  // Restricts this context's multiplications to one kernel family, so that tests can check every
  // family the processor runs. Throws std::invalid_argument for a family this processor lacks.
  void set_path_for_testing(Path path);

  ContextImpl* impl() { return impl_.get(); }

 private:
  std::unique_ptr<ContextImpl> impl_;
};

namespace detail {
void MulFloat(const Matrix<float>& lhs, const Matrix<float>& rhs,
              const MulParams<float, float>& mul_params, Context* context, Matrix<float>* dst);
void MulInt8(const Matrix<std::int8_t>& lhs, const Matrix<std::int8_t>& rhs,
             const MulParams<std::int32_t, std::int32_t>& mul_params, Context* context,
             Matrix<std::int32_t>* dst);
}  // namespace detail

// dst = lhs * rhs (+ bias). Supported: float,float,float,float and int8,int8,int32,int32 (symmetric
// int8, raw int32 accumulators). Every order of every operand is accepted. Throws
// std::invalid_argument when the shapes do not match or a stride is too small.
template <typename LhsScalar, typename RhsScalar, typename AccumScalar, typename DstScalar>
void Mul(const Matrix<LhsScalar>& lhs, const Matrix<RhsScalar>& rhs,
         const MulParams<AccumScalar, DstScalar>& mul_params, Context* context,
         Matrix<DstScalar>* dst) {
  constexpr bool kFloat = std::is_same_v<LhsScalar, float> && std::is_same_v<RhsScalar, float> &&
                          std::is_same_v<AccumScalar, float> && std::is_same_v<DstScalar, float>;
  constexpr bool kInt8 =
      std::is_same_v<LhsScalar, std::int8_t> && std::is_same_v<RhsScalar, std::int8_t> &&
      std::is_same_v<AccumScalar, std::int32_t> && std::is_same_v<DstScalar, std::int32_t>;
  static_assert(kFloat || kInt8, "ruy::Mul supports float->float and int8->int32 products only");
  if constexpr (kFloat) {
    detail::MulFloat(lhs, rhs, mul_params, context, dst);
  } else {
    detail::MulInt8(lhs, rhs, mul_params, context, dst);
  }
}

// Observation points for tests and benchmarks.
namespace observe {
// Number of Context objects alive in the process.
int live_contexts();
// Number of threads that this context has started and that are still running.
int context_threads(Context* context);
// Number of threads started by any context that are still running, in the whole process.
int live_threads();
// The fastest kernel family this processor runs (what a context uses unless told otherwise).
Path best_path();
// Whether this processor runs the given kernel family.
bool path_supported(Path path);
// Makes the next Context constructor on the calling thread throw std::bad_alloc after its memory
// is allocated, so that callers' recovery from a failed construction can be tested.
void fail_next_context_construction_for_testing();
}  // namespace observe

}  // namespace ruy
