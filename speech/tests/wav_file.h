// Reads a 16-bit PCM mono WAV file (such as the shared jfk.wav) into float samples in [-1, 1).
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// Walks the RIFF chunks until the "data" chunk and converts its 16-bit samples by dividing by
// 32768; the format chunk is not read.
inline std::vector<float> read_wav_mono16(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples;
  // A file that cannot be opened, or does not start with the RIFF and WAVE tags, gives an empty
  // vector.
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return samples;
  }
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    uint32_t size;
    std::memcpy(&size, bytes.data() + pos + 4, 4);
    if (std::memcmp(bytes.data() + pos, "data", 4) == 0) {
      // The count is capped at the bytes actually present and then halved, two bytes per sample.
      const size_t n = std::min<size_t>(size, bytes.size() - pos - 8) / 2;
      samples.resize(n);
      for (size_t i = 0; i < n; ++i) {
        int16_t s;
        std::memcpy(&s, bytes.data() + pos + 8 + 2 * i, 2);
        samples[i] = s / 32768.0f;
      }
      return samples;
    }
    // Chunks of odd size are followed by one pad byte.
    pos += 8 + size + (size & 1);
  }
  return samples;
}
