/*
 * Applies the shared-VPN rules to the engine's state by testing each relevant profile's owner_sid
 * against the caller through caller_may_change.
 */
#include "service/shared_vpn.h"

#include "service/status_snapshot.h"

namespace vornik {

const ProfileState* acting_profile(const Engine& engine, const Caller& caller) {
  const ProfileState* current = find_profile(engine.state.profiles, engine.state.current);
  // A missing current profile returns null at once, and the fallback below keeps the state's
  // current profile when the caller sees none.
  if (current == nullptr || caller_may_change(caller, current->owner_sid)) return current;
  const ProfileState* shown = shown_profile(engine.state, caller);
  return shown != nullptr ? shown : current;
}

bool vpn_in_use_by_another(const Engine& engine, const Caller& caller) {
  if (engine.tunnel) {
    // A tunnel whose profile was deleted belongs to no one.
    const ProfileState* served = find_profile(engine.state.profiles, engine.tunnel->profile_id);
    if (served != nullptr && !caller_may_change(caller, served->owner_sid)) return true;
  }
  // A retry armed without a tunnel is a pending connect; it counts against the caller only for a
  // current profile they may not change.
  if (engine.retry_at) {
    const ProfileState* current = find_profile(engine.state.profiles, engine.state.current);
    if (current != nullptr && !caller_may_change(caller, current->owner_sid)) return true;
  }
  return false;
}

}  // namespace vornik
