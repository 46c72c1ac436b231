#include "os/ip_text.h"

#include <arpa/inet.h>

#include <cstring>

namespace vornik::os {

std::optional<std::array<std::uint8_t, 16>> parse_ipv6_address(std::string_view text) {
  // inet_pton reads up to the first NUL: "::1" followed by a NUL and anything would pass as ::1.
  if (text.size() >= INET6_ADDRSTRLEN || text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string terminated(text);
  in6_addr address{};
  if (inet_pton(AF_INET6, terminated.c_str(), &address) != 1) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::memcpy(bytes.data(), &address, bytes.size());
  return bytes;
}

std::string format_ipv6_address(const std::array<std::uint8_t, 16>& address) {
  in6_addr raw{};
  std::memcpy(&raw, address.data(), address.size());
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &raw, text, sizeof text);
  return text;
}

}  // namespace vornik::os
