// What the machine can do at best, for benchmarks to set their figures beside: one core's
// multiply-add peak of each kernel family, and this process's peak memory.
#pragma once

namespace tsn_test {

// Operations per second of one thread (a multiply-add counts as two), from a register-resident
// loop of the family's multiply-add instruction: the fastest of 100 runs, since other processes on
// the machine only ever make a run slower. Each needs the named instruction-set extensions: the
// caller checks that the processor has them.

// vfmadd231ps on ymm registers, 14 independent chains (AVX2 + FMA).
double peak_float_avx2_ops();
// vpmaddwd into a scratch register then vpaddd into an accumulator, 7 chains: the AVX2 int8
// kernels' widen-to-int16 step (AVX2).
double peak_int8_avx2_ops();
// vfmadd231ps on zmm registers, 16 chains (AVX-512 F).
double peak_float_avx512_ops();
// vpdpbusd on zmm registers, 16 chains (AVX-512 F + VNNI).
double peak_int8_avx512_vnni_ops();

// Peak resident set size of this process so far, in MiB.
double peak_rss_mib();

}  // namespace tsn_test
