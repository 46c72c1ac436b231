// The records exchanged with the WireGuard driver library: the configuration record the service
// hands it for one peer change, and the report it gives back about its peers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ipv4.h"
#include "keys.h"
#include "tunnel/socket_address.h"

namespace vornik {

// One change to one peer of an adapter.
struct PeerSpec {
  std::optional<SocketAddress> endpoint;           // absent: leave it unchanged
  KeyBytes public_key{};
  std::optional<std::vector<Ipv4Net>> allowed_ips;  // present: replace them by exactly these
  std::optional<std::uint16_t> keepalive;           // present: set it (0 switches it off)
  bool remove = false;
};

// One peer as the driver reports it.
struct DriverPeer {
  KeyBytes public_key{};
  std::optional<SocketAddress> endpoint;
  std::optional<std::uint64_t> handshake;  // age in whole seconds; absent: never
  std::uint64_t tx_bytes = 0;
  std::uint64_t rx_bytes = 0;
};

// What the driver reports about an adapter.
struct DriverReport {
  std::uint16_t listen_port = 0;
  std::vector<DriverPeer> peers;
};

// 1970-01-01 00:00 UTC as a file time (100 ns units since 1601-01-01 UTC).
inline constexpr std::uint64_t unix_epoch_file_time = 116444736000000000ULL;

// The size of the configuration record for one peer change: 216 bytes plus 24 per allowed IP.
std::size_t config_record_size(const PeerSpec& peer);

// Writes the configuration record into `buffer`, which is resized to the record's size and zeroed
// first: the interface (with the private key, the listen port and the replace-peers flag when a
// private key is given), the one peer, its allowed IPs. The buffer then holds the private key.
void build_config_record(std::optional<std::span<const std::uint8_t, key_size>> private_key,
                         std::uint16_t listen_port, const PeerSpec& peer,
                         std::vector<std::uint8_t>& buffer);

// Reads the driver's report from a buffer of which the driver says it filled `returned_bytes`.
// Never reads past the buffer, whatever the counts in it say.
DriverReport parse_driver_report(std::span<const std::uint8_t> buffer, std::uint32_t returned_bytes,
                                 std::uint64_t now_file_time);

// The age in whole seconds of a handshake at `last_handshake` (file time) seen at `now`; absent
// for no handshake (0 or before 1970) or a clock before 1970; 0 for a handshake in the future.
std::optional<std::uint64_t> handshake_age(std::uint64_t last_handshake, std::uint64_t now_file_time);

// The system's precise time as a file time; below unix_epoch_file_time for a clock before 1970.
std::uint64_t file_time_now();

}  // namespace vornik
