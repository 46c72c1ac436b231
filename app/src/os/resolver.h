// The DNS servers of one link, handed to systemd-resolved over the system bus (sd-bus; the bus
// address comes from DBUS_SYSTEM_BUS_ADDRESS when it is set, as for every sd-bus client).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace vornik::os {

// Sends `SetLinkDNS` with the IPv4 servers in order, then `SetLinkDomains` with the routing
// domain "~." (every name is asked of this link's servers). Fails with the errno of the first
// call that failed; a bus without resolved answers ServiceUnknown, which is EHOSTUNREACH.
std::expected<void, int> set_link_dns(unsigned interface_index,
                                      const std::vector<std::array<std::uint8_t, 4>>& servers);

}  // namespace vornik::os
