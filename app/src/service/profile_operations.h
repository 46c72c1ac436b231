#pragma once

// The profile operations behind the dispatcher: renaming, changing a profile's identity, and
// deleting it (with or without signing in first).

#include <string_view>

#include "profiles.h"
#include "secret.h"
#include "service/engine.h"
#include "service/outcome.h"
#include "service/profile_helpers.h"

namespace vornik {

// Gives the profile a label of the person's own.
Outcome handle_rename_profile(Engine& engine, const Caller& caller, std::string_view id, std::string_view label);

// Moves the profile to another account (server and username) and/or renames it. The new account
// is signed in first; the old one is released at its server where that can be done, and the note
// tells whether this PC stays listed there. The profile keeps its id and its place in the list.
Outcome handle_edit_identity(Engine& engine, const Caller& caller, std::string_view id, std::string_view server,
                             std::string_view username, const Secret& password, std::string_view label);

// Deletes the profile; unless `local_only`, this PC is first removed from the profile's workspace.
// A signed-out profile that still has a device key asks for the password instead.
Outcome handle_delete_profile(Engine& engine, const Caller& caller, std::string_view id, bool local_only);

// Signs a signed-out profile in with the password, removes this PC from its workspace and deletes
// the profile.
Outcome handle_sign_in_and_delete(Engine& engine, const Caller& caller, std::string_view id, const Secret& password);

}  // namespace vornik
