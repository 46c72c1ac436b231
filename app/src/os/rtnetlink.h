// The kernel's IPv4 settings of network interfaces over rtnetlink (libnl-route-3): addresses,
// the MTU, and routes of the main table. Failures are the kernel's errno values.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <vector>

struct nl_msg;
struct nl_sock;

namespace vornik::os {

using Ipv4Bytes = std::array<std::uint8_t, 4>;

// One IPv4 address of an interface, with its on-link prefix length.
struct InterfaceAddress {
  unsigned interface_index = 0;
  Ipv4Bytes address{};
  unsigned prefix = 0;
};

// One IPv4 route of the main table through an interface: its destination and prefix length.
struct InterfaceRoute {
  unsigned interface_index = 0;
  Ipv4Bytes destination{};
  unsigned prefix = 0;
};

// Adds an address; an address that is already there gives EEXIST.
std::expected<void, int> add_ipv4_address(unsigned interface_index, Ipv4Bytes address, unsigned prefix);

// The interface's MTU as the kernel has it (ENODEV when there is no such interface).
std::expected<unsigned, int> read_link_mtu(unsigned interface_index);
std::expected<void, int> set_link_mtu(unsigned interface_index, unsigned mtu);
// Whether the interface is set up (IFF_UP), as the kernel has it (ENODEV when there is none).
std::expected<bool, int> read_link_up(unsigned interface_index);

// Every IPv4 address of every interface, in the kernel's order.
std::expected<std::vector<InterfaceAddress>, int> list_ipv4_addresses();

// Changes of routes on a link, one request after another over one socket of their own (opened at
// the first): a route check may add or remove as many routes as the tunnel has networks, and a
// socket for each would cost more than the change itself.
class RouteChanges {
 public:
  RouteChanges();
  ~RouteChanges();
  RouteChanges(const RouteChanges&) = delete;
  RouteChanges& operator=(const RouteChanges&) = delete;

  // A route on the link (no gateway), metric 0, beside any route to the same destination through
  // another interface; the very same route already there gives EEXIST.
  std::expected<void, int> add(unsigned interface_index, Ipv4Bytes destination, unsigned prefix);
  // Removes that route; one that is not there gives ESRCH or ENOENT.
  std::expected<void, int> remove(unsigned interface_index, Ipv4Bytes destination, unsigned prefix);

 private:
  std::expected<void, int> send(nl_msg* message);

  nl_sock* socket_ = nullptr;
};

// The IPv4 routes of the main table that go out through an interface, one row per interface a
// route goes through, several routes to one destination included.
std::expected<std::vector<InterfaceRoute>, int> list_ipv4_routes();

}  // namespace vornik::os
