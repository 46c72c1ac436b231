/*
 * Seals and opens byte strings with XChaCha20-Poly1305 under a machine key kept as a file in the
 * given folder. Each call to seal or unseal starts libsodium, loads the key into a Key whose bytes
 * are wiped when it goes out of scope, and then encrypts or decrypts with the label as associated
 * data. The key is read afresh on every call, so no key stays in memory between calls. Only seal
 * may create the key file; unseal never does, so opening without a key fails with the read error.
 */
#include "os/seal.h"

#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "os/file.h"
#include "os/os_error.h"
#include "os/random.h"

namespace vornik::os {

namespace {

constexpr std::size_t key_size = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t tag_size = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// The suffix that make_key gives its temporary file and that is_key_temporary looks for; the two
// must agree.
constexpr std::string_view key_temporary_end = ".new";

// The machine key, wiped when released.
struct Key {
  std::array<std::uint8_t, key_size> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // Wiping in the destructor covers every return path, early failures included.
  ~Key() { wipe(bytes.data(), bytes.size()); }
};

// The file must hold exactly key_size bytes; a shorter or longer file is rejected. The read buffer
// is wiped on both paths before the verdict is returned, so key-like bytes never stay behind in
// it.
std::expected<void, std::string> read_key(const std::filesystem::path& path, Key& key) {
  auto content = read_whole_file(path);
  if (!content) return std::unexpected(os_failure(path.string(), content.error()));
  const bool fits = content->size() == key_size;
  if (fits) std::copy(content->begin(), content->end(), key.bytes.begin());
  wipe(*content);
  if (!fits) return std::unexpected(path.string() + ": the file does not hold a 32-byte key");
  return {};
}

// Makes a new key file. It is written whole under a name of its own first and then linked into
// place, so a half-written key is never seen and a key that another process put there first wins.
std::expected<void, std::string> make_key(const std::filesystem::path& path, Key& key) {
  if (auto filled = fill_random(key.bytes); !filled) return filled;
  // The process id keeps two processes making a key at once from writing the same file: pid 4211
  // writes "seal.key.4211.new".
  const std::filesystem::path temporary =
      path.string() + "." + std::to_string(::getpid()) + std::string(key_temporary_end);
  if (auto written = write_file_flushed(temporary, key.bytes, 0600); !written) return written;
  // Unlike rename, link fails with EEXIST instead of replacing an existing file, which is what
  // lets the first key win.
  const int linked = ::link(temporary.c_str(), path.c_str());
  // errno is saved before unlink, which may overwrite it.
  const int link_error = errno;
  ::unlink(temporary.c_str());
  if (linked != 0) {
    // Another process linked its key first, so that key is read into `key` in place of the one
    // just made, and both processes seal under the same key.
    if (link_error == EEXIST) return read_key(path, key);
    return std::unexpected(os_failure(path.string(), link_error));
  }
  // The folder is flushed only after a successful link; its result is not looked at.
  flush_folder(path.parent_path());
  return {};
}

// Reading comes first; a key is made only when reading failed, making is allowed, and no file is
// at the path.
std::expected<void, std::string> load_key(const std::filesystem::path& folder, bool make_if_missing,
                                          Key& key) {
  const std::filesystem::path path = folder / seal_key_file_name;
  auto read = read_key(path, key);
  if (read || !make_if_missing) return read;
  std::error_code ignored;
  // A key file that exists but cannot be read, or has the wrong size, is reported and never
  // replaced. When exists() itself fails it gives false, and a key is made.
  if (std::filesystem::exists(path, ignored)) return read;
  return make_key(path, key);
}

std::expected<void, std::string> ready() {
  // sodium_init returns 1 when the library is already started, so calling it on every seal and
  // unseal is harmless; only a negative result is a failure.
  if (sodium_init() < 0) return std::unexpected(std::string("the cryptography library did not start"));
  return {};
}

}  // namespace

// Accepts exactly "seal.key", a dot, one or more decimal digits, then ".new". "seal.key.4211.new"
// gives true; "seal.key..new" leaves a lone "." and is too short; "seal.key.new" leaves nothing at
// all.
bool is_key_temporary(std::string_view file_name) {
  if (!file_name.starts_with(seal_key_file_name) || !file_name.ends_with(key_temporary_end)) return false;
  file_name.remove_prefix(seal_key_file_name.size());
  file_name.remove_suffix(key_temporary_end.size());
  if (file_name.size() < 2 || file_name.front() != '.') return false;
  file_name.remove_prefix(1);
  for (char c : file_name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::expected<std::vector<std::uint8_t>, std::string> seal(const std::filesystem::path& folder,
                                                           std::string_view plain,
                                                           std::string_view label) {
  if (auto started = ready(); !started) return std::unexpected(started.error());
  Key key;
  if (auto loaded = load_key(folder, true, key); !loaded) return std::unexpected(loaded.error());
  // Sized for nonce, ciphertext and tag: a 10-byte text gives 24 + 10 + 16 = 50 bytes.
  std::vector<std::uint8_t> sealed(nonce_size + plain.size() + tag_size);
  if (auto filled = fill_random(std::span(sealed.data(), nonce_size)); !filled) {
    return std::unexpected(filled.error());
  }
  unsigned long long cipher_size = 0;
  // The nonce is read from the front of the same buffer, and the ciphertext with its tag goes
  // right after it. The secret-nonce argument is not used by this construction and is passed as
  // null.
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      sealed.data() + nonce_size, &cipher_size, reinterpret_cast<const unsigned char*>(plain.data()),
      plain.size(), reinterpret_cast<const unsigned char*>(label.data()), label.size(), nullptr,
      sealed.data(), key.bytes.data());
  // cipher_size comes back as plain.size() + tag_size, so the size stays the same.
  sealed.resize(nonce_size + cipher_size);
  return sealed;
}

std::expected<Secret, std::string> unseal(const std::filesystem::path& folder,
                                          std::span<const std::uint8_t> sealed,
                                          std::string_view label) {
  if (auto started = ready(); !started) return std::unexpected(started.error());
  // Input too short to hold a nonce and a tag is refused before the key file is read.
  if (sealed.size() < nonce_size + tag_size) {
    return std::unexpected(std::string("the file is too short to be sealed"));
  }
  Key key;
  if (auto loaded = load_key(folder, false, key); !loaded) return std::unexpected(loaded.error());
  // Sized to the ciphertext without its tag, which is as large as the plaintext can be.
  std::string plain(sealed.size() - nonce_size - tag_size, '\0');
  unsigned long long plain_size = 0;
  const int opened = crypto_aead_xchacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char*>(plain.data()), &plain_size, nullptr,
      sealed.data() + nonce_size, sealed.size() - nonce_size,
      reinterpret_cast<const unsigned char*>(label.data()), label.size(), sealed.data(),
      key.bytes.data());
  if (opened != 0) {
    // The output buffer is wiped before the failure is returned.
    wipe(plain);
    return std::unexpected(
        std::string("the file was not sealed with this machine's key and label, or was changed"));
  }
  plain.resize(plain_size);
  Secret opened_text(std::move(plain));
  wipe(plain);  // a short text is copied, not handed over, by the move
  return opened_text;
}

}  // namespace vornik::os
