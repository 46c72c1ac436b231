#include "tunnel/path_state.h"

#include <algorithm>

namespace vornik {

PathState new_path_state(std::string server_key, std::vector<Ipv4Net> networks) {
  PathState state;
  state.server_key = std::move(server_key);
  std::sort(networks.begin(), networks.end());
  state.server_networks = networks;
  state.networks = std::move(networks);
  return state;
}

std::vector<Ipv4Net> networks_not_in(const std::vector<Ipv4Net>& all, const std::vector<Ipv4Net>& taken) {
  // Searched in sorted order, so that many networks against many taken ones stay near linear; a
  // list that comes sorted (the route check's all do) is searched as it is.
  std::vector<Ipv4Net> copy;
  const std::vector<Ipv4Net>* sorted = &taken;
  if (!std::is_sorted(taken.begin(), taken.end())) {
    copy = taken;
    std::sort(copy.begin(), copy.end());
    sorted = &copy;
  }
  std::vector<Ipv4Net> left;
  for (const Ipv4Net& net : all) {
    if (!std::binary_search(sorted->begin(), sorted->end(), net)) left.push_back(net);
  }
  return left;
}

std::optional<PeerChange> direct_networks(PathState& state) {
  std::vector<Ipv4Net> carried;
  for (const auto& [key, networks] : state.held) carried.insert(carried.end(), networks.begin(), networks.end());
  std::vector<Ipv4Net> server = networks_not_in(state.networks, carried);
  if (server == state.server_networks) return std::nullopt;
  state.server_networks = server;
  return ServerNetworks{std::move(server)};
}

bool release_peer(PathState& state, const std::string& key) {
  state.keepalive.erase(key);
  state.rx_seen.erase(key);
  return state.held.erase(key) > 0;
}

std::string key10(std::string_view key) { return std::string(key.substr(0, 10)); }

}  // namespace vornik
