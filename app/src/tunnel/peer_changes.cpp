/*
 * Turns each pending peer change into the driver's PeerSpec and hands it to the caller's ApplyPeer
 * callback, one at a time and in order, stopping at the first refusal.
 */
#include "tunnel/peer_changes.h"

#include "keys.h"

namespace vornik {

std::optional<PeerSpec> peer_spec_of(const PeerChange& change, std::string_view server_key) {
  PeerSpec spec;
  if (const auto* set = std::get_if<SetPeer>(&change)) {
    const auto key = decode_key(set->key);
    if (!key) return std::nullopt;
    spec.public_key = *key;
    spec.endpoint = set->endpoint;
    // A set whose networks are unchanged leaves allowed_ips unset, so the driver keeps the
    // networks it already has.
    if (!set->networks_unchanged) spec.allowed_ips = set->networks;
    spec.keepalive = set->keepalive;
    return spec;
  }
  if (const auto* remove = std::get_if<RemovePeer>(&change)) {
    const auto key = decode_key(remove->key);
    // The server peer is never removed: without it the tunnel carries nothing.
    if (!key || remove->key == server_key) return std::nullopt;
    spec.public_key = *key;
    spec.remove = true;
    return spec;
  }
  // Both other alternatives have returned by now, so the change is a ServerNetworks and std::get
  // cannot fail.
  const auto key = decode_key(server_key);
  if (!key) return std::nullopt;
  spec.public_key = *key;
  spec.allowed_ips = std::get<ServerNetworks>(change).networks;
  return spec;
}

std::expected<void, std::string> apply_peer_changes(std::span<const PeerChange> changes, std::string_view server_key,
                                                    const ApplyPeer& apply) {
  for (const PeerChange& change : changes) {
    const auto spec = peer_spec_of(change, server_key);
    // A change with no driver form is skipped and the loop goes on, so the changes after it are
    // still applied.
    if (!spec) continue;
    if (auto applied = apply(*spec); !applied) return applied;
  }
  return {};
}

}  // namespace vornik
