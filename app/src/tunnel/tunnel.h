#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ipv4.h"
#include "service/server_answers.h"
#include "status.h"
#include "tunnel/path_state.h"

namespace vornik {

// What a tunnel is built to, derived from the server's profile. The status shows its address.
struct TunnelPlan {
  Ipv4Address address{};
};

// The running tunnel, owned by the engine; dropping it closes its adapter.
struct Tunnel {
  std::optional<std::uint64_t> server_handshake_age;  // seconds; none before the first handshake
  std::string profile_id;                             // the stored profile it serves
  Profile profile;                                    // the server's profile it was built from
  TunnelPlan plan;
  std::vector<std::string> collisions;  // one sentence per network that collides with the PC's own
  std::vector<Collided> collided;       // the same collisions as records
  std::optional<PathState> path_state;  // only with a path coordinator
  std::uint64_t rx_bytes = 0;           // totals over all peers, from the driver's last report
  std::uint64_t tx_bytes = 0;
};

// The loaded WireGuard driver library, shared by the engine and every tunnel.
struct WireGuardDriver;

}  // namespace vornik
