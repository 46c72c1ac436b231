#pragma once

// The reader's refusal texts. They are the words of the JSON reader whose messages the window
// and the service have always exchanged, so they are kept word for word.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "json/value.h"

namespace vornik::json {

// Syntax failures.
inline constexpr std::string_view eof_while_parsing_list = "EOF while parsing a list";
inline constexpr std::string_view eof_while_parsing_object = "EOF while parsing an object";
inline constexpr std::string_view eof_while_parsing_string = "EOF while parsing a string";
inline constexpr std::string_view eof_while_parsing_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma_or_end = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma_or_end = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view expected_double_quote = "expected `\"`";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_unicode_code_point = "invalid unicode code point";
inline constexpr std::string_view control_character_in_string =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_a_string = "key must be a string";
inline constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view recursion_limit_exceeded = "recursion limit exceeded";

// "{text} at line {} column {}".
std::string with_place(std::string_view text, Place place);

// "invalid type: {found}, expected {expected}".
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}".
std::string invalid_value(std::string_view found, std::string_view expected);
// "missing field `{}`".
std::string missing_field(std::string_view name);
// "duplicate field `{}`".
std::string duplicate_field(std::string_view name);
// "unknown variant `{}`, expected {}", the second part listing the words (see one_of).
std::string unknown_variant(std::string_view word, std::span<const std::string_view> words);
// The words each between backquotes: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> words);
// "invalid length {}, expected {}".
std::string invalid_length(std::size_t length, std::string_view expected);
// "{description} with {count} elements" ("element" for a count of 1).
std::string with_elements(std::string_view description, std::size_t count);
// "{count} elements in sequence", also for a count of 1 (unlike with_elements).
std::string elements_in_sequence(std::size_t count);

}  // namespace vornik::json
