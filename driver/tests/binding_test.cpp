// The driver binding against fake driver libraries: loading, the entry points' arguments, the
// configuration record byte for byte, the report with its grow-and-retry, the errors, and the
// zeroing of every buffer that may hold a private key.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fake_driver_access.h"
#include "fake_driver_control.h"
#include "os/executable_folder.h"
#include "record_bytes.h"
#include "tunnel/driver_binding.h"

namespace vornik {
namespace {

using testing::all_zero;
using testing::control_of;
using testing::get;
using testing::key_of;
using testing::put16;
using testing::put32;
using testing::put64;
using testing::put_bytes;

const std::filesystem::path kFakes = FAKE_DRIVER_DIR;

// Builds the text the binding is expected to append to an OS failure: the C library's message for
// the code, then "(os error N)" with the bare number. Every error-text assertion below compares
// against it whole.
std::string os_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Whether the library at this path is loaded in this process, without loading it.
bool is_loaded(const std::filesystem::path& path) {
  // RTLD_NOLOAD gives a handle only when the library is already resident and never loads it. The
  // handle still counts as a reference, so it is closed at once to leave the library's reference
  // count as it was.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}


// Every TEST_F starts with the "full" fake loaded, its control block reset and one adapter made.
// The reset comes before create_adapter, so the first adapter test can expect `creates` to be
// exactly 1.
class FakeDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = load_driver(kFakes / "full");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    driver = *loaded;
    // The control block belongs to the library file itself. Tests steer the fake (errors, answers)
    // through it and read back what the binding handed over.
    fake = &control_of(kFakes / "full" / "wireguard.so");
    *fake = FakeDriverControl{};
    auto made = create_adapter(*driver, "Vornik VPN", "Vornik VPN");
    ASSERT_TRUE(made.has_value()) << made.error();
    adapter = made->handle;
  }

  SharedDriver driver;
  FakeDriverControl* fake = nullptr;
  AdapterHandle adapter = nullptr;
};

// ---- loading ----------------------------------------------------------------------------------

TEST(LoadDriver, MissingLibraryFailsNamingTheFullPath) {
  // mkdtemp replaces the X's in place with a fresh empty folder, so it is certain to hold no
  // wireguard.so.
  char folder_template[] = "/tmp/vornik-driver-XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  const std::filesystem::path folder = folder_template;
  auto loaded = load_driver(folder);
  ASSERT_FALSE(loaded.has_value());
  // The binding names the full path it tried, then the loader's own message, which must not be
  // empty.
  const std::string prefix = "cannot load " + (folder / "wireguard.so").string() + ": ";
  EXPECT_EQ(loaded.error().substr(0, prefix.size()), prefix) << loaded.error();
  EXPECT_GT(loaded.error().size(), prefix.size()) << "the loader's words follow";
  std::filesystem::remove_all(folder);
}

// Loads "full" first so that a library with the same file name is already resident. An empty
// folder must still fail with its own path in the message.
TEST(LoadDriver, ALibraryOfTheSameNameLoadedElsewhereIsNeverTaken) {
  // A wireguard.so is already in this process (from another folder); a folder without one must
  // still fail, not be answered with the library already loaded.
  auto elsewhere = load_driver(kFakes / "full");
  ASSERT_TRUE(elsewhere.has_value()) << elsewhere.error();
  char folder_template[] = "/tmp/vornik-driver-XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  const std::filesystem::path folder = folder_template;
  auto loaded = load_driver(folder);
  // Removed before the assertions, so the folder goes even when one of them ends the test.
  std::filesystem::remove_all(folder);
  ASSERT_FALSE(loaded.has_value());
  const std::string prefix = "cannot load " + (folder / "wireguard.so").string() + ": ";
  EXPECT_EQ(loaded.error().substr(0, prefix.size()), prefix) << loaded.error();
}

TEST(LoadDriver, ARelativeFolderIsLoadedByItsFullPath) {
  const auto here = std::filesystem::current_path();
  // The working directory is moved so that "full" is a relative path. It is restored before any
  // assertion can end the test early.
  std::filesystem::current_path(kFakes);
  auto loaded = load_driver("full");
  std::filesystem::current_path(here);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  // Checked under the absolute path, which shows the relative folder was resolved against the
  // working directory of the call.
  EXPECT_TRUE(is_loaded(kFakes / "full" / "wireguard.so"));
}

// The working directory holds a real wireguard.so. An empty folder must give the exact error below
// instead of resolving the bare file name there.
TEST(LoadDriver, AnUnknownFolderLoadsNothingFromTheCurrentDirectory) {
  // A library planted in the current directory is never taken for the missing folder.
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(kFakes / "full");
  auto loaded = load_driver(std::filesystem::path());
  std::filesystem::current_path(here);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "cannot load wireguard.so: the executable's folder is unknown");
  EXPECT_FALSE(is_loaded(kFakes / "full" / "wireguard.so"));
}

// load_driver() with no argument uses executable_folder(). The expected prefix is built from that
// same folder, so the test holds wherever the test binary lives.
TEST(LoadDriver, WithoutAFolderLooksBesideThisExecutableOnly) {
  // This test program's folder holds no wireguard.so; the fakes lie in folders below it.
  auto folder = os::executable_folder();
  ASSERT_TRUE(folder.has_value());
  auto loaded = load_driver();
  ASSERT_FALSE(loaded.has_value());
  const std::string prefix = "cannot load " + (*folder / "wireguard.so").string() + ": ";
  EXPECT_EQ(loaded.error().substr(0, prefix.size()), prefix) << loaded.error();
}

// One library variant per case, and the entry point whose absence must be reported.
struct MissingEntryCase {
  const char* variant;
  const char* first_missing;
};

TEST(LoadDriver, ALibraryLackingAnEntryPointNamesTheFirstMissingAndIsNotKept) {
  const MissingEntryCase cases[] = {
      {"no_get_configuration", "WireGuardGetConfiguration"},
      // Both close and get are missing: the lookup goes in order and stops at the first.
      {"no_close_and_get", "WireGuardCloseAdapter"},
  };
  for (const auto& c : cases) {
    const auto path = kFakes / c.variant / "wireguard.so";
    auto loaded = load_driver(kFakes / c.variant);
    ASSERT_FALSE(loaded.has_value()) << c.variant;
    // The error has the form "<path> has no <symbol>: " followed by the loader's text. That text
    // must name the symbol again, searched only after the prefix.
    const std::string prefix = path.string() + " has no " + c.first_missing + ": ";
    EXPECT_EQ(loaded.error().substr(0, prefix.size()), prefix) << loaded.error();
    EXPECT_NE(loaded.error().find(c.first_missing, prefix.size()), std::string::npos)
        << "the loader's own words name the symbol: " << loaded.error();
    // A library that fails the entry-point check must be unloaded again, not left resident.
    EXPECT_FALSE(is_loaded(path)) << c.variant << " stayed loaded";
  }
}

TEST(LoadDriver, TheLibraryIsFreedWithTheLastReference) {
  const auto path = kFakes / "full" / "wireguard.so";
  auto loaded = load_driver(kFakes / "full");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  SharedDriver engine = *loaded;
  SharedDriver tunnel = engine;
  // Replacing the expected drops the copy it held, which leaves exactly the two SharedDrivers for
  // the use_count check.
  loaded = std::unexpected(std::string());
  EXPECT_EQ(engine.use_count(), 2);
  engine.reset();
  // One remaining reference keeps the library mapped; dropping the last one unloads it.
  EXPECT_TRUE(is_loaded(path)) << "a tunnel still holds the driver";
  tunnel.reset();
  EXPECT_FALSE(is_loaded(path));
}

// ---- adapter ----------------------------------------------------------------------------------

TEST_F(FakeDriver, CreateAdapterPassesUtf16TextsAndNoGuid) {
  EXPECT_EQ(fake->creates, 1);
  EXPECT_EQ(fake->created_name, u"Vornik VPN");
  EXPECT_EQ(fake->created_type, u"Vornik VPN");
  EXPECT_FALSE(fake->guid_given);
  // C3 A9 and F0 9F 98 80 are two- and four-byte UTF-8 sequences. The second lies above U+FFFF, so
  // it must become a surrogate pair in the UTF-16 text.
  ASSERT_TRUE(create_adapter(*driver, "Vornik VPN \xC3\xA9\xF0\x9F\x98\x80", "t").has_value());
  EXPECT_EQ(fake->created_name, u"Vornik VPN \u00E9\U0001F600");
}

TEST_F(FakeDriver, CreateAdapterTurnsIllFormedUtf8IntoReplacementCharacters) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  };
  // One U+FFFD for each byte that cannot start or continue a valid sequence, and one for a valid
  // prefix that is cut short. For example, F8 is no lead byte and its two 80 bytes are stray
  // continuations, which gives three. F4 allows only 80 to 8F next, so F4 90 80 80 gives four.
  const Case cases[] = {
      {"no lead byte above F4", "a\xF8\x80\x80z", u"a\uFFFD\uFFFD\uFFFDz"},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"cut short", "\xE2\x82", u"\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
  };
  for (const auto& c : cases) {
    // The same text goes in as name and type, so both conversions are checked.
    ASSERT_TRUE(create_adapter(*driver, c.utf8, c.utf8).has_value()) << c.name;
    EXPECT_EQ(fake->created_name, c.utf16) << c.name;
    EXPECT_EQ(fake->created_type, c.utf16) << c.name;
  }
}

TEST_F(FakeDriver, CreateAdapterFailureGivesTheSystemsText) {
  fake->create_error = ENOMEM;
  auto made = create_adapter(*driver, "Vornik VPN", "Vornik VPN");
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "the driver would not make the adapter: " + os_text(ENOMEM));
}

TEST_F(FakeDriver, CreateAdapterSaysWhenTheDriverRemovedALeftoverFirst) {
  struct Case {
    const char* name;
    int errno_before;      // what errno held before the call
    int errno_on_success;  // what the driver leaves in errno (0: it does not touch it)
    bool replaced_leftover;
  };
  // A leftover counts as replaced only when the driver itself leaves EEXIST after succeeding. The
  // stale-errno case passes only if the binding clears errno before the call.
  const Case cases[] = {
      {"nothing was there", 0, 0, false},
      {"a leftover was removed", 0, EEXIST, true},
      {"a stale errno from before the call", EEXIST, 0, false},
      {"another errno on success", 0, ENOENT, false},
  };
  for (const auto& c : cases) {
    fake->create_success_errno = c.errno_on_success;
    errno = c.errno_before;
    auto made = create_adapter(*driver, "Vornik VPN", "Vornik VPN");
    ASSERT_TRUE(made.has_value()) << c.name;
    EXPECT_NE(made->handle, nullptr) << c.name;
    EXPECT_EQ(made->replaced_leftover, c.replaced_leftover) << c.name;
  }
}

TEST_F(FakeDriver, LuidComesFromTheDriverForThatAdapter) {
  // The fake answers this fixed LUID and records which handle it was asked about.
  EXPECT_EQ(get_adapter_luid(*driver, adapter), 0x0001000200030004ULL);
  ASSERT_EQ(fake->luid_asked.size(), 1u);
  EXPECT_EQ(fake->luid_asked[0], adapter);
}

TEST_F(FakeDriver, SetAdapterUpAsksForStateOne) {
  ASSERT_TRUE(set_adapter_up(*driver, adapter).has_value());
  // The state list records every value passed to the driver's set-state call. A failure then
  // carries the refused text with the OS message.
  EXPECT_EQ(fake->states, std::vector<WIREGUARD_ADAPTER_STATE>{1});
  fake->set_state_error = EPERM;
  auto up = set_adapter_up(*driver, adapter);
  ASSERT_FALSE(up.has_value());
  EXPECT_EQ(up.error(), "the adapter would not go up: " + os_text(EPERM));
}

TEST_F(FakeDriver, CloseAdapterHandsOverTheHandle) {
  close_adapter(*driver, adapter);
  EXPECT_EQ(fake->closed, std::vector<WIREGUARD_ADAPTER_HANDLE>{adapter});
}

// ---- the configuration record -----------------------------------------------------------------

// The expected record, written from the layout's offsets: everything not named is zero.
struct RecordCase {
  const char* name;
  bool with_key;
  std::uint16_t listen_port;
  PeerSpec peer;
  std::vector<std::uint8_t> expected;
};

// 216 bytes are the 80-byte interface header plus one 136-byte peer. Each allowed IP adds 24, so
// two networks give 264. PeersCount at offset 72 is always 1, because one peer is always written.
std::vector<std::uint8_t> expected_record(std::size_t allowed_count) {
  std::vector<std::uint8_t> bytes(216 + 24 * allowed_count, 0);
  put32(bytes, 72, 1);  // PeersCount
  return bytes;
}

std::vector<RecordCase> record_cases() {
  const auto private_key = key_of(0x40);
  const auto peer_key = key_of(0x90);
  std::vector<RecordCase> cases;

  {  // The server peer at connect: key, port, endpoint, keepalive, two networks.
    RecordCase c{"connect", true, 51820, {}, expected_record(2)};
    c.peer.public_key = peer_key;
    c.peer.endpoint = SocketAddressV4{{192, 0, 2, 1}, 51821};
    c.peer.allowed_ips = std::vector<Ipv4Net>{{{198, 51, 100, 0}, 24}, {{203, 0, 113, 7}, 32}};
    c.peer.keepalive = 25;
    auto& e = c.expected;
    // Interface flags 14 go with a private key; the "key, bare peer" case shows they do not depend
    // on the port. The port sits at offset 4 and the key at 6.
    put32(e, 0, 14);
    put16(e, 4, 51820);
    put_bytes(e, 6, private_key);
    // From the cases: 1 comes with the public key, 8 with the endpoint, and 64 with remove (65 =
    // 1|64). 4 and 32 appear together in both cases that set allowed IPs and keepalive.
    put32(e, 80, 1 | 8 | 4 | 32);
    put_bytes(e, 88, peer_key);
    put16(e, 152, 25);
    put16(e, 156, 2);
    // The endpoint starts at 156: family (2 bytes), port big-endian (51821 = 0xCA6D), then the
    // IPv4 address at 160.
    e[158] = 0xCA;  // 51821 in network byte order
    e[159] = 0x6D;
    put_bytes(e, 160, std::vector<std::uint8_t>{192, 0, 2, 1});
    // Allowed-IP count at 208. Each entry is 24 bytes: address at +0, family at +16, prefix length
    // at +18, so the second entry starts at 240.
    put32(e, 208, 2);
    put_bytes(e, 216, std::vector<std::uint8_t>{198, 51, 100, 0});
    put16(e, 232, 2);
    e[234] = 24;
    put_bytes(e, 240, std::vector<std::uint8_t>{203, 0, 113, 7});
    put16(e, 256, 2);
    e[258] = 32;
    cases.push_back(std::move(c));
  }
  {  // Remove alone: no key, so no port either, even when one is given.
    // The port argument is 51820, yet only zeros are expected at offset 4. This shows the port is
    // written only together with a key.
    RecordCase c{"remove only", false, 51820, {}, expected_record(0)};
    c.peer.public_key = peer_key;
    c.peer.remove = true;
    put32(c.expected, 80, 65);
    put_bytes(c.expected, 88, peer_key);
    cases.push_back(std::move(c));
  }
  {  // An empty list still replaces (removes) the allowed IPs; keepalive 0 switches it off.
    // Keepalive 0 leaves offset 152 zero. An empty allowed-IP list still sets its flags, but adds
    // no entries and no count.
    RecordCase c{"empty allowed ips", false, 0, {}, expected_record(0)};
    c.peer.public_key = peer_key;
    c.peer.allowed_ips = std::vector<Ipv4Net>{};
    c.peer.keepalive = 0;
    put32(c.expected, 80, 1 | 4 | 32);
    put_bytes(c.expected, 88, peer_key);
    cases.push_back(std::move(c));
  }
  {  // IPv6 endpoint: family 23, port in network byte order, flow information 0, scope id.
    RecordCase c{"ipv6 endpoint", false, 0, {}, expected_record(0)};
    c.peer.public_key = peer_key;
    SocketAddressV6 v6;
    v6.address = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05};
    v6.port = 443;
    v6.flow_info = 77;  // never written
    v6.scope_id = 9;
    c.peer.endpoint = v6;
    put32(c.expected, 80, 1 | 8);
    put_bytes(c.expected, 88, peer_key);
    // The IPv6 port 443 is 0x01BB big-endian at 158. The address starts at 164, after four
    // flow-information bytes that stay zero, and the scope id sits at 180.
    put16(c.expected, 156, 23);
    c.expected[158] = 0x01;
    c.expected[159] = 0xBB;
    put_bytes(c.expected, 164, v6.address);
    put32(c.expected, 180, 9);
    cases.push_back(std::move(c));
  }
  {  // With a key and nothing else for the peer: the peer becomes the only one.
    // The key with no port: interface flags and key are written, offset 4 stays zero, and the peer
    // carries only its public key.
    RecordCase c{"key, bare peer", true, 0, {}, expected_record(0)};
    c.peer.public_key = peer_key;
    put32(c.expected, 0, 14);
    put_bytes(c.expected, 6, private_key);
    put32(c.expected, 80, 1);
    put_bytes(c.expected, 88, peer_key);
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST_F(FakeDriver, ConfigurationRecordIsTheDriversLayoutByteForByte) {
  const auto private_key = key_of(0x40);
  for (const auto& c : record_cases()) {
    // An empty optional means no private key is passed at all, not an all-zero key.
    std::optional<std::span<const std::uint8_t, key_size>> key;
    if (c.with_key) key = std::span<const std::uint8_t, key_size>(private_key);
    // The record must match byte for byte, and its size must match both what the driver got and
    // config_record_size.
    auto applied = apply_wireguard_config(*driver, adapter, key, c.listen_port, c.peer);
    ASSERT_TRUE(applied.has_value()) << c.name << ": " << applied.error().text;
    EXPECT_EQ(fake->config_bytes, c.expected.size()) << c.name;
    EXPECT_EQ(fake->config, c.expected) << c.name;
    EXPECT_EQ(config_record_size(c.peer), c.expected.size()) << c.name;
  }
}

// The _in variant takes the caller's buffer so the test can inspect it after the call. Success and
// two different failures must all leave it zeroed.
TEST_F(FakeDriver, ConfigurationBufferIsZeroAfterTheCallWhateverTheResult) {
  const auto private_key = key_of(0x40);
  PeerSpec peer;
  peer.public_key = key_of(0x90);
  peer.allowed_ips = std::vector<Ipv4Net>{{{198, 51, 100, 0}, 24}};
  for (int error : {0, EINVAL, EADDRINUSE}) {
    fake->set_configuration_error = error;
    std::vector<std::uint8_t> buffer;
    auto applied = apply_wireguard_config_in(*driver, adapter, std::span<const std::uint8_t, key_size>(private_key),
                                             51820, peer, buffer);
    EXPECT_EQ(applied.has_value(), error == 0);
    if (error != 0) {
      ASSERT_FALSE(applied.has_value());
      EXPECT_EQ(applied.error().text, "the driver refused the configuration: " + os_text(error));
    }
    // The driver was handed this very buffer, with the key in it ...
    EXPECT_EQ(fake->config_address, buffer.data());
    // 240 bytes = 216 + 24 for the one allowed IP. The fake's copy still shows the key at offset
    // 6, which proves the buffer held it during the call.
    ASSERT_EQ(fake->config.size(), 240u);
    EXPECT_TRUE(std::equal(private_key.begin(), private_key.end(), fake->config.begin() + 6));
    // ... and nothing of it is left.
    EXPECT_EQ(buffer.size(), 240u);
    EXPECT_TRUE(all_zero(buffer)) << "error " << error;
  }
}

// port_taken is the one error flag that only EADDRINUSE sets. Every other code, even
// address-related ones, keeps the plain refusal text with port_taken false.
TEST_F(FakeDriver, OnlyAnAddressInUseRefusesTheConfigurationAsATakenPort) {
  struct Case {
    int error;
    bool port_taken;
  };
  const Case cases[] = {
      {EADDRINUSE, true},      // another socket on this machine holds the listen port
      {EACCES, false},         // a port the engine may not bind is no port another one holds
      {EADDRNOTAVAIL, false},
      {EINVAL, false},
      {ENODEV, false},
      {ETIMEDOUT, false},
      {ECONNREFUSED, false},
      {EIO, false},
  };
  const auto private_key = key_of(0x40);
  PeerSpec peer;
  peer.public_key = key_of(0x90);
  for (const Case& c : cases) {
    SCOPED_TRACE(os_text(c.error));
    fake->set_configuration_error = c.error;
    const auto applied =
        apply_wireguard_config(*driver, adapter, std::span<const std::uint8_t, key_size>(private_key), 51820, peer);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error().text, "the driver refused the configuration: " + os_text(c.error));
    EXPECT_EQ(applied.error().port_taken, c.port_taken);
  }
}

// ---- the report -------------------------------------------------------------------------------

// A report written from the layout's offsets. Peer records start at 80; each is followed by its
// allowed IPs, which the binding skips.
struct ReportPeer {
  std::array<std::uint8_t, 32> key;
  std::vector<std::uint8_t> endpoint;  // the 28 bytes at record offset 76, or empty
  std::uint64_t tx, rx, last_handshake;
  std::uint32_t allowed_count;
};

// With `size` 0 the buffer is exactly the needed length. A larger size pads it with zeros, as a
// driver filling a bigger buffer would.
std::vector<std::uint8_t> report_bytes(std::uint16_t port, const std::vector<ReportPeer>& peers,
                                       std::size_t size = 0) {
  std::size_t needed = 80;
  for (const auto& p : peers) needed += 136 + 24 * p.allowed_count;
  std::vector<std::uint8_t> bytes(std::max(size, needed), 0);
  put32(bytes, 0, 2 | 4);
  put16(bytes, 4, port);
  // The header carries a private key so the zeroing tests have secret bytes to look for.
  put_bytes(bytes, 6, key_of(0x40));  // the adapter's private key, as a driver reports it
  put32(bytes, 72, static_cast<std::uint32_t>(peers.size()));
  std::size_t at = 80;
  for (const auto& p : peers) {
    put32(bytes, at, 1);
    put_bytes(bytes, at + 8, p.key);
    if (!p.endpoint.empty()) put_bytes(bytes, at + 76, p.endpoint);
    put64(bytes, at + 104, p.tx);
    put64(bytes, at + 112, p.rx);
    put64(bytes, at + 120, p.last_handshake);
    put32(bytes, at + 128, p.allowed_count);
    for (std::uint32_t i = 0; i < p.allowed_count; ++i) {
      // 0xEE in each allowed-IP entry would be read as a peer if the binding stepped by 136
      // instead of skipping 24 bytes per allowed IP.
      bytes[at + 136 + 24 * i] = 0xEE;  // garbage that must not be read as a peer
      put16(bytes, at + 136 + 24 * i + 16, 2);
    }
    // Next peer: for example, with two allowed IPs the step is 136 + 48 = 184.
    at += 136 + 24 * p.allowed_count;
  }
  return bytes;
}

// A 28-byte IPv4 endpoint: family 2, port big-endian at 2, address at 4, the rest zero.
std::vector<std::uint8_t> v4_endpoint(std::array<std::uint8_t, 4> address, std::uint16_t port) {
  std::vector<std::uint8_t> e(28, 0);
  put16(e, 0, 2);
  e[2] = static_cast<std::uint8_t>(port >> 8);
  e[3] = static_cast<std::uint8_t>(port);
  put_bytes(e, 4, address);
  return e;
}

// File-time ticks per second; the clock test below compares whole seconds with this divisor.
constexpr std::uint64_t kSecond = 10'000'000;

TEST_F(FakeDriver, ReportReadsEveryPeerAtItsOffset) {
  const std::uint64_t now = file_time_now();
  // IPv6 endpoint layout in the report: family 23, port at 2, flow information at 4, address at 8
  // to 23, scope id at 24.
  std::vector<std::uint8_t> v6(28, 0);
  put16(v6, 0, 23);
  v6[2] = 0x01;  // port 443
  v6[3] = 0xBB;
  put32(v6, 4, 0x12345);
  for (int i = 0; i < 16; ++i) v6[8 + i] = static_cast<std::uint8_t>(0x20 + i);
  put32(v6, 24, 4);
  std::vector<std::uint8_t> unknown_family(28, 0);
  put16(unknown_family, 0, 99);
  // The peers' allowed-IP counts of 2, 0 and 1 make the peer offsets uneven. The three endpoints
  // cover IPv4, IPv6 and an unknown family.
  const std::vector<ReportPeer> peers = {
      {key_of(0x10), v4_endpoint({198, 51, 100, 9}, 51820), 1000, 2000, now - 5 * kSecond, 2},
      {key_of(0x30), v6, 7, 8, 0, 0},
      {key_of(0x50), unknown_family, 0, 0, unix_epoch_file_time - 1, 1},
  };
  const auto bytes = report_bytes(51821, peers);
  fake->get_answers.push_back({0, static_cast<std::uint32_t>(bytes.size()), bytes});

  auto report = read_driver_config(*driver, adapter);
  ASSERT_TRUE(report.has_value()) << report.error().text;
  // A single call with the first buffer size of 4096 is enough when the answer fits.
  EXPECT_EQ(fake->get_sizes, std::vector<std::uint32_t>{4096});
  EXPECT_EQ(report->listen_port, 51821);
  ASSERT_EQ(report->peers.size(), 3u);

  const auto& first = report->peers[0];
  EXPECT_EQ(first.public_key, key_of(0x10));
  ASSERT_TRUE(first.endpoint.has_value());
  EXPECT_EQ(*first.endpoint, SocketAddress(SocketAddressV4{{198, 51, 100, 9}, 51820}));
  EXPECT_EQ(first.tx_bytes, 1000u);
  EXPECT_EQ(first.rx_bytes, 2000u);
  ASSERT_TRUE(first.handshake.has_value());
  // The handshake was 5 s before `now`. Two extra seconds allow for time passing before the
  // binding reads the clock.
  EXPECT_GE(*first.handshake, 5u);
  EXPECT_LE(*first.handshake, 7u);

  const auto& second = report->peers[1];
  EXPECT_EQ(second.public_key, key_of(0x30));
  SocketAddressV6 expected_v6;
  for (int i = 0; i < 16; ++i) expected_v6.address[i] = static_cast<std::uint8_t>(0x20 + i);
  expected_v6.port = 443;
  expected_v6.flow_info = 0x12345;
  expected_v6.scope_id = 4;
  EXPECT_EQ(second.endpoint, std::optional<SocketAddress>(expected_v6));
  EXPECT_EQ(second.tx_bytes, 7u);
  EXPECT_EQ(second.rx_bytes, 8u);
  EXPECT_FALSE(second.handshake.has_value()) << "LastHandshake 0 is no handshake";

  const auto& third = report->peers[2];
  EXPECT_EQ(third.public_key, key_of(0x50));
  EXPECT_FALSE(third.endpoint.has_value()) << "an unknown family is no endpoint";
  EXPECT_FALSE(third.handshake.has_value()) << "a time before 1970 is no handshake";
}

TEST_F(FakeDriver, MoreDataWithALargerSizeIsAskedAgainWithThatSize) {
  std::vector<ReportPeer> peers;
  for (std::uint8_t i = 0; i < 60; ++i) peers.push_back({key_of(i), {}, i, i, 0, 0});
  // 8240 bytes do not fit the first 4096-byte buffer. The fake answers ERANGE with 9000, and the
  // binding must ask once more with exactly 9000.
  const auto bytes = report_bytes(1, peers);  // 80 + 60 * 136 = 8240 bytes
  fake->get_answers.push_back({ERANGE, 9000, {}});
  fake->get_answers.push_back({0, static_cast<std::uint32_t>(bytes.size()), bytes});
  auto report = read_driver_config(*driver, adapter);
  ASSERT_TRUE(report.has_value()) << report.error().text;
  EXPECT_EQ(fake->get_sizes, (std::vector<std::uint32_t>{4096, 9000}));
  ASSERT_EQ(report->peers.size(), 60u);
  EXPECT_EQ(report->peers[59].public_key, key_of(59));
  EXPECT_EQ(report->peers[59].rx_bytes, 59u);
}

struct ReportFailureCase {
  int error;
  std::uint32_t bytes;
  bool adapter_gone;
};

TEST_F(FakeDriver, ReportFailuresEndWithTheSystemsText) {
  // ERANGE is retried only when the driver names a size larger than the buffer. 4096 and 100 are
  // not larger, and EIO with 9000 is another failure, so each case makes exactly one call.
  const ReportFailureCase cases[] = {
      {ERANGE, 4096, false},  // "more data" without a larger size
      {ERANGE, 100, false},
      {EIO, 9000, false},  // a larger size with another failure is no reason to ask again
      {ENODEV, 0, true},
      {ECONNREFUSED, 0, true},
  };
  for (const auto& c : cases) {
    fake->get_sizes.clear();
    fake->get_answers.assign({{c.error, c.bytes, {}}});
    auto report = read_driver_config(*driver, adapter);
    ASSERT_FALSE(report.has_value()) << c.error << " " << c.bytes;
    EXPECT_EQ(report.error().text, "the driver would not report its configuration: " + os_text(c.error));
    // adapter_gone is derived from the code: only ENODEV and ECONNREFUSED among these cases mark
    // it.
    EXPECT_EQ(report.error().adapter_gone, c.adapter_gone) << c.error;
    EXPECT_EQ(fake->get_sizes, std::vector<std::uint32_t>{4096});
  }
}

TEST(AdapterGone, OnlyAnEndedEngineOrAMissingInterfaceOrSocketMeanTheAdapterIsGone) {
  struct Case {
    int code;
    bool gone;
  };
  const Case cases[] = {
      {ENODEV, true},         // its engine ended, or its interface no longer exists
      {ENOENT, true},         // its control socket is gone
      {ECONNREFUSED, true},   // nothing serves the control socket any more
      {EIO, false},           // passing failures: the adapter may answer next time
      {ETIMEDOUT, false},     // an engine that is slow to answer still runs
      {EPROTO, false},
      {ERANGE, false},
      {ENOMEM, false},
      {EMFILE, false},
      {EAGAIN, false},
      {EINTR, false},
      {0, false},
  };
  // Only ENODEV, ENOENT and ECONNREFUSED mean gone. Zero and every passing failure leave the
  // adapter to be asked again.
  for (const auto& c : cases) EXPECT_EQ(adapter_gone(c.code), c.gone) << os_text(c.code);
}

TEST_F(FakeDriver, ReportBufferIsZeroAfterTheRead) {
  const auto bytes = report_bytes(51820, {{key_of(0x10), {}, 1, 2, 0, 0}});
  // The first call fails but has written the report. The retry gets a 5000-byte buffer, and that
  // buffer must be zeroed after parsing.
  fake->get_answers.push_back({ERANGE, 5000, bytes});  // a failed call that wrote the key anyway
  fake->get_answers.push_back({0, static_cast<std::uint32_t>(bytes.size()), bytes});
  std::vector<std::uint8_t> buffer;
  auto report = read_driver_config_in(*driver, adapter, buffer);
  ASSERT_TRUE(report.has_value()) << report.error().text;
  ASSERT_EQ(fake->get_addresses.size(), 2u);
  // The second call's address is the caller's buffer, so the zeroed buffer is the very one the
  // driver wrote into.
  EXPECT_EQ(fake->get_addresses[1], buffer.data());
  EXPECT_EQ(buffer.size(), 5000u);
  EXPECT_TRUE(all_zero(buffer));
}

TEST_F(FakeDriver, ReportBufferIsZeroAfterAFailedRead) {
  // Failed calls that wrote the report, private key and all, before they gave up.
  const auto bytes = report_bytes(51820, {{key_of(0x10), {}, 1, 2, 0, 0}});
  // Neither failure leads to a retry: EIO is no size problem, and 100 is smaller than 4096. The
  // one 4096-byte buffer must still be zeroed.
  for (const FakeGetAnswer& failure : {FakeGetAnswer{EIO, 4096, bytes}, FakeGetAnswer{ERANGE, 100, bytes}}) {
    fake->get_addresses.clear();
    fake->get_answers.assign({failure});
    std::vector<std::uint8_t> buffer;
    auto report = read_driver_config_in(*driver, adapter, buffer);
    ASSERT_FALSE(report.has_value()) << failure.error;
    ASSERT_EQ(fake->get_addresses.size(), 1u);
    EXPECT_EQ(fake->get_addresses[0], buffer.data());
    EXPECT_EQ(buffer.size(), 4096u);
    EXPECT_TRUE(all_zero(buffer)) << failure.error;
  }
}

TEST_F(FakeDriver, ReportIsNeverReadPastTheReturnedCountOrTheBuffer) {
  struct Case {
    const char* name;
    std::uint32_t peers_claimed;
    std::size_t peers_written;
    std::uint32_t returned;
    std::size_t expected_peers;
  };
  // Peers are read only while a whole 136-byte record fits in both the returned count and the
  // buffer. 215 is below 80 + 136 = 216, so no peer fits. 352 = 80 + 2 × 136 gives 2 of 5 claimed.
  // A count past the buffer is capped at 4096, and (4096 − 80) / 136 = 29.
  const Case cases[] = {
      {"count below 216: no peers", 3, 3, 215, 0},
      {"no peers claimed", 0, 2, 4096, 0},
      {"more peers claimed than returned", 5, 2, 80 + 2 * 136, 2},
      {"returned count past the buffer", 100, 29, 1'000'000, (4096 - 80) / 136},
  };
  for (const auto& c : cases) {
    std::vector<ReportPeer> peers;
    for (std::size_t i = 0; i < c.peers_written; ++i) peers.push_back({key_of(1), {}, 0, 0, 0, 0});
    // Padded to 4096 so the buffer is full, even when the returned count claims more.
    auto bytes = report_bytes(1, peers, 4096);
    // Overwrites PeersCount at 72, so that it differs from the number of peers actually written.
    put32(bytes, 72, c.peers_claimed);
    fake->get_answers.assign({{0, c.returned, bytes}});
    auto report = read_driver_config(*driver, adapter);
    ASSERT_TRUE(report.has_value()) << c.name;
    EXPECT_EQ(report->peers.size(), c.expected_peers) << c.name;
  }
}

TEST(HandshakeAge, FromTheFileTime) {
  const std::uint64_t epoch = unix_epoch_file_time;
  const std::uint64_t now = epoch + 1'000'000 * kSecond;
  struct Case {
    const char* name;
    std::uint64_t last;
    std::uint64_t now;
    std::optional<std::uint64_t> age;
  };
  // Both times are truncated to whole seconds before subtracting. For example, 1.9 s after 1970
  // gives 1 and 3.1 s gives 3, so the age is 2, not 1. A handshake in the future gives 0, and a
  // zero time, a pre-1970 time or a pre-1970 clock gives no age.
  const Case cases[] = {
      {"never", 0, now, std::nullopt},
      {"before 1970", epoch - 1, now, std::nullopt},
      {"at 1970", epoch, now, 1'000'000},
      {"five seconds ago", now - 5 * kSecond, now, 5},
      {"a few seconds in the future", now + 3 * kSecond, now, 0},
      {"whole seconds each truncated", epoch + 19'000'000, epoch + 31'000'000, 2},
      {"clock before 1970", epoch + kSecond, epoch - 1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(handshake_age(c.last, c.now), c.age) << c.name;
}

TEST(HandshakeAge, NowIsTheSystemClockAsAFileTime) {
  const auto since_1970 = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  const std::uint64_t now = file_time_now();
  // Whole seconds since 1970 from file_time_now() must be within 2 of the system clock's count.
  EXPECT_NEAR(static_cast<double>((now - unix_epoch_file_time) / kSecond), static_cast<double>(since_1970), 2.0);
}

}  // namespace
}  // namespace vornik
