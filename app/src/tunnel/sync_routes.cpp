#include "tunnel/sync_routes.h"

#include <algorithm>
#include <cerrno>

#include "os/os_error.h"
#include "os/rtnetlink.h"
#include "system_name.h"
#include "tunnel/network_names.h"
#include "tunnel/path_state.h"
#include "tunnel/route_plan.h"
#include "tunnel/tunnel_interface.h"

namespace vornik {
namespace {

// Membership in a sorted list: a binary search.
bool contains(const std::vector<Ipv4Net>& sorted, const Ipv4Net& net) {
  return std::binary_search(sorted.begin(), sorted.end(), net);
}

std::vector<Ipv4Net> sorted_set(std::vector<Ipv4Net> list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

// The routes through the tunnel's interface that the main table holds, masked to their prefix;
// sorted, without repeats.
std::expected<std::vector<Ipv4Net>, std::string> routes_in_table(NetLuid luid) {
  const auto rows = os::list_ipv4_routes();
  if (!rows) return std::unexpected(os::os_failure("reading the routing table", rows.error()));
  std::vector<Ipv4Net> found;
  for (const os::InterfaceRoute& row : *rows) {
    if (row.interface_index != luid || row.prefix > 32) continue;
    found.push_back(masked_net(row.destination, static_cast<std::uint8_t>(row.prefix)));
  }
  return sorted_set(std::move(found));
}

// A link set down (by hand, say) keeps every route out and carries nothing: it is set up again,
// as a missing route is put back, and the log says so each time it was found down.
std::expected<void, std::string> keep_link_up(Tunnel& tunnel, LogWriter* log) {
  const auto up = os::read_link_up(static_cast<unsigned>(tunnel.luid));
  if (!up) return std::unexpected(os::os_failure("reading the tunnel's interface", up.error()));
  if (*up) return {};
  if (!tunnel.adapter.driver) return std::unexpected("the adapter would not go up: " + os::os_message(ENODEV));
  if (auto raised = set_adapter_up(*tunnel.adapter.driver, tunnel.adapter.handle); !raised) return raised;
  // The kernel took the link's routes away with it: every route is to be added again now.
  tunnel.routes.clear();
  if (log != nullptr) log_line(*log, "the tunnel's interface was down; it is up again");
  return {};
}

}  // namespace

std::expected<void, std::string> sync_routes(Tunnel& tunnel, LogWriter* log, std::chrono::steady_clock::time_point now) {
  tunnel.route_check_due = now + route_check_period;
  if (auto up = keep_link_up(tunnel, log); !up) return up;
  const auto local = list_local_networks(tunnel.luid);
  if (!local) return std::unexpected(local.error());
  const RoutePlan planned = plan_routes(tunnel.plan, tunnel.profile, local->networks);  // sorted, no repeats
  const auto index = static_cast<unsigned>(tunnel.luid);

  // Every list is compared through sorted copies (`networks_not_in`, `contains`), so that a check
  // of many networks stays near linear.
  os::RouteChanges changes;
  for (const Ipv4Net& route : networks_not_in(planned.routes, tunnel.routes)) {
    const auto added = changes.add(index, route.address, route.prefix);
    if (auto checked = check_ip_helper_result("routing " + format_ipv4_net(route), added ? 0 : added.error()); !checked) {
      return checked;
    }
  }
  for (const Ipv4Net& route : networks_not_in(tunnel.routes, planned.routes)) {
    const auto removed = changes.remove(index, route.address, route.prefix);
    if (!removed && removed.error() != ESRCH && removed.error() != ENOENT) {
      return std::unexpected(os::os_failure("removing the route to " + format_ipv4_net(route), removed.error()));
    }
  }

  const auto table = routes_in_table(tunnel.luid);
  if (!table) return std::unexpected(table.error());
  const std::vector<Ipv4Net> missing = networks_not_in(planned.routes, *table);
  if (!missing.empty()) {
    std::erase_if(tunnel.routes, [&](const Ipv4Net& route) { return !contains(*table, route); });
    return std::unexpected(VORNIK_SYSTEM_NAME " did not take the route to " + name_networks(missing));
  }

  std::vector<std::string> sentences;
  std::vector<Collided> collided;
  for (const RouteCollision& collision : planned.collisions) {
    sentences.push_back(collision_sentence(collision));
    collided.push_back(Collided{format_ipv4_net(collision.network), collision.name});
  }
  if (sentences != tunnel.collisions && log != nullptr) {
    for (const std::string& sentence : sentences) log_line(*log, sentence);
  }
  tunnel.collisions = std::move(sentences);
  tunnel.collided = std::move(collided);
  tunnel.routes = planned.routes;
  return {};
}

}  // namespace vornik
