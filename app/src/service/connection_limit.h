#pragma once

// How many connections each local user may hold open on the window's socket at once. A window
// needs a few; without a bound, one user's idle connections could use up the service's
// descriptors and threads and lock every other user, root included, out. Administrators are
// never bounded.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vornik {

// The connections a user who is not an administrator may hold open at once.
inline constexpr int max_connections_per_user = 64;

// Refusals of one user that follow each other closer than this are one burst: one log line.
inline constexpr std::chrono::seconds refusal_burst_gap{60};

// The user of a connection: the peer's uid, or none when the kernel did not say.
using ConnectionUser = std::optional<std::uint32_t>;

class ConnectionLimit;

// One admitted connection, counted against its user until the value is released.
class CountedConnection {
 public:
  CountedConnection() = default;
  CountedConnection(std::shared_ptr<ConnectionLimit> limit, ConnectionUser user);
  CountedConnection(CountedConnection&& other) noexcept = default;
  CountedConnection& operator=(CountedConnection&& other) noexcept;
  CountedConnection(const CountedConnection&) = delete;
  CountedConnection& operator=(const CountedConnection&) = delete;
  ~CountedConnection();

 private:
  void release();
  std::shared_ptr<ConnectionLimit> limit_;
  ConnectionUser user_;
};

// What the listener does with a new connection.
struct Admission {
  std::optional<CountedConnection> counted;  // admitted: serve it; none: close it at once
  bool log_refusal = false;                  // the first refusal of a burst: log one line
};

class ConnectionLimit : public std::enable_shared_from_this<ConnectionLimit> {
 public:
  // `is_admin` tells whether a user is an administrator; it is asked only for a user who has
  // reached the bound, at most once while that user holds connections.
  explicit ConnectionLimit(std::function<bool(std::uint32_t)> is_admin, int per_user = max_connections_per_user);

  // Counts a new connection of `user`, or refuses it when the user is no administrator and
  // already holds the bound. An unidentified peer counts as one user who is no administrator.
  Admission admit(const ConnectionUser& user);

  // The connections `user` holds open now.
  int open(const ConnectionUser& user);

 private:
  friend class CountedConnection;
  void release(const ConnectionUser& user);

  struct Entry {
    int open = 0;
    std::optional<bool> admin;
    std::optional<std::chrono::steady_clock::time_point> last_refused;
  };

  std::function<bool(std::uint32_t)> is_admin_;
  int per_user_;
  std::mutex mutex_;
  std::map<ConnectionUser, Entry> users_;
};

// The log line of a burst of refusals.
std::string refusal_line(const ConnectionUser& user, int per_user);

}  // namespace vornik
