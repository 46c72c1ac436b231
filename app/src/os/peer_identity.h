#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace vornik::os {

// Who is at the other end of a local socket connection.
struct PeerUser {
  std::string sid;        // "S-1-22-1-<uid>"; empty when the peer could not be identified
  bool is_admin = false;  // uid 0, or a member of sudo, wheel or admin
};

// The peer's user from the kernel's record of the connecting process (SO_PEERCRED). Any failure
// gives the unidentified peer: empty SID, not an administrator.
PeerUser peer_user(int connected_fd);

// The uid of the process at the other end of a local socket connection, from SO_PEERCRED; none
// when the kernel does not say.
std::optional<uid_t> peer_uid(int connected_fd);

// The SID text of a Unix user, in the form that Windows gives Unix users: S-1-22-1-<uid>.
std::string unix_user_sid(uid_t uid);

// An administrator is root, or a user whose group list (every group, not only the primary one)
// holds sudo, wheel or admin. A user whose groups cannot be read is no administrator.
bool uid_is_admin(uid_t uid);

}  // namespace vornik::os
