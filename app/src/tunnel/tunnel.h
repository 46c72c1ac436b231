#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vornik {

// The running tunnel, owned by the engine; dropping it closes its adapter. The tunnel work gives
// it its adapter, plan, routes and timers; the engine itself reads only these two members.
struct Tunnel {
  std::optional<std::uint64_t> server_handshake_age;  // seconds; none before the first handshake
  std::string profile_id;                             // the stored profile it serves
};

// The loaded WireGuard driver library, shared by the engine and every tunnel.
struct WireGuardDriver;

}  // namespace vornik
