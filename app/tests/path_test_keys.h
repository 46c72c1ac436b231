// Keys and peers for the direct-path tests: distinct, valid WireGuard key texts made from one byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "keys.h"
#include "tunnel/driver_records.h"

namespace vornik::testing {

inline KeyBytes key_bytes(std::uint8_t fill) {
  KeyBytes key{};
  key.fill(fill);
  return key;
}

inline std::string key_text(std::uint8_t fill) { return encode_key(key_bytes(fill)); }

inline DriverPeer reported_peer(std::uint8_t fill, std::uint64_t rx_bytes = 0,
                                std::optional<std::uint64_t> handshake = std::nullopt) {
  DriverPeer peer;
  peer.public_key = key_bytes(fill);
  peer.rx_bytes = rx_bytes;
  peer.handshake = handshake;
  return peer;
}

inline Ipv4Net net(const char* text) { return parse_ipv4_net(text).value(); }

}  // namespace vornik::testing
