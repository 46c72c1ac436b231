// Reading the path coordinator's advice and turning it into peer changes, refusing every piece of
// it that would be unsafe: each refusal is one note and the rest of the advice still applies.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ipv4.h"
#include "tunnel/driver_records.h"
#include "tunnel/path_state.h"

namespace vornik {

// When the coordinator gives no delay of its own.
inline constexpr std::chrono::milliseconds default_poll_delay{30'000};
// The longest delay taken from an answer, so that the next poll's moment can still be counted.
inline constexpr std::chrono::milliseconds longest_poll_delay{std::chrono::hours(24 * 365 * 100)};

// The most direct peers and probes held at once. One answer is looked at for no more advised
// peers than this, and takes no new one while this many are held; the peers it leaves are refused
// with one note ("refused {} more advised peer(s) - at most 256 are held at once"). So one answer
// brings at most this many peer changes, and a turn's driver exchanges stay bounded.
inline constexpr std::size_t most_held_peers = 256;

// The most networks one advised peer carries, counted once each. A direct peer is another device
// reached straight; it carries the few networks of its own sites, not a routing table. 256 per
// peer keeps the peers held at once (256) to at most 65,536 networks in all, and one peer's change
// to a few kilobytes for the driver. An advised peer with more distinct networks is refused with
// one note ("refused {} - {} networks, at most 256 for one peer"); repeats are dropped first.
inline constexpr std::size_t most_networks_per_peer = 256;

struct AdviceOutcome {
  std::vector<PeerChange> changes;   // in the order they are to be applied
  std::chrono::milliseconds delay{};  // until the next poll
};

// Applies one answer body to the bookkeeping. `own_networks` are this PC's own networks and
// addresses (the tunnel's address included), which no direct peer may carry; a direct peer may
// carry only networks that lie inside the tunnel's own (the state's `networks`). `pc_key` is this
// PC's key text; `reported` are the peers the driver reports this turn. Notes go to the state,
// quoting at most the first 100 characters of any text of the answer.
// A network is carried by one direct peer at a time, as the engine carries it (network_contest.h):
// the answer is weighed as a whole, so a network its holder gives up in the same answer (advised
// without it, or released) goes to the peer advised with it, whatever their order, while an
// advised peer naming (exactly) a network that another peer goes on carrying is refused whole and
// keeps what it held ("refused {} - {} is carried by {}"). A network inside another peer's wider
// one may be carried: the engine picks the longest prefix. A key advised twice in one answer is
// taken as its last advice says, even when that one is refused: a held peer then keeps what it
// held, and a new one is not taken.
// An answer that is no advice is "the coordinator's answer: {}" with the reader's description,
// and changes nothing.
std::expected<AdviceOutcome, std::string> apply_advice(PathState& state, std::string_view body,
                                                       std::span<const Ipv4Net> own_networks,
                                                       std::string_view pc_key,
                                                       std::span<const DriverPeer> reported);

}  // namespace vornik
