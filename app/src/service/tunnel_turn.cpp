#include "service/tunnel_turn.h"

#include <chrono>
#include <string>

#include "service/account_calls.h"
#include "service/check_failure.h"
#include "tunnel/connect_tunnel.h"
#include "tunnel/direct_paths_turn.h"
#include "tunnel/sync_routes.h"
#include "tunnel/tunnel_plan.h"
#include "tunnel/tunnel_statistics.h"

namespace vornik {
namespace {

// A refresh that failed while the profile is still wanted is tried again this much later.
constexpr auto refresh_retry_delay = std::chrono::seconds(30);

// The end of a turn's work on a failure: logged, and shown for the profile of the tunnel it
// concerns (also once that tunnel is gone), so that only those who may see that profile see it.
void tunnel_failed(Engine& engine, const std::string& profile_id, const std::string& sentence) {
  log_line(engine, "the tunnel: " + sentence);
  engine.shown_message = ShownMessage{profile_id, said_from_english(sentence)};
}

// The driver's report failed. An adapter that is gone (its engine ended, its interface deleted)
// cannot come back by itself: the tunnel is closed as a failed rebuild would leave it, with one
// line, and the usual connect retry brings it back while the profile is wanted. Any other failure
// passes: shown every turn (and taken back once a report is read again), logged once per run of
// the same failure. An engine that did not answer in time leaves the handshake unknown, so the
// status does not go on saying "connected" on the strength of an old report; the driver ends an
// engine that stays silent, which then shows as the adapter gone.
void report_failed(Engine& engine, MonotonicClock::time_point now, const ReportFailure& failure) {
  if (failure.adapter_gone) {
    const std::string lost = "the tunnel was lost: " + failure.text;
    const std::string profile_id = engine.tunnel->profile_id;
    drop_tunnel(engine, lost);
    engine.shown_message = ShownMessage{profile_id, said_from_english(lost)};
    arm_connect_retry(engine, now);
    return;
  }
  Tunnel& tunnel = *engine.tunnel;
  if (failure.engine_silent) tunnel.server_handshake_age.reset();
  if (tunnel.report_failure_logged != failure.text) {
    log_line(engine, "the tunnel: " + failure.text);
    tunnel.report_failure_logged = failure.text;
  }
  show_check_failure(engine.shown_message, tunnel.report_failure_shown, tunnel.profile_id,
                     said_from_english(failure.text));
}

// Whole seconds since the engine was built: the clock of the direct paths' bookkeeping.
std::uint64_t engine_seconds(const Engine& engine, MonotonicClock::time_point now) {
  if (now <= engine.started) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - engine.started).count());
}

enum class Refresh { kept, ended };

Refresh refresh_profile(Engine& engine, MonotonicClock::time_point now) {
  const std::string id = engine.tunnel->profile_id;
  auto fetched = fetch_server_profile(engine, id);
  if (fetched) {
    if (!tunnel_profile_changed(engine.tunnel->profile, *fetched)) {
      // The members that do not count (the sites among them) are brought up to date in place.
      engine.tunnel->profile = std::move(*fetched);
      engine.tunnel->refresh_due = now + engine.refresh_period;
      return Refresh::kept;
    }
    log_line(engine, "the profile changed; rebuilding the tunnel");
    drop_tunnel(engine, "rebuilding");
    if (auto rebuilt = connect_tunnel(engine); !rebuilt) tunnel_failed(engine, id, rebuilt.error().text);
    return Refresh::ended;
  }
  // Silent while the person still wants this profile connected: the server may be back soon. A
  // refusal the fetch recorded (token emptied, wish withdrawn) ends the tunnel instead.
  const ProfileState* profile = find_profile(engine.state.profiles, id);
  if (profile != nullptr && !profile->token.empty() && engine.state.want_connected) {
    engine.tunnel->refresh_due = now + refresh_retry_delay;
    return Refresh::kept;
  }
  drop_tunnel(engine, "ended by the server");
  tunnel_failed(engine, id, fetched.error().text);
  return Refresh::ended;
}

}  // namespace

void tunnel_turn(Engine& engine, MonotonicClock::time_point now) {
  if (now >= engine.tunnel->refresh_due && refresh_profile(engine, now) == Refresh::ended) return;
  Tunnel& tunnel = *engine.tunnel;
  if (now >= tunnel.route_check_due) {
    if (auto routed = sync_routes(tunnel, engine.log.get(), now); !routed) {
      // Routes are missing when the interface itself went: that is told as the lost tunnel it is.
      if (auto report = read_driver_config(*tunnel.adapter.driver, tunnel.adapter.handle);
          !report && report.error().adapter_gone) {
        return report_failed(engine, now, report.error());
      }
      log_line(engine, "the tunnel: " + routed.error());
      return show_check_failure(engine.shown_message, tunnel.route_failure_shown, tunnel.profile_id,
                                said_from_english(routed.error()));
    }
    check_passed(engine.shown_message, tunnel.route_failure_shown, tunnel.profile_id);
  }
  auto report = read_driver_config(*tunnel.adapter.driver, tunnel.adapter.handle);
  if (!report) return report_failed(engine, now, report.error());
  tunnel.report_failure_logged.clear();
  check_passed(engine.shown_message, tunnel.report_failure_shown, tunnel.profile_id);
  tunnel_statistics(tunnel, *report);
  if (!tunnel.path_state) return;
  const PathTurn clock{now, engine_seconds(engine, now), pc_public_key(engine.state.profiles, tunnel.profile_id)};
  if (auto paths = direct_paths_turn(tunnel, engine.state.profiles, *report, clock, engine.log.get(), engine.call_bounds);
      !paths) {
    return tunnel_failed(engine, tunnel.profile_id, paths.error());
  }
}

}  // namespace vornik
