#pragma once

#include <string>
#include <string_view>

namespace vornik {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_utf8(std::string_view bytes);

// The bytes read as UTF-8 text: each maximal ill-formed subsequence becomes one U+FFFD, as the
// Unicode standard recommends; well-formed text comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vornik
