// The direct paths of a tunnel whose profile names a path coordinator: besides the VPN server the
// tunnel keeps direct WireGuard peers that the coordinator advises, each carrying some of the
// tunnel's networks (a direct peer) or none while a path to it is tried (a probe). A network that
// a direct peer carries is taken off the server peer; when the peer goes, it goes back.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ipv4.h"
#include "tunnel/socket_address.h"

namespace vornik {

// The bookkeeping of the direct paths, born and dropped with its tunnel. Keys are the peers'
// public keys as standard Base64 text.
struct PathState {
  std::string server_key;                 // the server peer's key text, as the profile gives it
  std::vector<Ipv4Net> networks;          // the tunnel's networks, sorted; repeats kept
  std::vector<Ipv4Net> server_networks;   // what the server peer was last given
  std::vector<std::string> notes;         // log lines waiting to be written
  std::map<std::string, std::vector<Ipv4Net>> held;  // direct peer -> its networks (sorted)
  std::map<std::string, std::uint16_t> keepalive;    // held peer -> its keepalive, seconds
  // held peer -> (its rx_bytes when last seen to change, the engine second of that change)
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> rx_seen;
  // The driver refused a change of a turn, so what it carries may differ from `held`: the next
  // advice hands every advised peer its networks again, even those held unchanged.
  bool networks_in_doubt = false;
  // The notes of the last poll: the same note at the next poll is not written again.
  std::set<std::string> last_poll_notes;
};

// A direct peer or probe to add or update.
struct SetPeer {
  std::string key;
  SocketAddress endpoint;
  std::vector<Ipv4Net> networks;  // empty for a probe
  std::uint16_t keepalive = 0;
  // The peer was held with exactly these networks already: the driver keeps the ones it has and
  // is given only the endpoint and keepalive again, so an unchanged advice repeated every poll
  // does not hand the driver the same list again. It still has them all: no other peer is given
  // a network that a held peer carries, so the driver never moves one away from it.
  bool networks_unchanged = false;

  friend bool operator==(const SetPeer&, const SetPeer&) = default;
};

// A direct peer to let go.
struct RemovePeer {
  std::string key;

  friend bool operator==(const RemovePeer&, const RemovePeer&) = default;
};

// The networks the server peer is to carry from now on.
struct ServerNetworks {
  std::vector<Ipv4Net> networks;

  friend bool operator==(const ServerNetworks&, const ServerNetworks&) = default;
};

// One pending change for the driver; a turn applies its changes in order at its end.
using PeerChange = std::variant<SetPeer, RemovePeer, ServerNetworks>;

// A fresh bookkeeping for a tunnel: the server's key text and the tunnel's networks (sorted here),
// the server carrying all of them, nothing held.
PathState new_path_state(std::string server_key, std::vector<Ipv4Net> networks);

// The entries of `all` that are not exactly (address and prefix length) in `taken`, in order.
std::vector<Ipv4Net> networks_not_in(const std::vector<Ipv4Net>& all, const std::vector<Ipv4Net>& taken);

// The server's networks now: the tunnel's networks less those a held peer carries exactly. A
// change when they differ from what the server was last given (which they then become).
std::optional<PeerChange> direct_networks(PathState& state);

// Forgets a held peer (its networks, keepalive and rx record); false when it was not held.
bool release_peer(PathState& state, const std::string& key);

// The first 10 characters of a key text, as notes name peers.
std::string key10(std::string_view key);

}  // namespace vornik
