#include "tunnel/sync_routes.h"

#include <algorithm>
#include <cerrno>

#include "os/os_error.h"
#include "os/rtnetlink.h"
#include "system_name.h"
#include "tunnel/route_plan.h"
#include "tunnel/tunnel_interface.h"

namespace vornik {
namespace {

bool contains(const std::vector<Ipv4Net>& list, const Ipv4Net& net) {
  return std::find(list.begin(), list.end(), net) != list.end();
}

// The routes through the tunnel's interface that the main table holds, masked to their prefix.
std::expected<std::vector<Ipv4Net>, std::string> routes_in_table(NetLuid luid) {
  const auto rows = os::list_ipv4_routes();
  if (!rows) return std::unexpected(os::os_failure("reading the routing table", rows.error()));
  std::vector<Ipv4Net> found;
  for (const os::InterfaceRoute& row : *rows) {
    if (row.interface_index != luid || row.prefix > 32) continue;
    found.push_back(masked_net(row.destination, static_cast<std::uint8_t>(row.prefix)));
  }
  return found;
}

}  // namespace

std::expected<void, std::string> sync_routes(Tunnel& tunnel, LogWriter* log, std::chrono::steady_clock::time_point now) {
  tunnel.route_check_due = now + route_check_period;
  const auto local = list_local_networks(tunnel.luid);
  if (!local) return std::unexpected(local.error());
  const RoutePlan planned = plan_routes(tunnel.plan, tunnel.profile, local->networks);
  const auto index = static_cast<unsigned>(tunnel.luid);

  for (const Ipv4Net& route : planned.routes) {
    if (contains(tunnel.routes, route)) continue;
    const auto added = os::add_ipv4_route(index, route.address, route.prefix);
    if (auto checked = check_ip_helper_result("routing " + format_ipv4_net(route), added ? 0 : added.error()); !checked) {
      return checked;
    }
  }
  for (const Ipv4Net& route : tunnel.routes) {
    if (contains(planned.routes, route)) continue;
    const auto removed = os::delete_ipv4_route(index, route.address, route.prefix);
    if (!removed && removed.error() != ESRCH && removed.error() != ENOENT) {
      return std::unexpected(os::os_failure("removing the route to " + format_ipv4_net(route), removed.error()));
    }
  }

  const auto table = routes_in_table(tunnel.luid);
  if (!table) return std::unexpected(table.error());
  std::string missing;
  for (const Ipv4Net& route : planned.routes) {
    if (contains(*table, route)) continue;
    missing += (missing.empty() ? "" : ", ") + format_ipv4_net(route);
  }
  if (!missing.empty()) {
    std::erase_if(tunnel.routes, [&](const Ipv4Net& route) { return !contains(*table, route); });
    return std::unexpected(VORNIK_SYSTEM_NAME " did not take the route to " + missing);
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
