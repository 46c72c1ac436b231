#pragma once

// The small functions every operation on a stored profile uses: looking it up, the caller's view
// of the profiles, copies of a profile, turning a profile rule's refusal into a sentence, the
// device key with the WireGuard listen port, letting go of a profile's tunnel, and forgetting it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "keys.h"
#include "profiles.h"
#include "said.h"
#include "service/engine.h"
#include "service/state.h"

namespace vornik {

// The stored profile with this id, or the said "That profile is not on this PC any more.".
std::expected<ProfileState*, Said> find_profile_or_said(std::vector<ProfileState>& profiles, std::string_view id);

// The records of the stored profiles the caller may see, in stored order, and the state's current
// id, or an empty id when the caller may not see the current profile. Every per-person rule (the
// limit of 10, duplicate accounts, unique labels) works on this view.
ProfilesSnapshot visible_profiles(const Engine& engine, const Caller& caller);

// The record the profile rules work on: the stored profile without its secrets and its owner.
ProfileRecord to_core_profile(const ProfileState& profile);

// A full copy, token and key included; both are wiped when the copy is released.
ProfileState clone_profile_state(const ProfileState& profile);

// The said of a profile rule's refusal.
Said profile_rule_said(const ProfileRefusal& refusal);

// The profile's WireGuard private key. A stored key that is not the Base64 form of 32 bytes (or
// none) is replaced by a new one, which also forgets the device id, since the server knows no
// device with it; the first key ever made also chooses the listen port. Fails with the sentence
// of a missing profile or the random source's failure, changing nothing.
std::expected<PrivateKey, std::string> device_key(Engine& engine, std::string_view id);
std::expected<PrivateKey, std::string> device_key(Engine& engine, std::string_view id, RandomFill fill);

// The listen port a random 16-bit value chooses: 49152 + (value mod 16000).
std::uint16_t listen_port_from(std::uint16_t value);

// A listen port drawn as the first key draws it: two bytes of a fresh key (wiped at once) through
// listen_port_from. Fails with the random source's failure.
std::expected<std::uint16_t, std::string> draw_listen_port();
std::expected<std::uint16_t, std::string> draw_listen_port(RandomFill fill);

// Lets go of what a profile holds before it is changed or removed: when it is the current profile
// the person no longer wants to be connected and no connect attempt is pending, and its tunnel is
// dropped with the reason. The state is saved when either changed it.
void release_profile_tunnel(Engine& engine, std::string_view id, std::string_view reason);

// Removes the profile from the list (wiping its token and key); when it was current the first
// remaining profile becomes current. Saves the state and logs "profile {} deleted".
void forget_profile(Engine& engine, std::string_view id);

}  // namespace vornik
