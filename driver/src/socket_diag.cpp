#include "socket_diag.h"

#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netlink/attr.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "libnl_errno.h"

namespace vornik::driver {
namespace {

// The kernel answers at once; the wait is bounded all the same.
constexpr timeval kAnswerWithin{.tv_sec = 2, .tv_usec = 0};

struct Search {
  const struct stat* file;
  std::set<unsigned long> found;
};

// The kernel reports a file's device in its internal form (12 bits of major above 20 of minor),
// not the encoding stat gives; only the low 32 bits of the inode number fit its record.
bool is_the_file(const unix_diag_vfs& vfs, const struct stat& file) {
  return makedev(vfs.udiag_vfs_dev >> 20, vfs.udiag_vfs_dev & 0xFFFFF) == file.st_dev &&
         vfs.udiag_vfs_ino == static_cast<__u32>(file.st_ino);
}

int on_socket(nl_msg* message, void* argument) {
  auto& search = *static_cast<Search*>(argument);
  nlmsghdr* header = nlmsg_hdr(message);
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || !nlmsg_valid_hdr(header, sizeof(unix_diag_msg))) return NL_SKIP;
  nlattr* attributes[UNIX_DIAG_MAX + 1] = {};
  if (nlmsg_parse(header, sizeof(unix_diag_msg), attributes, UNIX_DIAG_MAX, nullptr) < 0) return NL_SKIP;
  const nlattr* bound = attributes[UNIX_DIAG_VFS];
  if (bound == nullptr || nla_len(bound) < static_cast<int>(sizeof(unix_diag_vfs))) return NL_SKIP;
  unix_diag_vfs vfs{};
  std::memcpy(&vfs, nla_data(bound), sizeof vfs);
  if (is_the_file(vfs, *search.file)) {
    search.found.insert(static_cast<const unix_diag_msg*>(nlmsg_data(header))->udiag_ino);
  }
  return NL_OK;
}

}  // namespace

std::expected<std::set<unsigned long>, int> sockets_bound_to(const struct stat& file) {
  const std::unique_ptr<nl_sock, decltype(&nl_socket_free)> sock(nl_socket_alloc(), &nl_socket_free);
  if (!sock) return std::unexpected(ENOMEM);
  // Made by the calling thread, the socket speaks of that thread's network namespace.
  if (const int code = nl_connect(sock.get(), NETLINK_SOCK_DIAG); code < 0) {
    return std::unexpected(errno_from_libnl(code));
  }
  setsockopt(nl_socket_get_fd(sock.get()), SOL_SOCKET, SO_RCVTIMEO, &kAnswerWithin, sizeof kAnswerWithin);
  Search search{&file, {}};
  nl_socket_modify_cb(sock.get(), NL_CB_VALID, NL_CB_CUSTOM, on_socket, &search);
  // Every socket, whatever its state, with the file it is bound to.
  unix_diag_req request{};
  request.sdiag_family = AF_UNIX;
  request.udiag_states = ~0U;
  request.udiag_show = UDIAG_SHOW_VFS;
  int code = nl_send_simple(sock.get(), SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, &request, sizeof request);
  if (code >= 0) code = nl_recvmsgs_default(sock.get());
  if (code < 0) return std::unexpected(errno_from_libnl(code));
  return search.found;
}

}  // namespace vornik::driver
