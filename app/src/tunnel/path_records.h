// What this PC and the path coordinator exchange: the report of the tunnel's live peers that is
// posted to the coordinator, and the advice it answers with.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "tunnel/driver_records.h"
#include "tunnel/path_state.h"

namespace vornik {

// One live peer of the tunnel, the server peer included.
struct PathPeer {
  std::string public_key;               // standard Base64
  std::optional<std::string> endpoint;  // socket-address text; left out when the driver has none
  std::int64_t handshake_age_s = -1;    // seconds since the last handshake; -1 for none
  bool managed = false;                 // a direct peer this tunnel added
  std::uint64_t rx_bytes = 0;
};

// The body of the post to the coordinator.
struct PathReport {
  std::string interface = "pc";
  std::string public_key;  // this PC's key text; empty when it is not known
  std::uint16_t listen_port = 0;
  std::vector<PathPeer> peers;  // in the driver's order
};

// One peer the coordinator wants kept: a direct peer with networks, or a probe without.
struct AdvisedPeer {
  std::string public_key;
  std::string endpoint;
  std::uint16_t keepalive = 0;
  std::vector<std::string> allowed_ips;
};

// The coordinator's answer.
struct Advice {
  std::vector<AdvisedPeer> peers;
  std::uint64_t poll_after_ms = 0;  // 0: ask again in 30 seconds
  std::vector<std::string> remove;  // key texts of peers to let go
};

const json::Record<PathPeer>& json_table(json::tag<PathPeer>);
const json::Record<PathReport>& json_table(json::tag<PathReport>);
const json::Record<AdvisedPeer>& json_table(json::tag<AdvisedPeer>);
const json::Record<Advice>& json_table(json::tag<Advice>);

// The report of this turn's driver report: each peer with its key, endpoint, handshake age (capped
// at the largest signed 64-bit value), whether it is held, and what it received.
PathReport build_path_report(const PathState& state, std::string_view pc_key, const DriverReport& report);

}  // namespace vornik
