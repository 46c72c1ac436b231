// Little-endian byte access at fixed offsets, so that the tests state the record layouts by their
// offsets rather than through the structs the code uses.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace vornik::testing {

inline void put(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void put16(std::vector<std::uint8_t>& b, std::size_t offset, std::uint16_t v) { put(b, offset, v, 2); }
inline void put32(std::vector<std::uint8_t>& b, std::size_t offset, std::uint32_t v) { put(b, offset, v, 4); }
inline void put64(std::vector<std::uint8_t>& b, std::size_t offset, std::uint64_t v) { put(b, offset, v, 8); }
inline void put_bytes(std::vector<std::uint8_t>& b, std::size_t offset, std::span<const std::uint8_t> v) {
  for (std::size_t i = 0; i < v.size(); ++i) b.at(offset + i) = v[i];
}

inline std::uint64_t get(std::span<const std::uint8_t> bytes, std::size_t offset, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[offset + i];
  return value;
}

// A key whose bytes are first, first+1, ... so that any shift or truncation shows.
inline std::array<std::uint8_t, 32> key_of(std::uint8_t first) {
  std::array<std::uint8_t, 32> key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

inline bool all_zero(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace vornik::testing
