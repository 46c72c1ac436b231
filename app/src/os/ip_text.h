// IPv6 addresses as text, as the system reads and writes them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vornik::os {

// The 16 bytes of an IPv6 address in any of its text forms; none when the text is not one (a text
// holding a NUL never is).
std::optional<std::array<std::uint8_t, 16>> parse_ipv6_address(std::string_view text);

// The shortest text form of an IPv6 address ("2001:db8::1").
std::string format_ipv6_address(const std::array<std::uint8_t, 16>& address);

}  // namespace vornik::os
