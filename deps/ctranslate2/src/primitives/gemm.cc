#include "primitives/gemm.h"

#include <ruy/ruy.h>

#include "cpu/backend.h"

namespace ctranslate2 {
namespace primitives {
namespace {

template <typename In, typename Accum>
void ruy_gemm(const In* a, const In* b, Accum* c, size_t m, size_t n, size_t k,
              BContents b_contents) {
  ruy::Matrix<In> lhs;
  ruy::MakeSimpleLayout(static_cast<int>(m), static_cast<int>(k), ruy::Order::kRowMajor,
                        lhs.mutable_layout());
  lhs.set_data(a);
  // b [n, k] row-major is the [k, n] column-major right-hand side.
  ruy::Matrix<In> rhs;
  ruy::MakeSimpleLayout(static_cast<int>(k), static_cast<int>(n), ruy::Order::kColMajor,
                        rhs.mutable_layout());
  rhs.set_data(b);
  rhs.set_cache_policy(b_contents == BContents::kConstant ? ruy::CachePolicy::kAlwaysCache
                                                          : ruy::CachePolicy::kNeverCache);
  ruy::Matrix<Accum> dst;
  ruy::MakeSimpleLayout(static_cast<int>(m), static_cast<int>(n), ruy::Order::kRowMajor,
                        dst.mutable_layout());
  dst.set_data(c);
  ruy::MulParams<Accum, Accum> params;
  // The context is fetched for every product: it belongs to the calling thread and may have
  // been released since the last one.
  ruy::Mul(lhs, rhs, params, cpu::get_ruy_context(), &dst);
}

}  // namespace

void gemm_strided(const float* a, size_t lda, const float* b, size_t ldb, bool b_transposed,
                  float* c, size_t ldc, size_t m, size_t n, size_t k) {
  ruy::Matrix<float> lhs;
  ruy::MakeSimpleLayout(static_cast<int>(m), static_cast<int>(k), ruy::Order::kRowMajor,
                        lhs.mutable_layout());
  lhs.mutable_layout()->set_stride(static_cast<int>(lda));
  lhs.set_data(a);
  // Rows of b^T [n, k] are the columns of the [k, n] right-hand side.
  ruy::Matrix<float> rhs;
  ruy::MakeSimpleLayout(static_cast<int>(k), static_cast<int>(n),
                        b_transposed ? ruy::Order::kColMajor : ruy::Order::kRowMajor,
                        rhs.mutable_layout());
  rhs.mutable_layout()->set_stride(static_cast<int>(ldb));
  rhs.set_data(b);
  ruy::Matrix<float> dst;
  ruy::MakeSimpleLayout(static_cast<int>(m), static_cast<int>(n), ruy::Order::kRowMajor,
                        dst.mutable_layout());
  dst.mutable_layout()->set_stride(static_cast<int>(ldc));
  dst.set_data(c);
  ruy::MulParams<float, float> params;
  ruy::Mul(lhs, rhs, params, cpu::get_ruy_context(), &dst);
}

void gemm(const float* a, const float* b, float* c, size_t m, size_t n, size_t k,
          BContents b_contents) {
  ruy_gemm(a, b, c, m, n, k, b_contents);
}

void gemm(const int8_t* a, const int8_t* b, int32_t* c, size_t m, size_t n, size_t k,
          BContents b_contents) {
  ruy_gemm(a, b, c, m, n, k, b_contents);
}

}  // namespace primitives
}  // namespace ctranslate2
