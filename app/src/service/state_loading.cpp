/*
 * Builds the engine once at start from state.bin. It prepares the data folder, reads the file and
 * unseals it. When the file cannot be read or unsealed, it is moved aside so that a later save of
 * the empty state cannot overwrite it. A state below state_version is upgraded: the legacy
 * single-account members become one profile, and the state is saved at once. Last, the connect
 * retry is set to now when the current profile is signed in and both switches are on.
 */
#include "service/state_loading.h"

#include <unistd.h>

#include <cerrno>

#include "os/file.h"
#include "os/os_error.h"
#include "service/profile_id.h"
#include "service/state_file.h"
#include "service/unix_time.h"
#include "text.h"

namespace vornik {

namespace {

// A state file that cannot be read may still open for whoever sealed it; the empty state must not
// be saved over it. It moves aside under a stamped name that nothing else uses.
void keep_unreadable_file(Engine& engine, const std::filesystem::path& path) {
  std::string stamp = utc_stamp(std::chrono::system_clock::now());
  // Colons and dashes are stripped from the stamp before it goes into the kept file's name.
  std::erase(stamp, ':');
  std::erase(stamp, '-');
  const std::string base = path.string() + ".unreadable-" + stamp;
  int error = 0;
  // link fails with EEXIST when the name is taken, so an earlier kept file is never replaced.
  // Attempt 1 uses the base name and attempts 2 to 100 add "-2" to "-100". Any other error stops
  // the loop at once.
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string kept = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    // Once the kept name exists, removing the original name leaves the file only under the kept
    // name.
    if (::link(path.c_str(), kept.c_str()) == 0) {
      ::unlink(path.c_str());
      log_line(engine, "the unreadable state file was kept as " + kept);
      return;
    }
    error = errno;
    if (error != EEXIST) break;
  }
  // Reached after 100 taken names, when error is EEXIST, or after the first other link error. The
  // file then stays where it was.
  log_line(engine, os::os_failure("keeping the unreadable state file " + path.string(), error));
}

bool first_connect_due(const State& state) {
  const ProfileState* current = find_profile(state.profiles, state.current);
  return current != nullptr && !current->token.empty() && state.auto_connect &&
         state.want_connected;
}

}  // namespace

void upgrade_state(Engine& engine) {
  State& state = engine.state;
  // The id is drawn before anything changes. If none can be drawn the version stays low, so the
  // next start tries the upgrade again.
  auto id = fresh_profile_id(state.profiles);
  if (!id) return;
  state.version = state_version;
  // A server that is only Unicode space counts as no legacy account. The existing profiles are
  // then kept, and only the version is raised.
  if (!trim_unicode_space(state.server).empty()) {
    const std::uint64_t now = unix_now();
    ProfileState profile;
    profile.id = *id;
    profile.label = default_label(state.server, state.username, {}, *id);
    profile.label_custom = false;
    profile.typed = std::string(server_host(state.server));
    profile.server = state.server;
    profile.username = state.username;
    profile.peer_id = state.peer_id;
    profile.must_change_password = state.must_change_password;
    profile.last_state = LastState::fine;
    profile.last_sites = 0;
    profile.created_at = now;
    profile.last_used_at = 0;
    // A stored peer id counts as a past connection and is stamped with the upgrade time.
    profile.last_connected_at = state.peer_id.empty() ? 0 : now;
    profile.token = state.token;
    profile.private_key = state.private_key;
    profile.managed = state.managed;
    profile.owner_sid = state.owner_sid;
    // Any profiles the old state held are dropped, so the legacy account becomes the only profile.
    state.profiles.clear();
    state.profiles.push_back(std::move(profile));
    state.current = *id;
  }
  log_line(engine, "the state is version 2: " + std::to_string(state.profiles.size()) +
                       " profile(s)");
  // The save also runs when no profile was made, so the raised version is stored.
  save_state(engine);
}

Engine load_state(const std::filesystem::path& exe_folder, std::shared_ptr<LogWriter> log) {
  Engine engine;
  engine.exe_folder = exe_folder;
  engine.log = std::move(log);
  engine.started = MonotonicClock::now();

  // A folder failure is only logged. Loading goes on, and the read below then fails or finds no
  // file.
  if (auto folder = prepare_data_folder(); !folder) {
    log_line(engine, "the data folder: " + folder.error());
  }
  const std::filesystem::path path = state_file_path();
  auto bytes = os::read_whole_file(path);
  if (bytes) {
    auto read = unseal_state(data_folder_path(), *bytes);
    if (read) {
      engine.state = std::move(*read);
    } else {
      log_line(engine, "the saved state could not be read (" + read.error() +
                           "); starting signed out");
      keep_unreadable_file(engine, path);
    }
  } else if (bytes.error() != ENOENT && bytes.error() != ENOTDIR) {
    // There is a file, but it cannot be read now; it may be readable later.
    keep_unreadable_file(engine, path);
  }

  if (engine.state.version < state_version) upgrade_state(engine);
  // A set retry_at is what status_snapshot reports as "connecting" for the current profile.
  if (first_connect_due(engine.state)) engine.retry_at = MonotonicClock::now();
  return engine;
}

}  // namespace vornik
