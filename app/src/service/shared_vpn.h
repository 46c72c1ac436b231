#pragma once

// One machine, one VPN, several users. A user may not see another's profiles, so two rules keep
// each user's requests to what that user can see: a request about "the current profile" acts on
// the profile the caller's own window shows as current, and while the VPN is in use for a profile
// the caller may not change, nothing the caller asks ends it, takes it over or withdraws its wish.

#include "profiles.h"
#include "service/engine.h"

namespace vornik {

// The profile that the caller's requests about "the current profile" act on: the state's current
// profile when the caller may change it; else the profile shown to the caller as current (their
// first visible one), so that what the window shows is what it acts on; else, for a caller with
// no profile of their own, the state's current profile as it is. Null when the state has no
// current profile.
const ProfileState* acting_profile(const Engine& engine, const Caller& caller);

// Whether the machine's VPN is in use for a profile the caller may not change: a tunnel serves
// it, or a connect of the current profile is pending (after a loss, a failed connect, or at start
// with auto-connect). That is exactly when its owner's window shows it connected or connecting.
bool vpn_in_use_by_another(const Engine& engine, const Caller& caller);

}  // namespace vornik
