/*
 * Reads and changes IPv4 addresses, routes and link settings through rtnetlink with libnl. Each
 * one-off change is built as a libnl message and sent by request, which opens a socket, waits for
 * the kernel's acknowledgement or error, and keeps the kernel's errno. RouteChanges keeps one
 * socket open across its adds and removes. Addresses and links are read through libnl look-ups,
 * while routes come from a raw dump parsed by on_route. Every failure comes back as a positive
 * errno.
 */
#include "os/rtnetlink.h"

#include <linux/rtnetlink.h>
#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/route.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace vornik::os {
namespace {

// libnl's own codes where no kernel errno is at hand (allocation, sending, dumping).
int errno_from_libnl(int code) {
  // libnl codes may arrive negative or positive and both map the same way; any code not listed
  // becomes EIO.
  switch (code < 0 ? -code : code) {
    case NLE_NOMEM: return ENOMEM;
    case NLE_PERM: return EPERM;
    case NLE_NOACCESS: return EACCES;
    case NLE_INVAL: return EINVAL;
    case NLE_AGAIN: return EAGAIN;
    case NLE_INTR: return EINTR;
    case NLE_BUSY: return EBUSY;
    case NLE_NODEV: return ENODEV;
    case NLE_OBJ_NOTFOUND: return ENOENT;
    case NLE_EXIST: return EEXIST;
    case NLE_AF_NOSUPPORT: return EAFNOSUPPORT;
    case NLE_RANGE: return ERANGE;
    default: return EIO;
  }
}

struct SocketFree {
  void operator()(nl_sock* sock) const { nl_socket_free(sock); }
};
using Socket = std::unique_ptr<nl_sock, SocketFree>;

std::expected<Socket, int> route_socket() {
  Socket sock(nl_socket_alloc());
  if (!sock) return std::unexpected(ENOMEM);
  if (const int r = nl_connect(sock.get(), NETLINK_ROUTE); r < 0) return std::unexpected(errno_from_libnl(r));
  return sock;
}

// Shared by the callbacks and the receive loop: error holds the kernel's errno as a positive
// number once an error message arrives.
struct Exchange {
  int error = 0;
  bool acknowledged = false;
};

int on_error(sockaddr_nl*, nlmsgerr* error, void* arg) {
  // The kernel sends the errno negated, so -17 is stored here as 17; NL_STOP ends the current
  // nl_recvmsgs call.
  static_cast<Exchange*>(arg)->error = -error->error;
  return NL_STOP;
}

int on_ack(nl_msg*, void* arg) {
  // Returning NL_STOP ends the receive once the acknowledgement is in.
  static_cast<Exchange*>(arg)->acknowledged = true;
  return NL_STOP;
}

// Sends one request on `sock` and waits for the kernel's answer, keeping the kernel's own errno
// (libnl's codes would fold ESRCH and ENOENT, for one, into a single value). Frees the message.
std::expected<void, int> request_on(nl_sock* sock, nl_msg* message) {
  Exchange exchange;
  // A fresh set (a clone would copy the original's reference count, and never be freed).
  nl_cb* callbacks = nl_cb_alloc(NL_CB_DEFAULT);
  if (callbacks == nullptr) {
    nlmsg_free(message);
    return std::unexpected(ENOMEM);
  }
  nl_cb_err(callbacks, NL_CB_CUSTOM, on_error, &exchange);
  nl_cb_set(callbacks, NL_CB_ACK, NL_CB_CUSTOM, on_ack, &exchange);
  // The message is freed right after sending, whether or not the send worked, so callers hand it
  // over for good.
  int result = nl_send_auto(sock, message);
  nlmsg_free(message);
  // The loop ends on an error message, an acknowledgement or a receive failure; messages of any
  // other kind just start another receive.
  while (result >= 0 && exchange.error == 0 && !exchange.acknowledged) {
    result = nl_recvmsgs(sock, callbacks);
  }
  nl_cb_put(callbacks);
  // The kernel's errno takes precedence over libnl's result, since it is the more exact of the
  // two.
  if (exchange.error != 0) return std::unexpected(exchange.error);
  if (result < 0) return std::unexpected(errno_from_libnl(result));
  return {};
}

// The same on a socket of its own.
std::expected<void, int> request(nl_msg* message) {
  auto sock = route_socket();
  if (!sock) {
    nlmsg_free(message);
    return std::unexpected(sock.error());
  }
  // The socket is freed when this returns.
  return request_on(sock->get(), message);
}

struct AddressFree {
  void operator()(nl_addr* address) const { nl_addr_put(address); }
};
using Address = std::unique_ptr<nl_addr, AddressFree>;

Address ipv4(Ipv4Bytes bytes, unsigned prefix) {
  // nl_addr_build yields null when allocation fails; the prefix is set only on a built address,
  // and callers treat null as ENOMEM.
  Address address(nl_addr_build(AF_INET, bytes.data(), bytes.size()));
  if (address) nl_addr_set_prefixlen(address.get(), static_cast<int>(prefix));
  return address;
}

Ipv4Bytes bytes_of(nl_addr* address) {
  Ipv4Bytes bytes{};
  // Anything other than a four-byte IPv4 address reads as 0.0.0.0.
  if (address != nullptr && nl_addr_get_family(address) == AF_INET && nl_addr_get_len(address) == bytes.size()) {
    std::memcpy(bytes.data(), nl_addr_get_binary_addr(address), bytes.size());
  }
  return bytes;
}

struct RouteFree {
  void operator()(rtnl_route* route) const { rtnl_route_put(route); }
};
using Route = std::unique_ptr<rtnl_route, RouteFree>;

// The route of a destination on the link, as it is added and removed.
std::expected<Route, int> link_route(unsigned interface_index, Ipv4Bytes destination, unsigned prefix,
                                     std::uint8_t scope) {
  Route route(rtnl_route_alloc());
  Address to = ipv4(destination, prefix);
  rtnl_nexthop* hop = rtnl_route_nh_alloc();
  // The route and the address free themselves on return, so only the loose next hop needs freeing
  // by hand.
  if (!route || !to || hop == nullptr) {
    if (hop != nullptr) rtnl_route_nh_free(hop);
    return std::unexpected(ENOMEM);
  }
  rtnl_route_set_family(route.get(), AF_INET);
  rtnl_route_set_table(route.get(), RT_TABLE_MAIN);
  rtnl_route_set_protocol(route.get(), RTPROT_STATIC);
  rtnl_route_set_type(route.get(), RTN_UNICAST);
  rtnl_route_set_scope(route.get(), scope);
  // Both add and remove come through here, so the routes they name match in every field except
  // scope.
  rtnl_route_set_priority(route.get(), 0);
  if (const int r = rtnl_route_set_dst(route.get(), to.get()); r < 0) {
    rtnl_route_nh_free(hop);
    return std::unexpected(errno_from_libnl(r));
  }
  rtnl_route_nh_set_ifindex(hop, static_cast<int>(interface_index));
  rtnl_route_add_nexthop(route.get(), hop);  // the route owns it from here
  return route;
}

// The routes of one dump, read straight from the kernel's messages: a cache of libnl's would keep
// only one of several routes to the same destination (through different interfaces, say).
struct RouteDump {
  Exchange exchange;
  std::vector<InterfaceRoute> rows;
};

int on_route(nl_msg* message, void* arg) {
  auto* dump = static_cast<RouteDump*>(arg);
  nlmsghdr* header = nlmsg_hdr(message);
  // The dump callback passes over anything that is not a route message with a full rtmsg header,
  // as well as non-IPv4 routes and messages that fail to parse.
  if (header->nlmsg_type != RTM_NEWROUTE || !nlmsg_valid_hdr(header, sizeof(rtmsg))) return NL_OK;
  const auto* route = static_cast<const rtmsg*>(nlmsg_data(header));
  if (route->rtm_family != AF_INET) return NL_OK;
  nlattr* attributes[RTA_MAX + 1] = {};
  if (nlmsg_parse(header, sizeof(rtmsg), attributes, RTA_MAX, nullptr) < 0) return NL_OK;
  // RTA_TABLE is read first because rtm_table is eight bits wide and cannot hold a larger table
  // id.
  const unsigned table = attributes[RTA_TABLE] != nullptr ? nla_get_u32(attributes[RTA_TABLE]) : route->rtm_table;
  if (table != RT_TABLE_MAIN) return NL_OK;
  Ipv4Bytes destination{};
  if (attributes[RTA_DST] != nullptr && nla_len(attributes[RTA_DST]) == static_cast<int>(destination.size())) {
    std::memcpy(destination.data(), nla_data(attributes[RTA_DST]), destination.size());
  }
  const unsigned prefix = route->rtm_dst_len;
  // A single-path route names its interface in RTA_OIF, while a multipath route lists each
  // interface in RTA_MULTIPATH; each interface gives its own row with the same destination and
  // prefix.
  if (attributes[RTA_OIF] != nullptr) {
    dump->rows.push_back({nla_get_u32(attributes[RTA_OIF]), destination, prefix});
  }
  if (attributes[RTA_MULTIPATH] != nullptr) {
    const auto* hop = static_cast<const rtnexthop*>(nla_data(attributes[RTA_MULTIPATH]));
    int left = nla_len(attributes[RTA_MULTIPATH]);
    // Each hop must fit both its own stated length and what is left of the attribute. Example: two
    // 8-byte hops in a 16-byte attribute give two rows and leave 0.
    while (left >= static_cast<int>(sizeof(rtnexthop)) && hop->rtnh_len >= sizeof(rtnexthop) && hop->rtnh_len <= left) {
      dump->rows.push_back({static_cast<unsigned>(hop->rtnh_ifindex), destination, prefix});
      left -= RTNH_ALIGN(hop->rtnh_len);
      hop = RTNH_NEXT(hop);
    }
  }
  return NL_OK;
}

struct CacheFree {
  void operator()(nl_cache* cache) const { nl_cache_free(cache); }
};
using Cache = std::unique_ptr<nl_cache, CacheFree>;

}  // namespace

std::expected<void, int> add_ipv4_address(unsigned interface_index, Ipv4Bytes address, unsigned prefix) {
  rtnl_addr* entry = rtnl_addr_alloc();
  Address local = ipv4(address, prefix);
  if (entry == nullptr || !local) {
    if (entry != nullptr) rtnl_addr_put(entry);
    return std::unexpected(ENOMEM);
  }
  rtnl_addr_set_ifindex(entry, static_cast<int>(interface_index));
  rtnl_addr_set_family(entry, AF_INET);
  int result = rtnl_addr_set_local(entry, local.get());
  nl_msg* message = nullptr;
  // NLM_F_EXCL makes an address that is already on the link fail with EEXIST instead of being
  // replaced.
  if (result >= 0) result = rtnl_addr_build_add_request(entry, NLM_F_CREATE | NLM_F_EXCL, &message);
  // By now the message holds its own copy of the request, so the entry is released before sending.
  rtnl_addr_put(entry);
  if (result < 0) return std::unexpected(errno_from_libnl(result));
  return request(message);
}

namespace {

using Link = std::unique_ptr<rtnl_link, decltype(&rtnl_link_put)>;

// The link with this index as the kernel has it now (ENODEV when there is none).
std::expected<Link, int> read_link(unsigned interface_index) {
  auto sock = route_socket();
  if (!sock) return std::unexpected(sock.error());
  rtnl_link* link = nullptr;
  const int result = rtnl_link_get_kernel(sock->get(), static_cast<int>(interface_index), nullptr, &link);
  // libnl's not-found result is reported as ENODEV rather than ENOENT.
  if (result < 0) return std::unexpected(result == -NLE_OBJ_NOTFOUND ? ENODEV : errno_from_libnl(result));
  return Link(link, &rtnl_link_put);
}

}  // namespace

std::expected<unsigned, int> read_link_mtu(unsigned interface_index) {
  auto link = read_link(interface_index);
  if (!link) return std::unexpected(link.error());
  return rtnl_link_get_mtu(link->get());
}

std::expected<bool, int> read_link_up(unsigned interface_index) {
  auto link = read_link(interface_index);
  if (!link) return std::unexpected(link.error());
  return (rtnl_link_get_flags(link->get()) & IFF_UP) != 0;
}

std::expected<void, int> set_link_mtu(unsigned interface_index, unsigned mtu) {
  rtnl_link* original = rtnl_link_alloc();
  rtnl_link* change = rtnl_link_alloc();
  if (original == nullptr || change == nullptr) {
    if (original != nullptr) rtnl_link_put(original);
    if (change != nullptr) rtnl_link_put(change);
    return std::unexpected(ENOMEM);
  }
  // original only names the link by its index and change only carries the new MTU, so the request
  // alters nothing else.
  rtnl_link_set_ifindex(original, static_cast<int>(interface_index));
  rtnl_link_set_mtu(change, mtu);
  nl_msg* message = nullptr;
  const int result = rtnl_link_build_change_request(original, change, 0, &message);
  rtnl_link_put(change);
  rtnl_link_put(original);
  if (result < 0) return std::unexpected(errno_from_libnl(result));
  return request(message);
}

std::expected<std::vector<InterfaceAddress>, int> list_ipv4_addresses() {
  auto sock = route_socket();
  if (!sock) return std::unexpected(sock.error());
  nl_cache* raw = nullptr;
  if (const int r = rtnl_addr_alloc_cache(sock->get(), &raw); r < 0) return std::unexpected(errno_from_libnl(r));
  const Cache cache(raw);
  std::vector<InterfaceAddress> rows;
  for (nl_object* object = nl_cache_get_first(raw); object != nullptr; object = nl_cache_get_next(object)) {
    auto* entry = reinterpret_cast<rtnl_addr*>(object);
    if (rtnl_addr_get_family(entry) != AF_INET) continue;
    // A negative prefix length from libnl is read as 0.
    rows.push_back({static_cast<unsigned>(rtnl_addr_get_ifindex(entry)), bytes_of(rtnl_addr_get_local(entry)),
                    rtnl_addr_get_prefixlen(entry) < 0 ? 0u : static_cast<unsigned>(rtnl_addr_get_prefixlen(entry))});
  }
  return rows;
}

// The socket starts null and is opened by the first send.
RouteChanges::RouteChanges() = default;

RouteChanges::~RouteChanges() {
  if (socket_ != nullptr) nl_socket_free(socket_);
}

// The socket opens on the first send and then stays for later adds and removes until the object is
// destroyed; if opening fails, the next send tries again.
std::expected<void, int> RouteChanges::send(nl_msg* message) {
  if (socket_ == nullptr) {
    auto sock = route_socket();
    if (!sock) {
      nlmsg_free(message);
      return std::unexpected(sock.error());
    }
    socket_ = sock->release();
  }
  return request_on(socket_, message);
}

std::expected<void, int> RouteChanges::add(unsigned interface_index, Ipv4Bytes destination, unsigned prefix) {
  // Link scope means the destination is reached directly on this interface, with no gateway.
  auto route = link_route(interface_index, destination, prefix, RT_SCOPE_LINK);
  if (!route) return std::unexpected(route.error());
  nl_msg* message = nullptr;
  // Not exclusive: a route to the same destination through another interface is a route of its
  // own, and this one goes beside it; only the very same route answers EEXIST.
  if (const int r = rtnl_route_build_add_request(route->get(), NLM_F_CREATE, &message); r < 0) {
    return std::unexpected(errno_from_libnl(r));
  }
  return send(message);
}

std::expected<void, int> RouteChanges::remove(unsigned interface_index, Ipv4Bytes destination, unsigned prefix) {
  // Any scope: the route may have been put back by hand with another one.
  auto route = link_route(interface_index, destination, prefix, RT_SCOPE_NOWHERE);
  if (!route) return std::unexpected(route.error());
  nl_msg* message = nullptr;
  if (const int r = rtnl_route_build_del_request(route->get(), 0, &message); r < 0) {
    return std::unexpected(errno_from_libnl(r));
  }
  return send(message);
}

std::expected<std::vector<InterfaceRoute>, int> list_ipv4_routes() {
  auto sock = route_socket();
  if (!sock) return std::unexpected(sock.error());
  nl_socket_disable_auto_ack(sock->get());  // a dump ends with its own closing message
  nl_msg* message = nlmsg_alloc_simple(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP);
  if (message == nullptr) return std::unexpected(ENOMEM);
  rtmsg query{};
  query.rtm_family = AF_INET;
  // The rtmsg header asks for IPv4 routes only; on_route still checks the family of each route.
  if (nlmsg_append(message, &query, sizeof query, NLMSG_ALIGNTO) < 0) {
    nlmsg_free(message);
    return std::unexpected(ENOMEM);
  }
  RouteDump dump;
  nl_cb* callbacks = nl_cb_alloc(NL_CB_DEFAULT);
  if (callbacks == nullptr) {
    nlmsg_free(message);
    return std::unexpected(ENOMEM);
  }
  nl_cb_err(callbacks, NL_CB_CUSTOM, on_error, &dump.exchange);
  nl_cb_set(callbacks, NL_CB_VALID, NL_CB_CUSTOM, on_route, &dump);
  int result = nl_send_auto(sock->get(), message);
  nlmsg_free(message);
  // One nl_recvmsgs call reads the whole multipart dump up to its closing message, and on_route
  // adds each route as it arrives.
  if (result >= 0) result = nl_recvmsgs(sock->get(), callbacks);
  nl_cb_put(callbacks);
  // As in request_on, the kernel's errno is reported before libnl's.
  if (dump.exchange.error != 0) return std::unexpected(dump.exchange.error);
  if (result < 0) return std::unexpected(errno_from_libnl(result));
  return std::move(dump.rows);
}

}  // namespace vornik::os
