#pragma once

#include <filesystem>
#include <memory>

#include "service/engine.h"

namespace vornik {

// Builds the engine from the state file once at start. Never fails: a missing file, or one that
// cannot be read or unsealed, gives the empty state (an unreadable file is kept under another
// name, never written over). A state older than version 2 is upgraded and saved at once; the
// first connect is armed when the current profile is signed in and both switches are on.
Engine load_state(const std::filesystem::path& exe_folder, std::shared_ptr<LogWriter> log);

// The upgrade of a version 0 or 1 state: the legacy account, when there is one, becomes the one
// profile and the current one; then "the state is version 2: {} profile(s)" and a save. When no
// fresh profile id can be drawn nothing changes.
void upgrade_state(Engine& engine);

}  // namespace vornik
