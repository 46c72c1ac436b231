#pragma once

// How long a text of a control server's answer may be. The service stores these texts, shows them
// in every status and writes some of them into its log, and any local user may sign in to a
// server of their own: an answer with a longer text is one that cannot be read, so nothing of it
// is stored, shown or logged. Texts within the bounds are read as they are.

#include <cstddef>

namespace vornik {

// A name or a word: an account, a site and its state, a label, a project, an id, an address, an
// endpoint, a key, a network, a refusal's code word.
inline constexpr std::size_t server_name_chars = 256;

// A sentence for a person: the text a refusal carries.
inline constexpr std::size_t server_sentence_chars = 512;

// A bearer token. Real ones run from a few dozen characters to a few thousand (a signed token
// with many claims); this leaves a wide margin, and is as much as one request header carries on
// common servers.
inline constexpr std::size_t server_token_chars = 16'384;

}  // namespace vornik
