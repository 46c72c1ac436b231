// Handing the direct paths' pending changes to the driver, in order.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tunnel/driver_records.h"
#include "tunnel/path_state.h"

namespace vornik {

// Gives one peer change to the driver (without the adapter's private key).
using ApplyPeer = std::function<std::expected<void, std::string>(const PeerSpec& peer)>;

// The driver's form of a change: a set with its endpoint, key, networks (empty for a probe; left
// out when they are unchanged, so the driver keeps its own) and keepalive (0 included); a remove with the key alone; the server's networks with the server's key
// and nothing else. None for a key that is not 32 bytes of Base64, and for a remove of the server.
std::optional<PeerSpec> peer_spec_of(const PeerChange& change, std::string_view server_key);

// Applies the changes in order; the first that the driver refuses ends it with its error, and the
// changes after it are not applied.
std::expected<void, std::string> apply_peer_changes(std::span<const PeerChange> changes, std::string_view server_key,
                                                    const ApplyPeer& apply);

}  // namespace vornik
