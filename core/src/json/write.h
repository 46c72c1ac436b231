#pragma once

// Writing compact JSON: no blanks or line breaks anywhere.
//
// Strings are written with the quotation mark and the backslash escaped, the control characters
// 8, 9, 10, 12 and 13 as \b \t \n \f \r, every other byte below 32 as \u00XX with lower-case hex
// digits, and every other byte (127 and everything outside ASCII included) as it is.
//
// The output may hold secrets (a password in a request, the tokens of the state file): when the
// writer needs a larger buffer it copies the text over and wipes the old buffer before releasing
// it, so no copy is left behind in released memory.

#include <cstdint>
#include <string>
#include <string_view>

namespace vornik::json {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next member's name; the value written next belongs to it.
  void key(std::string_view name);

  void string(std::string_view text);
  void boolean(bool value);
  void null();
  void number(std::uint64_t value);
  void number(std::int64_t value);

  // Makes room for `more` bytes beyond what is written, without leaving a copy behind.
  void reserve(std::size_t more);

 private:
  void separate();
  void put(std::string_view bytes);
  void put(char c);

  std::string& out_;
  bool need_comma_ = false;
};

// The JSON string (with its quotation marks) for a text.
void append_string(std::string& out, std::string_view text);

}  // namespace vornik::json
