/*
 * Test helpers for a service listening on a local Unix stream socket: a private folder under /tmp,
 * a wait that polls by connecting, an in-process client that buffers reads into lines, and clients
 * forked into another uid. The forked helpers build the socket address and every buffer before
 * fork, so the child only makes system calls and ends with _exit, whose code tells the parent what
 * failed. The parent gets the child's results through a pipe: child_report drains that pipe and
 * then reaps the child. HeldConnections adds a second pipe whose write end the parent keeps;
 * closing it in release lets the child end.
 */
#include "socket_test_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vornik::testing {

namespace {

// What a child wrote to the pipe `channel` (whose write end the parent closes here) until it ended;
// none when it did not end with 0.
std::optional<std::string> child_report(pid_t child, const int channel[2]) {
  ::close(channel[1]);
  // The parent's write end was just closed, so read returns 0 once the child has ended; if the
  // parent kept that end open, this loop would never finish.
  std::string received;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // 0 is end of file; any error other than EINTR also ends the read.
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  int status = 0;
  // The child is reaped only after the pipe is drained: waiting first could leave the child
  // blocked on a full pipe and the parent blocked in waitpid.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A nonzero exit (3 could not change user, 4 could not connect, 5 or 6 a failed write) or a
  // death by signal gives none, even when bytes arrived.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return received;
}

bool make_address(const std::filesystem::path& socket, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string& text = socket.native();
  // A path as long as sun_path would leave no terminating zero, so it is refused rather than cut.
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.data(), text.size());
  return true;
}

int connect_to(const std::filesystem::path& socket) {
  sockaddr_un address{};
  if (!make_address(socket, address)) return -1;
  // SOCK_CLOEXEC keeps the descriptor out of processes the tests start.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits until fd is readable; false on time-out.
bool wait_readable(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    // A signal restarts the poll with the whole limit again, so the real wait can run longer than
    // the limit.
    const int rc = ::poll(&p, 1, static_cast<int>(limit.count()));
    if (rc < 0 && errno == EINTR) continue;
    // 0 means time-out. A hang-up also makes poll return above 0, so a closed connection counts as
    // readable; read_line and closed_by_service rely on this to see end of file.
    return rc > 0;
  }
}

}  // namespace

TempFolder::TempFolder(std::string_view tag) {
  // mkdtemp replaces the XXXXXX in place in the pattern's own buffer. The process id keeps test
  // processes that run side by side apart.
  std::string pattern = "/tmp/vornik-" + std::string(tag) + "-" + std::to_string(::getpid()) + "-XXXXXX";
  char* made = ::mkdtemp(pattern.data());
  // On failure path_ stays empty; the destructor then removes nothing.
  if (made != nullptr) path_ = made;
  // Reachable by the unprivileged user that some tests connect as.
  if (!path_.empty()) ::chmod(path_.c_str(), 0755);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

bool wait_for_socket(const std::filesystem::path& socket, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // Each probe is a real connection that is closed at once, so the service sees one extra short
    // connection.
    const int fd = connect_to(socket);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// fd_ is -1 when connecting failed, which connected() reports; the other methods then fail on the
// bad descriptor.
RawClient::RawClient(const std::filesystem::path& socket) : fd_(connect_to(socket)) {}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a peer that closed give EPIPE, so send returns false instead of SIGPIPE
    // ending the test. Short sends continue from where they stopped.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Half close: the service sees end of input while its replies can still be read.
void RawClient::close_writing() { ::shutdown(fd_, SHUT_WR); }

std::optional<std::string> RawClient::read_line(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // pending_ keeps any bytes after the first line feed, so one read that brings three lines
    // serves three calls.
    const auto feed = pending_.find('\n');
    if (feed != std::string::npos) {
      std::string line = pending_.substr(0, feed);
      pending_.erase(0, feed + 1);
      return line;
    }
    // The deadline is fixed before the loop, so partial reads share one limit: with 30 s and 12 s
    // already spent on a partial line, the next wait gets about 18 s.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_readable(fd_, left)) return std::nullopt;
    char buffer[65536];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // At end of file an unfinished line stays in pending_ and none is given.
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

bool RawClient::closed_by_service(std::chrono::milliseconds limit) {
  // Bytes already buffered mean the service did send something, so this is not a close.
  if (!pending_.empty()) return false;
  if (!wait_readable(fd_, limit)) return false;
  char byte = 0;
  ssize_t n = 0;
  do {
    n = ::read(fd_, &byte, 1);
  } while (n < 0 && errno == EINTR);
  // If a byte did arrive it is consumed here and not kept in pending_; the result is then false.
  // ECONNRESET counts as closed as well.
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

UnixUser nobody_user() {
  const passwd* entry = ::getpwnam("nobody");
  // When there is no entry for "nobody", 65534 is used for both ids.
  if (entry == nullptr) return UnixUser{65534, 65534};
  return UnixUser{entry->pw_uid, entry->pw_gid};
}

std::optional<std::string> exchange_as(const UnixUser& user, const std::filesystem::path& socket,
                                       std::string_view bytes) {
  sockaddr_un address{};
  if (!make_address(socket, address)) return std::nullopt;
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) return std::nullopt;
  // Everything the child touches is made before the fork: it only makes system calls.
  std::vector<char> buffer(1 << 20);
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(channel[0]);
    // The groups and gid are dropped before the uid, because once setuid drops root the process
    // may no longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        // After a failed send the child still half-closes and reads whatever the service answers.
        break;
      }
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    for (;;) {
      // The child reads until the service closes and forwards each chunk to the pipe, looping over
      // short writes.
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      ssize_t off = 0;
      while (off < n) {
        const ssize_t w = ::write(channel[1], buffer.data() + off, static_cast<std::size_t>(n - off));
        if (w < 0) {
          if (errno == EINTR) continue;
          ::_exit(5);
        }
        off += w;
      }
    }
    ::_exit(0);
  }
  // The parent drains the pipe while the child writes, so answers larger than the pipe's buffer do
  // not block the child.
  return child_report(child, channel);
}

std::map<std::string, std::string> service_environment(const std::filesystem::path& run,
                                                       const std::filesystem::path& state,
                                                       const std::string& ca_file) {
  // Each proxy variable is set to empty in both its upper-case and lower-case spelling.
  return {{"RUNTIME_DIRECTORY", run.string()},
          {"STATE_DIRECTORY", state.string()},
          {"SSL_CERT_FILE", ca_file},
          {"COMPUTERNAME", "TEST-PC"},
          {"ALL_PROXY", ""},
          {"all_proxy", ""},
          {"HTTPS_PROXY", ""},
          {"https_proxy", ""},
          {"HTTP_PROXY", ""},
          {"http_proxy", ""}};
}

std::optional<long> flood_as(const UnixUser& user, const std::filesystem::path& socket, std::string_view line,
                             long count) {
  sockaddr_un address{};
  if (!make_address(socket, address)) return std::nullopt;
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) return std::nullopt;
  // A batch of lines fits the socket's buffer whole, so the service's answers never wait for it.
  constexpr long batch = 32;
  std::string lines;
  for (long i = 0; i < batch; ++i) lines += line;
  // `line` may hold several requests, each answered by a line of its own.
  const long answers_per_line = std::max<long>(1, std::count(line.begin(), line.end(), '\n'));
  std::vector<char> buffer(1 << 16);
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(channel[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
    long answered = 0;
    // sent and answered count answer lines, not copies of `line`. For count 100 and 2 answers per
    // copy the target is 200. The first three batches send 32 copies each, so sent is 192. The
    // fourth has left = 100 - 192/2 = 4, which brings sent to 200.
    for (long sent = 0; sent < count * answers_per_line;) {
      const long left = count - sent / answers_per_line;
      const long now = left < batch ? left : batch;
      // Only the first `now` copies held in `lines` are sent, and now is never above batch.
      const std::size_t size = static_cast<std::size_t>(now) * line.size();
      for (std::size_t off = 0; off < size;) {
        const ssize_t n = ::send(fd, lines.data() + off, size - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // Both an error and a send of 0 end the child with 5, so the parent gets none.
        if (n <= 0) ::_exit(5);
        off += static_cast<std::size_t>(n);
      }
      sent += now * answers_per_line;
      // The child reads until the answers catch up before sending the next batch, so at most one
      // batch of requests is in flight.
      while (answered < sent) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) answered += buffer[static_cast<std::size_t>(i)] == '\n' ? 1 : 0;
      }
      // The service closed before answering everything, so the count read so far is reported.
      if (answered < sent) break;
    }
    // The count travels as the raw bytes of a long, and the parent checks that exact size.
    if (::write(channel[1], &answered, sizeof answered) != static_cast<ssize_t>(sizeof answered)) ::_exit(6);
    ::_exit(0);
  }
  const auto received = child_report(child, channel);
  long answered = 0;
  if (!received || received->size() != sizeof answered) return std::nullopt;
  std::memcpy(&answered, received->data(), sizeof answered);
  return answered;
}

HeldConnections::HeldConnections(const UnixUser& user, const std::filesystem::path& socket, int count,
                                 std::string_view line) {
  sockaddr_un address{};
  // When nothing is started, child_, results_ and hold_ stay -1, so outcomes() gives an empty
  // string and release() does nothing.
  if (!make_address(socket, address) || count <= 0) return;
  int results[2];
  int hold[2];
  if (::pipe2(results, O_CLOEXEC) != 0) return;
  if (::pipe2(hold, O_CLOEXEC) != 0) {
    ::close(results[0]);
    ::close(results[1]);
    return;
  }
  // The letters are filled in the child's copy of this vector, made before the fork so the child
  // does not allocate.
  std::vector<char> outcomes(static_cast<std::size_t>(count));
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(results[0]);
    ::close(hold[1]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) ::_exit(3);
    for (int i = 0; i < count; ++i) {
      char& outcome = outcomes[static_cast<std::size_t>(i)];
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);  // kept open until the child ends
      if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        outcome = 'x';
        continue;
      }
      (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
      outcome = 'c';
      char byte = 0;
      // The child reads one byte at a time up to the first line feed. End of file or an error
      // leaves the letter at 'c'.
      for (;;) {
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (byte == '\n') {
          outcome = 'a';
          break;
        }
      }
    }
    // All letters go out in one write. A short write ends the child with 5, and the parent then
    // gets only what arrived.
    if (::write(results[1], outcomes.data(), outcomes.size()) != static_cast<ssize_t>(outcomes.size())) ::_exit(5);
    ::close(results[1]);  // the parent's read ends here
    char byte = 0;
    // read returns 0 only when the parent closes its end of hold. Until then every connection
    // stays open, and the child's exit closes them.
    while (::read(hold[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(results[1]);
  ::close(hold[0]);
  // The parent's copies of the child's pipe ends are closed before fork failure is checked, so on
  // failure every end is closed and the members stay -1.
  if (child < 0) {
    ::close(results[0]);
    ::close(hold[1]);
    return;
  }
  child_ = child;
  results_ = results[0];
  hold_ = hold[1];
}

HeldConnections::~HeldConnections() {
  // release closes hold_ and reaps the child before the results end is closed.
  release();
  if (results_ >= 0) ::close(results_);
}

std::string HeldConnections::outcomes() {
  std::string received;
  if (results_ < 0) return received;
  char buffer[4096];
  for (;;) {
    // read returns 0 once the child closes its end after writing every letter, so this blocks
    // until all connections have been tried. A second call returns empty because results_ is then
    // -1.
    const ssize_t n = ::read(results_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(results_);
  results_ = -1;
  return received;
}

void HeldConnections::release() {
  if (hold_ >= 0) ::close(hold_);
  // Resetting to -1 lets release run again, for example from the destructor, without closing or
  // waiting twice.
  hold_ = -1;
  if (child_ > 0) {
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  child_ = -1;
}

NotifySocket::NotifySocket(const std::filesystem::path& path) : path_(path) {
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  if (fd_ < 0 || !make_address(path, address) ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // On failure the constructor returns before the receive time-out is set.
    std::fprintf(stderr, "the notification socket %s could not be made\n", path.c_str());
    return;
  }
  // Ten seconds, after which recv fails and next() returns empty.
  timeval wait{10, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

NotifySocket::~NotifySocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::string NotifySocket::next() {
  char buffer[512];
  const ssize_t n = fd_ >= 0 ? ::recv(fd_, buffer, sizeof buffer, 0) : -1;
  // An error or time-out gives an empty string. A datagram longer than 512 bytes is cut to 512.
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::vector<std::string> split_lines(std::string_view bytes) {
  std::vector<std::string> lines;
  // "a\nb" gives {"a","b"}, "a\n" gives {"a"}, "\n" gives {""} and an empty input gives no lines.
  while (!bytes.empty()) {
    const auto feed = bytes.find('\n');
    if (feed == std::string_view::npos) {
      lines.emplace_back(bytes);
      break;
    }
    lines.emplace_back(bytes.substr(0, feed));
    bytes.remove_prefix(feed + 1);
  }
  return lines;
}

}  // namespace vornik::testing
