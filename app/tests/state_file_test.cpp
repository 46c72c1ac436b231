/*
 * Tests for saving the engine's state to a sealed file and reading it back. save_state serializes
 * the state with write_state, seals it with the data folder's key and the state_entropy label, and
 * replaces state.bin through state.bin.new. unseal_state and read_state undo this. The fixture
 * points STATE_DIRECTORY at a folder that does not exist yet and logs to a file whose lines start
 * with a time stamp, which the tests strip by offset. Further tests cover the file modes, the
 * top-level members that mirror the current profile, the binding of key and label, failure logging
 * per run, write failures and the removal of leftover temporaries.
 */
#include "service/state_file.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "os/file.h"
#include "os/seal.h"
#include "service/engine.h"
#include "service/state_json.h"
#include "test_support.h"

namespace vornik {
namespace {

using testing::read_text;
using testing::TempDir;

// An empty token makes a signed-out profile: peer_id, private_key and managed are empty and
// must_change_password is false. For example, profile("22222222", "token-2") has peer_id
// "dev-22222222", key "key-22222222" and managed {"peer-22222222"}.
ProfileState profile(const std::string& id, const std::string& token) {
  ProfileState p;
  p.id = id;
  p.label = "label " + id;
  p.server = "https://" + id + ".example.com";
  p.username = "user-" + id;
  p.peer_id = token.empty() ? "" : "dev-" + id;
  p.must_change_password = !token.empty();
  p.token = Secret(token);
  p.private_key = Secret(token.empty() ? std::string() : "key-" + id);
  p.managed = token.empty() ? std::vector<std::string>{} : std::vector<std::string>{"peer-" + id};
  p.owner_sid = "S-1-22-1-" + id;
  return p;
}

class StateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state folder does not exist yet, so save_state must create it. This also lets a test
    // block it by turning data into a file.
    testing::set_env("STATE_DIRECTORY", folder().string());
    engine_.log = open_log(dir_ / "test-log.txt");
  }
  std::filesystem::path folder() const { return dir_ / "data" / "vornik-vpn"; }
  std::string log() const { return read_text(dir_ / "test-log.txt"); }

  // Any read or unseal failure is recorded as a test failure and yields an empty Secret, so the
  // test goes on to its later checks.
  Secret plaintext() const {
    auto bytes = os::read_whole_file(folder() / "state.bin");
    EXPECT_TRUE(bytes.has_value());
    auto plain = os::unseal(folder(), bytes.value_or(std::vector<std::uint8_t>{}), state_entropy);
    EXPECT_TRUE(plain.has_value()) << plain.error();
    return plain.value_or(Secret());
  }

  TempDir dir_;
  Engine engine_;
};

TEST_F(StateFile, SaveSealsTheStateWithTheCurrentAccountAtTheTop) {
  engine_.state.version = 2;
  engine_.state.profiles = {profile("11111111", ""), profile("22222222", "token-2")};
  // The current profile is the second one, so the top-level members read back must equal those of
  // profiles[1].
  engine_.state.current = "22222222";
  save_state(engine_);
  EXPECT_EQ(log(), "");

  struct stat info {};
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder() / "state.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A successful save leaves no temporary beside the file.
  EXPECT_FALSE(std::filesystem::exists(folder() / "state.bin.new"));
  // Nothing of the plaintext is on the disk.
  EXPECT_EQ(read_text(folder() / "state.bin").find("token-2"), std::string::npos);

  const Secret plain = plaintext();
  // The sealed plaintext must equal write_state's output byte for byte.
  EXPECT_EQ(plain.str(), write_state(engine_.state).str());
  auto state = read_state(plain.view());
  ASSERT_TRUE(state.has_value()) << state.error();
  const ProfileState& current = state->profiles[1];
  EXPECT_EQ(state->server, current.server);
  EXPECT_EQ(state->username, current.username);
  EXPECT_EQ(state->token, current.token);
  EXPECT_EQ(state->must_change_password, current.must_change_password);
  EXPECT_EQ(state->private_key, current.private_key);
  EXPECT_EQ(state->peer_id, current.peer_id);
  EXPECT_EQ(state->managed, current.managed);
  EXPECT_EQ(state->owner_sid, current.owner_sid);
  // A signed-out profile without a device keeps empty texts and an empty list.
  EXPECT_NE(plain.str().find(R"("token":"","private_key":"","managed":[],)"), std::string::npos);
}

TEST_F(StateFile, WithoutACurrentProfileTheLegacyMembersAreEmpty) {
  // Both cases are tried: no current profile, and a current id that matches no profile.
  for (const std::string current : {"", "99999999"}) {
    engine_.state.profiles = {profile("22222222", "token-2")};
    engine_.state.current = current;
    // These stale values must not survive the save, because the top-level members come only from
    // the current profile.
    engine_.state.server = "https://stale.example.com";
    engine_.state.token = Secret(std::string("stale"));
    engine_.state.managed = {"stale"};
    save_state(engine_);
    EXPECT_NE(plaintext().str().find(
                  R"("server":"","username":"","token":"","must_change_password":false,)"
                  R"("private_key":"","peer_id":"","managed":[],"owner_sid":""})"),
              std::string::npos)
        << current;
  }
}

TEST_F(StateFile, TheSealOpensOnlyWithTheLabelAndThisFolderSKey) {
  save_state(engine_);
  auto bytes = os::read_whole_file(folder() / "state.bin");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_TRUE(unseal_state(folder(), *bytes).has_value());
  // The same bytes with a different label must not open.
  EXPECT_FALSE(os::unseal(folder(), *bytes, "vornik-vpn state v2").has_value());

  TempDir other;
  (void)os::seal(other.path(), "x", state_entropy);
  auto refused = unseal_state(other.path(), *bytes);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "unsealing the state: the file was not sealed with this machine's key and label, or "
            "was changed");
}

TEST_F(StateFile, AFolderThatCannotBeMadeIsLoggedAndNothingIsWritten) {
  // A plain file named data makes creating data/vornik-vpn fail with "Not a directory".
  testing::write_text(dir_ / "data", "a file where the folder should be");
  save_state(engine_);
  // substr(20) drops the time stamp but keeps the space that follows it.
  EXPECT_EQ(log().substr(20), " saving the state: " + folder().string() +
                                  ": Not a directory (os error 20)\n");
}

TEST_F(StateFile, AFailedRenameKeepsTheOldFileAndLeavesTheNewOneBeside) {
  // A non-empty directory at state.bin makes the final rename fail after the temporary has been
  // fully written.
  std::filesystem::create_directories(folder() / "state.bin" / "occupied");
  engine_.state.version = 2;
  engine_.state.current = "abc";
  save_state(engine_);
  EXPECT_EQ(log().substr(20), " saving the state: " + (folder() / "state.bin").string() +
                                  ": Is a directory (os error 21)\n");
  EXPECT_TRUE(std::filesystem::is_directory(folder() / "state.bin"));
  auto left = os::read_whole_file(folder() / "state.bin.new");
  ASSERT_TRUE(left.has_value());
  // The leftover temporary holds a complete sealed copy of the new state.
  auto state = unseal_state(folder(), *left);
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ(state->current, "abc");
}

// /proc refuses every change of mode, also to root: the folder exists but cannot be locked.
TEST_F(StateFile, AFolderThatCannotBeLockedIsLoggedAndNothingIsWritten) {
  const std::string locked_out = "/proc/self/fdinfo";
  testing::set_env("STATE_DIRECTORY", locked_out);
  // prepare_data_folder is checked directly before save_state shows the same error in the log.
  auto prepared = prepare_data_folder();
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(prepared.error(), "locking " + locked_out + ": Operation not permitted (os error 1)");

  engine_.state.version = 2;
  save_state(engine_);
  EXPECT_EQ(log().substr(20),
            " saving the state: locking " + locked_out + ": Operation not permitted (os error 1)\n");
  EXPECT_FALSE(std::filesystem::exists(locked_out + "/state.bin"));
}

// A run of failures is logged once, when it begins, whatever its reasons; the engine keeps the
// latest reason. The save that works ends the run with one line, and a later failure begins a new
// run.
TEST_F(StateFile, AFailureIsLoggedOncePerRunAndTheSaveThatEndsTheRunSaysSo) {
  const std::string not_a_folder = folder().string() + ": Not a directory (os error 20)";
  const std::string occupied = (folder() / "state.bin").string() + ": Is a directory (os error 21)";
  const auto block_folder = [&] {
    std::filesystem::remove_all(dir_ / "data");
    testing::write_text(dir_ / "data", "a file where the folder should be");
  };
  const auto occupy_file = [&] {
    std::filesystem::remove_all(dir_ / "data");
    std::filesystem::create_directories(folder() / "state.bin" / "occupied");
  };
  const auto clear = [&] { std::filesystem::remove_all(folder() / "state.bin"); };
  const struct {
    const char* what;
    std::function<void()> before;
    std::optional<std::string> failure;  // the engine's save_failure after the save
    std::vector<std::string> new_lines;   // what the save added to the log
  } steps[] = {
      {"the first failure begins a run", block_folder, not_a_folder, {"saving the state: " + not_a_folder}},
      {"the same failure again", [] {}, not_a_folder, {}},
      {"another reason in the same run", occupy_file, occupied, {}},
      {"the save that works", clear, std::nullopt, {"the state was saved again"}},
      {"a save that works after it", [] {}, std::nullopt, {}},
      {"a new run", block_folder, not_a_folder, {"saving the state: " + not_a_folder}},
  };
  std::size_t logged = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.before();
    // Each step stores its own description as current, so a successful save can be recognised when
    // read back.
    engine_.state.current = step.what;
    save_state(engine_);
    EXPECT_EQ(engine_.save_failure, step.failure);
    const std::string text = log();
    std::vector<std::string> added;
    for (std::size_t at = logged; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      // The offset 21 skips the 20-character time stamp and its space. end is npos only if the log
      // lacks a final line feed.
      added.push_back(text.substr(at + 21, end - at - 21));  // without the time stamp
      at = end + 1;
    }
    // logged marks how much of the log earlier steps have seen already.
    logged = text.size();
    EXPECT_EQ(added, step.new_lines);
    if (!step.failure) {
      auto state = read_state(plaintext().view());
      ASSERT_TRUE(state.has_value());
      EXPECT_EQ(state->current, step.what);
    }
  }
}

// A write that fails part-way (here: the file-size limit) keeps the old file and leaves no
// half-written temporary behind.
TEST(ReplaceFileDurably, AWriteThatFailsLeavesTheTargetAndNoTemporary) {
  TempDir dir;
  const auto target = dir / "state.bin";
  const auto temporary = dir / "state.bin.new";
  testing::write_text(target, "the old content");
  // With SIGXFSZ ignored, exceeding the size limit gives an EFBIG error instead of ending the test
  // process.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  // 1024 is below the 4096 bytes written, so the write fails part-way.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::vector<std::uint8_t> bytes(4096, 0x5a);
  auto replaced = os::replace_file_durably(target, temporary, bytes, 0600);
  // The limit is restored before any assertion, so a failed assertion cannot leave it in force.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);

  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error(), temporary.string() + ": File too large (os error 27)");
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_EQ(read_text(target), "the old content");

  // With the limit restored, the same call succeeds and replaces the target.
  ASSERT_TRUE(os::replace_file_durably(target, temporary, bytes, 0600).has_value());
  EXPECT_EQ(std::filesystem::file_size(target), bytes.size());
  EXPECT_FALSE(std::filesystem::exists(temporary));
}

TEST_F(StateFile, AnotherSaveReplacesTheFileWhole) {
  engine_.state.current = "first";
  save_state(engine_);
  engine_.state.current = "second";
  save_state(engine_);
  auto state = read_state(plaintext().view());
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->current, "second");
}

TEST(SaveLeftovers, OnlyTheTemporariesOfASaveAndOfTheKeyAreRemoved) {
  TempDir dir;
  const std::filesystem::path folder = dir / "data";
  std::filesystem::create_directories(folder);
  const struct {
    const char* name;
    bool removed;
  } files[] = {
      {"state.bin.new", true},
      {"seal.key.4242.new", true},
      {"seal.key.1.new", true},
      {"state.bin", false},
      {"seal.key", false},
      {"log.txt", false},
      {"state.bin.unreadable-20260101T000000Z", false},
      {"state.bin.new.old", false},
      {"seal.key..new", false},
      {"seal.key.12a.new", false},
      {"seal.key.new", false},
      {"seal.key.42.new.txt", false},
      {"xseal.key.42.new", false},
  };
  for (const auto& file : files) testing::write_text(folder / file.name, "secret bytes");
  // An empty result means no removal failed. Only state.bin.new and seal.key.<digits>.new are
  // removed; near misses such as seal.key..new or seal.key.12a.new stay.
  EXPECT_TRUE(remove_save_leftovers(folder).empty());
  for (const auto& file : files) {
    EXPECT_EQ(std::filesystem::exists(folder / file.name), !file.removed) << file.name;
  }
  // No folder yet: nothing to remove, nothing to report.
  EXPECT_TRUE(remove_save_leftovers(dir / "none").empty());
}

}  // namespace
}  // namespace vornik
