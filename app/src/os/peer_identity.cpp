/*
 * Identifies the user behind a connected local socket: peer_user takes the uid from SO_PEERCRED,
 * turns it into SID text and decides whether that user is an administrator. The administrator
 * check looks up the user's name and primary group, lists every group the user belongs to, and
 * compares each one against the ids of the sudo, wheel and admin groups. Every look-up grows its
 * buffer when it is too small and gives up after eight tries.
 */
#include "os/peer_identity.h"

#include <array>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vornik::os {

namespace {

constexpr std::array<const char*, 3> admin_groups = {"sudo", "wheel", "admin"};

// A buffer size for the reentrant user and group look-ups.
std::size_t lookup_buffer_size(int which) {
  const long size = ::sysconf(which);
  // sysconf gives -1 when the system sets no bound, so a fixed 16384 bytes is then the starting
  // size.
  return size > 0 ? static_cast<std::size_t>(size) : 16384;
}

// The user's name and primary group, or false when there is no such user.
bool user_entry(uid_t uid, std::string& name, gid_t& primary) {
  std::vector<char> buffer(lookup_buffer_size(_SC_GETPW_R_SIZE_MAX));
  for (int tries = 0; tries < 8; ++tries) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry does not fit, so the buffer doubles; starting from 16384 bytes, the
    // eighth try has 2 MiB.
    if (rc == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return false;
    name = entry.pw_name;
    primary = entry.pw_gid;
    return true;
  }
  return false;
}

bool group_id(const char* name, gid_t& gid) {
  std::vector<char> buffer(lookup_buffer_size(_SC_GETGR_R_SIZE_MAX));
  for (int tries = 0; tries < 8; ++tries) {
    group entry{};
    group* found = nullptr;
    const int rc = ::getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return false;
    gid = entry.gr_gid;
    return true;
  }
  return false;
}

// Every group of the user: the primary group and each supplementary one.
bool user_groups(const std::string& name, gid_t primary, std::vector<gid_t>& groups) {
  int count = 32;
  for (int tries = 0; tries < 8; ++tries) {
    groups.assign(static_cast<std::size_t>(count), 0);
    int wanted = count;
    // getgrouplist gives -1 when the array is too small. Example: with 32 places and 40 groups,
    // the next try has 40 places; when it reports no larger count, the size doubles instead.
    if (::getgrouplist(name.c_str(), primary, groups.data(), &wanted) >= 0) {
      groups.resize(static_cast<std::size_t>(wanted));
      return true;
    }
    // Too small: `wanted` now holds the number needed.
    count = wanted > count ? wanted : count * 2;
  }
  return false;
}

}  // namespace

std::string unix_user_sid(uid_t uid) { return "S-1-22-1-" + std::to_string(uid); }

bool uid_is_admin(uid_t uid) {
  if (uid == 0) return true;
  std::string name;
  gid_t primary = 0;
  if (!user_entry(uid, name, primary)) return false;
  std::vector<gid_t> groups;
  if (!user_groups(name, primary, groups)) return false;
  for (const char* admin : admin_groups) {
    gid_t gid = 0;
    // A group name this system lacks is skipped and does not count as a failure.
    if (!group_id(admin, gid)) continue;
    for (gid_t g : groups) {
      if (g == gid) return true;
    }
  }
  return false;
}

std::optional<uid_t> peer_uid(int connected_fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  // The size check rejects a short answer, so a partly filled record is never read.
  if (::getsockopt(connected_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials) {
    return std::nullopt;
  }
  return credentials.uid;
}

PeerUser peer_user(int connected_fd) {
  const std::optional<uid_t> uid = peer_uid(connected_fd);
  if (!uid) return {};
  return PeerUser{unix_user_sid(*uid), uid_is_admin(*uid)};
}

}  // namespace vornik::os
