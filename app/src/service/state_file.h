#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/state.h"

namespace vornik {

struct Engine;

// The data folder ($STATE_DIRECTORY, else /var/lib/vornik-vpn); neither created nor checked.
std::filesystem::path data_folder_path();

// state.bin in the data folder, also when the log had to go elsewhere.
std::filesystem::path state_file_path();

// Creates the data folder with its parents and locks it to root (mode 0700); gives its path.
std::expected<std::filesystem::path, std::string> prepare_data_folder();

// The label that binds a sealed state to this program: the associated data of the seal, the same
// in both directions. 19 ASCII characters.
inline constexpr std::string_view state_entropy = "vornik-vpn state v1";
static_assert(state_entropy.size() == 19);

// Turns the bytes of state.bin into a State: "unsealing the state: {}" when the seal does not
// open, else the JSON reader's text when the plaintext is refused. The plaintext is wiped.
std::expected<State, std::string> unseal_state(const std::filesystem::path& folder,
                                               std::span<const std::uint8_t> sealed);

// Seals `state` as it stands into state.bin of `folder` (through state.bin.new and a rename, both
// flushed to the disk); the plaintext is wiped. Fails with "sealing the state: {}" or
// "{path}: {message}".
std::expected<void, std::string> write_state_file(const std::filesystem::path& folder,
                                                  const State& state);

// Removes what an interrupted save leaves in `folder`: state.bin.new and the sealing key's
// temporaries (seal.key.<pid>.new). Called at start, before the state is loaded; they are never
// read. Gives one text for each file that could not be removed.
std::vector<std::string> remove_save_leftovers(const std::filesystem::path& folder);

// Writes the engine's state to the state file after copying the current profile's account into
// the legacy members. A failure is kept as the engine's `save_failure` (the loop saves again while
// it is set) and logged as "saving the state: {}" when it begins a run of failures; the save that
// ends such a run logs "the state was saved again".
void save_state(Engine& engine);

}  // namespace vornik
