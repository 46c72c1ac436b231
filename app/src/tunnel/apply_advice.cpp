#include "tunnel/apply_advice.h"

#include <algorithm>
#include <map>
#include <optional>

#include "keys.h"
#include "text.h"
#include "tunnel/path_records.h"
#include "tunnel/route_plan.h"

namespace vornik {
namespace {

// Whether `net` lies inside one of `sorted` (ordered as networks order): it does when masking it
// to some length of its own or shorter gives one of them. A search per length, not per network.
bool inside_one_of(const std::vector<Ipv4Net>& sorted, const Ipv4Net& net) {
  for (int length = net.prefix; length >= 0; --length) {
    if (std::binary_search(sorted.begin(), sorted.end(), masked_net(net.address, static_cast<std::uint8_t>(length)))) {
      return true;
    }
  }
  return false;
}

// Why an advised allowed IP is refused, or nothing when it may be carried. The coordinator is
// asked without a token: whatever it advises, a direct peer carries only what the tunnel itself
// carries, so no other source is ever let in through one.
std::optional<std::string> refused_network(const std::string& text, std::span<const Ipv4Net> own_networks,
                                           const std::vector<Ipv4Net>& tunnel_networks,
                                           std::optional<Ipv4Net>& parsed) {
  auto net = parse_ipv4_net(text);
  if (!net) return quoted_text(text) + " is not an IPv4 prefix";
  if (net->prefix == 0) return std::string("a default route");
  for (const Ipv4Net& own : own_networks) {
    if (networks_overlap(*net, own)) return format_ipv4_net(*net) + " overlaps this PC's own " + format_ipv4_net(own);
  }
  if (!inside_one_of(tunnel_networks, *net)) return format_ipv4_net(*net) + " is not one of the tunnel's networks";
  parsed = *net;
  return std::nullopt;
}

// Which held peer carries each network, exactly: the engine gives a network to one peer only, and
// setting it on a second takes it from the first without a word. The views are of `held`'s keys,
// which stay in place while an advice is taken (it adds and changes peers, never erases one).
using Carriers = std::map<Ipv4Net, std::string_view>;

Carriers carriers_of(const PathState& state) {
  Carriers carriers;
  for (const auto& [key, networks] : state.held) {
    for (const Ipv4Net& net : networks) carriers.emplace(net, key);
  }
  return carriers;
}

// The first of `networks` that a held peer other than `key` carries, with that peer's key.
std::optional<std::pair<Ipv4Net, std::string_view>> carried_by_another(const Carriers& carriers,
                                                                       const std::vector<Ipv4Net>& networks,
                                                                       std::string_view key) {
  for (const Ipv4Net& net : networks) {
    const auto carrier = carriers.find(net);
    if (carrier != carriers.end() && carrier->second != key) return std::pair{net, carrier->second};
  }
  return std::nullopt;
}

bool driver_reports(std::span<const DriverPeer> reported, const KeyBytes& key) {
  return std::any_of(reported.begin(), reported.end(), [&](const DriverPeer& peer) { return peer.public_key == key; });
}

// Takes one advised peer into the bookkeeping, or notes why not.
void take_advised_peer(PathState& state, const AdvisedPeer& advised, std::span<const Ipv4Net> own_networks,
                       std::string_view pc_key, std::span<const DriverPeer> reported, Carriers& carriers,
                       std::vector<PeerChange>& changes) {
  const std::string& key = advised.public_key;
  const auto key_bytes = decode_key(key);
  if (!key_bytes) {
    state.notes.push_back("refused advice for " + quoted_text(key) + ": not a key");
    return;
  }
  if (key == state.server_key || key == pc_key) {
    state.notes.push_back("refused to touch " + key10(key) + ", the tunnel itself");
    return;
  }
  const auto endpoint = parse_socket_address(advised.endpoint);
  if (!endpoint) {
    state.notes.push_back("refused " + key10(key) + " at " + quoted_text(advised.endpoint));
    return;
  }
  const auto held = state.held.find(key);
  if (held == state.held.end() && driver_reports(reported, *key_bytes)) {
    state.notes.push_back("refused to touch " + key10(key) + ", which we did not add");
    return;
  }
  std::vector<Ipv4Net> networks;
  for (const std::string& text : advised.allowed_ips) {
    std::optional<Ipv4Net> parsed;
    if (auto reason = refused_network(text, own_networks, state.networks, parsed)) {
      state.notes.push_back("refused " + key10(key) + " - " + *reason);
      return;
    }
    networks.push_back(*parsed);
  }
  // A network given twice is carried once: repeats add nothing but work for the driver.
  std::sort(networks.begin(), networks.end());
  networks.erase(std::unique(networks.begin(), networks.end()), networks.end());
  if (networks.size() > most_networks_per_peer) {
    state.notes.push_back("refused " + key10(key) + " - " + std::to_string(networks.size()) + " networks, at most " +
                          std::to_string(most_networks_per_peer) + " for one peer");
    return;
  }
  // A network stays with the held peer that carries it until that peer lets it go. Set on this one
  // too, the engine would take it from the holder, whose unchanged advice never hands it back: the
  // bookkeeping would name the holder while the engine has it here, and once this peer went no
  // peer of the tunnel would carry it. The first peer to claim a network keeps it.
  if (const auto carried = carried_by_another(carriers, networks, key)) {
    state.notes.push_back("refused " + key10(key) + " - " + format_ipv4_net(carried->first) + " is carried by " +
                          key10(carried->second));
    return;
  }

  const bool unchanged = !state.networks_in_doubt && held != state.held.end() && held->second == networks;
  if (held == state.held.end()) {
    state.notes.push_back("holding " + key10(key) + " at " + (networks.empty() ? "probe" : "direct"));
  } else if (held->second.empty() != networks.empty()) {
    state.notes.push_back(key10(key) + " is now " + (networks.empty() ? "a probe" : "direct"));
  }
  if (held != state.held.end()) {
    for (const Ipv4Net& net : held->second) {
      if (const auto carrier = carriers.find(net); carrier != carriers.end() && carrier->second == key) {
        carriers.erase(carrier);
      }
    }
  }
  const auto taken = state.held.insert_or_assign(key, networks).first;
  for (const Ipv4Net& net : taken->second) carriers.emplace(net, taken->first);
  state.keepalive[key] = advised.keepalive;
  changes.push_back(SetPeer{key, *endpoint, std::move(networks), advised.keepalive, unchanged});
}

}  // namespace

std::expected<AdviceOutcome, std::string> apply_advice(PathState& state, std::string_view body,
                                                       std::span<const Ipv4Net> own_networks,
                                                       std::string_view pc_key,
                                                       std::span<const DriverPeer> reported) {
  auto advice = json::read<Advice>(body);
  if (!advice) return std::unexpected("the coordinator's answer: " + advice.error());

  AdviceOutcome outcome;
  // One answer is looked at for no more peers than may be held, and no new peer is taken while
  // that many are: the rest are refused with one note for all of them.
  std::size_t looked_at = 0;
  std::size_t turned_away = 0;
  Carriers carriers = carriers_of(state);
  for (const AdvisedPeer& advised : advice->peers) {
    const bool room = state.held.size() < most_held_peers || state.held.contains(advised.public_key);
    if (looked_at == most_held_peers || !room) {
      ++turned_away;
      continue;
    }
    ++looked_at;
    take_advised_peer(state, advised, own_networks, pc_key, reported, carriers, outcome.changes);
  }
  // Every advised peer has been handed its networks in full: the doubt ends unless the driver
  // refuses these changes too.
  state.networks_in_doubt = false;
  if (turned_away > 0) {
    state.notes.push_back("refused " + std::to_string(turned_away) + " more advised peer(s) - at most " +
                          std::to_string(most_held_peers) + " are held at once");
  }
  for (const std::string& key : advice->remove) {
    if (!release_peer(state, key)) continue;
    state.notes.push_back("released " + key10(key));
    outcome.changes.push_back(RemovePeer{key});
  }
  if (auto change = direct_networks(state)) outcome.changes.push_back(std::move(*change));

  if (advice->poll_after_ms == 0) {
    outcome.delay = default_poll_delay;
  } else {
    const auto longest = static_cast<std::uint64_t>(longest_poll_delay.count());
    outcome.delay = std::chrono::milliseconds(std::min(advice->poll_after_ms, longest));
  }
  return outcome;
}

}  // namespace vornik
