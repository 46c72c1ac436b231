#include "utf8_lossy.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <limits>

namespace vornik {
namespace {

// ICU's UTF-8 macros index with 32-bit integers; no text this system handles comes near that
// size (lines are cut at 64 KiB, bodies at 10 MiB), and anything larger is not taken as text.
bool fits_icu(std::string_view bytes) {
  return bytes.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

const std::uint8_t* as_bytes(std::string_view bytes) {
  return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  if (!fits_icu(bytes)) return false;
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t at = 0;
  while (at < length) {
    UChar32 c = 0;
    U8_NEXT(as_bytes(bytes), at, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (!fits_icu(bytes)) return {};
  if (is_utf8(bytes)) return std::string(bytes);
  // ICU steps over each maximal ill-formed subsequence at once, which is what one replacement
  // character stands for. The text may carry a token, so its buffer is sized once, exactly, and
  // never regrown: a regrown buffer would leave a copy behind in freed memory.
  const auto length = static_cast<std::int32_t>(bytes.size());
  const auto each_sequence = [&](auto&& take) {
    std::int32_t at = 0;
    while (at < length) {
      const std::int32_t start = at;
      UChar32 c = 0;
      U8_NEXT(as_bytes(bytes), at, length, c);
      take(c < 0 ? replacement : bytes.substr(static_cast<std::size_t>(start),
                                              static_cast<std::size_t>(at - start)));
    }
  };
  std::size_t size = 0;
  each_sequence([&](std::string_view piece) { size += piece.size(); });
  std::string text;
  text.reserve(size);
  each_sequence([&](std::string_view piece) { text.append(piece); });
  return text;
}

}  // namespace vornik
