/*
 * Reads and writes the text form of an IPv4 or IPv6 socket address. The port and any scope id are
 * read as strict decimal numbers.
 */
#include "tunnel/socket_address.h"

#include <charconv>

#include "os/ip_text.h"

namespace vornik {
namespace {

template <typename Number>
std::optional<Number> decimal(std::string_view text) {
  // Ten characters fit the largest 32-bit value, 4294967295. A longer text such as "00000000080"
  // is refused even though its value fits.
  if (text.empty() || text.size() > 10) return std::nullopt;
  Number value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // All of the text must be consumed, and a value too big for Number fails, so a port of "65536"
  // gives none.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  // Parts of the text go to the system's parsers, which stop at a NUL; no address holds one.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // The last colon is taken so that colons inside a bracketed IPv6 address stay in the host. For
  // "[::1]:53", the host is "[::1]" and the port is 53.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = decimal<std::uint16_t>(text.substr(colon + 1));
  if (!port) return std::nullopt;
  const std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string_view inner = host.substr(1, host.size() - 2);
    std::uint32_t scope = 0;
    // In "[fe80::1%3]:51820" the scope is 3 and the address read is "fe80::1".
    if (const std::size_t percent = inner.find('%'); percent != std::string_view::npos) {
      const auto parsed = decimal<std::uint32_t>(inner.substr(percent + 1));
      if (!parsed) return std::nullopt;
      scope = *parsed;
      inner = inner.substr(0, percent);
    }
    const auto address = os::parse_ipv6_address(inner);
    if (!address) return std::nullopt;
    // Flow info is not part of the text and is always 0 here.
    return SocketAddressV6{*address, *port, 0, scope};
  }
  const auto address = parse_ipv4_address(host);
  if (!address) return std::nullopt;
  return SocketAddressV4{*address, *port};
}

std::string format_socket_address(const SocketAddress& address) {
  if (const auto* v4 = std::get_if<SocketAddressV4>(&address)) {
    return format_ipv4_address(v4->address) + ":" + std::to_string(v4->port);
  }
  const auto& v6 = std::get<SocketAddressV6>(address);
  std::string text = "[" + os::format_ipv6_address(v6.address);
  // A scope of 0 is not written, so "[fe80::1%0]:1" reads and then writes back as "[fe80::1]:1".
  if (v6.scope_id != 0) text += "%" + std::to_string(v6.scope_id);
  return text + "]:" + std::to_string(v6.port);
}

}  // namespace vornik
