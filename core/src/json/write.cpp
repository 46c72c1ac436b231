/*
 * Writes compact JSON into a caller's string by tracking one flag. Each value call first runs
 * separate, which puts a comma only when need_comma_ says a sibling came before. Opening brackets
 * and key clear the flag, so a first member and a key's value get no comma; values and closing
 * brackets set it. Example: begin_object, key("a"), number(1), key("b") gives {"a":1,"b". Within
 * the writer, each write makes room through reserve before it appends.
 */
#include "json/write.h"

#include <algorithm>
#include <charconv>

#include "secret.h"

namespace vornik::json {

void Writer::reserve(std::size_t more) {
  // Grows to at least double the old capacity, so a long run of small writes copies the text only
  // a few times. The old buffer goes to wipe after its bytes are copied and before the swap
  // releases it.
  const std::size_t needed = out_.size() + more;
  if (needed <= out_.capacity()) return;
  std::string larger;
  larger.reserve(std::max(needed, out_.capacity() * 2));
  larger.append(out_);
  wipe(out_);
  out_.swap(larger);
}

void Writer::put(std::string_view bytes) {
  reserve(bytes.size());
  out_.append(bytes);
}

void Writer::put(char c) {
  reserve(1);
  out_.push_back(c);
}

void Writer::separate() {
  if (need_comma_) put(',');
  need_comma_ = true;
}

void Writer::begin_object() {
  separate();
  put('{');
  need_comma_ = false;
}

void Writer::end_object() {
  put('}');
  need_comma_ = true;
}

void Writer::begin_array() {
  separate();
  put('[');
  need_comma_ = false;
}

void Writer::end_array() {
  put(']');
  need_comma_ = true;
}

void Writer::key(std::string_view name) {
  separate();
  // Six bytes per name byte, as in string, plus the two quotes and the colon. This keeps
  // append_string and push_back within the room reserved here.
  reserve(name.size() * 6 + 3);
  append_string(out_, name);
  out_.push_back(':');
  need_comma_ = false;
}

void Writer::string(std::string_view text) {
  separate();
  // At most six bytes for each byte of the text, and the two quotation marks.
  reserve(text.size() * 6 + 2);
  append_string(out_, text);
}

void Writer::boolean(bool value) {
  separate();
  put(value ? std::string_view("true") : std::string_view("false"));
}

void Writer::null() {
  separate();
  put(std::string_view("null"));
}

void Writer::number(std::uint64_t value) {
  separate();
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  put(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

void Writer::number(std::int64_t value) {
  separate();
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  put(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

void append_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  // Unescaped bytes are copied in runs: each escape first flushes text[run, i), and the tail after
  // the last escape is appended at the end.
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

}  // namespace vornik::json
