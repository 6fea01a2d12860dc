#include "tsn_test/machine_peaks.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>

namespace tsn_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kPeakIterations = 1'000'000;

// Runs `body` kPeakIterations times; returns the seconds taken. The loop lives in one asm block so
// that the accumulators stay in registers: independent chains hide the instruction latency. Each
// loop is compiled for its own instruction set through a target attribute, so this file needs no
// instruction-set flags and the rest of it runs anywhere.
#define TIMED_PEAK_LOOP(setup, body, ...)                                                  \
  long n = kPeakIterations;                                                                \
  const auto t0 = Clock::now();                                                            \
  __asm__ volatile(setup "1:\n" body "dec %0\n jnz 1b\n" : "+r"(n) : : "cc", __VA_ARGS__); \
  return std::chrono::duration<double>(Clock::now() - t0).count()

// Instruction text repeated over register numbers, so each loop states its instruction once.
#define REGS_0_6(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6)
#define REGS_0_13(X) REGS_0_6(X) X(7) X(8) X(9) X(10) X(11) X(12) X(13)
#define REGS_0_15(X) REGS_0_13(X) X(14) X(15)
#define REGS_0_17(X) REGS_0_15(X) X(16) X(17)
#define XMM_CLOBBERS_0_15                                                                  \
  "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", \
      "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"

#define ZERO_ZMM(i) "vpxord %%zmm" #i ", %%zmm" #i ", %%zmm" #i "\n"
#define ZERO_YMM(i) "vpxor %%ymm" #i ", %%ymm" #i ", %%ymm" #i "\n"
#define FMA_ZMM(i) "vfmadd231ps %%zmm16, %%zmm17, %%zmm" #i "\n"
#define VNNI_ZMM(i) "vpdpbusd %%zmm16, %%zmm17, %%zmm" #i "\n"
#define FMA_YMM(i) "vfmadd231ps %%ymm14, %%ymm15, %%ymm" #i "\n"
// vpmaddwd into a scratch register (ymm7..13), then vpaddd into accumulator i (ymm0..6).
#define MADDWD_ADD_YMM(i) \
  "vpmaddwd %%ymm14, %%ymm15, %%ymm" TSN_STR(TSN_PLUS7_##i) "\n" \
  "vpaddd %%ymm" TSN_STR(TSN_PLUS7_##i) ", %%ymm" #i ", %%ymm" #i "\n"
#define TSN_STR2(x) #x
#define TSN_STR(x) TSN_STR2(x)
#define TSN_PLUS7_0 7
#define TSN_PLUS7_1 8
#define TSN_PLUS7_2 9
#define TSN_PLUS7_3 10
#define TSN_PLUS7_4 11
#define TSN_PLUS7_5 12
#define TSN_PLUS7_6 13

__attribute__((target("avx512f"))) double float_avx512_seconds() {
  TIMED_PEAK_LOOP(REGS_0_17(ZERO_ZMM), REGS_0_15(FMA_ZMM), XMM_CLOBBERS_0_15, "xmm16", "xmm17");
}

__attribute__((target("avx512f,avx512vnni"))) double int8_avx512_vnni_seconds() {
  TIMED_PEAK_LOOP(REGS_0_17(ZERO_ZMM), REGS_0_15(VNNI_ZMM), XMM_CLOBBERS_0_15, "xmm16", "xmm17");
}

__attribute__((target("avx2,fma"))) double float_avx2_seconds() {
  TIMED_PEAK_LOOP(REGS_0_15(ZERO_YMM), REGS_0_13(FMA_YMM), XMM_CLOBBERS_0_15);
}

// The AVX2 int8 kernels widen to int16: vpmaddwd (16 multiplies) then vpaddd into an accumulator.
__attribute__((target("avx2"))) double int8_avx2_seconds() {
  TIMED_PEAK_LOOP(REGS_0_15(ZERO_YMM), REGS_0_6(MADDWD_ADD_YMM), XMM_CLOBBERS_0_15);
}

#undef TIMED_PEAK_LOOP

// Best of a few runs: other processes on the machine only ever make a run slower.
double fastest_of(double (*seconds)()) {
  double best = seconds();
  for (int run = 1; run < 100; ++run) best = std::min(best, seconds());
  return best;
}

}  // namespace

// 2 operations x lanes x chains per iteration.
double peak_float_avx2_ops() {
  return 2.0 * 8 * 14 * kPeakIterations / fastest_of(float_avx2_seconds);
}
double peak_int8_avx2_ops() {
  return 2.0 * 16 * 7 * kPeakIterations / fastest_of(int8_avx2_seconds);
}
double peak_float_avx512_ops() {
  return 2.0 * 16 * 16 * kPeakIterations / fastest_of(float_avx512_seconds);
}
double peak_int8_avx512_vnni_ops() {
  return 2.0 * 64 * 16 * kPeakIterations / fastest_of(int8_avx512_vnni_seconds);
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

}  // namespace tsn_test
