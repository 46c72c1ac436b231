/*
 * Turns a server's Profile into a TunnelPlan, running its checks in a fixed order so that the
 * first failure gives the sentence shown to the person. It also decides whether a refreshed
 * profile needs a rebuilt tunnel. Server texts in refusals go through quoted_text, and
 * with_quoted_start rewrites a parser refusal so that the input it echoes is quoted too. Defaults
 * replace an MTU below 576 and a keepalive of 0.
 */
#include "tunnel/tunnel_plan.h"

#include <algorithm>

#include "text.h"

namespace vornik {
namespace {

// An MTU below this is replaced by fallback_mtu. For example, 0 or 500 gives 1280, while 576 stays
// 576.
constexpr std::uint16_t smallest_mtu = 576;
constexpr std::uint16_t fallback_mtu = 1280;
constexpr std::uint16_t fallback_keepalive = 25;

std::vector<std::string> sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

// A refusal of the parser quoting the trimmed text at its start, with that text cut as a log line
// quotes a text from outside.
std::string with_quoted_start(std::string_view refusal, std::string_view quoted) {
  // A refusal that does not begin with the trimmed text is passed on unchanged. Otherwise the
  // echoed start is replaced by its quoted form and the rest of the refusal is kept.
  if (!refusal.starts_with(quoted)) return std::string(refusal);
  return quoted_text(quoted) + std::string(refusal.substr(quoted.size()));
}

}  // namespace

std::expected<TunnelPlan, std::string> make_tunnel_plan(const Profile& profile, std::string_view own_public_key) {
  // The key is compared first, so a profile for another key is refused before any of its contents
  // are parsed.
  if (profile.public_key != own_public_key) {
    return std::unexpected(std::string("the server's profile is for another key; sign in again"));
  }
  // The sentences below end up in the log and the status: the server's texts in them are quoted
  // as far as their first 100 characters.
  const auto address = parse_ipv4_net(profile.address);
  if (!address) {
    return std::unexpected("the profile's address: " +
                           with_quoted_start(address.error(), trim_unicode_space(profile.address)));
  }
  if (address->prefix != 32) {
    return std::unexpected("the profile's address " + quoted_text(profile.address) + " is not a single address");
  }
  const auto endpoint = parse_socket_address(profile.server.endpoint);
  if (!endpoint) {
    return std::unexpected("the server endpoint " + quoted_text(profile.server.endpoint) + " is not address:port");
  }
  const auto server_key = decode_key(profile.server.public_key);
  if (!server_key) return std::unexpected(std::string("the server's key is not a WireGuard key"));

  TunnelPlan plan;
  plan.endpoint = *endpoint;
  // Entries of allowed_ips that do not parse are dropped without a refusal; only the nets that
  // parse reach the plan.
  plan.networks = split_ipv4_nets(profile.server.allowed_ips).nets;
  for (const Ipv4Net& net : plan.networks) {
    if (net.prefix == 0) {
      return std::unexpected("the profile routes " + format_ipv4_net(net) + ", the whole internet; refused");
    }
  }
  plan.dns = parse_ipv4_addresses(profile.dns);
  // path_api is set only when direct paths are on and a text is given.
  if (profile.direct && !profile.path_api.empty()) plan.path_api = parse_socket_address(profile.path_api);
  plan.server_key = *server_key;
  plan.address = address->address;
  plan.mtu = profile.mtu >= smallest_mtu ? profile.mtu : fallback_mtu;
  // A keepalive of 0 becomes 25 seconds; any other value, such as 10, is kept as given.
  plan.keepalive = profile.server.persistent_keepalive != 0 ? profile.server.persistent_keepalive : fallback_keepalive;
  return plan;
}

bool tunnel_profile_changed(const Profile& running, const Profile& fetched) {
  // Sorted copies of allowed_ips and dns are compared, so a change only in order, such as
  // ["b","a"] against ["a","b"], is not a change. Both profiles are left untouched.
  return running.address != fetched.address || running.server.endpoint != fetched.server.endpoint ||
         running.server.public_key != fetched.server.public_key ||
         sorted(running.server.allowed_ips) != sorted(fetched.server.allowed_ips) ||
         sorted(running.dns) != sorted(fetched.dns) || running.mtu != fetched.mtu;
}

}  // namespace vornik
