#include "os/local_socket.h"

#include "os/folders.h"
#include "os/os_error.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace vornik::os {

namespace {

constexpr const char* socket_file_name = "vornik-vpn.sock";

// The socket address of `path`, or false when the path does not fit.
bool socket_address(const std::filesystem::path& path, sockaddr_un& address) {
  const std::string& text = path.native();
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (text.empty() || text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.data(), text.size());
  return true;
}

void set_send_timeout(int fd, std::chrono::milliseconds wait) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The socket's folder must let every local user reach the socket: 0755. A folder made here gets
// that mode; so does one this process owns already, unless it is a shared folder with the sticky
// bit (such as /tmp), whose mode is never changed.
std::expected<void, std::string> prepare_socket_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(os_failure(folder.string(), ec.value()));
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::unexpected(os_failure(folder.string(), errno));
  if (info.st_uid != ::geteuid() || (info.st_mode & S_ISVTX) != 0) return {};
  if ((info.st_mode & 07777) != 0755 && ::chmod(folder.c_str(), 0755) != 0) {
    return std::unexpected(os_failure(folder.string(), errno));
  }
  return {};
}

// Holds the socket folder's lock while the path is checked and bound, so that two engines starting
// at once cannot both find the path free. Any local user may open the folder, so the lock is
// waited for only briefly: a folder locked for longer (or a file system without locks) is used
// without it rather than holding up the start.
UniqueFd lock_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return fd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    ::usleep(20000);
  }
  return UniqueFd();
}

enum class Occupant { none, stale, live };

// What is at a socket path: nothing, a socket file nobody listens on, or a live listener. The
// probe is a connection that is closed at once; a listener whose queue is full is live too.
std::expected<Occupant, std::string> socket_occupant(const std::filesystem::path& path,
                                                     const sockaddr_un& address) {
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) != 0) {
    if (errno == ENOENT) return Occupant::none;
    return std::unexpected(os_failure(path.string(), errno));
  }
  // Anything else at the path is left alone; binding then fails.
  if (!S_ISSOCK(existing.st_mode)) return Occupant::none;
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!probe.valid()) return std::unexpected(os_failure("making the socket", errno));
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return Occupant::live;
  }
  switch (errno) {
    case ECONNREFUSED:
      return Occupant::stale;
    case ENOENT:
      return Occupant::none;
    case EAGAIN:
    case EINPROGRESS:
      return Occupant::live;
    default:
      return std::unexpected(os_failure("probing " + path.string(), errno));
  }
}

}  // namespace

std::filesystem::path service_socket_path() { return runtime_directory() / socket_file_name; }

std::expected<UniqueFd, ListenError> listen_local_socket(const std::filesystem::path& path) {
  const auto failed = [](std::string text) { return std::unexpected(ListenError{false, std::move(text)}); };
  sockaddr_un address{};
  if (!socket_address(path, address)) return failed("the socket path " + path.string() + " is too long");

  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    if (auto made = prepare_socket_folder(folder); !made) return failed(made.error());
  }

  const UniqueFd folder_lock = lock_folder(folder);
  auto occupant = socket_occupant(path, address);
  if (!occupant) return failed(occupant.error());
  if (*occupant == Occupant::live) {
    return std::unexpected(ListenError{true, "another engine already answers on " + path.string()});
  }
  if (*occupant == Occupant::stale && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return failed(os_failure("removing " + path.string(), errno));
  }

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return failed(os_failure("making the socket", errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return failed(os_failure("binding " + path.string(), errno));
  }
  // Every local user may connect; who asks is checked per connection, not by the file's mode.
  if (::chmod(path.c_str(), 0666) != 0) return failed(os_failure(path.string(), errno));
  if (::listen(fd.get(), SOMAXCONN) != 0) return failed(os_failure("listening on " + path.string(), errno));
  return fd;
}

std::expected<UniqueFd, int> accept_local(int listener) {
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

std::expected<UniqueFd, ConnectError> connect_local(const std::filesystem::path& path,
                                                   std::chrono::milliseconds wait_for_room) {
  sockaddr_un address{};
  if (!socket_address(path, address)) return std::unexpected(ConnectError{ConnectFailure::other, ENAMETOOLONG});

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(ConnectError{ConnectFailure::other, errno});

  // A connect to a local socket whose queue is full waits for a free place as long as the send
  // time-out allows and then fails with EAGAIN; without a time-out it would wait for ever.
  // A zero time-out would mean no limit at all, so the shortest wait is one millisecond.
  set_send_timeout(fd.get(), std::max(wait_for_room, std::chrono::milliseconds(1)));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int code = errno;
    switch (code) {
      case ENOENT:
      case ENOTDIR:
      case ECONNREFUSED:
        return std::unexpected(ConnectError{ConnectFailure::absent, code});
      case EAGAIN:
      case EINTR:
        return std::unexpected(ConnectError{ConnectFailure::busy, code});
      default:
        return std::unexpected(ConnectError{ConnectFailure::other, code});
    }
  }
  set_send_timeout(fd.get(), std::chrono::milliseconds(0));
  return fd;
}

std::expected<std::size_t, int> read_some(int fd, char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vornik::os
