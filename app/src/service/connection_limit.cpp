/*
 * Counts each local user's open connections under one mutex. `admit` adds one or refuses at the
 * bound, and the returned CountedConnection gives it back through the private `release` when
 * destroyed or move-assigned over. A user with nothing open is erased, unless a refusal burst is
 * still running, so that burst keeps its single log line.
 */
#include "service/connection_limit.h"

#include <utility>

#include "os/peer_identity.h"

namespace vornik {

CountedConnection::CountedConnection(std::shared_ptr<ConnectionLimit> limit, ConnectionUser user)
    : limit_(std::move(limit)), user_(user) {}

CountedConnection& CountedConnection::operator=(CountedConnection&& other) noexcept {
  if (this != &other) {
    // Gives back the connection this value held before taking over the other's; the moved-from
    // `limit_` is left empty, so its destructor releases nothing.
    release();
    limit_ = std::move(other.limit_);
    user_ = other.user_;
  }
  return *this;
}

CountedConnection::~CountedConnection() { release(); }

void CountedConnection::release() {
  if (limit_) limit_->release(user_);
  limit_.reset();
}

ConnectionLimit::ConnectionLimit(std::function<bool(std::uint32_t)> is_admin, int per_user)
    : is_admin_(std::move(is_admin)), per_user_(per_user) {}

Admission ConnectionLimit::admit(const ConnectionUser& user) {
  const std::lock_guard guard(mutex_);
  Entry& entry = users_[user];
  // Root is never bounded; anyone else is looked up only once the bound is reached.
  const bool root = user && *user == 0;
  if (!root && entry.open >= per_user_) {
    // Asked at most once per entry and kept until the entry is erased; an unidentified peer is
    // never an administrator.
    if (!entry.admin) entry.admin = user && is_admin_(*user);
    if (!*entry.admin) {
      const auto now = std::chrono::steady_clock::now();
      // For example, refusals at 0s, 30s and 100s: the first and third start bursts and are
      // logged, and the second is not.
      const bool new_burst = !entry.last_refused || now - *entry.last_refused >= refusal_burst_gap;
      entry.last_refused = now;
      return Admission{std::nullopt, new_burst};
    }
  }
  ++entry.open;
  return Admission{CountedConnection(shared_from_this(), user), false};
}

int ConnectionLimit::open(const ConnectionUser& user) {
  const std::lock_guard guard(mutex_);
  const auto found = users_.find(user);
  return found == users_.end() ? 0 : found->second.open;
}

void ConnectionLimit::release(const ConnectionUser& user) {
  const std::lock_guard guard(mutex_);
  const auto found = users_.find(user);
  if (found == users_.end()) return;
  Entry& entry = found->second;
  if (entry.open > 0) --entry.open;
  if (entry.open > 0) return;
  // A user with nothing open is forgotten, unless a burst of refusals is still going on: its
  // line was logged already.
  const bool burst_going_on =
      entry.last_refused && std::chrono::steady_clock::now() - *entry.last_refused < refusal_burst_gap;
  if (!burst_going_on) users_.erase(found);
}

std::string refusal_line(const ConnectionUser& user, int per_user) {
  const std::string who = user ? os::unix_user_sid(*user) : std::string("an unidentified user");
  return "too many connections from " + who + ": those beyond " + std::to_string(per_user) +
         " open at once are closed";
}

}  // namespace vornik
