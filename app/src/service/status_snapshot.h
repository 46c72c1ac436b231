#pragma once

// The status one caller may see: that caller's profiles, which of them is shown as current, and
// what the engine's tunnel, shown message and settings mean for that profile.

#include <cstdint>
#include <string_view>
#include <vector>

#include "profiles.h"
#include "service/engine.h"
#include "status.h"

namespace vornik {

// A server handshake younger than this many seconds means "connected".
inline constexpr std::uint64_t connected_handshake_seconds = 180;
// A profile not used for this many seconds (30 days) needs signing in again.
inline constexpr std::uint64_t profile_idle_seconds = 2'592'000;

// The stored profiles the caller may see, in stored order: those without an owner, the caller's
// own, and every one for an administrator.
std::vector<const ProfileState*> visible_profile_states(const State& state, const Caller& caller);

// The profile shown to the caller as current: the state's current profile when the caller may see
// it, else the caller's first visible profile; null when the caller sees none.
const ProfileState* shown_profile(const State& state, const Caller& caller);

// The profile's state word: connected, connecting, disabled, removed, limit, needs_signin,
// change_password, never_used or idle.
std::string_view profile_word(const ProfileState& profile, const Engine& engine, std::uint64_t now);

// The caller's status, built with the engine lock held; reads the engine and changes nothing.
// While the last save of the state failed, its message is "state_not_saved" (with the reason) for
// every caller, in place of the shown message. `now` is the Unix time in whole seconds.
Status status_snapshot(const Engine& engine, const Caller& caller, std::uint64_t now);
Status status_snapshot(const Engine& engine, const Caller& caller);

}  // namespace vornik
