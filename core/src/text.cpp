/*
 * Text helpers over UTF-8, built on ICU: finding and trimming Unicode white space, lowering case
 * in ASCII only or in full Unicode, counting and cutting by code point, and shortening a text for
 * quotation. Every ICU walk caps the length through `icu_length` first. Ill-formed bytes are never
 * taken as white space.
 */
#include "text.h"

#include <cstdint>

#include <unicode/casemap.h>
#include <unicode/bytestream.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vornik {
namespace {

// ICU indexes texts with int32_t. The texts met here come from lines of at most 65,536 bytes; a
// text past 2 GiB would be looked at only up to that length.
constexpr std::size_t max_icu_length = 0x7FFFFFFF;

// Clamps the length to what ICU can index. A 10-byte text gives 10. A text longer than 0x7FFFFFFF
// bytes gives 0x7FFFFFFF, so its tail is never examined.
std::int32_t icu_length(std::string_view text) {
  return static_cast<std::int32_t>(text.size() < max_icu_length ? text.size() : max_icu_length);
}

}  // namespace

bool is_unicode_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool contains_unicode_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t length = icu_length(text);
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // `U8_NEXT` gives a negative `c` for an ill-formed sequence. That sequence is stepped over and
    // not counted as space.
    if (c >= 0 && u_isUWhiteSpace(c)) return true;
  }
  return false;
}

std::string_view trim_unicode_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t length = icu_length(text);
  std::int32_t begin = 0;
  // `begin` moves only past whole white-space code points. The first non-space or ill-formed one
  // stops it.
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  // Walks back from the end, never past `begin`. For "  a  ", `begin` stops at 2 and `end` goes 5,
  // 4, 3, giving "a". An all-space text leaves `begin` at the length and yields an empty view.
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(s, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Only the bytes 'A' to 'Z' change. Bytes of multi-byte sequences are at least 0x80 and pass
// through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Texts of different sizes are unequal at once. Otherwise the bytes are compared with the same
// ASCII-only folding as `ascii_lower`, without building a copy.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string unicode_lower(std::string_view text) {
  std::string lower;
  lower.reserve(text.size());
  icu::StringByteSink<std::string> sink(&lower);
  UErrorCode error = U_ZERO_ERROR;
  // The root locale: the language-independent mapping, with the context rule for the final
  // Greek sigma. Ill-formed bytes are copied through unchanged.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), icu_length(text)), sink,
                            nullptr, error);
  // On an ICU failure the input comes back unlowered, not a partial result.
  if (U_FAILURE(error)) return std::string(text);
  return lower;
}

std::size_t count_chars(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t length = icu_length(text);
  std::size_t count = 0;
  // Counts code points. "é" (two bytes) counts as 1, and each ill-formed sequence `U8_FWD_1` steps
  // over counts as one.
  for (std::int32_t i = 0; i < length; ++count) U8_FWD_1(s, i, length);
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t length = icu_length(text);
  std::int32_t i = 0;
  // Stops after `count` code points or at the end of the text, and never splits a multi-byte
  // sequence. A `count` of 0 gives an empty view.
  for (std::size_t n = 0; n < count && i < length; ++n) U8_FWD_1(s, i, length);
  return text.substr(0, static_cast<std::size_t>(i));
}

std::string quoted_text(std::string_view text) {
  const std::string_view head = first_chars(text, quoted_text_chars);
  // A text no longer than `quoted_text_chars` comes back whole, without dots. A longer one is cut
  // there and gets "...", so the result runs three characters past the limit.
  if (head.size() == text.size()) return std::string(text);
  std::string quoted(head);
  quoted += "...";
  return quoted;
}

}  // namespace vornik
