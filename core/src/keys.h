#pragma once

// WireGuard keys: the one source of fresh key material (a device's private key, and the random
// bytes of profile ids and the listen port), the X25519 public key of a private key, and the
// standard Base64 form (44 characters, with the closing "=") in which keys are stored and sent.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "secret.h"

namespace vornik {

inline constexpr std::size_t key_size = 32;

// A public key, or any key that is no secret.
using KeyBytes = std::array<std::uint8_t, key_size>;

// A private key's 32 bytes, wiped when the value is released, replaced or moved from.
class PrivateKey {
 public:
  PrivateKey() = default;
  explicit PrivateKey(std::span<const std::uint8_t, key_size> bytes);
  PrivateKey(const PrivateKey& other) = default;
  PrivateKey(PrivateKey&& other) noexcept;
  PrivateKey& operator=(const PrivateKey& other);
  PrivateKey& operator=(PrivateKey&& other) noexcept;
  ~PrivateKey();

  std::span<const std::uint8_t, key_size> bytes() const { return bytes_; }
  std::span<std::uint8_t, key_size> bytes() { return bytes_; }

  friend bool operator==(const PrivateKey&, const PrivateKey&) = default;

 private:
  KeyBytes bytes_{};
};

// Fills a buffer from the system's random source; 0, or the errno value of the failure.
using RandomFill = int (*)(std::span<std::uint8_t> buffer);

// 32 fresh random bytes clamped the X25519 way (byte 0 AND 0xF8; byte 31 AND 0x3F, OR 0x40), or
// "no randomness: " and the system's description of the failure.
std::expected<PrivateKey, std::string> new_private_key();
// The same from another random source.
std::expected<PrivateKey, std::string> new_private_key(RandomFill fill);

// The X25519 public key of a private key (which is clamped first, so any 32 bytes will do).
KeyBytes public_key_of(std::span<const std::uint8_t, key_size> private_key);
KeyBytes public_key_of(const PrivateKey& private_key);

// Standard Base64 of 32 key bytes: 44 characters ending in "=".
std::string encode_key(std::span<const std::uint8_t, key_size> key);
// The Base64 of a private key, in a text that is wiped when released.
Secret encode_private_key(const PrivateKey& key);

// The 32 bytes of a Base64 key text; none when the text is not standard Base64 of exactly 32 bytes.
std::optional<KeyBytes> decode_key(std::string_view text);
std::optional<PrivateKey> decode_private_key(std::string_view text);

}  // namespace vornik
