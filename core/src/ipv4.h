#pragma once

// IPv4 network prefixes: sites, the server's allowed networks, routes and the advised networks of
// direct paths arrive as text and go to the driver and the IP stack as these values.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornik {

// An IPv4 address, 4 bytes in network byte order (the first octet first).
using Ipv4Address = std::array<std::uint8_t, 4>;

// An IPv4 network: the network address (every bit past the prefix length clear) and the prefix
// length, 0 to 32. Ordered by the address read as a number with the first octet most significant,
// then by the prefix, shorter first.
struct Ipv4Net {
  Ipv4Address address{};
  std::uint8_t prefix = 0;

  // The address and the prefix as one number in the order above: lists of many networks are
  // sorted and searched, and a comparison of two numbers is far cheaper than one of byte arrays.
  constexpr std::uint64_t order_key() const {
    return (std::uint64_t{address[0]} << 32) | (std::uint64_t{address[1]} << 24) |
           (std::uint64_t{address[2]} << 16) | (std::uint64_t{address[3]} << 8) | prefix;
  }
  friend constexpr bool operator==(const Ipv4Net& a, const Ipv4Net& b) { return a.order_key() == b.order_key(); }
  friend constexpr std::strong_ordering operator<=>(const Ipv4Net& a, const Ipv4Net& b) {
    return a.order_key() <=> b.order_key();
  }
};

// Reads "a.b.c.d/len" or "a.b.c.d" (length 32), trimmed of Unicode white space, clearing the host
// bits. Errors, filled with the trimmed text: "{} is not a prefix", "{} is not an IPv4 prefix",
// "{} has a length past 32".
std::expected<Ipv4Net, std::string> parse_ipv4_net(std::string_view text);

// The network of `address` with `length` leading bits (0 to 32) kept and the others cleared.
Ipv4Net masked_net(const Ipv4Address& address, std::uint8_t length);

// A dotted-decimal IPv4 address: four numbers from 0 to 255 of one to three digits, without a
// leading zero unless the number is a single 0, and nothing before or after. Not trimmed.
std::optional<Ipv4Address> parse_ipv4_address(std::string_view text);

// The dotted form of an address, "a.b.c.d".
std::string format_ipv4_address(const Ipv4Address& address);

// The text form "a.b.c.d/len"; the length is always written, /32 included.
std::string display_ipv4_net(Ipv4Net net);
std::string format_ipv4_net(const Ipv4Net& net);

// The networks that parsed, in input order, and the texts that did not, unchanged and in order.
struct Ipv4NetSplit {
  std::vector<Ipv4Net> nets;
  std::vector<std::string> failed;

  friend bool operator==(const Ipv4NetSplit&, const Ipv4NetSplit&) = default;
};
Ipv4NetSplit split_ipv4_nets(std::span<const std::string> texts);

// The texts that are dotted-decimal IPv4 addresses, in input order; the others are skipped.
std::vector<Ipv4Address> parse_ipv4_addresses(std::span<const std::string> texts);

}  // namespace vornik
