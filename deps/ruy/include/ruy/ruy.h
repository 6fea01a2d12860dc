// ruy: matrix multiplication against a per-thread Context.
//
// The interface mirrors the shape of the upstream library's public API (Context, Matrix, Layout,
// MulParams, Mul) so that callers read as they would with it. Only what the inference engine needs
// is offered: float x float -> float and int8 x int8 -> int32 products.
#pragma once

#include <cstdint>
#include <memory>

namespace ruy {

// Storage order of a matrix.
enum class Order : std::uint8_t { kColMajor, kRowMajor };

// Whether a matrix's packed form may be kept in the Context between multiplications. Only
// matrices whose data does not change for the life of the pointer (weights) should be cached.
enum class CachePolicy : std::uint8_t { kNeverCache, kAlwaysCache };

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

// Epilogue of a multiplication: optional bias (one value per destination row) and clamping.
template <typename AccumScalar, typename DstScalar>
class MulParams {
 public:
  const AccumScalar* bias() const { return bias_; }
  void set_bias(const AccumScalar* bias) { bias_ = bias; }

 private:
  const AccumScalar* bias_ = nullptr;
};

class ContextImpl;

// Holds what one thread needs to multiply: the threads it starts to split a multiplication, its
// working memory and its cache of packed matrices. A Context is used by one thread at a time and
// owns everything it starts: destroying it ends its threads and frees its memory.
class Context {
 public:
  Context();
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Most threads (the calling one included) that one multiplication may use. Default 1.
  int max_num_threads() const;
  void set_max_num_threads(int value);

  ContextImpl* impl() { return impl_.get(); }

 private:
  std::unique_ptr<ContextImpl> impl_;
};

// dst = lhs * rhs (+ bias per destination row). Supported: float,float,float,float and
// int8,int8,int32,int32.
template <typename LhsScalar, typename RhsScalar, typename AccumScalar, typename DstScalar>
void Mul(const Matrix<LhsScalar>& lhs, const Matrix<RhsScalar>& rhs,
         const MulParams<AccumScalar, DstScalar>& mul_params, Context* context,
         Matrix<DstScalar>* dst);

// Observation points for tests and benchmarks.
namespace observe {
// Number of Context objects alive in the process.
int live_contexts();
// Number of threads that this context has started and that are still running.
int context_threads(Context* context);
// Makes the next Context constructor on the calling thread throw std::bad_alloc after its memory
// is allocated, so that callers' recovery from a failed construction can be tested.
void fail_next_context_construction_for_testing();
}  // namespace observe

}  // namespace ruy
