#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vornik::os {

// The canonical text form (RFC 5952: lower case, longest run of zero groups shortened) of a
// complete IPv6 address written in the standard text form, or none for anything else.
std::optional<std::string> canonical_ipv6(std::string_view text);

}  // namespace vornik::os
