// A socket address: an IPv4 or IPv6 address with a port, as the tunnel's peers are reached.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ipv4.h"

namespace vornik {

struct SocketAddressV4 {
  Ipv4Address address{};
  std::uint16_t port = 0;

  friend bool operator==(const SocketAddressV4&, const SocketAddressV4&) = default;
};

struct SocketAddressV6 {
  std::array<std::uint8_t, 16> address{};  // network byte order
  std::uint16_t port = 0;
  std::uint32_t flow_info = 0;
  std::uint32_t scope_id = 0;

  friend bool operator==(const SocketAddressV6&, const SocketAddressV6&) = default;
};

using SocketAddress = std::variant<SocketAddressV4, SocketAddressV6>;

// Reads "a.b.c.d:port" or "[IPv6]:port" (an IPv6 address may carry a numeric scope id after "%");
// the port is a decimal number from 0 to 65535. None for anything else, a text holding a NUL
// included.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

// The text form: "a.b.c.d:port", or "[IPv6]:port" with "%scope" when the scope id is not 0.
std::string format_socket_address(const SocketAddress& address);

}  // namespace vornik
