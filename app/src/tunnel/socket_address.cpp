#include "tunnel/socket_address.h"

#include <charconv>
#include <cstdio>

namespace vornik {

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view port_text = text.substr(colon + 1);
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size()) return std::nullopt;
  const auto address = parse_ipv4_address(text.substr(0, colon));
  if (!address) return std::nullopt;
  return SocketAddressV4{*address, port};
}

std::string format_socket_address(const SocketAddress& address) {
  if (const auto* v4 = std::get_if<SocketAddressV4>(&address)) {
    const auto& a = v4->address;
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]) + ":" + std::to_string(v4->port);
  }
  const auto& v6 = std::get<SocketAddressV6>(address);
  std::string text = "[";
  for (std::size_t i = 0; i < 16; i += 2) {
    char group[8];
    std::snprintf(group, sizeof group, "%s%x", i == 0 ? "" : ":", (v6.address[i] << 8) | v6.address[i + 1]);
    text += group;
  }
  return text + "]:" + std::to_string(v6.port);
}

}  // namespace vornik
