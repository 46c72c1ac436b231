#pragma once

// Reading JSON text into a generic value.
//
// The text may hold any bytes; it is read as UTF-8. A refusal is the reader's English text with
// the place appended (" at line {} column {}"). Objects and arrays may nest 127 levels deep; the
// 128th level is refused with "recursion limit exceeded", so neither the reader nor the release of
// what it built recurses without bound. Strings must be UTF-8 ("invalid unicode code point").

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "json/value.h"

namespace vornik::json {

// Objects and arrays nested this deep are refused.
inline constexpr int depth_limit = 128;

// One JSON value, surrounded by blanks only ("trailing characters" otherwise).
std::expected<Value, std::string> parse(std::string_view text);

// A message tagged by one of its members (`op`, `result`): the first stage of its reading.
struct TagSpec {
  std::string_view tag;                     // the member that names the form: "op"
  std::span<const std::string_view> words;  // the forms' words in index order
  std::string_view expecting;               // "internally tagged enum Request"
};

struct Tagged {
  std::size_t variant = 0;  // index of the form's word
  // The other members in input order (object form) or the values after the word (array form).
  Value rest;
};

// Reads the whole message, taking the tag out of it. The tag may stand anywhere in an object, or
// first in an array. A tag that is not a string, not one of the words, or given twice is refused
// as soon as it is read; a message without one when its object or array ends. Every refusal here
// carries the place.
std::expected<Tagged, std::string> parse_tagged(std::string_view text, const TagSpec& spec);

}  // namespace vornik::json
