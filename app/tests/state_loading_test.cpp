/*
 * Tests load_state, which reads the sealed state file in the folder named by STATE_DIRECTORY and
 * builds the Engine the service starts with. Along the way it upgrades older versions to version
 * 2, saves the result and logs a one-line summary. The fixture points that variable at a temporary
 * folder and writes files through os::seal with state_entropy, as the service seals. It reads the
 * saved file back through unseal_state to see what was stored. The cases cover first start, a
 * version 1 account becoming a profile, newer versions, when the first connect is armed, and
 * broken files kept under another name.
 */
#include "service/state_loading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "os/file.h"
#include "os/seal.h"
#include "service/state_file.h"
#include "service/state_json.h"
#include "service/unix_time.h"
#include "test_support.h"

namespace vornik {
namespace {

using ::testing::HasSubstr;
using testing::read_text;
using testing::TempDir;

// Each test gets its own TempDir. SetUp sets STATE_DIRECTORY and opens the log before any load,
// and the later checks on folder() and test-log.txt rely on both.
class StateLoading : public ::testing::Test {
 public:
  void SetUp() override {
    testing::set_env("STATE_DIRECTORY", folder().string());
    log_ = open_log(dir_ / "test-log.txt");
  }
  std::filesystem::path folder() const { return dir_ / "state"; }
  std::filesystem::path state_bin() const { return folder() / "state.bin"; }
  std::string log() const { return read_text(dir_ / "test-log.txt"); }

  // Writes a state file holding exactly this JSON text, sealed as the service seals.
  void store_json(const std::string& json) const {
    std::filesystem::create_directories(folder());
    // state_entropy is the label the service seals with. Sealing with a different label makes the
    // file unreadable, as the wrong label case shows.
    auto sealed = os::seal(folder(), json, state_entropy);
    ASSERT_TRUE(sealed.has_value());
    testing::write_text(state_bin(), std::string(sealed->begin(), sealed->end()));
  }

  // Reads state.bin back the same way loading does. A failure is reported as a test error, and a
  // default State is returned so later comparisons fail instead of crashing.
  State stored() const {
    auto bytes = os::read_whole_file(state_bin());
    EXPECT_TRUE(bytes.has_value());
    auto state = unseal_state(folder(), bytes.value_or(std::vector<std::uint8_t>{}));
    EXPECT_TRUE(state.has_value()) << state.error();
    return state.value_or(State{});
  }

  // Records unix_now() just before and just after load_state, so a created_at set during loading
  // can be checked to lie between the two.
  Engine load() {
    before_ = unix_now();
    // /opt/vornik is only a path for engine.exe_folder to echo back.
    Engine engine = load_state("/opt/vornik", log_);
    after_ = unix_now();
    return engine;
  }

  TempDir dir_;
  std::shared_ptr<LogWriter> log_;
  std::uint64_t before_ = 0;
  std::uint64_t after_ = 0;
};

// Both connect flags are true here, so whether a connect is armed depends only on the profiles and
// the token.
const std::string required = R"("listen_port":0,"auto_connect":true,"want_connected":true)";

// With no folder and no file, loading produces a default State at version 2, stores it, and arms
// no connect.
TEST_F(StateLoading, FirstStartWritesAnEmptyVersionTwoState) {
  const auto started = MonotonicClock::now();
  Engine engine = load();
  // substr(20) drops the first 20 characters of the log line, so only the message text is
  // compared.
  EXPECT_EQ(log().substr(20), " the state is version 2: 0 profile(s)\n");
  EXPECT_FALSE(engine.retry_at.has_value());
  EXPECT_FALSE(engine.tunnel.has_value());
  EXPECT_FALSE(engine.shown_message.has_value());
  EXPECT_EQ(engine.exe_folder, "/opt/vornik");
  EXPECT_GE(engine.started, started);
  EXPECT_EQ(engine.log, log_);
  State expected;
  expected.version = 2;
  EXPECT_EQ(engine.state, expected);
  EXPECT_EQ(stored(), expected);
}

TEST_F(StateLoading, VersionOneAccountBecomesTheCurrentProfile) {
  store_json(R"({"version":1,)" + required +
             R"(,"server":"https://vpn.example.com/","username":"ana","token":"tok",)"
             R"("must_change_password":false,"private_key":"key","peer_id":"dev-1",)"
             R"("managed":["m1"],"owner_sid":"S-1-22-1-1000"})");
  Engine engine = load();
  const State& state = engine.state;
  EXPECT_EQ(state.version, 2u);
  ASSERT_EQ(state.profiles.size(), 1u);
  const ProfileState& p = state.profiles[0];
  // The new id is eight lowercase hex digits, and its first byte is a multiple of 8. For example,
  // an id starting a8 gives 0xa8 = 168, and 168 % 8 = 0.
  EXPECT_TRUE(std::regex_match(p.id, std::regex("[0-9a-f]{8}"))) << p.id;
  EXPECT_EQ(std::stoi(p.id.substr(0, 2), nullptr, 16) % 8, 0) << p.id;
  EXPECT_EQ(state.current, p.id);
  // The label is the default one built from server and username, which is why label_custom stays
  // false.
  EXPECT_EQ(p.label, default_label("https://vpn.example.com/", "ana", {}, p.id));
  EXPECT_FALSE(p.label_custom);
  EXPECT_EQ(p.typed, "vpn.example.com");
  EXPECT_EQ(p.server, "https://vpn.example.com/");
  EXPECT_EQ(p.username, "ana");
  EXPECT_EQ(p.token.str(), "tok");
  EXPECT_EQ(p.private_key.str(), "key");
  EXPECT_EQ(p.peer_id, "dev-1");
  EXPECT_EQ(p.managed, std::vector<std::string>{"m1"});
  EXPECT_EQ(p.owner_sid, "S-1-22-1-1000");
  EXPECT_EQ(p.last_state, LastState::fine);
  EXPECT_EQ(p.last_sites, 0u);
  EXPECT_GE(p.created_at, before_);
  EXPECT_LE(p.created_at, after_);
  EXPECT_EQ(p.last_used_at, 0u);
  // last_connected_at copies created_at because the legacy account had a peer_id. The next test
  // shows it stays 0 without one.
  EXPECT_EQ(p.last_connected_at, p.created_at);
  EXPECT_EQ(log().substr(20), " the state is version 2: 1 profile(s)\n");
  // Rewritten at once as version 2, and the first turn connects.
  EXPECT_EQ(stored(), state);
  ASSERT_TRUE(engine.retry_at.has_value());
  // retry_at no later than now means no waiting before the first connect.
  EXPECT_LE(*engine.retry_at, MonotonicClock::now());
}

TEST_F(StateLoading, WithoutADeviceIdTheProfileWasNeverConnected) {
  store_json(R"({"version":1,)" + required + R"(,"server":"https://vpn.example.com","username":"ana"})");
  Engine engine = load();
  ASSERT_EQ(engine.state.profiles.size(), 1u);
  EXPECT_EQ(engine.state.profiles[0].last_connected_at, 0u);
  // Signed out: nothing to connect.
  EXPECT_FALSE(engine.retry_at.has_value());
}

// A legacy server that is empty, or only spaces, tabs and U+3000, yields no profile. The third
// case has no legacy server at all, so its two listed profiles are kept.
TEST_F(StateLoading, ABlankLegacyServerMakesNoProfile) {
  const struct {
    std::string json;
    std::size_t profiles;
  } cases[] = {
      {R"({"version":1,)" + required + R"(,"server":"","username":"ana"})", 0},
      {R"({"version":1,)" + required + R"(,"server":" \t\u3000 ","username":"ana","token":"t"})", 0},
      {R"({"version":1,)" + required +
           R"(,"profiles":[{"id":"10000000","label":"a","server":"s","username":"u"},)"
           R"({"id":"20000000","label":"b","server":"s2","username":"u"}],"current":"20000000"})",
       2},
  };
  for (const auto& c : cases) {
    // Clears the folder and log between cases, so each load starts fresh and log() holds only this
    // case's lines.
    std::filesystem::remove_all(folder());
    std::filesystem::remove(dir_ / "test-log.txt");
    log_ = open_log(dir_ / "test-log.txt");
    store_json(c.json);
    Engine engine = load();
    EXPECT_EQ(engine.state.version, 2u);
    EXPECT_EQ(engine.state.profiles.size(), c.profiles);
    EXPECT_EQ(log().substr(20),
              " the state is version 2: " + std::to_string(c.profiles) + " profile(s)\n");
    EXPECT_EQ(stored().version, 2u);
  }
}

// The legacy account wins over whatever list an older file held: it becomes the only profile.
TEST_F(StateLoading, AVersionOneAccountReplacesTheProfilesTheFileHeld) {
  // The file holds both a profile list and a legacy account. The list is dropped and the account
  // becomes the only profile, with a newly made id.
  store_json(R"({"version":1,)" + required +
             R"(,"profiles":[{"id":"10000000","label":"a","server":"s","username":"u"}],)"
             R"("current":"10000000","server":"https://vpn.example.com","username":"ana",)"
             R"("token":"tok"})");
  Engine engine = load();
  ASSERT_EQ(engine.state.profiles.size(), 1u);
  const ProfileState& p = engine.state.profiles[0];
  EXPECT_NE(p.id, "10000000");
  EXPECT_EQ(p.username, "ana");
  EXPECT_EQ(engine.state.current, p.id);
  EXPECT_EQ(log().substr(20), " the state is version 2: 1 profile(s)\n");
  EXPECT_EQ(stored(), engine.state);
}

// A state.bin that exists but cannot be read at all (here a folder in its place) is neither
// taken nor destroyed: the service starts signed out and says what it could not do.
TEST_F(StateLoading, AStateFileThatCannotBeReadIsLeftAlone) {
  // A directory in place of state.bin makes reading fail. Loading logs that it keeps the file,
  // starts with an empty state, and then logs that its own save failed too.
  std::filesystem::create_directories(state_bin() / "inside");
  Engine engine = load();
  EXPECT_EQ(engine.state.version, 2u);
  EXPECT_TRUE(engine.state.profiles.empty());
  EXPECT_TRUE(std::filesystem::is_directory(state_bin() / "inside"));
  const std::string text = log();
  EXPECT_THAT(text, HasSubstr(" keeping the unreadable state file " + state_bin().string() + ": "));
  EXPECT_THAT(text, HasSubstr(" the state is version 2: 0 profile(s)\n"));
  EXPECT_THAT(text, HasSubstr(" saving the state: " + state_bin().string() + ": "));
}

// A missing version reads as 0. That is older than 2, so the account is upgraded the same way as
// version 1.
TEST_F(StateLoading, AFileWithoutVersionIsUpgraded) {
  store_json("{" + required + R"(,"server":"https://vpn.example.com","username":"ana"})");
  Engine engine = load();
  EXPECT_EQ(engine.state.version, 2u);
  EXPECT_EQ(engine.state.profiles.size(), 1u);
  EXPECT_THAT(log(), HasSubstr(" the state is version 2: 1 profile(s)\n"));
}

// Version 3 is taken as stored. Its legacy members are not turned into a profile, nothing is
// logged and the file is not rewritten. A later explicit save_state keeps version 3.
TEST_F(StateLoading, ANewerVersionIsTakenAsItIs) {
  const std::string json = R"({"version":3,)" + required +
                           R"(,"server":"https://vpn.example.com","username":"ana"})";
  store_json(json);
  const std::string sealed_before = read_text(state_bin());
  Engine engine = load();
  EXPECT_EQ(engine.state.version, 3u);
  EXPECT_TRUE(engine.state.profiles.empty());
  EXPECT_EQ(log(), "");
  EXPECT_EQ(read_text(state_bin()), sealed_before) << "loading alone does not write";
  save_state(engine);
  EXPECT_EQ(stored().version, 3u);
}

// A connect is armed only when current names an existing profile, that profile holds a token, and
// both auto_connect and want_connected are true. After the first row, each row breaks exactly one
// of these conditions.
TEST_F(StateLoading, TheFirstConnectIsArmedOnlyWhenEverythingHolds) {
  const struct {
    const char* current;
    const char* token;
    bool auto_connect;
    bool want_connected;
    bool armed;
  } cases[] = {
      {"a0000000", "tok", true, true, true},
      {"a0000000", "tok", true, false, false},
      {"a0000000", "tok", false, true, false},
      {"a0000000", "", true, true, false},
      {"b0000000", "tok", true, true, false},
      {"", "tok", true, true, false},
  };
  for (const auto& c : cases) {
    // The file is rewritten on each iteration. At version 2 no upgrade happens, so the engine
    // reflects this text directly.
    store_json(std::string(R"({"version":2,"profiles":[{"id":"a0000000","label":"a","server":"s",)") +
               R"("username":"u","token":")" + c.token + R"("}],"current":")" + c.current +
               R"(","listen_port":0,"auto_connect":)" + (c.auto_connect ? "true" : "false") +
               R"(,"want_connected":)" + (c.want_connected ? "true" : "false") + "}");
    Engine engine = load();
    EXPECT_EQ(engine.retry_at.has_value(), c.armed) << c.current << c.token << c.auto_connect
                                                    << c.want_connected;
  }
}

// Whatever is wrong with the file, the service starts signed out with the empty state, says why,
// and keeps the old file under another name instead of writing over it.
TEST_F(StateLoading, AnUnreadableFileIsKeptAndTheServiceStartsSignedOut) {
  // One broken file per case: bytes that are no seal, a file too short for one, a seal whose key
  // was replaced, a seal under another label, a missing key file, and a sealed text lacking a
  // required member.
  const struct {
    std::string name;
    std::function<void(StateLoading&)> make;
    std::string reason;
  } cases[] = {
      {"garbage", [](StateLoading& t) {
         // Sealing once first makes sure a key file exists, so the failure comes from the file's
         // content, not from a missing key.
         std::filesystem::create_directories(t.folder());
         (void)os::seal(t.folder(), "makes the machine key", state_entropy);
         testing::write_text(t.state_bin(), std::string(200, '\x5a'));
       },
       "unsealing the state: the file was not sealed with this machine's key and label, or was "
       "changed"},
      {"truncated", [](StateLoading& t) {
         std::filesystem::create_directories(t.folder());
         (void)os::seal(t.folder(), "makes the machine key", state_entropy);
         testing::write_text(t.state_bin(), "abc");
       },
       "unsealing the state: the file is too short to be sealed"},
      {"foreign key", [](StateLoading& t) {
         t.store_json("{" + required + "}");
         // After seal.key is removed, sealing again leaves a key that is not the one the stored
         // file was sealed with.
         std::filesystem::remove(t.folder() / "seal.key");
         (void)os::seal(t.folder(), "a new key", state_entropy);
       },
       "unsealing the state: the file was not sealed with this machine's key and label, or was "
       "changed"},
      {"wrong label", [](StateLoading& t) {
         std::filesystem::create_directories(t.folder());
         auto sealed = os::seal(t.folder(), "{" + required + "}", "another label of 19");
         testing::write_text(t.state_bin(), std::string(sealed->begin(), sealed->end()));
       },
       "unsealing the state: the file was not sealed with this machine's key and label, or was "
       "changed"},
      {"no key", [](StateLoading& t) {
         t.store_json("{" + required + "}");
         // seal.key is removed and not recreated, so unsealing fails while opening it and the
         // reason carries the OS message.
         std::filesystem::remove(t.folder() / "seal.key");
       },
       "unsealing the state: " + (dir_ / "state" / "seal.key").string() +
           ": No such file or directory (os error 2)"},
      {"no listen_port", [](StateLoading& t) {
         t.store_json(R"({"version":2,"auto_connect":true,"want_connected":true})");
       },
       "missing field `listen_port`"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(folder());
    std::filesystem::remove(dir_ / "test-log.txt");
    log_ = open_log(dir_ / "test-log.txt");
    c.make(*this);
    // The old bytes are read before loading, so the kept copy can be compared with them byte for
    // byte.
    const std::string old_bytes = read_text(state_bin());
    Engine engine = load();

    EXPECT_EQ(engine.state.version, 2u) << c.name;
    EXPECT_TRUE(engine.state.profiles.empty()) << c.name;
    EXPECT_FALSE(engine.retry_at.has_value()) << c.name;
    const std::string text = log();
    EXPECT_THAT(text, HasSubstr(" the saved state could not be read (" + c.reason)) << c.name;
    EXPECT_THAT(text, HasSubstr("); starting signed out\n")) << c.name;
    EXPECT_THAT(text, HasSubstr(" the state is version 2: 0 profile(s)\n")) << c.name;

    // Exactly one file named state.bin.unreadable- plus a suffix must exist. It must hold the old
    // bytes and be named in the log. state.bin itself then holds a fresh version 2 state.
    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
      if (entry.path().filename().string().starts_with("state.bin.unreadable-")) {
        kept.push_back(entry.path());
      }
    }
    ASSERT_EQ(kept.size(), 1u) << c.name;
    EXPECT_EQ(read_text(kept[0]), old_bytes) << c.name;
    EXPECT_THAT(text, HasSubstr(" the unreadable state file was kept as " + kept[0].string() + "\n"))
        << c.name;
    EXPECT_EQ(stored().version, 2u) << c.name;
  }
}

// A plain file where the state folder should be makes creating the folder fail. That is logged,
// loading still returns a version 2 state, and the save that follows fails and is logged too.
TEST_F(StateLoading, AFolderThatCannotBeMadeIsLoggedAndLoadingGoesOn) {
  testing::write_text(folder(), "not a folder");
  Engine engine = load();
  EXPECT_EQ(engine.state.version, 2u);
  EXPECT_THAT(log(), HasSubstr(" the data folder: " + folder().string() +
                               ": Not a directory (os error 20)\n"));
  EXPECT_THAT(log(), HasSubstr(" saving the state: "));
}

}  // namespace
}  // namespace vornik
