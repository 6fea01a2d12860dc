// Speed of ruy's multiplications beside the processor's measured peak.
//
// For every kernel family the processor runs, and for float and int8, it times a 1024 x 1024 x 1024
// product in the inference engine's layout (activations row-major, weights column-major,
// destination row-major) on 1 and 4 threads, and measures the peak of the kernel family in use with
// a register-resident loop of its multiply-add instruction (FMA for float; vpdpbusd with VNNI,
// vpmaddwd + vpaddd with AVX2 for int8). It then times one decoding step's output projection: 1 and
// 4 rows against a 256206 x 1024 int8 weight matrix, which the kernels read in place.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "ruy/ruy.h"
#include "tsn_test/machine_peaks.h"

namespace {

using Clock = std::chrono::steady_clock;

// Best time in seconds of `fn` over repeated runs lasting about `budget` seconds in all.
double BestSeconds(const std::function<void()>& fn, double budget = 1.0) {
  fn();  // warm-up: starts threads, sizes buffers
  double best = 1e30;
  const auto start = Clock::now();
  do {
    const auto t0 = Clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  } while (std::chrono::duration<double>(Clock::now() - start).count() < budget);
  return best;
}

// Operations per second of one thread (a multiply-add counts as two) of the family's
// multiply-add instruction.
double PeakFloat(ruy::Path path) {
  return path == ruy::Path::kAvx512Vnni ? tsn_test::peak_float_avx512_ops()
                                        : tsn_test::peak_float_avx2_ops();
}
double PeakInt8(ruy::Path path) {
  return path == ruy::Path::kAvx512Vnni ? tsn_test::peak_int8_avx512_vnni_ops()
                                        : tsn_test::peak_int8_avx2_ops();
}

const char* PathName(ruy::Path path) {
  switch (path) {
    case ruy::Path::kAvx512Vnni:
      return "AVX-512 VNNI";
    case ruy::Path::kAvx2Fma:
      return "AVX2 FMA";
    case ruy::Path::kStandardCpp:
      break;
  }
  return "standard C++";
}

template <typename T, typename Accum>
double GemmSeconds(ruy::Path path, int rows, int depth, int cols, int threads,
                   double budget = 1.0) {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> values(-100, 100);
  std::vector<T> lhs_data(std::size_t(rows) * depth), rhs_data(std::size_t(depth) * cols);
  for (T& v : lhs_data) v = static_cast<T>(values(rng));
  for (T& v : rhs_data) v = static_cast<T>(values(rng));
  std::vector<Accum> dst_data(std::size_t(rows) * cols);
  std::vector<Accum> bias(cols, Accum(1));
  ruy::Matrix<T> lhs, rhs;
  ruy::Matrix<Accum> dst;
  ruy::MakeSimpleLayout(rows, depth, ruy::Order::kRowMajor, lhs.mutable_layout());
  ruy::MakeSimpleLayout(depth, cols, ruy::Order::kColMajor, rhs.mutable_layout());
  ruy::MakeSimpleLayout(rows, cols, ruy::Order::kRowMajor, dst.mutable_layout());
  lhs.set_data(lhs_data.data());
  rhs.set_data(rhs_data.data());
  rhs.set_cache_policy(ruy::CachePolicy::kAlwaysCache);
  dst.set_data(dst_data.data());
  ruy::MulParams<Accum, Accum> params;
  params.set_bias(bias.data());
  params.set_channel_dimension(ruy::ChannelDimension::kCol);
  ruy::Context context;
  context.set_path_for_testing(path);
  context.set_max_num_threads(threads);
  return BestSeconds([&] { ruy::Mul(lhs, rhs, params, &context, &dst); }, budget);
}

}  // namespace

int main() {
  const ruy::Path best = ruy::observe::best_path();
  std::printf("best kernel family here: %s\n", PathName(best));

  // Every family this processor runs, fastest first, each beside its own peak.
  constexpr int kSize = 1024;
  constexpr double kOps = 2.0 * kSize * kSize * kSize;
  for (ruy::Path path : {ruy::Path::kAvx512Vnni, ruy::Path::kAvx2Fma, ruy::Path::kStandardCpp}) {
    if (!ruy::observe::path_supported(path)) continue;
    double float_peak = 0, int8_peak = 0;  // no peak loop for the standard C++ family
    std::printf("\n%s\n", PathName(path));
    if (path != ruy::Path::kStandardCpp) {
      float_peak = PeakFloat(path) * 1e-9;
      int8_peak = PeakInt8(path) * 1e-9;
      std::printf("  peak, one thread: float %.1f GFLOPS, int8 %.1f GOPS\n", float_peak, int8_peak);
    }
    for (int threads : {1, 4}) {
      const double f = kOps / GemmSeconds<float, float>(path, kSize, kSize, kSize, threads) * 1e-9;
      const double q =
          kOps / GemmSeconds<std::int8_t, std::int32_t>(path, kSize, kSize, kSize, threads) * 1e-9;
      std::printf("  1024^3, %d thread%s: float %6.1f GFLOPS", threads, threads > 1 ? "s" : " ", f);
      if (float_peak > 0) std::printf(" (%3.0f%% of one-thread peak)", 100 * f / float_peak);
      std::printf(", int8 %6.1f GOPS", q);
      if (int8_peak > 0) std::printf(" (%3.0f%% of one-thread peak)", 100 * q / int8_peak);
      std::printf("\n");
    }
  }

  // Output projection of one decoding step: the weight matrix is far larger than the caches.
  std::printf("\n");
  constexpr int kVocabulary = 256206;
  for (int rows : {1, 4}) {
    for (int threads : {1, 4}) {
      const double seconds =
          GemmSeconds<std::int8_t, std::int32_t>(best, rows, 1024, kVocabulary, threads, 2.0);
      std::printf("decoding step, %d row%s x 1024 x %d int8, %d thread%s: %.1f ms\n", rows,
                  rows > 1 ? "s" : " ", kVocabulary, threads, threads > 1 ? "s" : " ",
                  seconds * 1e3);
    }
  }
  return 0;
}
