/*
 * Runs the direct-path part of a loop turn. direct_paths_turn packs the tunnel's adapter, log and
 * call bounds into a PathSeam, and builds a CoordinatorLink whose due time and silenced flag are
 * references into the Tunnel. run_direct_paths then gathers peer changes from the withdraw rule,
 * the server's networks and, when a poll is due, the coordinator's advice. Notes collected in the
 * PathState are written once per turn, changes go to the driver through apply_peer, and the next
 * poll is paced by how long the exchange took. A driver refusal marks the state networks_in_doubt
 * and leaves the profile's managed list as it was.
 */
#include "tunnel/direct_paths_turn.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "keys.h"
#include "service/engine.h"
#include "tunnel/apply_advice.h"
#include "tunnel/path_note_kinds.h"
#include "tunnel/path_records.h"
#include "tunnel/tunnel_interface.h"
#include "tunnel/withdraw_rule.h"

namespace vornik {
namespace {

void log_to(const PathSeam& seam, std::string_view line) {
  if (seam.log != nullptr) log_line(*seam.log, line);
}

// The turn's notes, as lines the coordinator could make the service write again and again: a note
// of the last poll that this poll makes again is left out, and the rest are counted per kind of
// note (path_note_kind) in runs of this coordinator's.
void write_notes(PathState& state, const CoordinatorLink& link, bool polled, const PathSeam& seam) {
  std::set<std::string> this_poll;
  const std::string party = "the path coordinator " + format_socket_address(link.address);
  for (std::string& note : state.notes) {
    if (polled) {
      // When polled, a note the last poll also made is moved into this poll's set and skipped, so
      // the next poll can still match it but the log gets it only once; on turns without a poll
      // every note is logged.
      if (state.last_poll_notes.contains(note)) {
        this_poll.insert(std::move(note));
        continue;
      }
      this_poll.insert(note);
    }
    if (seam.log != nullptr) log_repeatable(*seam.log, RunKey{party, path_note_kind(note)}, note);
  }
  state.notes.clear();
  // Only a poll replaces the remembered set, so turns without a poll keep comparing later polls
  // against the last poll's notes.
  if (polled) state.last_poll_notes = std::move(this_poll);
}

// A poll that reached no advice: logged unless the run of failures already was.
void coordinator_failed(CoordinatorLink& link, const PathTurn& turn, const PathSeam& seam, const std::string& what) {
  if (!link.silenced) log_to(seam, "the path coordinator " + what + "; every packet stays relayed");
  // The flag stays set until a 200 answer clears it in poll_coordinator, so a run of failures
  // writes one line; being a reference, it outlives this turn.
  link.silenced = true;
  link.due = turn.now + coordinator_retry;
}

}  // namespace

CallBounds coordinator_bounds(const CallBounds& engine_bounds) {
  // For example, engine bounds of 10 s to connect and 60 s in all become 2 s and 3 s, and
  // redirects always come from the coordinator's limit.
  return CallBounds{std::min(engine_bounds.connect, coordinator_call_limit.connect),
                    std::min(engine_bounds.whole, coordinator_call_limit.whole),
                    std::min(engine_bounds.stalled, coordinator_call_limit.stalled),
                    coordinator_call_limit.redirects};
}

std::chrono::steady_clock::time_point paced_poll_due(std::chrono::steady_clock::time_point turn_start,
                                                     std::chrono::steady_clock::time_point asked,
                                                     std::chrono::steady_clock::duration exchange) {
  // Example: a 200 ms exchange times 20 is 4 s, so the result is at least turn_start + 4 s; a 10
  // ms exchange gives 200 ms, raised to the 1 s shortest gap; a negative length counts as zero.
  // The later of this and `asked` wins.
  const auto gap = std::max<std::chrono::steady_clock::duration>(
      shortest_poll_gap, std::max(exchange, std::chrono::steady_clock::duration::zero()) * poll_pace);
  return std::max(asked, turn_start + gap);
}

std::vector<PeerChange> poll_coordinator(PathState& state, CoordinatorLink link, const DriverReport& report,
                                         const PathTurn& turn, const PathSeam& seam) {
  const std::string body = json::write_text(build_path_report(state, turn.pc_key, report));
  const std::string base = "http://" + format_socket_address(link.address);
  auto reply = call_server(base, "POST", "/v1/paths", std::nullopt, body, seam.bounds);
  if (!reply) {
    coordinator_failed(link, turn, seam, reply.error());
    return {};
  }
  if (reply->status != 200) {
    coordinator_failed(link, turn, seam, "answered " + std::to_string(reply->status));
    return {};
  }
  // Cleared as soon as a 200 arrives, before the body is judged, so a later failure is logged
  // again even if this answer is cut or is no advice.
  link.silenced = false;
  if (reply->cut) {
    log_to(seam, "the coordinator's answer: longer than " + std::to_string(kMaxAnswerBody) +
                     " bytes, the most that is read");
    link.due = turn.now + coordinator_retry;
    return {};
  }
  // Own networks are listed only here, after an uncut 200 answer, so failed polls cost no local
  // listing.
  const std::vector<Ipv4Net> own = seam.own_networks ? seam.own_networks() : std::vector<Ipv4Net>{};
  auto outcome = apply_advice(state, reply->body.view(), own, turn.pc_key, report.peers);
  if (!outcome) {
    log_to(seam, outcome.error());
    link.due = turn.now + coordinator_retry;
    return {};
  }
  // This delay may still be moved later by paced_poll_due in run_direct_paths.
  link.due = turn.now + outcome->delay;
  return std::move(outcome->changes);
}

std::expected<void, std::string> run_direct_paths(PathState& state, CoordinatorLink link, ProfileState* profile,
                                                  const DriverReport& report, const PathTurn& turn,
                                                  const PathSeam& seam) {
  // Peers the driver no longer reports are forgotten first, so the steps below start from the
  // driver's own report; withdrawals and the server's networks are queued ahead of the advice.
  forget_unreported_peers(state, report.peers);
  std::vector<PeerChange> changes;
  withdraw_silent_peers(state, report.peers, turn.seconds, changes);
  if (auto change = direct_networks(state)) changes.push_back(std::move(*change));
  std::optional<std::chrono::steady_clock::time_point> exchange_began;
  // Decided once, before the poll moves link.due, so write_notes and the pacing see the same
  // answer.
  const bool polled = turn.now >= link.due;
  if (polled) {
    exchange_began = seam.clock();
    std::vector<PeerChange> advised = poll_coordinator(state, link, report, turn, seam);
    changes.insert(changes.end(), std::make_move_iterator(advised.begin()), std::make_move_iterator(advised.end()));
  }
  write_notes(state, link, polled, seam);

  std::expected<void, std::string> applied;
  // Without apply_peer, `applied` stays a default success, the changes are dropped and the managed
  // list is still rewritten.
  if (seam.apply_peer) applied = apply_peer_changes(changes, state.server_key, seam.apply_peer);
  // Measured after the changes were handed over, so the driver's time counts in the exchange, and
  // done even when applying failed.
  if (exchange_began) link.due = paced_poll_due(turn.now, link.due, seam.clock() - *exchange_began);
  if (!applied) {
    state.networks_in_doubt = true;
    return applied;
  }
  if (profile != nullptr) {
    // The list is rebuilt from the keys of `held`, in that map's order.
    profile->managed.clear();
    for (const auto& [key, networks] : state.held) profile->managed.push_back(key);
  }
  return {};
}

std::string pc_public_key(const std::vector<ProfileState>& profiles, std::string_view profile_id) {
  const ProfileState* profile = find_profile(profiles, profile_id);
  if (profile == nullptr) return {};
  const auto key = decode_private_key(profile->private_key.view());
  // A stored key that does not decode gives an empty string, the report's sign of an unknown key.
  return key ? encode_key(public_key_of(*key)) : std::string();
}

std::vector<Ipv4Net> pc_own_networks(const Tunnel& tunnel) {
  std::vector<Ipv4Net> own;
  // A failed listing leaves `own` empty, so only the tunnel's /32 is returned.
  if (auto local = list_local_networks(tunnel.luid)) {
    own = std::move(local->networks);
    own.insert(own.end(), local->addresses.begin(), local->addresses.end());
  }
  own.push_back(Ipv4Net{tunnel.plan.address, 32});
  return own;
}

std::expected<void, std::string> direct_paths_turn(Tunnel& tunnel, std::vector<ProfileState>& profiles,
                                                   const DriverReport& report, const PathTurn& turn,
                                                   LogWriter* log, const CallBounds& bounds) {
  // A tunnel without path state or coordinator does nothing and succeeds.
  if (!tunnel.path_state || !tunnel.plan.path_api) return {};
  PathSeam seam;
  seam.log = log;
  seam.bounds = coordinator_bounds(bounds);
  seam.own_networks = [&tunnel] { return pc_own_networks(tunnel); };
  // A peer change carries no listen port, so only the refusal's sentence matters here.
  seam.apply_peer = [&tunnel](const PeerSpec& peer) -> std::expected<void, std::string> {
    auto applied = apply_wireguard_config(*tunnel.adapter.driver, tunnel.adapter.handle, std::nullopt, 0, peer);
    // The refusal's address-in-use flag is dropped; only its text is returned.
    if (!applied) return std::unexpected(std::move(applied.error().text));
    return {};
  };
  // `due` and `silenced` bind to the tunnel's own fields, so the poll's updates last across turns.
  const CoordinatorLink link{*tunnel.plan.path_api, tunnel.path_poll_due, tunnel.coordinator_silenced};
  return run_direct_paths(*tunnel.path_state, link, find_profile(profiles, tunnel.profile_id), report, turn, seam);
}

}  // namespace vornik
