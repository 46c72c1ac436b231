// The service (vornik-vpn --console) over its real socket, against a real HTTPS control server,
// with its state folder on a small tmpfs that fills up: changes made on the full disk are answered,
// and the status says that they are not saved; once there is room the loop writes them without a
// request, the status says nothing more, and they outlive a kill -9.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "accounts_fixture.h"
#include "control_server/control_server.h"
#include "os/file.h"
#include "service/state_file.h"
#include "socket_test_support.h"
#include "test_support.h"
#include "window/pipe_client.h"

namespace vornik {
namespace {

using ::testing::HasSubstr;
using testing::ControlServer;
using testing::login_body;
using testing::profile_body;

// Writes `path` until the file system has no room left; gives the errno that ended it.
int fill_up(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const std::vector<char> chunk(64 * 1024, 'x');
  int ended = 0;
  for (;;) {
    const ssize_t n = ::write(fd, chunk.data(), chunk.size());
    if (n >= 0) continue;
    if (errno == EINTR) continue;
    ended = errno;
    break;
  }
  ::close(fd);
  return ended;
}

class FullDiskOverSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "skipped: needs root to mount a tmpfs";
    // A mount namespace of this process's own, which the service inherits: the tmpfs is seen only
    // by this test and its service, and goes with them whatever happens to the test.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << "unshare: " << errno;
    ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << "mount: " << errno;
    std::filesystem::create_directories(state_);
    ASSERT_EQ(::mount("tmpfs", state_.c_str(), "tmpfs", 0, "size=512k,mode=0700"), 0) << "tmpfs: " << errno;
    mounted_ = true;
    start_service();
  }

  void TearDown() override {
    service_.reset();
    if (mounted_) ::umount2(state_.c_str(), MNT_DETACH);
  }

  void start_service() {
    service_ = std::make_unique<testing::Child>(
        testing::exe_path(), std::vector<std::string>{"--console"},
        testing::service_environment(run_, state_, server_.ca_file()), folder_.path());
    ASSERT_TRUE(testing::wait_for_socket(socket_, std::chrono::seconds(60))) << service_->err();
  }

  CommandAnswer ask(Request::Op op) {
    auto answer = ask_service_at(socket_, Request{std::move(op)});
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer.value_or(CommandAnswer{});
  }

  // The state file as the service's own unsealing reads it; none while it cannot be read.
  std::optional<State> saved_state() const {
    auto bytes = os::read_whole_file(state_ / "state.bin");
    if (!bytes) return std::nullopt;
    auto state = unseal_state(state_, *bytes);
    if (!state) return std::nullopt;
    return std::move(*state);
  }

  std::vector<std::string> saved_labels() const {
    std::vector<std::string> labels;
    if (auto state = saved_state()) {
      for (const auto& profile : state->profiles) labels.push_back(profile.label);
    }
    return labels;
  }

  std::string typed() const { return server_.base().substr(8); }

  ControlServer server_;
  testing::TempFolder folder_{"full"};
  std::filesystem::path run_ = folder_.path() / "run";
  std::filesystem::path state_ = folder_.path() / "state";
  std::filesystem::path socket_ = run_ / "vornik-vpn.sock";
  std::filesystem::path filler_ = state_ / "filler";
  bool mounted_ = false;
  std::unique_ptr<testing::Child> service_;
};

TEST_F(FullDiskOverSocket, ChangesOnAFullDiskAreToldKeptTriedAndSavedOnceThereIsRoom) {
  server_.answer("POST", "/v1/client/login", {.body = login_body("tok-alice", "alice")});
  server_.answer("POST", "/v1/client/device", {.status = 201, .body = profile_body("dev-a")});
  CommandAnswer answer = ask(Request::SignIn{typed(), "alice", Secret(std::string("pw-alice"))});
  ASSERT_TRUE(answer.ok) << answer.message;
  const std::string first = answer.status.profiles.at(0).id;
  const std::string label = answer.status.profiles.at(0).label;
  ASSERT_EQ(saved_labels(), std::vector<std::string>{label});

  ASSERT_EQ(fill_up(filler_), ENOSPC);

  // A rename, and a profile added at the server, both answer "ok"; their status says that the
  // profiles are not saved, and why.
  answer = ask(Request::RenameProfile{first, "Home"});
  ASSERT_TRUE(answer.ok) << answer.message;
  EXPECT_EQ(answer.status.label, "Home");
  const std::string reason = (state_ / "state.bin.new").string() + ": No space left on device (os error 28)";
  EXPECT_EQ(answer.status.message_code, "state_not_saved");
  EXPECT_EQ(answer.status.message, "This PC could not save your profiles: " + reason + ". It keeps trying.");
  EXPECT_EQ(answer.status.message_args, (Args{{"reason", reason}}));

  server_.reset();
  server_.answer("POST", "/v1/client/login", {.body = login_body("tok-bob", "bob")});
  server_.answer("POST", "/v1/client/device", {.status = 201, .body = profile_body("dev-b")});
  answer = ask(Request::AddProfile{typed(), "bob", Secret(std::string("pw-bob")), "Bob's"});
  ASSERT_TRUE(answer.ok) << answer.message;
  EXPECT_EQ(server_.calls().size(), 2u) << "the server registered this PC";
  EXPECT_EQ(answer.status.message_code, "state_not_saved");

  // Neither change is on the disk; the loop's quiet tries leave the message standing.
  EXPECT_EQ(saved_labels(), std::vector<std::string>{label});
  EXPECT_EQ(ask(Request::Status{}).status.message_code, "state_not_saved");

  // Room again: the file holds both changes within a few turns, with no request.
  std::filesystem::remove(filler_);
  const std::vector<std::string> both = {"Home", "Bob's"};
  EXPECT_TRUE(testing::eventually([&] { return saved_labels() == both; }, std::chrono::seconds(30)))
      << ::testing::PrintToString(saved_labels());
  const Status status = ask(Request::Status{}).status;
  EXPECT_EQ(status.message, "");
  EXPECT_EQ(status.message_code, "");
  EXPECT_TRUE(status.message_args.empty());
  // The lines written while the disk was full may be lost; the end of the run is not.
  EXPECT_THAT(testing::read_text(state_ / "log.txt"), HasSubstr(" the state was saved again\n"));

  // A kill -9 and a restart keep them.
  service_->signal(SIGKILL);
  ASSERT_EQ(service_->wait(std::chrono::seconds(10)), 128 + SIGKILL);
  start_service();
  const Status restarted = ask(Request::Status{}).status;
  ASSERT_EQ(restarted.profiles.size(), 2u);
  EXPECT_EQ(restarted.profiles[0].label, "Home");
  EXPECT_EQ(restarted.profiles[1].label, "Bob's");
  EXPECT_TRUE(restarted.profiles[1].signed_in);
  EXPECT_EQ(restarted.message_code, "");
}

}  // namespace
}  // namespace vornik
