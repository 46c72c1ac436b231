#pragma once

// The text comparisons that the profile, form and network rules share. Texts are UTF-8; a byte
// sequence that is not well-formed UTF-8 counts as one character that is neither white space nor
// a letter, and is kept as it is.

#include <cstddef>
#include <string>
#include <string_view>

namespace vornik {

// True for a character with the Unicode White_Space property.
bool is_unicode_space(char32_t c);

// True when the text holds a character with the Unicode White_Space property.
bool contains_unicode_space(std::string_view text);

// The text without leading and trailing Unicode white space (a slice of it).
std::string_view trim_unicode_space(std::string_view text);

// The text with the letters A to Z turned into a to z and every other byte kept.
std::string ascii_lower(std::string_view text);

// True when the texts are equal once the letters A to Z are taken as a to z.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The text under the full Unicode lower-case mapping (not tied to a language).
std::string unicode_lower(std::string_view text);

// The number of characters (Unicode scalar values), not bytes.
std::size_t count_chars(std::string_view text);

// The first count characters of the text (all of it when it is shorter).
std::string_view first_chars(std::string_view text, std::size_t count);

// How many characters of a text from outside (a server's, a coordinator's) a log line or a note
// quotes.
inline constexpr std::size_t quoted_text_chars = 100;

// A text from outside as a log line or a note quotes it: whole when it has at most 100
// characters, else its first 100 characters followed by "...". Characters are counted as
// `count_chars` counts them, so a UTF-8 sequence is never cut in two.
std::string quoted_text(std::string_view text);

}  // namespace vornik
