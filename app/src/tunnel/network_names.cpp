/*
 * Names the first ten networks and only counts the rest: twelve networks give ten texts followed
 * by " and 2 more".
 */
#include "tunnel/network_names.h"

#include <algorithm>

#include "thousands.h"

namespace vornik {

std::string name_networks(std::span<const Ipv4Net> networks) {
  std::string named;
  const std::size_t shown = std::min(networks.size(), named_networks_at_most);
  for (std::size_t i = 0; i < shown; ++i) named += (i == 0 ? "" : ", ") + format_ipv4_net(networks[i]);
  if (networks.size() > shown) named += " and " + with_thousands(networks.size() - shown) + " more";
  return named;
}

}  // namespace vornik
