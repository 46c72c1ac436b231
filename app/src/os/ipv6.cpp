/*
 * Gives IPv6 text its canonical form by parsing it with inet_pton and writing it back with
 * inet_ntop.
 */
#include "os/ipv6.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace vornik::os {

std::optional<std::string> canonical_ipv6(std::string_view text) {
  const std::string terminated(text);
  // inet_pton stops at the first NUL, so text holding one is refused rather than judged by its
  // prefix.
  if (terminated.find('\0') != std::string::npos) return std::nullopt;
  in6_addr address{};
  if (inet_pton(AF_INET6, terminated.c_str(), &address) != 1) return std::nullopt;
  char written[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, &address, written, sizeof written) == nullptr) return std::nullopt;
  return std::string(written);
}

}  // namespace vornik::os
