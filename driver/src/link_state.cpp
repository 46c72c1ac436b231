/*
 * Changes and queries network links through libnl route netlink sockets. set_link_up and
 * delete_link each open a socket for one request and free it before returning, while LinkWatch
 * keeps one socket for repeated lookups. Every libnl result passes through errno_from_libnl, so
 * callers see 0 or an errno, with ENODEV standing for a missing link.
 */
#include "link_state.h"

#include <net/if.h>
#include <netlink/netlink.h>
#include <netlink/route/link.h>

#include <cerrno>

#include "libnl_errno.h"

namespace vornik::driver {

int set_link_up(unsigned interface_index, bool up) {
  nl_sock* sock = nl_socket_alloc();
  if (sock == nullptr) return ENOMEM;
  int result = nl_connect(sock, NETLINK_ROUTE);
  rtnl_link* current = nullptr;
  rtnl_link* change = nullptr;
  // Each step runs only when the previous one left result at 0, so result carries the first
  // failure through to the end.
  if (result == 0) result = rtnl_link_get_kernel(sock, static_cast<int>(interface_index), nullptr, &current);
  if (result == 0) {
    change = rtnl_link_alloc();
    if (change == nullptr) {
      result = -NLE_NOMEM;
    } else {
      if (up) {
        rtnl_link_set_flags(change, IFF_UP);
      } else {
        rtnl_link_unset_flags(change, IFF_UP);
      }
      // change carries only the IFF_UP flag, set or cleared, and is sent as a change to current,
      // the link as the kernel reported it.
      result = rtnl_link_change(sock, current, change, 0);
    }
  }
  if (change != nullptr) rtnl_link_put(change);
  if (current != nullptr) rtnl_link_put(current);
  nl_socket_free(sock);
  return errno_from_libnl(result);
}

LinkWatch::LinkWatch() {
  sock_ = nl_socket_alloc();
  if (sock_ != nullptr && nl_connect(sock_, NETLINK_ROUTE) != 0) {
    nl_socket_free(sock_);
    sock_ = nullptr;
  }
}

LinkWatch::~LinkWatch() {
  if (sock_ != nullptr) nl_socket_free(sock_);
}

bool LinkWatch::link_exists(unsigned interface_index) {
  if (sock_ == nullptr) return true;
  rtnl_link* link = nullptr;
  const int result = rtnl_link_get_kernel(sock_, static_cast<int>(interface_index), nullptr, &link);
  if (link != nullptr) rtnl_link_put(link);
  return errno_from_libnl(result) != ENODEV;
}

int delete_link(const std::string& name) {
  nl_sock* sock = nl_socket_alloc();
  if (sock == nullptr) return ENOMEM;
  int result = nl_connect(sock, NETLINK_ROUTE);
  rtnl_link* link = nullptr;
  if (result == 0) {
    link = rtnl_link_alloc();
    if (link == nullptr) {
      result = -NLE_NOMEM;
    } else {
      rtnl_link_set_name(link, name.c_str());
      result = rtnl_link_delete(sock, link);
    }
  }
  if (link != nullptr) rtnl_link_put(link);
  nl_socket_free(sock);
  const int code = errno_from_libnl(result);
  // An already absent link counts as deleted, so deleting the same name twice gives 0 both times.
  return code == ENODEV ? 0 : code;
}

}  // namespace vornik::driver
