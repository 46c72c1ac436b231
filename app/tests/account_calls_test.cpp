// The calls made for one stored profile against a real HTTPS control server: fetching the
// device's tunnel profile (with its registrations), removing this PC, recording refusals, and the
// device key with the listen port.

#include <gtest/gtest.h>

#include <filesystem>

#include "accounts_fixture.h"
#include "json/write.h"
#include "keys.h"
#include "os/host_name.h"
#include "refusals.h"
#include "service/account_calls.h"
#include "service/profile_helpers.h"
#include "service/state_file.h"

namespace vornik {
namespace {

using testing::AccountsTest;
using testing::alice_caller;
using testing::error_body;
using testing::profile_body;
using testing::ProgrammedAnswer;

// Used as the expected name when COMPUTERNAME is unset, so the expectation matches whichever
// machine runs the test; "PC" stands in only when no host name can be read.
std::string os_host_name_or_pc() { return os::host_name().value_or("PC"); }

// Whether a fetch saved anything is judged by whether this file exists, because the fixture's
// folder starts without it.
class FetchProfile : public AccountsTest {
 protected:
  std::filesystem::path state_file() const { return folder_.path() / "state" / "state.bin"; }
};

// A profile with a device id is fetched with GET. Success sets last_state from limit back to fine,
// records the 3 sites, and moves last_used_at past 5. The token goes as a Bearer header with an
// empty body, and the file then matches memory.
TEST_F(FetchProfile, ARegisteredDeviceFetchesItsProfile) {
  ProfileState& profile = add_stored("aaaa0001", "alice", alice_caller, "tok-a");
  profile.peer_id = "dev-1";
  profile.last_state = LastState::limit;
  profile.last_used_at = 5;
  server_.answer("GET", "/v1/client/profile", {.body = profile_body("dev-1", 3)});

  const auto fetched = fetch_server_profile(engine_, "aaaa0001");

  ASSERT_TRUE(fetched.has_value()) << fetched.error().text;
  EXPECT_EQ(fetched->id, "dev-1");
  EXPECT_EQ(fetched->mtu, 1420);
  EXPECT_EQ(fetched->sites.size(), 3u);
  EXPECT_EQ(stored("aaaa0001")->last_state, LastState::fine);
  EXPECT_EQ(stored("aaaa0001")->last_sites, 3u);
  EXPECT_GT(stored("aaaa0001")->last_used_at, 5u);
  const auto calls = calls_of("GET", "/v1/client/profile");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer tok-a");
  EXPECT_EQ(calls[0].body, "");
  EXPECT_EQ(saved_state(), engine_.state);
}

// The site count alone, 4 here against the stored 0, is taken into memory but does not cause a
// write, so the state file is still absent.
TEST_F(FetchProfile, AnUnchangedAnswerIsNotSaved) {
  ProfileState& profile = add_stored("aaaa0001", "alice", alice_caller, "tok-a");
  profile.peer_id = "dev-1";
  server_.answer("GET", "/v1/client/profile", {.body = profile_body("dev-1", 4)});
  ASSERT_TRUE(fetch_server_profile(engine_, "aaaa0001").has_value());
  EXPECT_FALSE(std::filesystem::exists(state_file()));
  EXPECT_EQ(stored("aaaa0001")->last_sites, 4u);  // kept in memory until the next save

  // A new device id counts as a change.
  server_.reset();
  server_.answer("GET", "/v1/client/profile", {.body = profile_body("dev-2")});
  ASSERT_TRUE(fetch_server_profile(engine_, "aaaa0001").has_value());
  EXPECT_EQ(stored("aaaa0001")->peer_id, "dev-2");
  EXPECT_EQ(saved_state(), engine_.state);
}

// A profile added with registered=false has no device id, so the fetch goes straight to POST and
// takes the registration's answer as the profile. Both 200 and 201 count as success, and exactly
// one call is made.
TEST_F(FetchProfile, WithoutADeviceIdThePcIsRegisteredAndTheRegistrationIsTheProfile) {
  for (const int status : {200, 201}) {
    SCOPED_TRACE(status);
    engine_.state.profiles.clear();
    server_.reset();
    add_stored("aaaa0001", "alice", alice_caller, "tok-a", false);
    server_.answer("POST", "/v1/client/device", {.status = status, .body = profile_body("dev-new", 2)});
    const auto fetched = fetch_server_profile(engine_, "aaaa0001");
    ASSERT_TRUE(fetched.has_value()) << fetched.error().text;
    EXPECT_EQ(stored("aaaa0001")->peer_id, "dev-new");
    EXPECT_EQ(call_lines(), (std::vector<std::string>{"POST /v1/client/device"}));
  }
}

// A 409 with not_registered on GET makes the fetch register once more, and the new device id
// replaces the old one.
TEST_F(FetchProfile, AnUnknownDeviceIsRegisteredOnceMore) {
  add_stored("aaaa0001", "alice", alice_caller, "tok-a");
  server_.answer("GET", "/v1/client/profile", {.status = 409, .body = error_body("not_registered")});
  server_.answer("POST", "/v1/client/device", {.status = 201, .body = profile_body("dev-again")});
  ASSERT_TRUE(fetch_server_profile(engine_, "aaaa0001").has_value());
  EXPECT_EQ(stored("aaaa0001")->peer_id, "dev-again");
  EXPECT_EQ(call_lines(), (std::vector<std::string>{"GET /v1/client/profile", "POST /v1/client/device"}));
}

// The first POST registers, its not_registered answer triggers one more registration, and the
// second not_registered is handed to the refusal rules. Those leave last_state fine but still save
// the state.
TEST_F(FetchProfile, ASecondNotRegisteredGoesToTheRefusalRules) {
  add_stored("aaaa0001", "alice", alice_caller, "tok-a", false);
  server_.answer("POST", "/v1/client/device", {.status = 409, .body = error_body("not_registered")});
  const auto fetched = fetch_server_profile(engine_, "aaaa0001");
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().code, "not_registered");
  EXPECT_EQ(call_lines(), (std::vector<std::string>{"POST /v1/client/device", "POST /v1/client/device"}));
  EXPECT_EQ(stored("aaaa0001")->last_state, LastState::fine);
  EXPECT_EQ(saved_state(), engine_.state);
}

// A 409 with any other code is not retried: its code comes back as the error and is recorded as
// the matching LastState.
TEST_F(FetchProfile, AnotherConflictIsRecordedAsItsKind) {
  add_stored("aaaa0001", "alice", alice_caller, "tok-a");
  server_.answer("GET", "/v1/client/profile", {.status = 409, .body = error_body("disabled")});
  const auto fetched = fetch_server_profile(engine_, "aaaa0001");
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().code, "disabled");
  EXPECT_EQ(stored("aaaa0001")->last_state, LastState::disabled);
  EXPECT_EQ(call_lines(), (std::vector<std::string>{"GET /v1/client/profile"}));
}

// The whole-call bound of 1.5 s keeps the "never answers" case short. Every case must fail with an
// empty code, which means no server refusal, and must leave the profile exactly as it was.
TEST_F(FetchProfile, UnreadableProfilesChangeNothing) {
  engine_.call_bounds.whole = std::chrono::milliseconds(1500);
  struct Case {
    const char* what;
    ProgrammedAnswer answer;
    std::string message_start;
  };
  const std::string good = profile_body("dev-other");
  // The 70000 mtu lies outside the 16-bit range. The huge body is 10 MiB and one byte, and the
  // expected text shows that it ends as a parse error.
  const std::vector<Case> cases = {
      {"HTML", {.body = "<html>maintenance</html>", .headers = {{"Content-Type", "text/html"}}},
       "the server's profile: expected value at line 1 column 1"},
      {"empty", {.body = ""}, "the server's profile: EOF while parsing a value"},
      {"truncated", {.body = good, .mode = "truncate"}, "the server's profile: EOF while parsing a value"},
      {"cut short", {.body = good.substr(0, good.size() / 2)}, "the server's profile: EOF while parsing"},
      {"malformed", {.body = R"({"client":{"id":"d",}})"}, "the server's profile: "},
      {"no client", {.body = "{}"}, "the server's profile: missing field `client`"},
      {"a null client", {.body = R"({"client":null})"}, "the server's profile: invalid type: null"},
      {"mtu too large", {.body = R"({"client":{"id":"d","address":"a","public_key":"k","mtu":70000,)"
                                  R"("server":{"public_key":"k","endpoint":"e","allowed_ips":[]}}})"},
       "the server's profile: invalid value: integer `70000`, expected u16"},
      {"dns of the wrong type", {.body = R"({"client":{"id":"d","address":"a","public_key":"k","dns":"x",)"
                                          R"("server":{"public_key":"k","endpoint":"e","allowed_ips":[]}}})"},
       "the server's profile: invalid type: string \"x\""},
      {"no server", {.body = R"({"client":{"id":"d","address":"a","public_key":"k"}})"},
       "the server's profile: missing field `server`"},
      {"a huge body", {.mode = "huge", .size = 10'485'761}, "the server's profile: EOF while parsing a value"},
      {"no answer", {.mode = "close"}, "cannot reach " + base() + ": "},
      {"never answers", {.mode = "never"}, "cannot reach " + base() + ": "},
  };
  // Each case starts with no profiles and a fresh server. last_state is set to limit so that a
  // fetch wrongly treated as success, which would set it to fine, shows up as a difference.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine_.state.profiles.clear();
    server_.reset();
    ProfileState& profile = add_stored("aaaa0001", "alice", alice_caller, "tok-a");
    profile.last_state = LastState::limit;
    const ProfileState before = profile;
    server_.answer("GET", "/v1/client/profile", c.answer);
    const auto fetched = fetch_server_profile(engine_, "aaaa0001");
    ASSERT_FALSE(fetched.has_value());
    EXPECT_TRUE(fetched.error().text.starts_with(c.message_start)) << fetched.error().text;
    EXPECT_EQ(fetched.error().code, "");
    EXPECT_EQ(*stored("aaaa0001"), before);
  }
  // Checked once after all cases: no failed fetch wrote the state file.
  EXPECT_FALSE(std::filesystem::exists(state_file()));
}

// A missing token and an unknown profile id are both refused before any network call, with
// sign_in_first and profile_not_found respectively.
TEST_F(FetchProfile, WithoutASignInNoCallIsMade) {
  add_stored("aaaa0001", "alice", alice_caller, "");
  EXPECT_EQ(fetch_server_profile(engine_, "aaaa0001").error().code, "sign_in_first");
  EXPECT_EQ(fetch_server_profile(engine_, "ffff0000").error().code, "profile_not_found");
  EXPECT_TRUE(server_.calls().empty());
}

// The registration body is compared as exact text, name first and then public_key. The key sent
// must be the public half of the private key stored on the profile after registration, and an
// empty COMPUTERNAME is sent empty rather than replaced.
TEST_F(FetchProfile, RegistrationSendsTheDeviceNameAndTheKeysPublicHalf) {
  struct Case {
    const char* what;
    std::optional<std::string> computer_name;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"COMPUTERNAME", "DESK-7", "DESK-7"},
      {"an empty COMPUTERNAME is sent empty", "", ""},
      {"no COMPUTERNAME: the host name", std::nullopt, os_host_name_or_pc()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine_.state.profiles.clear();
    server_.reset();
    // The fixture sets COMPUTERNAME in SetUp, so the last case has to remove it to reach the
    // host-name fallback.
    if (c.computer_name) {
      testing::set_env("COMPUTERNAME", *c.computer_name);
    } else {
      unsetenv("COMPUTERNAME");
    }
    add_stored("aaaa0001", "alice", alice_caller, "tok-a", false);
    server_.answer("POST", "/v1/client/device", {.status = 201, .body = profile_body("dev-1")});
    ASSERT_TRUE(register_device(engine_, "aaaa0001").has_value());
    const auto key = decode_private_key(stored("aaaa0001")->private_key.view());
    ASSERT_TRUE(key.has_value());
    const auto calls = calls_of("POST", "/v1/client/device");
    ASSERT_EQ(calls.size(), 1u);
    std::string expected = "{\"name\":";
    json::append_string(expected, c.sent);
    expected += ",\"public_key\":\"" + encode_key(public_key_of(*key)) + "\"}";
    EXPECT_EQ(calls[0].body, expected);
  }
}

// A present COMPUTERNAME wins even when empty. One holding the byte 0xFF, which valid UTF-8 never
// contains, falls back to the host name. A missing or empty host name gives "PC".
TEST(DeviceName, ComputerNameThenHostNameThenPc) {
  struct Case {
    std::optional<std::string> computer_name;
    std::optional<std::string> host_name;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"DESK", "host", "DESK"},
      {"", "host", ""},
      {std::nullopt, "host", "host"},
      {std::string("bad\xff"), "host", "host"},
      {std::nullopt, std::nullopt, "PC"},
      {std::nullopt, "", "PC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(device_name_from(c.computer_name, c.host_name), c.name);
  }
}

class ServerRefusal : public AccountsTest {};

// The status together with the body's code decides the outcome. A 429 stays fine even with a
// vpn_limit body, and a 401 with bad_credentials keeps the token where a bare 401 drops it. The
// wish to connect is cleared only by the sign-in, disabled and removed cases, and removal also
// wipes the key, device id and managed list.
TEST_F(ServerRefusal, EachKindRecordsItsConsequence) {
  struct Case {
    const char* what;
    std::uint16_t status;
    std::string body;
    LastState last_state;
    bool token_kept;
    bool device_kept;  // private key, device id and managed list
    bool must_change;
    bool want_connected;
  };
  const std::vector<Case> cases = {
      {"401", 401, "", LastState::needs_signin, false, true, false, false},
      {"signed_out", 403, error_body("signed_out"), LastState::needs_signin, false, true, false, false},
      {"disabled", 403, error_body("disabled"), LastState::disabled, true, true, false, false},
      {"410", 410, "<html></html>", LastState::removed, false, false, false, false},
      {"pc_removed", 400, error_body("pc_removed"), LastState::removed, false, false, false, false},
      {"vpn_limit", 403, error_body("vpn_limit", "No more."), LastState::limit, true, true, false, true},
      {"too_many_pcs", 403, error_body("too_many_pcs"), LastState::limit, true, true, false, true},
      {"password_change_required", 403, error_body("password_change_required"), LastState::fine, true, true, true,
       true},
      {"429", 429, error_body("vpn_limit"), LastState::fine, true, true, false, true},
      {"bad_credentials", 401, error_body("bad_credentials"), LastState::fine, true, true, false, true},
      {"not_ready", 503, error_body("hub_not_built", "Wait."), LastState::fine, true, true, false, true},
      {"other", 500, "", LastState::fine, true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine_.state.profiles.clear();
    ProfileState& profile = add_stored("aaaa0001", "alice", alice_caller, "tok-a");
    profile.managed = {"peer-key"};
    const ProfileState before = profile;
    engine_.state.current = "aaaa0001";
    engine_.state.want_connected = true;
    // Removed on every pass so that saved_state reads a file written by this refusal and not by an
    // earlier one.
    std::filesystem::remove(folder_.path() / "state" / "state.bin");

    const Said said = apply_server_refusal(engine_, "aaaa0001", c.status, c.body);

    // The returned message is always the English text of the same classification, so this test
    // does not depend on the wording.
    EXPECT_EQ(said, said_from_english(server_error_text(classify_server_error(c.status, c.body))));
    const ProfileState& after = *stored("aaaa0001");
    EXPECT_EQ(after.last_state, c.last_state);
    EXPECT_EQ(after.token == before.token, c.token_kept);
    EXPECT_EQ(after.private_key == before.private_key && after.peer_id == before.peer_id &&
                  after.managed == before.managed,
              c.device_kept);
    if (!c.device_kept) {
      EXPECT_TRUE(after.private_key.empty());
      EXPECT_TRUE(after.peer_id.empty());
      EXPECT_TRUE(after.managed.empty());
    }
    EXPECT_EQ(after.must_change_password, c.must_change);
    EXPECT_EQ(engine_.state.want_connected, c.want_connected);
    EXPECT_EQ(after.label, before.label);
    EXPECT_EQ(saved_state(), engine_.state);  // saved, also when nothing changed
  }
}

// The token is dropped, but want_connected belongs to the current profile, aaaa0002, so it stays.
// An unknown id still classifies the 410 as pc_removed and still saves.
TEST_F(ServerRefusal, ARefusalForAnotherProfileLeavesTheWishToConnect) {
  add_stored("aaaa0001", "alice", alice_caller, "tok-a");
  add_stored("aaaa0002", "alice2", alice_caller, "tok-b");
  engine_.state.current = "aaaa0002";
  engine_.state.want_connected = true;
  apply_server_refusal(engine_, "aaaa0001", 401, "");
  EXPECT_TRUE(engine_.state.want_connected);
  EXPECT_TRUE(stored("aaaa0001")->token.empty());
  // No profile with the id: the state is still saved.
  std::filesystem::remove(folder_.path() / "state" / "state.bin");
  EXPECT_EQ(apply_server_refusal(engine_, "ffff0000", 410, "").code, "pc_removed");
  EXPECT_EQ(saved_state(), engine_.state);
}

class DeviceKey : public AccountsTest {};

// A nonzero result stands for a random source that failed; the buffer is left untouched.
int failing_random(std::span<std::uint8_t>) { return 5; }

// A decodable stored key comes back unchanged, keeps its device id, and neither chooses a port nor
// writes the state.
TEST_F(DeviceKey, AStoredKeyIsUsedAsItIs) {
  ProfileState& profile = add_stored("aaaa0001", "alice", alice_caller);
  const std::string key_text = profile.private_key.str();
  const auto key = device_key(engine_, "aaaa0001");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(encode_private_key(*key).str(), key_text);
  EXPECT_EQ(stored("aaaa0001")->peer_id, "dev-aaaa0001");
  EXPECT_EQ(engine_.state.listen_port, 0);  // only a new key chooses the port
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "state" / "state.bin"));
}

// Each stored text is empty or unusable, so a new key replaces it, the device id is forgotten, and
// the state is saved. listen_port is reset on every pass so that each key counts as the first one.
TEST_F(DeviceKey, ANewKeyForgetsTheDeviceAndTheFirstChoosesThePort) {
  for (const char* stored_key : {"", "not base64", "AAAA", "c2hvcnQ="}) {
    SCOPED_TRACE(stored_key);
    engine_.state.profiles.clear();
    engine_.state.listen_port = 0;
    ProfileState& profile = add_stored("aaaa0001", "alice", alice_caller);
    profile.private_key = Secret(std::string(stored_key));
    const auto key = device_key(engine_, "aaaa0001");
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(stored("aaaa0001")->private_key, encode_private_key(*key));
    EXPECT_TRUE(stored("aaaa0001")->peer_id.empty());
    EXPECT_GE(engine_.state.listen_port, 49152);
    EXPECT_LE(engine_.state.listen_port, 65151);
    EXPECT_EQ(saved_state(), engine_.state);
  }
  // A later key, of another profile, leaves the port.
  const std::uint16_t port = engine_.state.listen_port;
  add_stored("aaaa0002", "bob", alice_caller, "tok", false);
  ASSERT_TRUE(device_key(engine_, "aaaa0002").has_value());
  EXPECT_EQ(engine_.state.listen_port, port);
}

// The port is 49152 + n % 16000. 15999 gives the top, 65151; 16000 wraps to 49152; 65535 % 16000 =
// 1535 gives 50687.
TEST_F(DeviceKey, ListenPortsSpanTheirRange) {
  EXPECT_EQ(listen_port_from(0), 49152);
  EXPECT_EQ(listen_port_from(15999), 65151);
  EXPECT_EQ(listen_port_from(16000), 49152);
  EXPECT_EQ(listen_port_from(65535), 49152 + 65535 % 16000);
}

// Bytes 0x10, 0x11, 0x12, ... at every call.
int numbered_random(std::span<std::uint8_t> buffer) {
  // Returning 0 reports success, and every call yields the same bytes, so two draws agree.
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(0x10 + i);
  return 0;
}

// 0x1211 is 4625, which is below 16000, so the port is 49152 + 4625 = 53777. device_key with the
// same source must reach the same port.
TEST_F(DeviceKey, AFreshListenPortIsDrawnAsTheFirstKeyDrawsIt) {
  // Bytes 1 and 2 of the draw, the first the lower: 0x1211.
  const auto drawn = draw_listen_port(numbered_random);
  ASSERT_TRUE(drawn.has_value()) << drawn.error();
  EXPECT_EQ(*drawn, 49152 + 0x1211 % 16000);
  add_stored("aaaa0001", "alice", alice_caller, "tok", false);
  ASSERT_TRUE(device_key(engine_, "aaaa0001", numbered_random).has_value());
  EXPECT_EQ(engine_.state.listen_port, *drawn);

  // The source's failure is reported as text starting with "no randomness: " instead of a port.
  const auto failed = draw_listen_port(failing_random);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("no randomness: ")) << failed.error();
}

// An unknown profile and a failed random source both leave the whole state equal to the copy taken
// before, and nothing is written.
TEST_F(DeviceKey, FailuresChangeNothing) {
  add_stored("aaaa0001", "alice", alice_caller, "tok", false);
  const State before = engine_.state;
  EXPECT_EQ(device_key(engine_, "ffff0000").error(), "That profile is not on this PC any more.");
  const auto key = device_key(engine_, "aaaa0001", failing_random);
  ASSERT_FALSE(key.has_value());
  EXPECT_TRUE(key.error().starts_with("no randomness: ")) << key.error();
  EXPECT_EQ(engine_.state, before);
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "state" / "state.bin"));
}

}  // namespace
}  // namespace vornik
