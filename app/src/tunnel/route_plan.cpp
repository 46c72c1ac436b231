#include "tunnel/route_plan.h"

#include <algorithm>
#include <map>
#include <optional>

#include "text.h"

namespace vornik {
namespace {

// The names that collisions are reported under: the name of the first site (in the profile's
// order) that lists exactly the network, else the network's own text. The sites' networks are
// read once, on the first collision, so that many collisions against many sites stay cheap.
class CollisionNames {
 public:
  explicit CollisionNames(const Profile& profile) : profile_(profile) {}

  std::string of(const Ipv4Net& network) {
    if (!first_site_) {
      first_site_.emplace();
      for (const Site& site : profile_.sites) {
        for (const std::string& text : site.networks) {
          if (const auto parsed = parse_ipv4_net(text)) first_site_->emplace(*parsed, &site.name);  // the first stays
        }
      }
    }
    const auto found = first_site_->find(network);
    return found != first_site_->end() ? *found->second : format_ipv4_net(network);
  }

 private:
  const Profile& profile_;
  std::optional<std::map<Ipv4Net, const std::string*>> first_site_;
};

}  // namespace

bool networks_overlap(const Ipv4Net& a, const Ipv4Net& b) {
  const std::uint8_t shorter = std::min(a.prefix, b.prefix);
  return shorter == 0 || masked_net(a.address, shorter) == masked_net(b.address, shorter);
}

RoutePlan plan_routes(const TunnelPlan& plan, const Profile& profile, std::span<const Ipv4Net> local_networks) {
  RoutePlan result;
  CollisionNames names(profile);
  const auto* server = std::get_if<SocketAddressV4>(&plan.endpoint);
  for (const Ipv4Net& network : plan.networks) {
    if (server != nullptr && masked_net(server->address, network.prefix) == network) {
      result.collisions.push_back({network, "the VPN server itself"});
      continue;
    }
    if (network.prefix < 32) {
      const bool on_local = std::any_of(local_networks.begin(), local_networks.end(),
                                        [&](const Ipv4Net& local) { return networks_overlap(local, network); });
      if (on_local) {
        result.collisions.push_back({network, names.of(network)});
        continue;
      }
    }
    result.routes.push_back(network);
  }
  std::sort(result.routes.begin(), result.routes.end());
  result.routes.erase(std::unique(result.routes.begin(), result.routes.end()), result.routes.end());
  return result;
}

std::string collision_sentence(const RouteCollision& collision) {
  // A site's name is the control server's text: the logged sentence quotes its first 100 characters.
  return format_ipv4_net(collision.network) + " (" + quoted_text(collision.name) +
         ") is also the network this PC is on, so it is reached directly and not through the VPN";
}

}  // namespace vornik
