#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profiles.h"
#include "said.h"
#include "service/control_client.h"
#include "service/log_writer.h"
#include "service/state.h"
#include "tunnel/tunnel.h"

namespace vornik {

using MonotonicClock = std::chrono::steady_clock;

// The one message the status shows, with the id of the profile it concerns; only callers shown
// that profile see it. An empty id concerns no profile, and every caller sees it.
struct ShownMessage {
  std::string profile_id;
  Said said;
};

// The service's one mutable value. Only ever touched with the engine mutex held.
struct Engine {
  std::optional<Tunnel> tunnel;
  State state;
  std::filesystem::path exe_folder;  // empty when the executable's path is unknown
  std::optional<ShownMessage> shown_message;
  // Why the last save of the state failed; empty once a save works. While it is set the file lags
  // behind this value: the loop saves again every turn and every caller's status says so.
  std::optional<std::string> save_failure;
  MonotonicClock::time_point started;
  std::optional<MonotonicClock::time_point> retry_at;  // a pending connect attempt
  std::shared_ptr<LogWriter> log;
  SharedDriver driver;  // loaded by the first tunnel, kept from then on
  // How long each call to a control server may take; tests shorten it.
  CallBounds call_bounds;
  // How often a running tunnel's profile is fetched again; tests shorten it.
  std::chrono::seconds refresh_period{900};
  // Who the request being handled comes from (a SID, or "an unidentified caller"); empty between
  // requests. A request's failure lines are counted per this party (log_request_failure).
  std::string asking;
  // Whether that caller is an administrator, whose own events are never held back.
  bool asking_admin = false;
};

// The engine behind its one mutex, shared by the loop and every pipe client thread.
struct SharedEngine {
  std::mutex mutex;
  Engine engine;
};

// The first stored profile whose id has the same bytes; null when none.
ProfileState* find_profile(std::vector<ProfileState>& profiles, std::string_view id);
const ProfileState* find_profile(const std::vector<ProfileState>& profiles, std::string_view id);

// The profiles as the profile rules take them: every stored profile's record, in list order, and
// a copy of the current id.
struct ProfilesSnapshot {
  std::vector<ProfileRecord> records;
  std::string current;
};
ProfilesSnapshot snapshot_profiles(const State& state);

// Takes the tunnel down, logging `reason`; the tunnel's profile forgets its direct-path peers and,
// after a handshake younger than 180 seconds, records the connection time; then the state is
// saved. Without a tunnel nothing is logged or saved.
void drop_tunnel(Engine& engine, std::string_view reason);

// Writes a line to the engine's log.
void log_line(Engine& engine, std::string_view message);

// Writes the line of a failure that a request met ("connect: ...", "sign-in: ..."). While a
// request is handled it is a line its caller can repeat at will: counted per caller and `kind`
// (log_repeatable). Outside a request (the loop's own retry) it is written as it is.
void log_request_failure(Engine& engine, std::string_view kind, std::string_view message);

// Writes the line of an event that a request brought about (a sign-in, a delete, a connect ...).
// A user who is not an administrator can repeat it at will with a server of their own, so while
// such a user's request is handled it is counted per that user and `kind` past the first few of a
// run (own_event_lines). Root's, an administrator's and the loop's own events are written as they
// are.
void log_caller_event(Engine& engine, std::string_view kind, std::string_view message);

}  // namespace vornik
