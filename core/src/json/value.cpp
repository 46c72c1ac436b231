#include "json/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "secret.h"
#include "text.h"

namespace vornik::json {

Value::Value() = default;
Value::Value(Data d) : data(std::move(d)) {}
Value::Value(Value&&) noexcept = default;

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // Taken out first: `other` may live inside this value.
    Data taken = std::move(other.data);
    const Place taken_start = other.start;
    const Place taken_end = other.end;
    if (auto* text = std::get_if<std::string>(&data)) wipe(*text);
    data = std::move(taken);
    start = taken_start;
    end = taken_end;
    if (auto* text = std::get_if<std::string>(&taken)) wipe(*text);
  }
  return *this;
}

Value::~Value() {
  // A moved-from string keeps its bytes in its own buffer; wiping covers that case as well.
  if (auto* text = std::get_if<std::string>(&data)) wipe(*text);
}

Member::Member(Member&&) noexcept = default;

Member& Member::operator=(Member&& other) noexcept {
  if (this != &other) {
    wipe(key);
    key = std::move(other.key);
    key_end = other.key_end;
    value = std::move(other.value);
  }
  return *this;
}

Member::~Member() { wipe(key); }

namespace {

void append_hex(std::string& out, std::uint32_t code) {
  char buffer[16];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, code, 16);
  (void)ec;
  out += "\\u{";
  out.append(buffer, end);
  out += '}';
}

// Decodes one UTF-8 sequence at text[i]; gives its code point and length, or length 0 when the
// bytes there are not UTF-8.
std::pair<std::uint32_t, std::size_t> decode_utf8(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1};
  std::size_t length = 0;
  std::uint32_t code = 0;
  std::uint32_t minimum = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, code = b0 & 0x1Fu, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, code = b0 & 0x0Fu, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, code = b0 & 0x07u, minimum = 0x10000;
  } else {
    return {0, 0};
  }
  if (i + length > text.size()) return {0, 0};
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0u) != 0x80u) return {0, 0};
    code = (code << 6) | (b & 0x3Fu);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
  return {code, length};
}

}  // namespace

std::string describe_string(std::string_view text) {
  // The quoted, escaped form in which the reader's messages show a string that was found. The
  // string came from outside and the message may end up in a log line: it is shown up to its
  // first 100 characters, and "..." marks a cut.
  std::string out = "string \"";
  out.reserve(std::min(text.size(), std::size_t{400}) + 16);
  std::size_t shown = 0;
  for (std::size_t i = 0; i < text.size(); ++shown) {
    if (shown == quoted_text_chars) {
      out += "...";
      break;
    }
    auto [code, length] = decode_utf8(text, i);
    if (length == 0) {
      out += "\\u{fffd}";
      ++i;
      continue;
    }
    switch (code) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
          append_hex(out, code);
        } else {
          out.append(text.substr(i, length));
        }
    }
    i += length;
  }
  out += '"';
  return out;
}

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(value)) out += '-';
  const double magnitude = std::fabs(value);
  if (magnitude == 0) return out + "0.0";

  // The shortest digits that read back as the same value, and the power of ten of the first.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // 10^(kk-1) <= value < 10^kk
  const int k = kk - length;    // the power of ten of the last digit

  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string describe_float(double value) { return "floating point `" + float_text(value) + "`"; }

std::string describe(const Value& value) {
  struct Describe {
    std::string operator()(Value::Null) const { return "null"; }
    std::string operator()(bool b) const { return b ? "boolean `true`" : "boolean `false`"; }
    std::string operator()(std::uint64_t n) const { return "integer `" + std::to_string(n) + "`"; }
    std::string operator()(std::int64_t n) const { return "integer `" + std::to_string(n) + "`"; }
    std::string operator()(double d) const { return describe_float(d); }
    std::string operator()(const std::string& s) const { return describe_string(s); }
    std::string operator()(const Array&) const { return "sequence"; }
    std::string operator()(const Object&) const { return "map"; }
  };
  return std::visit(Describe{}, value.data);
}

}  // namespace vornik::json
