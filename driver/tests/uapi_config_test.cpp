// The driver library's translation between the configuration records and wireguard-go's UAPI
// text, fed with records that the binding itself builds.
#include "uapi_config.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "record_bytes.h"
#include "tunnel/driver_records.h"

namespace vornik::driver {
namespace {

using vornik::testing::get;
using vornik::testing::key_of;
using vornik::testing::put16;
using vornik::testing::put32;

// Writes the 32 bytes as 64 lowercase hex digits, high nibble first, the form the expected UAPI
// lines use for keys.
std::string hex_of(const std::array<std::uint8_t, 32>& key) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (auto b : key) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// One record to build and the exact UAPI set text it must become; with_key decides whether the
// interface part carries the private key.
struct SetCase {
  const char* name;
  bool with_key;
  PeerSpec peer;
  std::string expected;
};

TEST(UapiSetRequest, TheBindingsRecordsBecomeSetLines) {
  const auto private_key = key_of(0x40);
  const auto peer_key = key_of(0x90);
  const std::string peer_line = "public_key=" + hex_of(peer_key) + "\n";
  std::vector<SetCase> cases;
  {
    // With a private key the request also sets listen_port from the 51820 given to
    // build_config_record and replaces all peers; the peer then gets its endpoint, keepalive and,
    // after replace_allowed_ips, one allowed_ip line per network in order.
    SetCase c{"connect", true, {}, ""};
    c.peer.public_key = peer_key;
    c.peer.endpoint = SocketAddressV4{{192, 0, 2, 1}, 51821};
    c.peer.allowed_ips = std::vector<Ipv4Net>{{{198, 51, 100, 0}, 24}, {{203, 0, 113, 7}, 32}};
    c.peer.keepalive = 25;
    c.expected = "set=1\nprivate_key=" + hex_of(private_key) +
                 "\nlisten_port=51820\nreplace_peers=true\n" + peer_line +
                 "endpoint=192.0.2.1:51821\npersistent_keepalive_interval=25\n"
                 "replace_allowed_ips=true\nallowed_ip=198.51.100.0/24\nallowed_ip=203.0.113.7/32\n\n";
    cases.push_back(c);
  }
  {
    // Without a private key the interface lines, listen_port included, are left out, and a removed
    // peer gets only its key and remove=true.
    SetCase c{"remove", false, {}, "set=1\n" + peer_line + "remove=true\n\n"};
    c.peer.public_key = peer_key;
    c.peer.remove = true;
    cases.push_back(c);
  }
  {
    // An empty list still clears the peer's allowed IPs, and a keepalive of 0 is written rather
    // than skipped, unlike the unset keepalive of the other keyless cases.
    SetCase c{"empty allowed ips, keepalive off", false, {}, ""};
    c.peer.public_key = peer_key;
    c.peer.allowed_ips = std::vector<Ipv4Net>{};
    c.peer.keepalive = 0;
    c.expected = "set=1\n" + peer_line + "persistent_keepalive_interval=0\nreplace_allowed_ips=true\n\n";
    cases.push_back(c);
  }
  {
    // An IPv6 endpoint is written in brackets with the scope id after a percent sign, and its zero
    // groups collapse to "::".
    SetCase c{"ipv6 endpoint", false, {}, "set=1\n" + peer_line + "endpoint=[2001:db8::5%9]:443\n\n"};
    c.peer.public_key = peer_key;
    SocketAddressV6 v6;
    v6.address = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05};
    v6.port = 443;
    v6.scope_id = 9;
    c.peer.endpoint = v6;
    cases.push_back(c);
  }
  // Every expected request ends with an empty line, the blank line that closes a UAPI message.
  for (const auto& c : cases) {
    std::vector<std::uint8_t> record;
    std::optional<std::span<const std::uint8_t, key_size>> key;
    // Left as nullopt, the key gives the keyless form of the remove, keepalive and IPv6 cases.
    if (c.with_key) key = std::span<const std::uint8_t, key_size>(private_key);
    build_config_record(key, 51820, c.peer, record);
    const auto request = uapi_set_request(record.data(), record.size());
    ASSERT_TRUE(request.has_value()) << c.name << ": errno " << request.error();
    EXPECT_EQ(*request, c.expected) << c.name;
  }
}

TEST(UapiSetRequest, BadRecordsAreRefusedWithoutReadingPastThem) {
  PeerSpec peer;
  peer.public_key = key_of(0x90);
  peer.allowed_ips = std::vector<Ipv4Net>{{{198, 51, 100, 0}, 24}};
  // The layout the cases below spoil: an 80-byte interface, a 136-byte peer, then its 24-byte
  // allowed IP, so the peer starts at 80 and the allowed IP at 216.
  std::vector<std::uint8_t> good;
  build_config_record(std::nullopt, 0, peer, good);  // 240 bytes: one peer, one allowed IP
  ASSERT_TRUE(uapi_set_request(good.data(), good.size()).has_value());

  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
    int error;
  };
  // Offsets follow that layout: 79 is one byte short of the interface, 216 cuts off the allowed
  // IP, 264 adds a stray 24 bytes, 72 holds the peer count, 80 the peer's flags, 208 (80 + 128)
  // its allowed-IP count, 232 and 234 the allowed IP's family and prefix length. A family the
  // parser does not know, including an endpoint flagged on a peer built without one, gives
  // EAFNOSUPPORT; every other fault gives EINVAL.
  const Case cases[] = {
      {"shorter than the interface", [](auto& b) { b.resize(79); }, EINVAL},
      {"allowed IPs past the end", [](auto& b) { b.resize(216); }, EINVAL},
      {"bytes left over", [](auto& b) { b.resize(264, 0); }, EINVAL},
      {"a second peer that is not there", [](auto& b) { put32(b, 72, 2); }, EINVAL},
      {"a huge allowed-IP count", [](auto& b) { put32(b, 208, 0xFFFFFFFF); }, EINVAL},
      {"a huge peer count", [](auto& b) { put32(b, 72, 0xFFFFFFFF); }, EINVAL},
      {"a peer without its key", [](auto& b) { put32(b, 80, 32); }, EINVAL},
      {"an unknown allowed-IP family", [](auto& b) { put16(b, 232, 99); }, EAFNOSUPPORT},
      {"an IPv4 length past 32", [](auto& b) { b[234] = 33; }, EINVAL},
      {"an unknown endpoint family", [](auto& b) { put32(b, 80, 1 | 8 | 32); put16(b, 156, 7); }, EAFNOSUPPORT},
      {"an endpoint flag without an endpoint", [](auto& b) { put32(b, 80, 1 | 8 | 32); }, EAFNOSUPPORT},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes = good;
    c.spoil(bytes);
    // An exact-size copy, so that a read past the end is caught by the address sanitizer.
    std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
    exact.shrink_to_fit();
    const auto request = uapi_set_request(exact.data(), exact.size());
    ASSERT_FALSE(request.has_value()) << c.name;
    EXPECT_EQ(request.error(), c.error) << c.name;
  }
  // A null pointer is refused even with the size of a good record.
  EXPECT_EQ(uapi_set_request(nullptr, 240).error(), EINVAL);
}

// A get answer in wireguard-go's form: two peers, the first with an all-zero preshared key, a
// handshake at 1700000000 s plus 500 ns and two allowed IPs, the second with a zero handshake time
// and no allowed IPs.
std::string sample_answer() {
  return "private_key=" + hex_of(key_of(0x40)) +
         "\nlisten_port=51821\n"
         "public_key=" + hex_of(key_of(0x90)) +
         "\npreshared_key=0000000000000000000000000000000000000000000000000000000000000000\n"
         "protocol_version=1\n"
         "endpoint=192.0.2.2:51820\n"
         "last_handshake_time_sec=1700000000\n"
         "last_handshake_time_nsec=500\n"
         "tx_bytes=1234\n"
         "rx_bytes=5678\n"
         "persistent_keepalive_interval=25\n"
         "allowed_ip=198.51.100.2/32\n"
         "allowed_ip=2001:db8::/32\n"
         "public_key=" + hex_of(key_of(0x10)) +
         "\nendpoint=[2001:db8::1]:443\n"
         "last_handshake_time_sec=0\n"
         "last_handshake_time_nsec=0\n"
         "tx_bytes=0\n"
         "rx_bytes=0\n"
         "persistent_keepalive_interval=0\n"
         "errno=0\n\n";
}

TEST(UapiGet, TheAnswerBecomesRecordsTheBindingReads) {
  auto device = parse_uapi_get(sample_answer());
  ASSERT_TRUE(device.has_value()) << device.error();
  // 80 for the interface, 136 per peer and 24 for each of the first peer's two allowed IPs: 80 +
  // 136 + 48 + 136 = 400.
  ASSERT_EQ(records_size(*device), 80u + 136 + 2 * 24 + 136);
  // Filled with 0xAB so that bytes the writer leaves alone can be told apart.
  std::vector<std::uint8_t> buffer(4096, 0xAB);
  std::uint32_t bytes = static_cast<std::uint32_t>(buffer.size());
  ASSERT_EQ(write_records(*device, buffer.data(), &bytes), 0);
  ASSERT_EQ(bytes, 400u);

  EXPECT_EQ(get(buffer, 0, 4), 2u | 4u);
  EXPECT_EQ(get(buffer, 4, 2), 51821u);
  // The peer count at 72 and the first peer's flags at 80, the same offsets the set records use.
  EXPECT_EQ(get(buffer, 72, 4), 2u);
  EXPECT_EQ(get(buffer, 80, 4), 1u | 4u | 8u) << "no preshared key flag for a zero key";
  // The handshake as a file time: the epoch offset, plus the seconds in 100 ns units, plus 500 ns
  // / 100 = 5.
  EXPECT_EQ(get(buffer, 80 + 120, 8), 116444736000000000ULL + 1700000000ULL * 10'000'000 + 5);
  EXPECT_EQ(get(buffer, 80 + 128, 4), 2u);
  // The allowed IPs follow their peer.
  EXPECT_EQ(get(buffer, 216, 4), 0x0264'33C6u);  // 198.51.100.2
  // Family 2 for the IPv4 network and 23 for the IPv6 one at 240 + 16, each followed by its prefix
  // length.
  EXPECT_EQ(get(buffer, 216 + 16, 2), 2u);
  EXPECT_EQ(buffer[216 + 18], 32);
  EXPECT_EQ(get(buffer, 240 + 16, 2), 23u);
  EXPECT_EQ(buffer[240 + 18], 32);
  EXPECT_EQ(buffer[400], 0xAB) << "nothing written past the records";

  // Ten seconds after the first peer's handshake, so the report gives its age as 10.
  const std::uint64_t now = 116444736000000000ULL + 1700000010ULL * 10'000'000;
  const DriverReport report = parse_driver_report(buffer, bytes, now);
  EXPECT_EQ(report.listen_port, 51821);
  ASSERT_EQ(report.peers.size(), 2u);
  EXPECT_EQ(report.peers[0].public_key, key_of(0x90));
  EXPECT_EQ(report.peers[0].endpoint, std::optional<SocketAddress>(SocketAddressV4{{192, 0, 2, 2}, 51820}));
  EXPECT_EQ(report.peers[0].handshake, std::optional<std::uint64_t>(10));
  EXPECT_EQ(report.peers[0].tx_bytes, 1234u);
  EXPECT_EQ(report.peers[0].rx_bytes, 5678u);
  EXPECT_EQ(report.peers[1].public_key, key_of(0x10));
  SocketAddressV6 v6;
  v6.address = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  v6.port = 443;
  EXPECT_EQ(report.peers[1].endpoint, std::optional<SocketAddress>(v6));
  // The second peer's zero handshake time becomes no handshake at all rather than an age.
  EXPECT_FALSE(report.peers[1].handshake.has_value());
}

TEST(UapiGet, ASmallBufferGetsTheSizeItNeedsAndNothingWritten) {
  auto device = parse_uapi_get(sample_answer());
  ASSERT_TRUE(device.has_value());
  // One byte short of the 400 the records need.
  std::vector<std::uint8_t> buffer(399, 0xAB);
  std::uint32_t bytes = 399;
  // A short buffer gets ERANGE and the needed size back in bytes, and none of its 399 bytes
  // change; a null buffer with size 0 gets the same answer.
  EXPECT_EQ(write_records(*device, buffer.data(), &bytes), WIREGUARD_ERRNO_MORE_DATA);
  EXPECT_EQ(WIREGUARD_ERRNO_MORE_DATA, ERANGE);
  EXPECT_EQ(bytes, 400u);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xAB), 399);
  bytes = 0;
  EXPECT_EQ(write_records(*device, nullptr, &bytes), ERANGE);
  EXPECT_EQ(bytes, 400u);
}

TEST(UapiGet, FailuresAndUnreadableAnswers) {
  struct Case {
    const char* answer;
    int error;
  };
  const Case cases[] = {
      {"errno=98\n\n", 98},  // wireguard-go's own failure, e.g. the port is taken
      {"errno=-22\n\n", 22},
      {"listen_port=1\n\n", EPROTO},  // no errno line
      {"no equals sign\nerrno=0\n\n", EPROTO},
      {"listen_port=70000\nerrno=0\n\n", EPROTO},
      {"public_key=12\nerrno=0\n\n", EPROTO},
      {"public_key=0000000000000000000000000000000000000000000000000000000000000000\n"
       "endpoint=nowhere\nerrno=0\n\n", EPROTO},
  };
  for (const auto& c : cases) {
    const auto device = parse_uapi_get(c.answer);
    ASSERT_FALSE(device.has_value()) << c.answer;
    EXPECT_EQ(device.error(), c.error) << c.answer;
  }
  // With only errno=0 the device is just the 80-byte interface record.
  const auto empty = parse_uapi_get("errno=0\n\n");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(records_size(*empty), 80u);
}

TEST(UapiGet, HandshakeTimeAsFileTime) {
  // A zero time stays 0, the value the report reads as no handshake; otherwise the epoch offset is
  // added and nanoseconds count in 100 ns units, so 100 ns adds 1 and one second adds 10,000,000.
  EXPECT_EQ(file_time_from_unix(0, 0), 0u);
  EXPECT_EQ(file_time_from_unix(0, 100), 116444736000000001ULL);
  EXPECT_EQ(file_time_from_unix(1, 0), 116444736010000000ULL);
}

}  // namespace
}  // namespace vornik::driver
