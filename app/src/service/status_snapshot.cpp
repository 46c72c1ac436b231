/*
 * Builds the status one caller sees, reading the engine without changing it. It filters the stored
 * profiles to those the caller may change and picks the shown one: the current profile if visible,
 * else the first visible. The status is then filled from that profile, from the engine's tunnel
 * only when the tunnel serves that profile, and from either the save failure or the shown message.
 * profile_word ranks a verdict for each profile: the live tunnel, then the stored last_state, then
 * the token, idleness, the password flag and any past connection.
 */
#include "service/status_snapshot.h"

#include <algorithm>
#include <limits>

#include "product.h"
#include "said.h"
#include "service/unix_time.h"

namespace vornik {

namespace {

bool handshake_is_fresh(const Tunnel& tunnel) {
  // An unknown age is never fresh. For example, an age of 179 gives "connected" and an age of 180
  // gives "connecting".
  return tunnel.server_handshake_age && *tunnel.server_handshake_age < connected_handshake_seconds;
}

std::string_view tunnel_word(const Tunnel& tunnel) {
  return handshake_is_fresh(tunnel) ? "connected" : "connecting";
}

// Every network a held direct peer carries, sorted, for the sites' look-ups.
std::vector<Ipv4Net> carried_networks(const std::optional<PathState>& paths) {
  std::vector<Ipv4Net> carried;
  if (!paths) return carried;
  // The peer keys are dropped and all held networks merged. Sorting is what lets site_path use
  // binary_search.
  for (const auto& [key, networks] : paths->held) carried.insert(carried.end(), networks.begin(), networks.end());
  std::sort(carried.begin(), carried.end());
  return carried;
}

// "direct" when a held direct peer carries exactly one of the site's networks.
std::string_view site_path(const Site& site, const std::vector<Ipv4Net>& carried) {
  for (const auto& text : site.networks) {
    auto net = parse_ipv4_net(text);
    if (net && std::binary_search(carried.begin(), carried.end(), *net)) return "direct";
  }
  return "relay";
}

ProfileSummary summary_of(const ProfileState& profile, const Engine& engine, bool current, std::uint64_t now) {
  ProfileSummary summary;
  summary.id = profile.id;
  summary.label = profile.label;
  summary.typed = profile.typed;
  summary.server = profile.server;
  summary.workspace = label_base(profile.server);
  summary.username = profile.username;
  // The same `now` is used for every summary, so all profiles are judged at one instant.
  summary.word = std::string(profile_word(profile, engine, now));
  summary.sites = profile.last_sites;
  summary.last_connected_at = profile.last_connected_at;
  summary.signed_in = !profile.token.empty();
  summary.current = current;
  return summary;
}

void fill_from_tunnel(Status& status, const Tunnel& tunnel) {
  status.address = format_ipv4_address(tunnel.plan.address);
  status.sites.reserve(tunnel.profile.sites.size());
  // The carried networks are computed once for all sites, not once per site.
  const std::vector<Ipv4Net> carried = carried_networks(tunnel.path_state);
  for (const auto& site : tunnel.profile.sites) {
    status.sites.push_back(
        SiteStatus{site.name, site.site_id, site.state, std::string(site_path(site, carried)), site.networks});
  }
  status.collisions = tunnel.collisions;
  status.collided = tunnel.collided;
  status.rx_bytes = tunnel.rx_bytes;
  status.tx_bytes = tunnel.tx_bytes;
  if (tunnel.server_handshake_age) {
    // The age is clamped to the int64 maximum so the cast can never turn it negative, because -1
    // means unknown.
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    status.handshake_age = static_cast<std::int64_t>(std::min(*tunnel.server_handshake_age, largest));
  }
}

void carry_message(Status& status, const Said& said) {
  status.message = said.text;
  status.message_code = said.code;
  status.message_args = Args(said.params.begin(), said.params.end());
}

}  // namespace

std::vector<const ProfileState*> visible_profile_states(const State& state, const Caller& caller) {
  std::vector<const ProfileState*> visible;
  for (const auto& profile : state.profiles) {
    if (caller_may_change(caller, profile.owner_sid)) visible.push_back(&profile);
  }
  return visible;
}

namespace {

// The current profile when it is among those visible, else the first of them.
const ProfileState* shown_among(const std::vector<const ProfileState*>& visible, std::string_view current) {
  for (const ProfileState* profile : visible) {
    // Profiles are matched by id. Since `visible` keeps stored order, the fallback is the caller's
    // first stored profile.
    if (profile->id == current) return profile;
  }
  return visible.empty() ? nullptr : visible.front();
}

}  // namespace

const ProfileState* shown_profile(const State& state, const Caller& caller) {
  return shown_among(visible_profile_states(state, caller), state.current);
}

std::string_view profile_word(const ProfileState& profile, const Engine& engine, std::uint64_t now) {
  // A tunnel serving this profile overrides the stored verdict.
  if (engine.tunnel && engine.tunnel->profile_id == profile.id) return tunnel_word(*engine.tunnel);
  switch (profile.last_state) {
    case LastState::disabled:
      return "disabled";
    case LastState::removed:
      return "removed";
    case LastState::limit:
      // A profile at its limit with no token reads as needing sign-in first.
      return profile.token.empty() ? "needs_signin" : "limit";
    case LastState::fine:
    case LastState::needs_signin:
      break;
  }
  if (profile.token.empty()) return "needs_signin";
  // A last use in the future counts as no time passed.
  if (profile.last_used_at != 0 && now > profile.last_used_at && now - profile.last_used_at >= profile_idle_seconds) {
    return "needs_signin";
  }
  if (profile.must_change_password) return "change_password";
  return profile.last_connected_at == 0 ? "never_used" : "idle";
}

Status status_snapshot(const Engine& engine, const Caller& caller, std::uint64_t now) {
  const State& state = engine.state;
  const std::vector<const ProfileState*> visible = visible_profile_states(state, caller);
  const ProfileState* shown = shown_among(visible, state.current);
  // The tunnel counts only for the profile shown. A tunnel serving another profile leaves this
  // caller's state decided by the branches below.
  const Tunnel* tunnel = engine.tunnel && shown != nullptr && engine.tunnel->profile_id == shown->id
                             ? &*engine.tunnel
                             : nullptr;

  Status status;
  // The age stays -1 unless fill_from_tunnel finds a known handshake age.
  status.handshake_age = -1;
  if (shown != nullptr) {
    status.signed_in = !shown->token.empty();
    status.server = shown->server;
    status.username = shown->username;
    status.must_change_password = shown->must_change_password;
    status.current = shown->id;
    status.label = shown->label;
  }

  if (tunnel != nullptr) {
    status.state = tunnel_word(*tunnel);
    fill_from_tunnel(status, *tunnel);
  } else if (shown != nullptr && engine.retry_at && shown->id == state.current) {
    status.state = "connecting";
  } else {
    status.state = "disconnected";
  }

  // A state that cannot be saved concerns every caller's profiles and goes before the shown
  // message, which the engine keeps and which is carried again once a save works. A message about
  // another profile is held back until that profile is shown.
  if (engine.save_failure) {
    carry_message(status, said_with(english_of("state_not_saved"), {{"reason", *engine.save_failure}}));
  } else if (engine.shown_message && (engine.shown_message->profile_id.empty() ||
                                      (shown != nullptr && engine.shown_message->profile_id == shown->id))) {
    carry_message(status, engine.shown_message->said);
  }

  status.auto_connect = state.auto_connect;
  status.version = std::string(version_with_build());

  for (const ProfileState* profile : visible) {
    status.profiles.push_back(summary_of(*profile, engine, profile == shown, now));
  }

  if (engine.tunnel) {
    const ProfileState* served = find_profile(state.profiles, engine.tunnel->profile_id);
    // The flag is set when the tunnel serves a profile this caller may not change. It stays false
    // when that profile is no longer stored.
    status.other_account = served != nullptr && !caller_may_change(caller, served->owner_sid);
  }
  return status;
}

Status status_snapshot(const Engine& engine, const Caller& caller) {
  // Takes `now` from unix_now, so this overload reads the system clock.
  return status_snapshot(engine, caller, unix_now());
}

}  // namespace vornik
