#include "tunnel/apply_advice.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "keys.h"
#include "text.h"
#include "tunnel/network_contest.h"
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

bool driver_reports(std::span<const DriverPeer> reported, const KeyBytes& key) {
  return std::any_of(reported.begin(), reported.end(), [&](const DriverPeer& peer) { return peer.public_key == key; });
}

// The tests of one advised peer that look at nothing but the peer itself (and the driver's
// peers): the candidate it makes, or the note that refuses it.
std::expected<Candidate, std::string> vet_advised_peer(const PathState& state, const AdvisedPeer& advised,
                                                       std::span<const Ipv4Net> own_networks, std::string_view pc_key,
                                                       std::span<const DriverPeer> reported) {
  const std::string& key = advised.public_key;
  const auto key_bytes = decode_key(key);
  if (!key_bytes) return std::unexpected("refused advice for " + quoted_text(key) + ": not a key");
  if (key == state.server_key || key == pc_key) {
    return std::unexpected("refused to touch " + key10(key) + ", the tunnel itself");
  }
  const auto endpoint = parse_socket_address(advised.endpoint);
  if (!endpoint) return std::unexpected("refused " + key10(key) + " at " + quoted_text(advised.endpoint));
  if (!state.held.contains(key) && driver_reports(reported, *key_bytes)) {
    return std::unexpected("refused to touch " + key10(key) + ", which we did not add");
  }
  std::vector<Ipv4Net> networks;
  for (const std::string& text : advised.allowed_ips) {
    std::optional<Ipv4Net> parsed;
    if (auto reason = refused_network(text, own_networks, state.networks, parsed)) {
      return std::unexpected("refused " + key10(key) + " - " + *reason);
    }
    networks.push_back(*parsed);
  }
  // A network given twice is carried once: repeats add nothing but work for the driver.
  std::sort(networks.begin(), networks.end());
  networks.erase(std::unique(networks.begin(), networks.end()), networks.end());
  if (networks.size() > most_networks_per_peer) {
    return std::unexpected("refused " + key10(key) + " - " + std::to_string(networks.size()) + " networks, at most " +
                           std::to_string(most_networks_per_peer) + " for one peer");
  }
  return Candidate{key, *endpoint, std::move(networks), advised.keepalive};
}

// Takes a candidate into the bookkeeping with its note, and the change that tells the driver.
// A peer that the same answer releases gets no change of its own: the remove that follows would
// undo it, and in between it would have taken its networks from the peer that carries them.
void take_candidate(PathState& state, Candidate candidate, bool released, std::vector<PeerChange>& changes) {
  const std::string& key = candidate.key;
  const auto held = state.held.find(key);
  const bool unchanged = !state.networks_in_doubt && held != state.held.end() && held->second == candidate.networks;
  if (held == state.held.end()) {
    state.notes.push_back("holding " + key10(key) + " at " + (candidate.networks.empty() ? "probe" : "direct"));
  } else if (held->second.empty() != candidate.networks.empty()) {
    state.notes.push_back(key10(key) + " is now " + (candidate.networks.empty() ? "a probe" : "direct"));
  }
  state.held.insert_or_assign(key, candidate.networks);
  state.keepalive[key] = candidate.keepalive;
  if (released) return;
  changes.push_back(
      SetPeer{key, candidate.endpoint, std::move(candidate.networks), candidate.keepalive, unchanged});
}

// One advised peer of the answer, in its order: refused with a note, a candidate, or neither (a
// later advice of the same key took its place).
struct Looked {
  std::string note;
  std::optional<Candidate> candidate;
};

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
  std::size_t turned_away = 0;
  std::size_t newcomers = 0;
  std::vector<Looked> looked;
  std::map<std::string, std::size_t, std::less<>> latest;  // key -> the place of its last advice among `looked`
  for (const AdvisedPeer& advised : advice->peers) {
    const std::string& key = advised.public_key;
    const bool held = state.held.contains(key);
    const auto earlier = latest.find(key);
    // A key advised again takes the place of its earlier advice, which needs no more room.
    const bool replaces = earlier != latest.end() && looked[earlier->second].candidate.has_value();
    if (looked.size() == most_held_peers || !(held || replaces || state.held.size() + newcomers < most_held_peers)) {
      ++turned_away;
      continue;
    }
    // A key advised twice in one answer is taken as its last advice says: an earlier advice
    // stands no more, even when the last is refused.
    if (replaces) {
      looked[earlier->second].candidate.reset();
      if (!held) --newcomers;
    }
    latest.insert_or_assign(key, looked.size());
    auto vetted = vet_advised_peer(state, advised, own_networks, pc_key, reported);
    if (!vetted) {
      looked.push_back(Looked{std::move(vetted.error()), std::nullopt});
      continue;
    }
    if (!held) ++newcomers;
    looked.push_back(Looked{{}, std::move(*vetted)});
  }

  // The answer is weighed as a whole before anything is taken, so that networks it moves between
  // held peers reach their new peer whatever the order of the peers in it.
  const std::set<std::string, std::less<>> released(advice->remove.begin(), advice->remove.end());
  std::vector<Candidate> candidates;
  for (const Looked& look : looked) {
    if (look.candidate) candidates.push_back(*look.candidate);
  }
  const auto refusals = contested_networks(state, candidates, released);
  std::size_t next = 0;
  for (Looked& look : looked) {
    if (!look.candidate) {
      if (!look.note.empty()) state.notes.push_back(std::move(look.note));
      continue;
    }
    if (const auto& refusal = refusals[next++]) {
      state.notes.push_back("refused " + key10(look.candidate->key) + " - " + *refusal);
      continue;
    }
    const bool gone = released.contains(look.candidate->key);
    take_candidate(state, std::move(*look.candidate), gone, outcome.changes);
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
