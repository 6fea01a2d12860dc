#include "tsn_test/memory_bandwidth.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace tsn_test {
namespace {

using Clock = std::chrono::steady_clock;

// Sums the 64-bit words of [begin, end) in eight independent chains, so that the loads, not the
// additions, set the pace. The sum is returned so that the reads cannot be dropped.
std::uint64_t stream_sum(const std::uint64_t* begin, const std::uint64_t* end) {
  std::uint64_t s[8] = {};
  for (const std::uint64_t* p = begin; p + 8 <= end; p += 8) {
    for (int i = 0; i < 8; ++i) s[i] += p[i];
  }
  return s[0] + s[1] + s[2] + s[3] + s[4] + s[5] + s[6] + s[7];
}

}  // namespace

double memory_read_bandwidth(int threads, std::size_t bytes) {
  threads = std::max(threads, 1);
  const std::size_t words = bytes / sizeof(std::uint64_t);
  std::unique_ptr<std::uint64_t[]> buffer(new std::uint64_t[words]);
  // Written once, so that every page exists before a run: a fresh page would be a fault, not a
  // read.
  for (std::size_t i = 0; i < words; ++i) buffer[i] = i;

  std::atomic<std::uint64_t> sink{0};
  double best = 0;
  for (int run = 0; run < 5; ++run) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    const std::size_t share = words / threads;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        ready.fetch_add(1);
        while (!go.load(std::memory_order_acquire)) {
        }
        const std::uint64_t* begin = buffer.get() + t * share;
        sink.fetch_add(stream_sum(begin, begin + share), std::memory_order_relaxed);
      });
    }
    while (ready.load() < threads) std::this_thread::yield();
    const auto start = Clock::now();
    go.store(true, std::memory_order_release);
    for (std::thread& thread : pool) thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    best = std::max(best, static_cast<double>(share * threads * sizeof(std::uint64_t)) / seconds);
  }
  if (sink.load() == 1) std::memset(buffer.get(), 0, 8);  // keeps the sums observable
  return best;
}

}  // namespace tsn_test
