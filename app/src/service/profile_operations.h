#pragma once

// The profile operations behind the dispatcher: renaming, changing a profile's identity, and
// deleting it (with or without signing in first).

#include <expected>
#include <string_view>
#include <vector>

#include "profiles.h"
#include "secret.h"
#include "service/engine.h"
#include "service/outcome.h"

namespace vornik {

// The stored profile with this id, or the said "That profile is not on this PC any more.".
std::expected<ProfileState*, Said> find_profile_or_said(std::vector<ProfileState>& profiles, std::string_view id);

Outcome handle_rename_profile(Engine& engine, const Caller& caller, std::string_view id, std::string_view label);
Outcome handle_edit_identity(Engine& engine, const Caller& caller, std::string_view id, std::string_view server,
                             std::string_view username, const Secret& password, std::string_view label);
Outcome handle_delete_profile(Engine& engine, const Caller& caller, std::string_view id, bool local_only);
Outcome handle_sign_in_and_delete(Engine& engine, const Caller& caller, std::string_view id, const Secret& password);

}  // namespace vornik
