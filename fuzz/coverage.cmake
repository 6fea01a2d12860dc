# Included by the root CMakeLists when TSN_BUILD_FUZZERS is on, before any library is defined:
# every target is compiled with libFuzzer's coverage instrumentation, so that the fuzzers are
# guided by what they reach inside the engines, not only by their own few lines.
#
# The instrumentation's callbacks come from a sanitizer runtime (the fuzzers link libFuzzer's own),
# so this build goes with the sanitizer flags of scripts/sanitize.
if(NOT CMAKE_C_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TSN_BUILD_FUZZERS needs clang: configure with CC=clang CXX=clang++ (see scripts/sanitize)")
endif()
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
  message(FATAL_ERROR "TSN_BUILD_FUZZERS goes with AddressSanitizer: add -fsanitize=address to the C and C++ "
                      "flags (scripts/sanitize configures such a build)")
endif()

include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
check_cxx_source_compiles([[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
]] TSN_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(NOT TSN_HAVE_LIBFUZZER)
  message(FATAL_ERROR "clang cannot link with -fsanitize=fuzzer: install libFuzzer (Debian: libclang-rt-14-dev)")
endif()

# Comparison tracing, which lets the fuzzer learn the constants a reader compares against, costs
# more than half the time of the engines' numeric loops: it is off here and turned back on for the
# model readers only (fuzz/CMakeLists.txt).
add_compile_options(-fsanitize=fuzzer-no-link -fno-sanitize-coverage=trace-cmp)
