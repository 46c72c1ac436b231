// The tunnel interface's IPv4 settings: its address, its MTU, its DNS servers, and this PC's own
// networks that the route check compares the tunnel's networks with.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ipv4.h"
#include "os/rtnetlink.h"
#include "tunnel/driver_binding.h"

namespace vornik {

// Success for 0 and for EEXIST (the setting is already there); otherwise "{}: {}" with the step's
// description and the system's text of the code.
std::expected<void, std::string> check_ip_helper_result(std::string_view description, int code);

// The interface's address as a /32. "setting the tunnel's address: {}".
std::expected<void, std::string> set_tunnel_address(NetLuid luid, Ipv4Address address);

// The interface's MTU. "reading the tunnel's interface: {}", "setting the tunnel's MTU: {}". A
// Linux link has no metric that orders DNS servers; `set_tunnel_dns` routes every name to the
// tunnel's servers instead.
std::expected<void, std::string> set_tunnel_mtu(NetLuid luid, std::uint16_t mtu);

// The interface's DNS servers, in order, through systemd-resolved, which then asks them for every
// name while the tunnel is up. An empty list does nothing. "setting the tunnel's DNS: {}".
std::expected<void, std::string> set_tunnel_dns(NetLuid luid, std::span<const Ipv4Address> servers);

// This PC's own IPv4 view without the tunnel: its networks (each address masked to its on-link
// prefix, sorted, without repeats) and its addresses as /32 in the system's order.
struct LocalNetworks {
  std::vector<Ipv4Net> networks;
  std::vector<Ipv4Net> addresses;
};

// The view from the system's address rows: rows of the tunnel's interface, loopback (127/8) and
// link-local (169.254/16) addresses are passed over.
LocalNetworks local_networks_from(std::span<const os::InterfaceAddress> rows, NetLuid tunnel);

// The same read from the system. "listing this PC's addresses: {}".
std::expected<LocalNetworks, std::string> list_local_networks(NetLuid tunnel);

}  // namespace vornik
