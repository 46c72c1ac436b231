#pragma once

// Helpers for the tests that talk over real local sockets: private folders, a raw client, and a
// client that runs as another Unix user in a child process.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vornik::testing {

// A private folder under /tmp, removed with everything in it when the value goes.
class TempFolder {
 public:
  explicit TempFolder(std::string_view tag);
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The environment of a service that a test starts: its own runtime and state folders, the test
// CA's certificate, a fixed device name, and every proxy variable empty.
std::map<std::string, std::string> service_environment(const std::filesystem::path& run,
                                                       const std::filesystem::path& state,
                                                       const std::string& ca_file);

// Waits until something accepts connections at `socket` (up to `limit`).
bool wait_for_socket(const std::filesystem::path& socket,
                     std::chrono::milliseconds limit = std::chrono::seconds(20));

// A plain client connection made by this process.
class RawClient {
 public:
  explicit RawClient(const std::filesystem::path& socket);
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient();
  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes);
  void close_writing();
  // The next line without its line feed; none when the service closed the connection first (or
  // nothing came within the time-out).
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // True when the service closed the connection with nothing more to read.
  bool closed_by_service(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  int fd_ = -1;
  std::string pending_;
};

// The uid and gid of the unprivileged user `nobody`.
struct UnixUser {
  uid_t uid = 0;
  gid_t gid = 0;
};
UnixUser nobody_user();

// Runs a client in a child process that first becomes `user` (no supplementary groups): it
// connects to `socket`, writes `bytes`, closes its writing side and reads until the service closes
// the connection. Gives what it read, or none when it could not connect. The child does only
// system calls, so it is safe to fork from a process with threads.
std::optional<std::string> exchange_as(const UnixUser& user, const std::filesystem::path& socket,
                                       std::string_view bytes);

// Runs a client in a child process that first becomes `user`: on one connection to `socket` it
// sends `line` (a request and its line feed, or several) `count` times, a few at a time, and reads
// the answers as they come, so neither side waits for the other. Gives how many answer lines it
// read, or none when it could not connect. Like exchange_as, the child only makes system calls.
std::optional<long> flood_as(const UnixUser& user, const std::filesystem::path& socket, std::string_view line,
                             long count);

// A child process that becomes `user` and opens `count` connections to `socket`, one after the
// other: on each it sends `line` and waits for an answer line. It then holds every connection open
// until the value is released. Like exchange_as, the child only makes system calls.
class HeldConnections {
 public:
  HeldConnections(const UnixUser& user, const std::filesystem::path& socket, int count, std::string_view line);
  HeldConnections(const HeldConnections&) = delete;
  HeldConnections& operator=(const HeldConnections&) = delete;
  ~HeldConnections();
  // One letter per connection, in order, once all are made: 'a' answered, 'c' closed by the
  // service without an answer, 'x' not connected. Empty when the child failed.
  std::string outcomes();
  // Closes every connection and waits for the child to end.
  void release();

 private:
  pid_t child_ = -1;
  int results_ = -1;  // read end: the outcomes
  int hold_ = -1;     // write end: closing it lets the child go
};

// A datagram socket where a service's notifications to systemd arrive: the test gives the service
// its path as NOTIFY_SOCKET, as systemd does for a unit of type notify.
class NotifySocket {
 public:
  explicit NotifySocket(const std::filesystem::path& path);
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;
  ~NotifySocket();
  // The next notification; empty when none came within ten seconds.
  std::string next();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Splits received bytes into lines without their line feeds; a last piece without a line feed is
// a line too.
std::vector<std::string> split_lines(std::string_view bytes);

}  // namespace vornik::testing
