/*
 * Saves and loads the service's state as one sealed file, state.bin, in the private data folder. A
 * save first copies the current profile into the legacy members, writes the state to JSON in a
 * Secret, seals it with state_entropy and replaces state.bin through state.bin.new. Loading
 * unseals and reads the JSON. remove_save_leftovers clears what an interrupted save left behind.
 * save_state keeps a failed save's text on the engine, which the turn loop checks to save again.
 */
#include "service/state_file.h"

#include "os/folders.h"
#include "os/file.h"
#include "os/os_error.h"
#include "os/seal.h"
#include "service/engine.h"
#include "service/state_json.h"

namespace vornik {

namespace {

// The name under which a save writes the new state before it replaces state.bin.
constexpr const char* state_temporary_name = "state.bin.new";

}  // namespace

std::filesystem::path data_folder_path() { return os::state_directory(); }

std::filesystem::path state_file_path() { return data_folder_path() / "state.bin"; }

std::expected<std::filesystem::path, std::string> prepare_data_folder() {
  std::filesystem::path folder = data_folder_path();
  if (auto made = os::create_private_folder(folder); !made) return std::unexpected(made.error());
  return folder;
}

std::expected<State, std::string> unseal_state(const std::filesystem::path& folder,
                                               std::span<const std::uint8_t> sealed) {
  auto plain = os::unseal(folder, sealed, state_entropy);
  if (!plain) return std::unexpected("unsealing the state: " + plain.error());
  return read_state(plain->view());
}

std::vector<std::string> remove_save_leftovers(const std::filesystem::path& folder) {
  std::vector<std::string> failures;
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder, ec);
  if (ec) return failures;  // no folder, nothing left over
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    // Only the state's temporary and the key's temporaries go; state.bin and every other file
    // stay.
    if (name != state_temporary_name && !os::is_key_temporary(name)) continue;
    std::error_code removed;
    std::filesystem::remove(entry.path(), removed);
    // A failed removal is reported and the remaining entries are still tried.
    if (removed) failures.push_back(os::os_failure("removing " + entry.path().string(), removed.value()));
  }
  return failures;
}

std::expected<void, std::string> write_state_file(const std::filesystem::path& folder,
                                                  const State& state) {
  std::expected<std::vector<std::uint8_t>, std::string> sealed;
  {
    const Secret plain = write_state(state);
    sealed = os::seal(folder, plain.view(), state_entropy);
  }
  if (!sealed) return std::unexpected("sealing the state: " + sealed.error());
  // Mode 0600 leaves the file readable and writable by its owner alone.
  return os::replace_file_durably(folder / "state.bin", folder / state_temporary_name, *sealed, 0600);
}

namespace {

void copy_current_into_legacy(State& state) {
  const ProfileState* current = find_profile(state.profiles, state.current);
  // With no current profile every legacy member is emptied and must_change_password is false, so
  // no stale account stays at the top of the file.
  state.server = current ? current->server : std::string();
  state.username = current ? current->username : std::string();
  state.token = current ? current->token : Secret();
  state.must_change_password = current ? current->must_change_password : false;
  state.private_key = current ? current->private_key : Secret();
  state.peer_id = current ? current->peer_id : std::string();
  state.managed = current ? current->managed : std::vector<std::string>();
  state.owner_sid = current ? current->owner_sid : std::string();
}

// The state as it stands, with the current account copied to the top, written to the state file.
std::expected<void, std::string> save_engine_state(State& state) {
  copy_current_into_legacy(state);
  auto folder = prepare_data_folder();
  if (!folder) return std::unexpected(folder.error());
  return write_state_file(*folder, state);
}

}  // namespace

void save_state(Engine& engine) {
  auto saved = save_engine_state(engine.state);
  if (!saved) {
    // The loop tries again every turn: one line when a run of failures begins, not one a second.
    if (!engine.save_failure) log_line(engine, "saving the state: " + saved.error());
    // The failure text is stored on every failed turn, but it is logged only at the first: three
    // failed turns in a row give one line, and the success on the fourth gives "the state was
    // saved again".
    engine.save_failure = saved.error();
    return;
  }
  if (engine.save_failure) {
    log_line(engine, "the state was saved again");
    engine.save_failure.reset();
  }
}

}  // namespace vornik
