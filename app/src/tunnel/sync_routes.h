#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "service/log_writer.h"
#include "tunnel/tunnel.h"

namespace vornik {

// The pause between two route checks of a running tunnel.
inline constexpr std::chrono::seconds route_check_period{5};

// Brings the system's routes through the tunnel in line with the plan: sets the tunnel's link up
// again when it was found down (one log line), adds the wanted routes it has not installed,
// removes those no longer wanted, then reads the routing table back. Moves the next check 5
// seconds past `now` whatever happens. A changed list of collisions is written to `log`, one
// sentence a line. Errors: "reading the tunnel's interface: {}", "the adapter would not go up: {}",
// "routing {}: {}", "removing the route to {}: {}", "reading the routing table: {}", "listing this
// PC's addresses: {}", and "Linux did not take the route to {}" with the missing routes (the first
// ten named, the rest counted).
std::expected<void, std::string> sync_routes(Tunnel& tunnel, LogWriter* log, std::chrono::steady_clock::time_point now);

}  // namespace vornik
