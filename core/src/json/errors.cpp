/*
 * Builds the reader's refusal texts by filling fixed English patterns with the found value, the
 * expected description or a place. unknown_variant passes the offending word through quoted_text
 * and puts it between backquotes, followed by the allowed words as one_of lists them.
 */
#include "json/errors.h"

#include "text.h"

namespace vornik::json {

std::string with_place(std::string_view text, Place place) {
  std::string out(text);
  out += " at line ";
  // Line and column are written as given; the parser counts lines from 1 and columns as the bytes
  // since the start of the line.
  out += std::to_string(place.line);
  out += " column ";
  out += std::to_string(place.column);
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string out = "invalid value: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

std::string one_of(std::span<const std::string_view> words) {
  std::string out;
  switch (words.size()) {
    // An empty list gets a sentence of its own rather than an empty text; for ["a","b","c"] the
    // default case writes "one of `a`, `b`, `c`".
    case 0: return "there are no variants";
    case 1: return "`" + std::string(words[0]) + "`";
    case 2: return "`" + std::string(words[0]) + "` or `" + std::string(words[1]) + "`";
    default:
      out = "one of ";
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ", ";
        out += '`';
        out += words[i];
        out += '`';
      }
      return out;
  }
}

std::string unknown_variant(std::string_view word, std::span<const std::string_view> words) {
  return "unknown variant `" + quoted_text(word) + "`, expected " + one_of(words);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string with_elements(std::string_view description, std::size_t count) {
  // A count of 1 gives "... with 1 element"; any other count, 0 included, takes the plural.
  return std::string(description) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

std::string elements_in_sequence(std::size_t count) {
  // Always the plural: the window and the service read this text as it stands, also for 1.
  return std::to_string(count) + " elements in sequence";
}

}  // namespace vornik::json
