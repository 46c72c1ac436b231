/*
 * Converts between the binary WIREGUARD_* records that a caller passes or receives and the
 * key=value lines spoken on the UAPI socket. uapi_set_request first runs check_records over the
 * whole buffer, then walks it a second time to emit text, so that walk can rely on every count,
 * endpoint and allowed IP being valid. parse_uapi_get fills a ReportedDevice line by line, and
 * records_size and write_records lay it back out as the interface, then each peer followed by its
 * allowed IPs. Key material is wiped from temporary copies and from discarded text as the code
 * goes.
 */
#include "uapi_config.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <string.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

namespace vornik::driver {
namespace {

// File time is in 100-nanosecond ticks (see file_time_from_unix); this constant is the Unix epoch
// in those ticks, added to every non-zero converted time.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

void wipe_bytes(void* data, std::size_t size) {
  // explicit_bzero keeps the clearing of key bytes from being removed as a dead store; null or
  // empty ranges are skipped.
  if (data != nullptr && size > 0) explicit_bzero(data, size);
}

// Lower-case hex, two digits per byte with the high nibble first: a byte 0xAB becomes "ab", so a
// 32-byte key gives 64 characters.
std::string hex(const std::uint8_t (&key)[32]) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text(64, '0');
  for (std::size_t i = 0; i < 32; ++i) {
    text[2 * i] = digits[key[i] >> 4];
    text[2 * i + 1] = digits[key[i] & 15];
  }
  return text;
}

// Accepts either case; any other character gives -1, which makes unhex refuse the whole text.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly 64 digits are required; on a bad digit it returns false, with the bytes before that
// digit already written into key.
bool unhex(std::string_view text, std::uint8_t (&key)[32]) {
  if (text.size() != 64) return false;
  for (std::size_t i = 0; i < 32; ++i) {
    const int high = hex_digit(text[2 * i]);
    const int low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    key[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

template <typename T>
bool read_number(std::string_view text, T& value) {
  if (text.empty()) return false;
  // from_chars takes no leading space or "+", no sign for unsigned types, and reports overflow as
  // an error; the end check refuses trailing text, so "80x" and a uint16 port of "70000" both
  // fail.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// ORs every byte instead of stopping early; true only when all 32 bytes are zero.
bool is_zero(const std::uint8_t (&key)[32]) {
  std::uint8_t any = 0;
  for (std::uint8_t b : key) any |= b;
  return any == 0;
}

// The endpoint of a peer record as UAPI text: "a.b.c.d:port" or "[addr%scope]:port".
std::expected<std::string, int> endpoint_text(const WIREGUARD_SOCKADDR_INET& endpoint) {
  // Ports are held in network byte order, hence ntohs; a non-zero IPv6 scope id is written as a
  // number after "%".
  char address[INET6_ADDRSTRLEN] = {};
  if (endpoint.Family == WIREGUARD_AF_INET) {
    inet_ntop(AF_INET, endpoint.Ipv4.Address, address, sizeof address);
    return std::string(address) + ":" + std::to_string(ntohs(endpoint.Ipv4.Port));
  }
  if (endpoint.Family == WIREGUARD_AF_INET6) {
    inet_ntop(AF_INET6, endpoint.Ipv6.Address, address, sizeof address);
    std::string text = "[" + std::string(address);
    if (endpoint.Ipv6.ScopeId != 0) text += "%" + std::to_string(endpoint.Ipv6.ScopeId);
    return text + "]:" + std::to_string(ntohs(endpoint.Ipv6.Port));
  }
  // No other family can be written; check_records passes this errno up to refuse the records.
  return std::unexpected(EAFNOSUPPORT);
}

std::expected<std::string, int> allowed_ip_text(const WIREGUARD_ALLOWED_IP& entry) {
  char address[INET6_ADDRSTRLEN] = {};
  if (entry.AddressFamily == WIREGUARD_AF_INET) {
    if (entry.Cidr > 32) return std::unexpected(EINVAL);
    inet_ntop(AF_INET, entry.Address, address, sizeof address);
  } else if (entry.AddressFamily == WIREGUARD_AF_INET6) {
    if (entry.Cidr > 128) return std::unexpected(EINVAL);
    inet_ntop(AF_INET6, entry.Address, address, sizeof address);
  } else {
    return std::unexpected(EAFNOSUPPORT);
  }
  return std::string(address) + "/" + std::to_string(entry.Cidr);
}

// Reads "a.b.c.d:port", "[addr]:port" or "[addr%zone]:port".
bool parse_endpoint(std::string_view text, WIREGUARD_SOCKADDR_INET& endpoint) {
  endpoint = {};
  // Splitting at the last colon keeps an IPv6 address's own colons in the host part:
  // "[addr%zone]:51820" splits just before 51820.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::uint16_t port = 0;
  if (!read_number(text.substr(colon + 1), port)) return false;
  std::string_view host = text.substr(0, colon);
  // Only a bracketed host is read as IPv6; an unbracketed IPv6 address fails the IPv4 parse below,
  // so the endpoint is refused.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    std::uint32_t scope = 0;
    if (const auto percent = host.find('%'); percent != std::string_view::npos) {
      const std::string zone(host.substr(percent + 1));
      host = host.substr(0, percent);
      // A numeric zone is the scope id itself; any other zone is taken as an interface name, and
      // if_nametoindex gives 0 for an unknown one.
      if (!read_number(std::string_view(zone), scope)) scope = if_nametoindex(zone.c_str());
    }
    const std::string address(host);
    if (inet_pton(AF_INET6, address.c_str(), endpoint.Ipv6.Address) != 1) return false;
    endpoint.Ipv6.Family = WIREGUARD_AF_INET6;
    endpoint.Ipv6.Port = htons(port);
    endpoint.Ipv6.ScopeId = scope;
    return true;
  }
  const std::string address(host);
  if (inet_pton(AF_INET, address.c_str(), endpoint.Ipv4.Address) != 1) return false;
  endpoint.Ipv4.Family = WIREGUARD_AF_INET;
  endpoint.Ipv4.Port = htons(port);
  return true;
}

bool parse_allowed_ip(std::string_view text, WIREGUARD_ALLOWED_IP& entry) {
  entry = {};
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  unsigned cidr = 0;
  if (!read_number(text.substr(slash + 1), cidr)) return false;
  const std::string address(text.substr(0, slash));
  // IPv4 is tried first; an IPv4 text with a prefix above 32 falls through to the IPv6 parse,
  // which cannot read it, so "a.b.c.d/33" is refused.
  if (inet_pton(AF_INET, address.c_str(), entry.Address) == 1 && cidr <= 32) {
    entry.AddressFamily = WIREGUARD_AF_INET;
  } else if (inet_pton(AF_INET6, address.c_str(), entry.Address) == 1 && cidr <= 128) {
    entry.AddressFamily = WIREGUARD_AF_INET6;
  } else {
    return false;
  }
  entry.Cidr = static_cast<std::uint8_t>(cidr);
  return true;
}

}  // namespace

void wipe_text(std::string& text) {
  // Wipes the whole capacity, not just the size, so bytes past the current end that remain from
  // longer earlier contents are cleared too.
  wipe_bytes(text.data(), text.capacity());
  text.clear();
}

ReportedDevice::~ReportedDevice() {
  // The interface record holds the private key; each peer's preshared key is cleared as well.
  wipe_bytes(&interface, sizeof interface);
  for (auto& peer : peers) wipe_bytes(peer.record.PresharedKey, sizeof peer.record.PresharedKey);
}

std::uint64_t file_time_from_unix(std::uint64_t seconds, std::uint64_t nanoseconds) {
  // Both zero means no time, which stays 0 instead of becoming the epoch constant.
  if (seconds == 0 && nanoseconds == 0) return 0;
  // Example: 1 second and 250 nanoseconds give the constant plus 10,000,000 plus 2, because
  // nanoseconds are cut to whole 100-nanosecond ticks.
  return kUnixEpochAsFileTime + seconds * 10'000'000ULL + nanoseconds / 100;
}

namespace {

// Checks that the records fill exactly `bytes` and hold only what can be written: 0 or an errno.
int check_records(const std::uint8_t* base, std::uint64_t bytes) {
  // Only the peer count is needed; the copied interface record holds the private key, so it is
  // wiped right after the count is read.
  WIREGUARD_INTERFACE interface;
  std::memcpy(&interface, base, sizeof interface);
  const std::uint32_t peers = interface.PeersCount;
  wipe_bytes(&interface, sizeof interface);
  // The caller has made sure bytes covers the interface record, and each later record is read only
  // after checking there is room for it, so bytes - offset never wraps.
  std::uint64_t offset = sizeof(WIREGUARD_INTERFACE);
  for (std::uint32_t p = 0; p < peers; ++p) {
    if (bytes - offset < sizeof(WIREGUARD_PEER)) return EINVAL;
    WIREGUARD_PEER peer;
    std::memcpy(&peer, base + offset, sizeof peer);
    wipe_bytes(peer.PresharedKey, sizeof peer.PresharedKey);
    offset += sizeof peer;
    if (!(peer.Flags & WIREGUARD_PEER_HAS_PUBLIC_KEY)) return EINVAL;
    if (peer.Flags & WIREGUARD_PEER_HAS_ENDPOINT) {
      if (auto endpoint = endpoint_text(peer.Endpoint); !endpoint) return endpoint.error();
    }
    // Dividing the space left instead of multiplying the count cannot overflow: 48 bytes left
    // holds 2 entries of 24, so a count of 3 is refused.
    if ((bytes - offset) / sizeof(WIREGUARD_ALLOWED_IP) < peer.AllowedIPsCount) return EINVAL;
    for (std::uint32_t a = 0; a < peer.AllowedIPsCount; ++a) {
      WIREGUARD_ALLOWED_IP entry;
      std::memcpy(&entry, base + offset, sizeof entry);
      offset += sizeof entry;
      if (auto text = allowed_ip_text(entry); !text) return text.error();
    }
  }
  // Bytes left over after the last record are refused just as missing ones are.
  return offset == bytes ? 0 : EINVAL;
}

// Appends "key=value\n" without a temporary copy of the value.
void add_line(std::string& request, std::string_view key, std::string_view value) {
  request += key;
  request += '=';
  request += value;
  request += '\n';
}

// Appends a key's line; the hex text is wiped after use.
void add_key_line(std::string& request, std::string_view name, const std::uint8_t (&key)[32]) {
  std::string text = hex(key);
  add_line(request, name, text);
  wipe_text(text);
}

}  // namespace

std::expected<std::string, int> uapi_set_request(const void* config, std::uint64_t bytes) {
  // A null buffer, or one shorter than the interface record, is refused before any byte is read.
  if (config == nullptr || bytes < sizeof(WIREGUARD_INTERFACE)) return std::unexpected(EINVAL);
  const auto* base = static_cast<const std::uint8_t*>(config);
  // Validation covers the whole buffer first, so no partial request is built from records that
  // would be refused.
  if (const int error = check_records(base, bytes); error != 0) return std::unexpected(error);

  // Every record takes fewer than three text bytes per record byte, so the text is never moved
  // (which would leave a copy of the private key behind in freed memory).
  std::string request;
  request.reserve(bytes * 3 + 64);
  request += "set=1\n";
  WIREGUARD_INTERFACE interface;
  std::memcpy(&interface, base, sizeof interface);
  if (interface.Flags & WIREGUARD_INTERFACE_HAS_PRIVATE_KEY) add_key_line(request, "private_key", interface.PrivateKey);
  if (interface.Flags & WIREGUARD_INTERFACE_HAS_LISTEN_PORT) {
    add_line(request, "listen_port", std::to_string(interface.ListenPort));
  }
  if (interface.Flags & WIREGUARD_INTERFACE_REPLACE_PEERS) add_line(request, "replace_peers", "true");
  const std::uint32_t peers = interface.PeersCount;
  wipe_bytes(&interface, sizeof interface);

  std::uint64_t offset = sizeof(WIREGUARD_INTERFACE);
  for (std::uint32_t p = 0; p < peers; ++p) {
    WIREGUARD_PEER peer;
    std::memcpy(&peer, base + offset, sizeof peer);
    offset += sizeof peer;
    // Each peer's lines start with its public key; parse_uapi_get likewise takes public_key as the
    // start of a new peer.
    add_key_line(request, "public_key", peer.PublicKey);
    if (peer.Flags & WIREGUARD_PEER_REMOVE) add_line(request, "remove", "true");
    if (peer.Flags & WIREGUARD_PEER_UPDATE_ONLY) add_line(request, "update_only", "true");
    if (peer.Flags & WIREGUARD_PEER_HAS_PRESHARED_KEY) add_key_line(request, "preshared_key", peer.PresharedKey);
    // The local copy of the peer record loses its preshared key whether or not the key was sent.
    wipe_bytes(peer.PresharedKey, sizeof peer.PresharedKey);
    // check_records has already accepted this endpoint and every allowed IP, so these results hold
    // values when dereferenced.
    if (peer.Flags & WIREGUARD_PEER_HAS_ENDPOINT) add_line(request, "endpoint", *endpoint_text(peer.Endpoint));
    if (peer.Flags & WIREGUARD_PEER_HAS_PERSISTENT_KEEPALIVE) {
      add_line(request, "persistent_keepalive_interval", std::to_string(peer.PersistentKeepalive));
    }
    if (peer.Flags & WIREGUARD_PEER_REPLACE_ALLOWED_IPS) add_line(request, "replace_allowed_ips", "true");
    for (std::uint32_t a = 0; a < peer.AllowedIPsCount; ++a) {
      WIREGUARD_ALLOWED_IP entry;
      std::memcpy(&entry, base + offset, sizeof entry);
      offset += sizeof entry;
      add_line(request, "allowed_ip", *allowed_ip_text(entry));
    }
  }
  request += '\n';
  return request;
}

std::expected<ReportedDevice, int> parse_uapi_get(std::string_view answer) {
  ReportedDevice device;
  ReportedPeer* peer = nullptr;
  std::uint64_t handshake_seconds = 0;
  std::uint64_t handshake_nanoseconds = 0;
  // The handshake time arrives in two lines, so it is combined only when the peer ends: at the
  // next public_key or after the last line.
  auto finish_peer = [&] {
    if (peer != nullptr) {
      peer->record.LastHandshake = file_time_from_unix(handshake_seconds, handshake_nanoseconds);
      peer->record.AllowedIPsCount = static_cast<std::uint32_t>(peer->allowed_ips.size());
    }
    handshake_seconds = handshake_nanoseconds = 0;
  };
  // An answer without an errno line is refused even when every other line reads.
  bool have_errno = false;
  while (!answer.empty()) {
    const auto end = answer.find('\n');
    const std::string_view line = answer.substr(0, end);
    // A last line without a newline is still read, and empty lines are skipped.
    answer = end == std::string_view::npos ? std::string_view() : answer.substr(end + 1);
    if (line.empty()) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return std::unexpected(EPROTO);
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    bool ok = true;
    if (key == "errno") {
      long long code = 0;
      if (!read_number(value, code)) return std::unexpected(EPROTO);
      // The magnitude is returned, so errno=-22 and errno=22 both give 22.
      if (code != 0) return std::unexpected(static_cast<int>(code < 0 ? -code : code));
      have_errno = true;
    } else if (key == "public_key") {
      finish_peer();
      peer = &device.peers.emplace_back();
      ok = unhex(value, peer->record.PublicKey);
      peer->record.Flags |= WIREGUARD_PEER_HAS_PUBLIC_KEY;
    } else if (peer == nullptr) {
      if (key == "private_key") {
        ok = unhex(value, device.interface.PrivateKey);
        device.interface.Flags |= WIREGUARD_INTERFACE_HAS_PRIVATE_KEY;
      } else if (key == "listen_port") {
        ok = read_number(value, device.interface.ListenPort);
        device.interface.Flags |= WIREGUARD_INTERFACE_HAS_LISTEN_PORT;
      }
    } else if (key == "preshared_key") {
      ok = unhex(value, peer->record.PresharedKey);
      // An all-zero preshared key is stored but left without the flag.
      if (ok && !is_zero(peer->record.PresharedKey)) {
        peer->record.Flags |= WIREGUARD_PEER_HAS_PRESHARED_KEY;
      }
    } else if (key == "endpoint") {
      ok = parse_endpoint(value, peer->record.Endpoint);
      peer->record.Flags |= WIREGUARD_PEER_HAS_ENDPOINT;
    } else if (key == "persistent_keepalive_interval") {
      ok = read_number(value, peer->record.PersistentKeepalive);
      peer->record.Flags |= WIREGUARD_PEER_HAS_PERSISTENT_KEEPALIVE;
    } else if (key == "last_handshake_time_sec") {
      ok = read_number(value, handshake_seconds);
    } else if (key == "last_handshake_time_nsec") {
      ok = read_number(value, handshake_nanoseconds);
    } else if (key == "tx_bytes") {
      ok = read_number(value, peer->record.TxBytes);
    } else if (key == "rx_bytes") {
      ok = read_number(value, peer->record.RxBytes);
    } else if (key == "allowed_ip") {
      // The entry is added before it is parsed; a bad value ends the whole parse with EPROTO, so a
      // half-filled entry is never returned.
      ok = parse_allowed_ip(value, peer->allowed_ips.emplace_back());
    }
    if (!ok) return std::unexpected(EPROTO);
  }
  if (!have_errno) return std::unexpected(EPROTO);
  finish_peer();
  // Counts are taken from the vectors, so the records agree with what write_records lays out.
  device.interface.PeersCount = static_cast<std::uint32_t>(device.peers.size());
  return device;
}

std::uint64_t records_size(const ReportedDevice& device) {
  std::uint64_t size = sizeof(WIREGUARD_INTERFACE);
  for (const auto& peer : device.peers) {
    // Example: one peer with two allowed IPs gives 80 + 136 + 2 × 24 = 264 bytes.
    size += sizeof(WIREGUARD_PEER) + sizeof(WIREGUARD_ALLOWED_IP) * peer.allowed_ips.size();
  }
  return size;
}

int write_records(const ReportedDevice& device, void* buffer, std::uint32_t* bytes) {
  if (bytes == nullptr) return EINVAL;
  const std::uint64_t size = records_size(device);
  // A size beyond what *bytes can hold is refused with E2BIG before the buffer is looked at.
  if (size > std::numeric_limits<std::uint32_t>::max()) return E2BIG;
  // A null buffer counts as too small, so a caller can ask for the size first.
  if (buffer == nullptr || *bytes < size) {
    *bytes = static_cast<std::uint32_t>(size);
    return WIREGUARD_ERRNO_MORE_DATA;
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  // Zeroing first clears any padding between fields, so no stale buffer bytes are handed back.
  std::memset(out, 0, size);
  std::memcpy(out, &device.interface, sizeof device.interface);
  std::size_t offset = sizeof device.interface;
  // Each peer record is followed directly by its own allowed IPs, the same layout check_records
  // and uapi_set_request walk.
  for (const auto& peer : device.peers) {
    std::memcpy(out + offset, &peer.record, sizeof peer.record);
    offset += sizeof peer.record;
    for (const auto& entry : peer.allowed_ips) {
      std::memcpy(out + offset, &entry, sizeof entry);
      offset += sizeof entry;
    }
  }
  *bytes = static_cast<std::uint32_t>(size);
  return 0;
}

}  // namespace vornik::driver
