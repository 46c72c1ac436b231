#include "uapi_socket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "uapi_config.h"

namespace vornik::driver {
namespace {

// A wait on the socket that runs out is told as ETIMEDOUT, whichever call it was.
int timed_out_as_etimedout(int code) { return code == EAGAIN || code == EWOULDBLOCK ? ETIMEDOUT : code; }

bool ends_with_empty_line(const std::string& text) {
  return text.size() >= 2 && text.ends_with("\n\n");
}

// Appends without leaving a copy of the text in a freed allocation: the answer to "get=1" holds
// the private key.
void append_wiping(std::string& text, const char* data, std::size_t size) {
  if (text.size() + size > text.capacity()) {
    std::string larger;
    larger.reserve(2 * (text.size() + size));
    larger.append(text);
    wipe_text(text);
    text.swap(larger);
  }
  text.append(data, size);
}

}  // namespace

std::string uapi_socket_path(const std::string& interface_name) {
  return "/var/run/wireguard/" + interface_name + ".sock";
}

std::expected<int, int> uapi_connect(const std::string& interface_name, pid_t expected_pid,
                                     std::chrono::milliseconds within_ms) {
  const std::string path = uapi_socket_path(interface_name);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return std::unexpected(ENAMETOOLONG);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  // wireguard-go answers at once: every wait on it (the connect to a full backlog, each send and
  // each read) is bounded, so that an engine that stopped answering holds its caller only briefly.
  const auto within = std::chrono::duration_cast<std::chrono::microseconds>(within_ms);
  timeval limit{.tv_sec = static_cast<time_t>(within.count() / 1'000'000),
                .tv_usec = static_cast<suseconds_t>(within.count() % 1'000'000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int code = timed_out_as_etimedout(errno);
    close(fd);
    return std::unexpected(code);
  }
  if (expected_pid != 0) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid != expected_pid) {
      close(fd);
      return std::unexpected(ECONNREFUSED);
    }
  }
  return fd;
}

std::expected<std::string, int> uapi_exchange(const std::string& interface_name, pid_t expected_pid,
                                              const std::string& request, std::chrono::milliseconds within) {
  auto fd = uapi_connect(interface_name, expected_pid, within);
  if (!fd) return std::unexpected(fd.error());
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = send(*fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? timed_out_as_etimedout(errno) : EPIPE;
      close(*fd);
      return std::unexpected(code);
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  answer.reserve(8192);
  char chunk[4096];
  while (!ends_with_empty_line(answer)) {
    const ssize_t n = recv(*fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? timed_out_as_etimedout(errno) : EPROTO;
      explicit_bzero(chunk, sizeof chunk);
      wipe_text(answer);
      close(*fd);
      return std::unexpected(code);
    }
    append_wiping(answer, chunk, static_cast<std::size_t>(n));
  }
  explicit_bzero(chunk, sizeof chunk);
  close(*fd);
  return answer;
}

}  // namespace vornik::driver
