/*
 * Translates between the service's peer and address types and the driver's packed records.
 * build_config_record lays out an interface header, one peer and its allowed IPs end to end in a
 * byte buffer, and parse_driver_report walks that same layout back out of the driver's answer.
 * Local copies of records are wiped after use because the interface part can carry the private
 * key.
 */
#include "tunnel/driver_records.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "secret.h"
#include "wireguard_abi.h"

namespace vornik {
namespace {

// Swaps the two bytes unconditionally, so the same call converts both ways: 51820 (0xCA6C) becomes
// 0x6CCA.
std::uint16_t network_order(std::uint16_t port) {
  return static_cast<std::uint16_t>((port >> 8) | (port << 8));
}

WIREGUARD_SOCKADDR_INET endpoint_record(const SocketAddress& address) {
  WIREGUARD_SOCKADDR_INET record{};
  if (const auto* v4 = std::get_if<SocketAddressV4>(&address)) {
    record.Ipv4.Family = WIREGUARD_AF_INET;
    record.Ipv4.Port = network_order(v4->port);
    std::memcpy(record.Ipv4.Address, v4->address.data(), 4);
  } else {
    const auto& v6 = std::get<SocketAddressV6>(address);
    record.Ipv6.Family = WIREGUARD_AF_INET6;
    record.Ipv6.Port = network_order(v6.port);
    // Flow info is always written as 0, even though it is read back into the address on the way
    // in.
    record.Ipv6.FlowInfo = 0;
    std::memcpy(record.Ipv6.Address, v6.address.data(), 16);
    record.Ipv6.ScopeId = v6.scope_id;
  }
  return record;
}

// Any family other than IPv4 or IPv6 yields no endpoint.
std::optional<SocketAddress> endpoint_of(const WIREGUARD_SOCKADDR_INET& record) {
  if (record.Family == WIREGUARD_AF_INET) {
    SocketAddressV4 v4;
    std::memcpy(v4.address.data(), record.Ipv4.Address, 4);
    v4.port = network_order(record.Ipv4.Port);
    return v4;
  }
  if (record.Family == WIREGUARD_AF_INET6) {
    SocketAddressV6 v6;
    std::memcpy(v6.address.data(), record.Ipv6.Address, 16);
    v6.port = network_order(record.Ipv6.Port);
    v6.flow_info = record.Ipv6.FlowInfo;
    v6.scope_id = record.Ipv6.ScopeId;
    return v6;
  }
  return std::nullopt;
}

}  // namespace

// An absent allowed-IP list adds no entries; three allowed IPs give 216 + 3 × 24 = 288 bytes.
std::size_t config_record_size(const PeerSpec& peer) {
  const std::size_t allowed = peer.allowed_ips ? peer.allowed_ips->size() : 0;
  return sizeof(WIREGUARD_INTERFACE) + sizeof(WIREGUARD_PEER) + allowed * sizeof(WIREGUARD_ALLOWED_IP);
}

void build_config_record(std::optional<std::span<const std::uint8_t, key_size>> private_key,
                         std::uint16_t listen_port, const PeerSpec& peer,
                         std::vector<std::uint8_t>& buffer) {
  // The old contents are wiped before assign, which may move the vector to new storage and would
  // otherwise leave an earlier private key behind in the released memory.
  wipe(buffer.data(), buffer.size());
  buffer.assign(config_record_size(peer), 0);

  WIREGUARD_INTERFACE interface{};
  // Without a key the flags stay 0, so none of the key, port or replace-peers fields is flagged
  // and only the one peer is described.
  if (private_key) {
    interface.Flags = WIREGUARD_INTERFACE_HAS_PRIVATE_KEY | WIREGUARD_INTERFACE_HAS_LISTEN_PORT |
                      WIREGUARD_INTERFACE_REPLACE_PEERS;
    interface.ListenPort = listen_port;
    std::memcpy(interface.PrivateKey, private_key->data(), key_size);
  }
  interface.PeersCount = 1;
  std::memcpy(buffer.data(), &interface, sizeof interface);
  wipe(&interface, sizeof interface);

  WIREGUARD_PEER record{};
  record.Flags = WIREGUARD_PEER_HAS_PUBLIC_KEY;
  std::memcpy(record.PublicKey, peer.public_key.data(), key_size);
  if (peer.endpoint) {
    record.Flags |= WIREGUARD_PEER_HAS_ENDPOINT;
    record.Endpoint = endpoint_record(*peer.endpoint);
  }
  if (peer.keepalive) {
    record.Flags |= WIREGUARD_PEER_HAS_PERSISTENT_KEEPALIVE;
    record.PersistentKeepalive = *peer.keepalive;
  }
  if (peer.allowed_ips) {
    record.Flags |= WIREGUARD_PEER_REPLACE_ALLOWED_IPS;
    record.AllowedIPsCount = static_cast<std::uint32_t>(peer.allowed_ips->size());
  }
  if (peer.remove) record.Flags |= WIREGUARD_PEER_REMOVE;
  // The peer record sits right after the interface header, and the allowed-IP entries follow it in
  // the order given.
  std::memcpy(buffer.data() + sizeof interface, &record, sizeof record);

  if (peer.allowed_ips) {
    std::size_t offset = sizeof interface + sizeof record;
    for (const Ipv4Net& net : *peer.allowed_ips) {
      WIREGUARD_ALLOWED_IP entry{};
      std::memcpy(entry.Address, net.address.data(), 4);
      entry.AddressFamily = WIREGUARD_AF_INET;
      entry.Cidr = net.prefix;
      std::memcpy(buffer.data() + offset, &entry, sizeof entry);
      offset += sizeof entry;
    }
  }
}

DriverReport parse_driver_report(std::span<const std::uint8_t> buffer, std::uint32_t returned_bytes,
                                 std::uint64_t now_file_time) {
  DriverReport report;
  // A driver that claims more than the buffer holds is not believed past the buffer's end.
  const std::uint64_t limit = std::min<std::uint64_t>(returned_bytes, buffer.size());
  // A buffer too small for the header gives an empty report: port 0 and no peers.
  if (buffer.size() < sizeof(WIREGUARD_INTERFACE)) return report;
  WIREGUARD_INTERFACE interface;
  std::memcpy(&interface, buffer.data(), sizeof interface);
  report.listen_port = interface.ListenPort;
  const std::uint32_t peers = interface.PeersCount;
  wipe(&interface, sizeof interface);
  // Without room for one peer record in what the driver says it filled, no peer is read.
  if (peers == 0 || returned_bytes < sizeof(WIREGUARD_INTERFACE) + sizeof(WIREGUARD_PEER)) {
    return report;
  }
  std::uint64_t offset = sizeof(WIREGUARD_INTERFACE);
  // Stops at the claimed peer count or when the next peer record would end past the limit,
  // whichever comes first.
  for (std::uint32_t i = 0; i < peers && offset + sizeof(WIREGUARD_PEER) <= limit; ++i) {
    WIREGUARD_PEER record;
    std::memcpy(&record, buffer.data() + offset, sizeof record);
    DriverPeer peer;
    std::memcpy(peer.public_key.data(), record.PublicKey, key_size);
    peer.endpoint = endpoint_of(record.Endpoint);
    peer.tx_bytes = record.TxBytes;
    peer.rx_bytes = record.RxBytes;
    peer.handshake = handshake_age(record.LastHandshake, now_file_time);
    report.peers.push_back(std::move(peer));
    // Allowed-IP entries are skipped, not read; a peer with 2 entries advances the offset by one
    // peer record plus 48 bytes, and the 64-bit offset cannot wrap for any 32-bit count.
    offset += sizeof(WIREGUARD_PEER) +
              static_cast<std::uint64_t>(record.AllowedIPsCount) * sizeof(WIREGUARD_ALLOWED_IP);
    wipe(&record, sizeof record);
  }
  return report;
}

std::optional<std::uint64_t> handshake_age(std::uint64_t last_handshake, std::uint64_t now_file_time) {
  if (last_handshake == 0 || last_handshake < unix_epoch_file_time) return std::nullopt;
  if (now_file_time < unix_epoch_file_time) return std::nullopt;
  // Both times are cut to whole seconds before subtracting: a handshake at 10.9 s seen at 12.1 s
  // is 12 − 10 = 2 seconds old.
  const std::uint64_t now = (now_file_time - unix_epoch_file_time) / 10'000'000;
  const std::uint64_t then = (last_handshake - unix_epoch_file_time) / 10'000'000;
  return now > then ? now - then : 0;
}

std::uint64_t file_time_now() {
  const auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  // Dividing nanoseconds by 100 gives file-time units, truncating toward zero.
  const std::int64_t units = since_1970 / 100;
  // A clock so far before 1970 that the sum would fall below 1601 gives 0 instead of wrapping.
  if (units < 0 && static_cast<std::uint64_t>(-units) > unix_epoch_file_time) return 0;
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(unix_epoch_file_time) + units);
}

}  // namespace vornik
