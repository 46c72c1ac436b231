/*
 * Applies the tunnel interface's IPv4 address, MTU and DNS servers through the os layer, and reads
 * this PC's own addresses so they can be compared with the tunnel's. Each os call gives an error
 * code. That code passes through check_ip_helper_result, so 0 and EEXIST both count as done and
 * any other code becomes a sentence naming the step. The NetLuid is used directly as the link's
 * interface index. local_networks_from is the part of list_local_networks that does no system
 * call: it filters and masks rows already read.
 */
#include "tunnel/tunnel_interface.h"

#include <algorithm>
#include <cerrno>

#include "os/os_error.h"
#include "os/resolver.h"

namespace vornik {

std::expected<void, std::string> check_ip_helper_result(std::string_view description, int code) {
  // EEXIST counts as success, so a setting that is already in place, such as the same address
  // added again, does not fail the step.
  if (code == 0 || code == EEXIST) return {};
  return std::unexpected(os::os_failure(description, code));
}

namespace {

// Adapts the os layer's expected<void, int> to the integer check: a success becomes code 0, and a
// failure passes its code on.
std::expected<void, std::string> checked(std::string_view description, const std::expected<void, int>& result) {
  return check_ip_helper_result(description, result ? 0 : result.error());
}

// The NetLuid value is cast straight to the interface index that the os calls take.
unsigned interface_index(NetLuid luid) { return static_cast<unsigned>(luid); }

}  // namespace

std::expected<void, std::string> set_tunnel_address(NetLuid luid, Ipv4Address address) {
  return checked("setting the tunnel's address", os::add_ipv4_address(interface_index(luid), address, 32));
}

std::expected<void, std::string> set_tunnel_mtu(NetLuid luid, std::uint16_t mtu) {
  // The MTU is read first and its value is not used. A failed read is reported as reading the
  // interface, before any setting is tried.
  const auto current = os::read_link_mtu(interface_index(luid));
  if (!current) return check_ip_helper_result("reading the tunnel's interface", current.error());
  return checked("setting the tunnel's MTU", os::set_link_mtu(interface_index(luid), mtu));
}

std::expected<void, std::string> set_tunnel_dns(NetLuid luid, std::span<const Ipv4Address> servers) {
  // An empty list sends nothing, so a profile without DNS servers leaves the link's resolver
  // settings as they are.
  if (servers.empty()) return {};
  return checked("setting the tunnel's DNS",
                 os::set_link_dns(interface_index(luid), std::vector<Ipv4Address>(servers.begin(), servers.end())));
}

LocalNetworks local_networks_from(std::span<const os::InterfaceAddress> rows, NetLuid tunnel) {
  LocalNetworks local;
  for (const os::InterfaceAddress& row : rows) {
    if (row.interface_index == tunnel) continue;
    if (row.address[0] == 127 || (row.address[0] == 169 && row.address[1] == 254)) continue;
    // The /32 entry is added before the prefix check, so a row whose prefix is above 32 still
    // gives an address.
    local.addresses.push_back(Ipv4Net{row.address, 32});
    if (row.prefix > 32) continue;
    local.networks.push_back(masked_net(row.address, static_cast<std::uint8_t>(row.prefix)));
  }
  std::sort(local.networks.begin(), local.networks.end());
  local.networks.erase(std::unique(local.networks.begin(), local.networks.end()), local.networks.end());
  return local;
}

std::expected<LocalNetworks, std::string> list_local_networks(NetLuid tunnel) {
  const auto rows = os::list_ipv4_addresses();
  if (!rows) return std::unexpected(os::os_failure("listing this PC's addresses", rows.error()));
  return local_networks_from(*rows, tunnel);
}

}  // namespace vornik
