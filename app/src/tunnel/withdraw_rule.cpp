/*
 * Keeps the PathState of held direct peers in step with the driver's report each turn.
 * forget_unreported_peers drops every map entry for keys no longer reported. withdraw_silent_peers
 * releases held peers that stopped receiving or whose handshake is stale, recording a note and a
 * RemovePeer change for each. Keys are the encoded public keys used as the PathState map keys.
 * rx_seen holds, per key, the last rx_bytes seen and the second at which that count was first
 * seen.
 */
#include "tunnel/withdraw_rule.h"

#include <algorithm>
#include <set>

#include "keys.h"

namespace vornik {
namespace {

// How long a peer with a handshake may receive nothing before it counts as silent.
std::uint64_t silence_limit(const PathState& state, const std::string& key) {
  const auto keepalive = state.keepalive.find(key);
  // A missing keepalive, or one under 6, gives 20. For example, a keepalive of 25 gives 100
  // seconds, and a keepalive of 5 gives 20.
  if (keepalive == state.keepalive.end() || keepalive->second < 6) return 20;
  return 4 * std::uint64_t{keepalive->second};
}

}  // namespace

void forget_unreported_peers(PathState& state, std::span<const DriverPeer> reported) {
  std::set<std::string> live;
  for (const DriverPeer& peer : reported) live.insert(encode_key(peer.public_key));
  // Each map is filtered against a set built once from the report.
  std::erase_if(state.held, [&](const auto& entry) { return !live.contains(entry.first); });
  std::erase_if(state.keepalive, [&](const auto& entry) { return !live.contains(entry.first); });
  // Its rx record goes too, so that a key advised again later starts afresh.
  std::erase_if(state.rx_seen, [&](const auto& entry) { return !live.contains(entry.first); });
}

void withdraw_silent_peers(PathState& state, std::span<const DriverPeer> reported, std::uint64_t seconds,
                           std::vector<PeerChange>& changes) {
  for (const DriverPeer& peer : reported) {
    const std::string key = encode_key(peer.public_key);
    if (!state.held.contains(key)) continue;
    const std::uint64_t limit = silence_limit(state, key);
    bool silent = false;
    const auto seen = state.rx_seen.find(key);
    // Unchanged bytes count as silence only with a handshake and after more than limit seconds.
    // std::min stops the subtraction from wrapping when seconds is below the stored second. For
    // example, with bytes recorded at 100 and a limit of 20, the peer is silent from second 121.
    if (seen != state.rx_seen.end() && seen->second.first == peer.rx_bytes) {
      if (peer.handshake) silent = seconds - std::min(seconds, seen->second.second) > limit;
    } else {
      // A new key, or a changed byte count, restarts the silence timer at the current second.
      state.rx_seen[key] = {peer.rx_bytes, seconds};
    }
    // A handshake of 181 seconds or more is stale, and the note reports this as 180 seconds.
    const bool stale = peer.handshake && *peer.handshake >= stale_handshake_seconds;
    if (!silent && !stale) continue;
    state.notes.push_back("withdrew " + key10(key) + " - " +
                          (silent ? "nothing received in " + std::to_string(limit) + "s"
                                  : "no handshake in " + std::to_string(stale_handshake_seconds - 1) + "s"));
    // The peer is released from the state before its removal is queued for the driver.
    release_peer(state, key);
    changes.push_back(RemovePeer{key});
  }
}

}  // namespace vornik
