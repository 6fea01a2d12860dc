// How the fuzz targets read their input, and how the seed writer produces it.
//
// Fields are read in a fixed order. A field the input is too short for reads as zero, so that every
// input, however short, is a valid case and the fuzzer never wastes a run on a framing error.
//
// Files are "parts": a 32-bit little-endian length, then that many bytes (fewer when the input
// ends first). The last part of a target usually takes whatever is left.
//
// Numbers come in two forms chosen by a tag byte, because raw 32-bit values almost never hit the
// small values (0, 1, -1, 8, ...) where the engines' limits are: a tag below 0x80 is a small value
// on its own; 0x80 and above are followed by the raw bits, so NaN, infinities, huge and negative
// values stay reachable.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace tsn_fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : _data(data), _size(size) {}

  size_t remaining() const { return _size - _pos; }

  uint8_t byte() { return _pos < _size ? _data[_pos++] : 0; }
  bool flag() { return (byte() & 1) != 0; }

  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
    return v;
  }

  // Tag below 0x80: tag - 0x40, that is -64..63. Otherwise the next four bytes.
  int32_t int_value() {
    const uint8_t tag = byte();
    if (tag < 0x80) return static_cast<int32_t>(tag) - 0x40;
    return static_cast<int32_t>(u32());
  }

  // Tag below 0x80: (tag - 0x40) / 16, that is -4..3.9375 in sixteenths. Otherwise the next four
  // bytes as the bits of a float.
  float float_value() {
    const uint8_t tag = byte();
    if (tag < 0x80) return static_cast<float>(static_cast<int>(tag) - 0x40) / 16.0f;
    const uint32_t bits = u32();
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }

  // A length-prefixed part.
  std::string part() {
    const size_t n = std::min<size_t>(u32(), remaining());
    std::string s(reinterpret_cast<const char*>(_data + _pos), n);
    _pos += n;
    return s;
  }

  // Everything not read yet.
  std::string rest() {
    std::string s(reinterpret_cast<const char*>(_data + _pos), remaining());
    _pos = _size;
    return s;
  }

 private:
  const uint8_t* _data;
  size_t _size;
  size_t _pos = 0;
};

// The writing side, for seeds: each call appends what the matching FuzzInput call reads.
class FuzzOutput {
 public:
  void byte(uint8_t v) { _bytes.push_back(static_cast<char>(v)); }
  void flag(bool v) { byte(v ? 1 : 0); }

  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
  }

  void int_value(int32_t v) {
    if (v >= -0x40 && v < 0x40) {
      byte(static_cast<uint8_t>(v + 0x40));
    } else {
      byte(0x80);
      u32(static_cast<uint32_t>(v));
    }
  }

  void float_value(float v) {
    const float sixteenths = v * 16.0f;
    if (sixteenths >= -64.0f && sixteenths < 64.0f &&
        static_cast<float>(static_cast<int>(sixteenths)) == sixteenths) {
      byte(static_cast<uint8_t>(static_cast<int>(sixteenths) + 0x40));
    } else {
      uint32_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      byte(0x80);
      u32(bits);
    }
  }

  void part(const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    _bytes += s;
  }

  void raw(const std::string& s) { _bytes += s; }

  const std::string& bytes() const { return _bytes; }

 private:
  std::string _bytes;
};

}  // namespace tsn_fuzz
