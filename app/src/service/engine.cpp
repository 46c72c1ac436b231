/*
 * Implements the engine's shared helpers: profile lookup by id, a plain-record snapshot of the
 * stored profiles, routing of log lines, and tunnel teardown. The two logging helpers read
 * engine.asking, so they count lines per caller only while a request is being handled. drop_tunnel
 * ties these together: it resets the tunnel, logs through the caller-aware path, updates the
 * profile and then saves.
 */
#include "service/engine.h"

#include "service/state_file.h"
#include "service/unix_time.h"

namespace vornik {

namespace {

// A server handshake younger than this means the tunnel was really connected.
constexpr std::uint64_t handshake_fresh_seconds = 180;

}  // namespace

ProfileState* find_profile(std::vector<ProfileState>& profiles, std::string_view id) {
  for (auto& profile : profiles) {
    if (profile.id == id) return &profile;
  }
  return nullptr;
}

const ProfileState* find_profile(const std::vector<ProfileState>& profiles, std::string_view id) {
  for (const auto& profile : profiles) {
    if (profile.id == id) return &profile;
  }
  return nullptr;
}

ProfilesSnapshot snapshot_profiles(const State& state) {
  ProfilesSnapshot snapshot;
  snapshot.records.reserve(state.profiles.size());
  for (const auto& profile : state.profiles) {
    // The cast keeps only the ProfileRecord part of each stored profile, so fields that exist only
    // on ProfileState stay out of the snapshot.
    snapshot.records.push_back(static_cast<const ProfileRecord&>(profile));
  }
  snapshot.current = state.current;
  return snapshot;
}

void log_line(Engine& engine, std::string_view message) {
  if (engine.log) log_line(*engine.log, message);
}

void log_request_failure(Engine& engine, std::string_view kind, std::string_view message) {
  if (!engine.log) return;
  if (engine.asking.empty()) {
    log_line(*engine.log, message);
  } else {
    log_repeatable(*engine.log, RunKey{engine.asking, std::string(kind)}, message);
  }
}

void log_caller_event(Engine& engine, std::string_view kind, std::string_view message) {
  if (!engine.log) return;
  if (engine.asking.empty() || engine.asking_admin) {
    log_line(*engine.log, message);
  } else {
    // Own events get own_event_lines (5) written lines per run before counting starts, while
    // log_request_failure uses the default of one.
    log_repeatable(*engine.log, RunKey{engine.asking, std::string(kind)}, message, LineRuns::Clock::now(),
                   own_event_lines);
  }
}

void drop_tunnel(Engine& engine, std::string_view reason) {
  if (!engine.tunnel) return;
  // Copied before the reset, because the reset destroys the tunnel that holds both values.
  const std::string profile_id = engine.tunnel->profile_id;
  const std::optional<std::uint64_t> handshake_age = engine.tunnel->server_handshake_age;
  engine.tunnel.reset();
  log_caller_event(engine, "tunnel closed", reason);
  if (ProfileState* profile = find_profile(engine.state.profiles, profile_id)) {
    profile->managed.clear();
    // A missing handshake age, or an age such as 200 seconds, leaves last_connected_at unchanged;
    // an age of 30 seconds stamps the current time.
    if (handshake_age && *handshake_age < handshake_fresh_seconds) {
      profile->last_connected_at = unix_now();
    }
  }
  save_state(engine);
}

}  // namespace vornik
