/*
 * Makes a profile id that no stored profile uses by writing the first four bytes of a newly made
 * private key as hexadecimal digits. On a clash it draws again, up to profile_id_draws times. The
 * overload with a RandomFill passes it to new_private_key.
 */
#include "service/profile_id.h"

#include "service/engine.h"

namespace vornik {

namespace {

// Each draw that hits a taken id costs one key; after 16 such draws the result is "no fresh
// profile id".
constexpr int profile_id_draws = 16;

template <typename MakeKey>
std::expected<std::string, std::string> draw_profile_id(const std::vector<ProfileState>& profiles,
                                                        MakeKey make_key) {
  static constexpr char digits[] = "0123456789abcdef";
  for (int draw = 0; draw < profile_id_draws; ++draw) {
    auto key = make_key();
    // A failed key ends the search at once with its text, even when earlier draws only clashed.
    if (!key) return std::unexpected(key.error());
    std::string id;
    // Each byte gives its high nibble, then its low one. Example: bytes 0x48, 0xa1, 0x00 and 0xff
    // give "48a100ff".
    for (std::size_t i = 0; i < 4; ++i) {
      const std::uint8_t byte = key->bytes()[i];
      id += digits[byte >> 4];
      id += digits[byte & 0x0f];
    }
    // The key's bytes are wiped when it goes out of scope here.
    if (find_profile(profiles, id) == nullptr) return id;
  }
  return std::unexpected(std::string("no fresh profile id"));
}

}  // namespace

std::expected<std::string, std::string> fresh_profile_id(const std::vector<ProfileState>& profiles) {
  return draw_profile_id(profiles, [] { return new_private_key(); });
}

std::expected<std::string, std::string> fresh_profile_id(const std::vector<ProfileState>& profiles,
                                                         RandomFill fill) {
  return draw_profile_id(profiles, [fill] { return new_private_key(fill); });
}

}  // namespace vornik
