// The driver library's control-socket exchange: it talks only to the wireguard-go it started.
#include "uapi_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace vornik::driver {
namespace {

// A listener on the control socket's path of a made-up interface, served by this very process.
class ForeignControlSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "skipped: needs root to make a socket in /var/run/wireguard";
    mkdir("/var/run/wireguard", 0755);
    interface_name = "vwgs-" + std::to_string(getpid());
    path = uapi_socket_path(interface_name);
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0) << std::strerror(errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << path << ": " << std::strerror(errno);
    bound = true;
    ASSERT_EQ(listen(listener, 4), 0) << std::strerror(errno);
  }

  void TearDown() override {
    if (listener >= 0) close(listener);
    if (bound) unlink(path.c_str());
  }

  std::string interface_name, path;
  int listener = -1;
  bool bound = false;
};

TEST_F(ForeignControlSocket, ASocketServedByAnotherProcessIsNotTalkedTo) {
  // The listener is this process, not the wireguard-go the adapter started.
  const pid_t not_the_listener = getppid();
  const auto answer = uapi_exchange(interface_name, not_the_listener, "set=1\nprivate_key=00\n\n");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), ECONNREFUSED);
}

TEST_F(ForeignControlSocket, TheExpectedProcessIsAnswered) {
  std::string received;
  std::thread server([&] {
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0) return;
    char chunk[256];
    while (!received.ends_with("\n\n")) {
      const ssize_t n = recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      received.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string reply = "listen_port=51820\nerrno=0\n\n";
    send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(client);
  });
  const auto answer = uapi_exchange(interface_name, getpid(), "get=1\n\n");
  server.join();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, "listen_port=51820\nerrno=0\n\n");
  EXPECT_EQ(received, "get=1\n\n");
}

TEST_F(ForeignControlSocket, AnEngineThatTakesTheRequestButNeverAnswersTimesOut) {
  // The connection waits in the listener's backlog and the request fits its buffer, as with a
  // wireguard-go that is stopped: only the wait for the answer can tell.
  const auto answer = uapi_exchange(interface_name, getpid(), "get=1\n\n");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), ETIMEDOUT);
}

}  // namespace
}  // namespace vornik::driver
