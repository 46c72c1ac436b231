// The direct-path part of a loop turn, for a tunnel with a path coordinator.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "ipv4.h"
#include "service/control_client.h"
#include "service/log_writer.h"
#include "service/state.h"
#include "tunnel/driver_records.h"
#include "tunnel/path_state.h"
#include "tunnel/peer_changes.h"
#include "tunnel/socket_address.h"
#include "tunnel/tunnel.h"

namespace vornik {

// The turn's clock and this PC's key, as the loop takes them once per turn.
struct PathTurn {
  std::chrono::steady_clock::time_point now;
  std::uint64_t seconds = 0;  // the engine's whole seconds, the clock of the withdraw rule
  std::string pc_key;         // this PC's public key text; empty when it is not known
};

// What the direct paths need of the tunnel around them.
struct PathSeam {
  LogWriter* log = nullptr;  // none: nothing is logged
  CallBounds bounds;         // of the call to the coordinator
  // The clock that times the coordinator's exchange, for the pace of the next poll.
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
  // This PC's own networks and addresses, the tunnel's own address included; asked only when the
  // coordinator has answered.
  std::function<std::vector<Ipv4Net>()> own_networks;
  ApplyPeer apply_peer;  // hands one change to the driver
};

// The coordinator's poll and its two marks on the tunnel.
struct CoordinatorLink {
  SocketAddress address;
  std::chrono::steady_clock::time_point& due;  // of the next poll
  bool& silenced;                              // a failure has been logged since the last answer
};

// When the coordinator's failures wait before the next poll.
inline constexpr std::chrono::seconds coordinator_retry{30};

// The longest one exchange with the path coordinator may take: the engine is held through it, so
// every window's status request waits behind a coordinator that stalls. 2 seconds to connect and
// 3 in all, connect included; a coordinator that answers more slowly fails the poll like one that
// cannot be reached. No redirect is followed: the coordinator is asked without a token over plain
// HTTP, and its word must not send the service's requests, or take its advice, anywhere else.
inline constexpr CallBounds coordinator_call_limit{std::chrono::seconds(2), std::chrono::seconds(3),
                                                   std::chrono::seconds(3), 0};

// The bounds of the coordinator's exchange: each of the engine's call bounds, cut to the
// coordinator's own limit, and no redirect followed (a 3xx answer is an answer other than 200).
// The control server's calls keep the engine's bounds and the redirects they follow.
CallBounds coordinator_bounds(const CallBounds& engine_bounds);

// Whatever the coordinator answers, and however slowly, it holds the engine only a small share
// of the time: the next poll is at least this many times the last exchange's length (the call,
// reading the advice and handing its changes to the driver) after the turn that made it, so one
// exchange holds the engine at most a twentieth of the time between polls...
inline constexpr int poll_pace = 20;
// ...and never sooner than this after it, whatever the answer's poll_after_ms says.
inline constexpr std::chrono::seconds shortest_poll_gap{1};

// The moment of the next poll: `asked` (the advice's delay, or the 30-second retry, from the turn's
// start `turn_start`), moved later where the pace above or the shortest gap wants it.
std::chrono::steady_clock::time_point paced_poll_due(std::chrono::steady_clock::time_point turn_start,
                                                     std::chrono::steady_clock::time_point asked,
                                                     std::chrono::steady_clock::duration exchange);

// Posts this turn's report to the coordinator and takes its advice. A failure or a status other
// than 200 is logged once per run of failures ("the path coordinator {}; every packet stays
// relayed") and retried in 30 seconds; an answer that is no advice, or longer than the most that
// is read ("the coordinator's answer: longer than ..."), is logged and retried in 30 seconds;
// either way no peer changes. Gives the advice's changes.
std::vector<PeerChange> poll_coordinator(PathState& state, CoordinatorLink link, const DriverReport& report,
                                         const PathTurn& turn, const PathSeam& seam);

// One turn of the direct paths, in order: forget the peers the driver no longer reports, the
// withdraw rule, the server's networks, the coordinator's poll when it is due, the notes written
// to the log, the changes handed to the driver (the first refusal ends the turn with its error),
// and the held keys stored as the profile's `managed` list (`profile` may be null). A turn that
// polled paces the next poll by how long the exchange held it (`paced_poll_due`).
std::expected<void, std::string> run_direct_paths(PathState& state, CoordinatorLink link, ProfileState* profile,
                                                  const DriverReport& report, const PathTurn& turn,
                                                  const PathSeam& seam);

// This PC's public key text for the report: the X25519 public key of the stored private key of
// the profile `profile_id`; empty when that profile is gone or its key is not 32 bytes of Base64.
std::string pc_public_key(const std::vector<ProfileState>& profiles, std::string_view profile_id);

// This PC's own networks as no direct peer may carry them: its networks, then its addresses as
// /32, then the tunnel's own address as /32; only the tunnel's address when listing fails.
std::vector<Ipv4Net> pc_own_networks(const Tunnel& tunnel);

// The direct paths of a running tunnel that has a path coordinator, as the loop runs them right
// after the driver's report: `run_direct_paths` with the tunnel's coordinator, its profile among
// `profiles`, this PC's own networks and the tunnel's adapter; the coordinator is called within
// `coordinator_bounds` of `bounds`. Gives the driver's refusal of a change, which ends the turn's
// work.
std::expected<void, std::string> direct_paths_turn(Tunnel& tunnel, std::vector<ProfileState>& profiles,
                                                   const DriverReport& report, const PathTurn& turn,
                                                   LogWriter* log, const CallBounds& bounds);

}  // namespace vornik
