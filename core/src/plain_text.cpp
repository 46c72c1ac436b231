#include "plain_text.h"

#include <cstdint>

#include <unicode/utf8.h>

namespace vornik {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_escape(std::string& out, std::string_view form, std::uint8_t value) {
  out += form;
  out += hex_digits[value >> 4];
  out += hex_digits[value & 0x0F];
}

}  // namespace

std::string plain_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // Lines never come near 2 GiB; a longer text is cut to what ICU can index.
  const auto length = static_cast<std::int32_t>(text.size() < 0x7FFFFFFF ? text.size() : 0x7FFFFFFF);
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      // One maximal ill-formed piece: each of its bytes on its own, so nothing after it is taken in.
      for (std::int32_t j = start; j < i; ++j) append_escape(out, "\\x", bytes[j]);
    } else if (c == '\r' || c == '\n') {
      out += ' ';
    } else if (c < 0x20 || c == 0x7F) {
      append_escape(out, "\\x", static_cast<std::uint8_t>(c));
    } else if (c >= 0x80 && c <= 0x9F) {
      append_escape(out, "\\u00", static_cast<std::uint8_t>(c));
    } else {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

}  // namespace vornik
