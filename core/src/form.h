#pragma once

// The sign-in form's rules: a typed server becomes the address that every control-server request
// starts from, either a workspace on the built-in workspace domain or a server of the person's
// own, or it is refused with one of seven sentences of the said table.

#include <expected>
#include <string>
#include <string_view>

#include "said.h"

namespace vornik {

// The refusal sentences: rows of the said table, so that a refusal finds its code by its text.
inline constexpr std::string_view ws_empty_sentence = english_of("ws_empty");
inline constexpr std::string_view ws_no_base_sentence = english_of("ws_no_base");
inline constexpr std::string_view ws_rule_sentence = english_of("ws_rule");
inline constexpr std::string_view server_empty_sentence = english_of("server_empty");
inline constexpr std::string_view server_https_sentence = english_of("server_https");
inline constexpr std::string_view server_not_address_sentence = english_of("server_not_address");
inline constexpr std::string_view server_just_name_sentence = english_of("server_just_name");

// The server address for the text typed as the server, or the English refusal sentence. The
// first form uses the workspace domain built into this program.
std::expected<std::string, std::string> server_from_input(std::string_view typed);
std::expected<std::string, std::string> server_from_input(std::string_view typed,
                                                          std::string_view built_in_domain);

// The text trimmed of Unicode white space, with its ASCII letters in lower case.
std::string normalise_workspace_name(std::string_view text);

// True when a normalised name is 3 to 30 bytes of a to z, 0 to 9 and "-", neither beginning nor
// ending with "-", without "--".
bool workspace_name_ok(std::string_view name);

// The sentence of the workspace name rule.
std::string workspace_rule_text();

// The workspace domain: the built-in one trimmed of white space and of "." at both ends; empty
// when it then holds no "." (a build without a workspace domain).
std::string workspace_domain();
std::string workspace_domain(std::string_view built_in_domain);

// "v-", the normalised name, "." and the workspace domain.
std::string workspace_host(std::string_view name);
std::string workspace_host(std::string_view name, std::string_view built_in_domain);

}  // namespace vornik
