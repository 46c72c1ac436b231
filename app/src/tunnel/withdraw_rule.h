// Letting go of direct peers that the driver stopped reporting, or that stopped answering.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tunnel/driver_records.h"
#include "tunnel/path_state.h"

namespace vornik {

// A handshake this old (or older) means the peer is gone.
inline constexpr std::uint64_t stale_handshake_seconds = 181;

// Forgets, silently, every held peer that the driver does not report this turn.
void forget_unreported_peers(PathState& state, std::span<const DriverPeer> reported);

// The withdraw rule for each reported peer that is held, in the driver's order: a peer with a
// handshake whose rx_bytes have not changed for more than N = max(20, 4 x keepalive) seconds is
// silent; a silent peer, or one whose handshake is older than 180 seconds, is withdrawn with a note
// and a remove change. A peer that never completed a handshake stays. `seconds` is the engine's
// monotonic clock in whole seconds.
void withdraw_silent_peers(PathState& state, std::span<const DriverPeer> reported, std::uint64_t seconds,
                           std::vector<PeerChange>& changes);

}  // namespace vornik
