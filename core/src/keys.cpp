#include "keys.h"

#include <sodium.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace vornik {
namespace {

// The standard Base64 length of 32 bytes, with its closing "=".
constexpr std::size_t key_base64_length = 44;

int fill_from_system(std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = getrandom(buffer.data() + filled, buffer.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    filled += static_cast<std::size_t>(got);
  }
  return 0;
}

// libsodium's functions are safe to use once it is initialised; initialising again is harmless.
void ensure_sodium() {
  [[maybe_unused]] static const int ready = sodium_init();
}

}  // namespace

PrivateKey::PrivateKey(std::span<const std::uint8_t, key_size> bytes) {
  std::memcpy(bytes_.data(), bytes.data(), key_size);
}

PrivateKey::PrivateKey(PrivateKey&& other) noexcept : bytes_(other.bytes_) {
  sodium_memzero(other.bytes_.data(), key_size);
}

PrivateKey& PrivateKey::operator=(const PrivateKey& other) {
  bytes_ = other.bytes_;
  return *this;
}

PrivateKey& PrivateKey::operator=(PrivateKey&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    sodium_memzero(other.bytes_.data(), key_size);
  }
  return *this;
}

PrivateKey::~PrivateKey() { sodium_memzero(bytes_.data(), key_size); }

std::expected<PrivateKey, std::string> new_private_key() { return new_private_key(fill_from_system); }

std::expected<PrivateKey, std::string> new_private_key(RandomFill fill) {
  KeyBytes buffer{};
  const int error = fill(buffer);
  if (error != 0) {
    sodium_memzero(buffer.data(), buffer.size());
    return std::unexpected("no randomness: " + std::string(std::strerror(error)) + " (os error " +
                           std::to_string(error) + ")");
  }
  buffer[0] &= 0xF8;
  buffer[31] &= 0x3F;
  buffer[31] |= 0x40;
  PrivateKey key(buffer);
  sodium_memzero(buffer.data(), buffer.size());
  return key;
}

KeyBytes public_key_of(std::span<const std::uint8_t, key_size> private_key) {
  ensure_sodium();
  KeyBytes public_key{};
  // The X25519 function clamps its own copy of the scalar, so any 32 bytes are taken.
  if (crypto_scalarmult_curve25519_base(public_key.data(), private_key.data()) != 0) {
    // Only a key whose product is the neutral point fails; clamped keys never do. Such a key has
    // no usable public half: the all-zero point says so.
    public_key.fill(0);
  }
  return public_key;
}

KeyBytes public_key_of(const PrivateKey& private_key) { return public_key_of(private_key.bytes()); }

std::string encode_key(std::span<const std::uint8_t, key_size> key) {
  ensure_sodium();
  char text[key_base64_length + 1];
  sodium_bin2base64(text, sizeof text, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
  return std::string(text, key_base64_length);
}

Secret encode_private_key(const PrivateKey& key) {
  ensure_sodium();
  char text[key_base64_length + 1];
  sodium_bin2base64(text, sizeof text, key.bytes().data(), key_size, sodium_base64_VARIANT_ORIGINAL);
  Secret secret{std::string_view(text, key_base64_length)};
  sodium_memzero(text, sizeof text);
  return secret;
}

std::optional<KeyBytes> decode_key(std::string_view text) {
  ensure_sodium();
  // One byte of room past the key, so that a longer text is seen as such, not cut short.
  std::uint8_t buffer[key_size + 1];
  std::size_t length = 0;
  const char* end = nullptr;
  const int result = sodium_base642bin(buffer, sizeof buffer, text.data(), text.size(), nullptr,
                                       &length, &end, sodium_base64_VARIANT_ORIGINAL);
  std::optional<KeyBytes> key;
  if (result == 0 && end == text.data() + text.size() && length == key_size) {
    key.emplace();
    std::memcpy(key->data(), buffer, key_size);
  }
  sodium_memzero(buffer, sizeof buffer);
  return key;
}

std::optional<PrivateKey> decode_private_key(std::string_view text) {
  std::optional<KeyBytes> bytes = decode_key(text);
  if (!bytes) return std::nullopt;
  std::optional<PrivateKey> key(std::in_place, *bytes);
  sodium_memzero(bytes->data(), bytes->size());
  return key;
}

}  // namespace vornik
