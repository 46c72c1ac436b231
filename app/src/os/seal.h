#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "secret.h"

namespace vornik::os {

// Sealing binds bytes to this machine's key: XChaCha20-Poly1305 (IETF) under the 32-byte key in
// `seal.key` of the given folder, with `label` as the associated data. The sealed form is the
// 24-byte nonce followed by the ciphertext and its tag. Only the same key and the same label open
// it again; any other key, label or a changed byte fails.

// The key file's name inside the folder.
inline constexpr std::string_view seal_key_file_name = "seal.key";

// Whether a file name is one under which a new key is written before it is linked into place
// ("seal.key.<pid>.new"); such a file outlives only a process that ended while making the key.
bool is_key_temporary(std::string_view file_name);

// Seals `plain`. The key is made on first use (32 random bytes, mode 0600); an existing key is
// never replaced. Fails with the system's text.
std::expected<std::vector<std::uint8_t>, std::string> seal(const std::filesystem::path& folder,
                                                           std::string_view plain,
                                                           std::string_view label);

// Opens sealed bytes; the plaintext comes back in a buffer that is wiped when released. Fails
// with the system's text, or a sentence saying the bytes are not sealed with this key and label.
std::expected<Secret, std::string> unseal(const std::filesystem::path& folder,
                                          std::span<const std::uint8_t> sealed,
                                          std::string_view label);

}  // namespace vornik::os
