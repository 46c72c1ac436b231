// One network, one peer: WireGuard carries a network on one peer only, and setting it on a second
// takes it from the first without a word. So of the peers one answer advises, a peer whose network
// another peer goes on carrying is refused whole, and what the engine is told always agrees with
// the bookkeeping: every network with exactly one peer, the one the status names.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "ipv4.h"
#include "tunnel/path_state.h"
#include "tunnel/socket_address.h"

namespace vornik {

// An advised peer that passed every test of its own: whether it is taken depends on the others.
struct Candidate {
  std::string key;
  SocketAddress endpoint;
  std::vector<Ipv4Net> networks;  // sorted, each once; empty for a probe
  std::uint16_t keepalive = 0;
};

// Weighs the candidates of one answer (in the answer's order, one per key) against each other and
// against the held peers; `released` are the keys the answer's `remove` names. Gives, for each
// candidate, why it is refused ("{network} is carried by {key10}") or nothing when it may be taken
// with all its networks.
//
// The answer is taken as a whole: a network that its holder gives up in the same answer (advised
// without it, or released) is free for another advised peer, whatever their order, so networks
// may move between held peers, in a swap or any cycle, in one answer. Who carries a network
// afterwards:
//   1. a held peer that carries it whatever else the answer says: one that the answer leaves out
//      (or refuses on its own) and does not release, or one advised with it again;
//   2. else the first candidate of the answer to name it whose networks are all free at its turn.
// Every other candidate naming it is refused, and a held peer that is refused keeps what it held,
// which may refuse others in turn: a refusal frees nothing that another peer then takes. A
// candidate that the answer also releases ends up holding nothing: it claims no network and is
// never refused here.
std::vector<std::optional<std::string>> contested_networks(const PathState& state,
                                                           std::span<const Candidate> candidates,
                                                           const std::set<std::string, std::less<>>& released);

}  // namespace vornik
