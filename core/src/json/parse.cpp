/*
 * A recursive-descent JSON reader that builds Value trees and records a line and column for each
 * value and each refusal. Parser holds the text, the read position, the current line and its
 * start, a depth budget and the refusal text. Each parse method returns false after storing its
 * message, and every caller returns at once, so the first refusal is the one reported. parse reads
 * one value with only blanks after it; parse_tagged reads an object or array whose tag names a
 * variant from a TagSpec, keeping the other members or elements as the rest.
 */
#include "json/parse.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "json/errors.h"

namespace vornik::json {
namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one code point as UTF-8 in one to four bytes. parse_escape only passes values up to
// U+10FFFF and never a lone surrogate, because unpaired surrogates are refused before this call.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A strict check: C0, C1 and F5 to FF never start a sequence, and the second-byte range set per
// leading byte rules out overlong forms, surrogates and code points above U+10FFFF. For example,
// ED A0 80 fails because A0 is above 9F.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      if (b0 == 0xE0) low = 0xA0;   // no overlong forms
      if (b0 == 0xED) high = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    } else {
      return false;
    }
    // The length is checked before the second byte is read, so a sequence cut off at the end of
    // the text fails without reading past it.
    if (i + length > n) return false;
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    if (b1 < low || b1 > high) return false;
    for (std::size_t k = 2; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  const std::string& failure() const { return failure_; }

  // The place just before the next unread byte.
  Place here() const { return {line_, i_ - line_start_}; }

  // Returns the next non-blank byte as 0 to 255 without consuming it, or -1 at the end. A newline
  // advances the line count and moves the line start, which here() uses for its column.
  int skip_blanks() {
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else if (c == '\n') {
        ++i_;
        ++line_;
        line_start_ = i_;
      } else {
        return static_cast<unsigned char>(c);
      }
    }
    return -1;
  }

  // A refusal at the place just before byte `index`.
  bool fail_at(std::string_view message, std::size_t index) {
    // The place is computed by scanning the text with place_of rather than from the running
    // counters, because the index may lie one byte past the read position, as in fail_peeked.
    failure_ = with_place(message, place_of(index));
    return false;
  }
  bool fail_here(std::string_view message) { return fail_at(message, i_); }
  // A refusal caused by the byte about to be read: its place is just after it.
  bool fail_peeked(std::string_view message) { return fail_at(message, std::min(text_.size(), i_ + 1)); }
  bool fail_with_place(std::string message, Place place) {
    failure_ = with_place(message, place);
    return false;
  }

  // The budget starts at depth_limit and drops on each array or object entered; reaching zero
  // refuses, so at most depth_limit - 1 containers nest. leave is only called on success, because
  // any failure ends the parse.
  bool enter() {
    if (--remaining_depth_ == 0) return fail_peeked(recursion_limit_exceeded);
    return true;
  }
  void leave() { ++remaining_depth_; }

  bool parse_value(Value& out);
  bool parse_string(std::string& out);  // the opening quotation mark has been read
  bool parse_colon();
  bool finish();  // only blanks may follow the value

  std::size_t index() const { return i_; }
  void advance() { ++i_; }

  // Members of an object after its `{`, up to and including its `}`; each key is handed to
  // `on_key`, which reads the value itself (or refuses) and returns false to stop.
  template <class OnKey>
  bool parse_members(OnKey on_key);
  // Elements of an array after its `[` (and after `first` elements already read), up to and
  // including its `]`.
  bool parse_elements(Array& items, bool first);

 private:
  Place place_of(std::size_t index) const {
    const std::string_view before = text_.substr(0, index);
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    const std::size_t lines = static_cast<std::size_t>(std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
    return {1 + lines, index - line_start};
  }

  // Matches the rest of null, true or false byte by byte. A wrong byte is consumed before the
  // refusal, so the place points just past it.
  bool parse_ident(std::string_view rest) {
    for (char expected : rest) {
      if (i_ >= text_.size()) return fail_here(eof_while_parsing_value);
      if (text_[i_++] != expected) return fail_here(expected_ident);
    }
    return true;
  }

  bool parse_escape(std::string& out);
  bool parse_hex4(std::uint32_t& value);
  bool parse_number(Value& out, bool positive);
  bool number_to_double(std::size_t start, double& value);

  std::string_view text_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  int remaining_depth_ = depth_limit;
  std::string failure_;
};

// Each value records its start just before its first byte and its end just after its last.
// Strings, arrays and objects are put into out.data first and then filled in place.
bool Parser::parse_value(Value& out) {
  const int c = skip_blanks();
  if (c < 0) return fail_peeked(eof_while_parsing_value);
  out.start = here();
  switch (c) {
    case 'n':
      ++i_;
      if (!parse_ident("ull")) return false;
      out.data = Value::Null{};
      break;
    case 't':
      ++i_;
      if (!parse_ident("rue")) return false;
      out.data = true;
      break;
    case 'f':
      ++i_;
      if (!parse_ident("alse")) return false;
      out.data = false;
      break;
    // Only the "-" is consumed here; parse_number is told the sign and steps back one byte so that
    // the number text includes it.
    case '-':
      ++i_;
      if (!parse_number(out, false)) return false;
      break;
    case '"': {
      ++i_;
      out.data = std::string();
      if (!parse_string(std::get<std::string>(out.data))) return false;
      break;
    }
    case '[': {
      if (!enter()) return false;
      ++i_;
      out.data = Array();
      if (!parse_elements(std::get<Array>(out.data), true)) return false;
      leave();
      break;
    }
    case '{': {
      if (!enter()) return false;
      ++i_;
      out.data = Object();
      auto& members = std::get<Object>(out.data);
      // Members are kept in the order read and duplicate keys are not checked here, so an object
      // can hold the same key twice.
      const bool ok = parse_members([&](Member& member) {
        if (!parse_colon() || !parse_value(member.value)) return false;
        members.push_back(std::move(member));
        return true;
      });
      if (!ok) return false;
      leave();
      break;
    }
    default:
      if (is_digit(c)) {
        if (!parse_number(out, true)) return false;
        break;
      }
      // Any other first byte, such as "]" or "x", is refused as not a value, placed just after
      // that byte.
      return fail_peeked(expected_value);
  }
  out.end = here();
  return true;
}

template <class OnKey>
bool Parser::parse_members(OnKey on_key) {
  bool first = true;
  for (;;) {
    // A comma is only taken after a member. ",}" is a trailing comma, and a comma before the first
    // member falls through to be refused as a key that is not a string.
    int c = skip_blanks();
    if (c == '}') break;
    if (c == ',' && !first) {
      ++i_;
      c = skip_blanks();
      if (c == '}') return fail_peeked(trailing_comma);
      if (c < 0) return fail_peeked(eof_while_parsing_value);
    } else if (c < 0) {
      return fail_peeked(eof_while_parsing_object);
    } else if (!first) {
      return fail_peeked(expected_object_comma_or_end);
    }
    first = false;
    if (c != '"') return fail_peeked(key_must_be_a_string);
    ++i_;
    Member member;
    if (!parse_string(member.key)) return false;
    // Blanks after the key are skipped before key_end is recorded, so a refusal tied to the key,
    // such as a duplicate tag, is placed just before the colon.
    skip_blanks();
    member.key_end = here();
    if (!on_key(member)) return false;
  }
  ++i_;  // the closing brace
  return true;
}

// When first is false, the comma rule is already in force; parse_tagged_value relies on this after
// reading the tag as the array's first element.
bool Parser::parse_elements(Array& items, bool first) {
  for (;;) {
    int c = skip_blanks();
    if (c == ']') break;
    if (c == ',' && !first) {
      ++i_;
      c = skip_blanks();
      if (c == ']') return fail_peeked(trailing_comma);
      if (c < 0) return fail_peeked(eof_while_parsing_value);
    } else if (c < 0) {
      return fail_peeked(eof_while_parsing_list);
    } else if (!first) {
      return fail_peeked(expected_list_comma_or_end);
    }
    first = false;
    items.emplace_back();
    if (!parse_value(items.back())) return false;
  }
  ++i_;  // the closing bracket
  return true;
}

bool Parser::parse_colon() {
  const int c = skip_blanks();
  if (c == ':') {
    ++i_;
    return true;
  }
  if (c < 0) return fail_peeked(eof_while_parsing_object);
  return fail_peeked(expected_colon);
}

bool Parser::finish() {
  if (skip_blanks() >= 0) return fail_peeked(trailing_characters);
  return true;
}

bool Parser::parse_string(std::string& out) {
  // Reserve the whole text once: the unescaped text is never longer than its escaped form, so the
  // buffer never moves and no copy of a secret is left behind in released memory.
  {
    // The scan skips the byte after each backslash so that an escaped quote does not end it.
    // Without a closing quote, j can pass the end by one, hence the min.
    std::size_t j = i_;
    while (j < text_.size() && text_[j] != '"') j += text_[j] == '\\' ? 2 : 1;
    out.reserve(std::min(j, text_.size()) - i_);
  }
  bool raw_non_ascii = false;
  for (;;) {
    if (i_ >= text_.size()) return fail_here(eof_while_parsing_string);
    const auto c = static_cast<unsigned char>(text_[i_]);
    if (c == '"') {
      ++i_;
      break;
    }
    if (c == '\\') {
      ++i_;
      if (!parse_escape(out)) return false;
      continue;
    }
    // A raw byte below 0x20 is consumed before the refusal, so the place is just after it.
    if (c < 0x20) {
      ++i_;
      return fail_here(control_character_in_string);
    }
    // A run of ordinary bytes.
    const std::size_t run_start = i_;
    // A run of plain bytes is copied at once. UTF-8 is validated once over the whole result, and
    // only when a raw byte at or above 0x80 was seen, because escapes only ever append valid
    // UTF-8.
    while (i_ < text_.size()) {
      const auto b = static_cast<unsigned char>(text_[i_]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      raw_non_ascii |= b >= 0x80;
      ++i_;
    }
    out.append(text_.substr(run_start, i_ - run_start));
  }
  // Because the whole string is checked at once, an invalid byte is reported at the place after
  // the closing quote, not at the byte itself.
  if (raw_non_ascii && !valid_utf8(out)) return fail_here(invalid_unicode_code_point);
  return true;
}

bool Parser::parse_hex4(std::uint32_t& value) {
  // With fewer than four bytes left, the position moves to the end, so the refusal is placed
  // there, as for an unterminated string.
  if (i_ + 4 > text_.size()) {
    i_ = text_.size();
    return fail_here(eof_while_parsing_string);
  }
  value = 0;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(static_cast<unsigned char>(text_[i_]));
    ++i_;
    if (h < 0) return fail_here(invalid_escape);
    value = (value << 4) | static_cast<std::uint32_t>(h);
  }
  return true;
}

bool Parser::parse_escape(std::string& out) {
  if (i_ >= text_.size()) return fail_here(eof_while_parsing_string);
  const char c = text_[i_++];
  switch (c) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return fail_here(invalid_escape);
  }
  std::uint32_t first;
  if (!parse_hex4(first)) return false;
  // A trailing surrogate with no leading one before it, and below a leading one not followed by a
  // trailing one, both get the lone_leading_surrogate text.
  if (first >= 0xDC00 && first <= 0xDFFF) return fail_here(lone_leading_surrogate);
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(out, first);
    return true;
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  for (char expected : {'\\', 'u'}) {
    if (i_ >= text_.size()) return fail_here(eof_while_parsing_string);
    if (text_[i_++] != expected) return fail_here(unexpected_end_of_hex_escape);
  }
  std::uint32_t second;
  if (!parse_hex4(second)) return false;
  if (second < 0xDC00 || second > 0xDFFF) return fail_here(lone_leading_surrogate);
  append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
  return true;
}

bool Parser::parse_number(Value& out, bool positive) {
  const std::size_t start = positive ? i_ : i_ - 1;
  if (i_ >= text_.size()) return fail_here(eof_while_parsing_value);
  const char first = text_[i_++];
  std::uint64_t significand = 0;
  bool too_long = false;  // more digits than an unsigned 64-bit value holds: a floating-point value
  auto peek = [&]() -> int { return i_ < text_.size() ? static_cast<unsigned char>(text_[i_]) : -1; };
  // A leading zero may not be followed by another digit, so "01" is refused while "0", "0.5" and
  // "0e3" pass.
  if (first == '0') {
    if (is_digit(peek())) return fail_peeked(invalid_number);
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (is_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(peek() - '0');
      // Overflow is tested before multiplying. Once the next step would pass 2^64 - 1, as with
      // "18446744073709551616", the remaining digits are still consumed, and the value is later
      // read from the text as a double.
      if (!too_long && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) too_long = true;
      if (!too_long) significand = significand * 10 + digit;
      ++i_;
    }
  } else {
    return fail_here(invalid_number);
  }

  bool is_float = too_long;
  if (peek() == '.') {
    is_float = true;
    ++i_;
    // A "." needs at least one digit after it: "1." at the end reports the end of input, and "1.x"
    // reports an invalid number.
    if (!is_digit(peek())) return fail_peeked(peek() < 0 ? eof_while_parsing_value : invalid_number);
    while (is_digit(peek())) ++i_;
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    ++i_;
    if (peek() == '+' || peek() == '-') ++i_;
    // After "e" and an optional sign, at least one digit is required.
    if (i_ >= text_.size()) return fail_here(eof_while_parsing_value);
    if (!is_digit(static_cast<unsigned char>(text_[i_++]))) return fail_here(invalid_number);
    while (is_digit(peek())) ++i_;
  }

  if (is_float) {
    double value = 0;
    if (!number_to_double(start, value)) return fail_here(number_out_of_range);
    out.data = value;
  } else if (positive) {
    // A positive number with no fraction or exponent is stored as uint64_t, so "5" and "5.0" end
    // up as different alternatives.
    out.data = significand;
  } else if (significand == 0) {
    out.data = -0.0;  // "-0" is no integer: it keeps its sign as a floating-point value
  } else if (significand <= std::uint64_t{1} << 63) {
    // A magnitude of up to 2^63 fits, because 0 - 2^63 wraps to the smallest int64_t.
    // "-9223372036854775809", one more, falls to the double branch below.
    out.data = static_cast<std::int64_t>(0 - significand);
  } else {
    out.data = -static_cast<double>(significand);
  }
  return true;
}

// The number text from `start` to the current byte as the nearest double; false when its
// magnitude is too large for one. A magnitude too small for one is zero.
bool Parser::number_to_double(std::size_t start, double& value) {
  const char* begin = text_.data() + start;
  const char* end = text_.data() + i_;
  // from_chars gives the nearest double when the text is in range and leaves value unset when it
  // is not; the out-of-range case is sorted out below.
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec == std::errc() && ptr == end) return std::isfinite(value);
  // Out of range: decide between too large and too small by the power of ten of the first
  // significant digit.
  const std::string_view number(begin, static_cast<std::size_t>(end - begin));
  const bool negative = number.front() == '-';
  std::size_t k = negative ? 1 : 0;
  const std::size_t integer_start = k;
  while (k < number.size() && is_digit(number[k])) ++k;
  const std::string_view integer = number.substr(integer_start, k - integer_start);
  long long power = 0;
  bool found = false;
  // power is the decimal power of the first nonzero digit: 2 for "123.4e400", and -4 for
  // "0.00012e-400", found in the fraction loop.
  if (const std::size_t p = integer.find_first_not_of('0'); p != std::string_view::npos) {
    found = true;
    power = static_cast<long long>(integer.size() - 1 - p);
  }
  if (k < number.size() && number[k] == '.') {
    ++k;
    long long place = -1;
    while (k < number.size() && is_digit(number[k])) {
      if (!found && number[k] != '0') {
        found = true;
        power = place;
      }
      --place;
      ++k;
    }
  }
  if (!found) {
    value = negative ? -0.0 : 0.0;
    return true;
  }
  long long exponent = 0;
  if (k < number.size() && (number[k] == 'e' || number[k] == 'E')) {
    ++k;
    bool exponent_negative = false;
    if (k < number.size() && (number[k] == '+' || number[k] == '-')) exponent_negative = number[k++] == '-';
    while (k < number.size() && is_digit(number[k])) {
      // The exponent stops growing past a billion so that a long run of digits cannot overflow it;
      // so large a value still decides the same way below.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (number[k] - '0');
      ++k;
    }
    if (exponent_negative) exponent = -exponent;
  }
  // Out of range with the first digit at 10^1 or above means too large; otherwise the value
  // underflowed and becomes a zero with its sign. So "1e400" gives false and "-1e-400" gives -0.0.
  if (power + exponent > 0) return false;
  value = negative ? -0.0 : 0.0;
  return true;
}

}  // namespace

// The first refusal's text is returned. A value followed by anything but blanks fails with
// trailing characters.
std::expected<Value, std::string> parse(std::string_view text) {
  Parser parser(text);
  Value value;
  if (!parser.parse_value(value) || !parser.finish()) return std::unexpected(parser.failure());
  return value;
}

namespace {

// Reads the value of the tag member (or the first element of the array form) and finds its word.
bool read_tag(Parser& parser, const TagSpec& spec, std::size_t& variant) {
  // The tag must be a string. An object or array in its place is refused before it is read, placed
  // just before its opening byte. Other values are read in full and refused at the place after
  // them.
  const int c = parser.skip_blanks();
  if (c < 0) return parser.fail_peeked(eof_while_parsing_value);
  if (c == '{' || c == '[') {
    // Refused before the container is read.
    return parser.fail_with_place(invalid_type(c == '{' ? "map" : "sequence", "variant identifier"), parser.here());
  }
  Value word;
  if (!parser.parse_value(word)) return false;
  const std::string* text = word.as_string();
  if (text == nullptr) return parser.fail_with_place(invalid_type(describe(word), "variant identifier"), word.end);
  // The variant is the index of the first word in spec.words that matches exactly.
  for (std::size_t k = 0; k < spec.words.size(); ++k) {
    if (spec.words[k] == *text) {
      variant = k;
      return true;
    }
  }
  return parser.fail_with_place(unknown_variant(*text, spec.words), word.end);
}

bool parse_tagged_value(Parser& parser, const TagSpec& spec, Tagged& tagged) {
  const int c = parser.skip_blanks();
  if (c < 0) return parser.fail_peeked(eof_while_parsing_value);
  tagged.rest.start = parser.here();
  if (c == '{') {
    if (!parser.enter()) return false;
    parser.advance();
    tagged.rest.data = Object();
    auto& members = std::get<Object>(tagged.rest.data);
    bool have_tag = false;
    // The tag may come anywhere among the members and is kept out of rest; a second tag member is
    // refused at the place after its key.
    const bool ok = parser.parse_members([&](Member& member) {
      if (member.key == spec.tag) {
        if (have_tag) return parser.fail_with_place(duplicate_field(spec.tag), member.key_end);
        have_tag = true;
        return parser.parse_colon() && read_tag(parser, spec, tagged.variant);
      }
      if (!parser.parse_colon() || !parser.parse_value(member.value)) return false;
      members.push_back(std::move(member));
      return true;
    });
    if (!ok) return false;
    parser.leave();
    tagged.rest.end = parser.here();
    // A missing tag is only known at the closing brace, so {"a":1} is refused with the place just
    // after the "}".
    if (!have_tag) return parser.fail_with_place(missing_field(spec.tag), parser.here());
    return true;
  }
  if (c == '[') {
    if (!parser.enter()) return false;
    parser.advance();
    tagged.rest.data = Array();
    const int next = parser.skip_blanks();
    // An empty array has no tag and is refused just after its "]". Otherwise the tag must be the
    // first element, and the remaining elements become rest.
    if (next == ']') {
      parser.advance();
      return parser.fail_with_place(missing_field(spec.tag), parser.here());
    }
    if (next < 0) return parser.fail_peeked(eof_while_parsing_list);
    if (!read_tag(parser, spec, tagged.variant)) return false;
    if (!parser.parse_elements(std::get<Array>(tagged.rest.data), false)) return false;
    parser.leave();
    tagged.rest.end = parser.here();
    return true;
  }
  // Neither an object nor an array: the value is read in full so that describe can name what was
  // found, placed just after it.
  Value other;
  if (!parser.parse_value(other)) return false;
  return parser.fail_with_place(invalid_type(describe(other), spec.expecting), other.end);
}

}  // namespace

std::expected<Tagged, std::string> parse_tagged(std::string_view text, const TagSpec& spec) {
  Parser parser(text);
  Tagged tagged;
  if (!parse_tagged_value(parser, spec, tagged) || !parser.finish()) return std::unexpected(parser.failure());
  return tagged;
}

}  // namespace vornik::json
