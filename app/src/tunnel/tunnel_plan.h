// What a tunnel is built to: the checks of the server's profile and what they derive from it, and
// the rule by which a refreshed profile needs a new tunnel.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipv4.h"
#include "keys.h"
#include "service/server_answers.h"
#include "tunnel/socket_address.h"

namespace vornik {

struct TunnelPlan {
  std::vector<Ipv4Net> networks;          // the allowed networks that parse, in order; none is /0
  std::vector<Ipv4Address> dns;           // the DNS entries that are IPv4 addresses, in order
  SocketAddress endpoint;                 // the server's
  std::optional<SocketAddress> path_api;  // only when direct paths are on and it parses
  KeyBytes server_key{};
  Ipv4Address address{};
  std::uint16_t mtu = 0;        // at least 576, else 1280
  std::uint16_t keepalive = 0;  // seconds; the server's, 25 when it gives 0
};

// Checks the server's profile against this PC's public key (Base64) and derives the plan. The
// first failed check gives its sentence: the profile for another key, its address (not parsing,
// or not a single address), the endpoint, the server's key, a route to the whole internet.
std::expected<TunnelPlan, std::string> make_tunnel_plan(const Profile& profile, std::string_view own_public_key);

// True when a refreshed profile differs from the tunnel's in a member the tunnel is built from:
// the address, the server's endpoint and key, its allowed networks and the DNS servers (as sets of
// texts, order and repeats aside), the MTU. Sites, keepalive, direct paths and names do not count.
bool tunnel_profile_changed(const Profile& running, const Profile& fetched);

}  // namespace vornik
