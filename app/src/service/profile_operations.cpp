// Renaming and deleting stored profiles.

#include "service/profile_operations.h"

#include <string>

#include "service/account_calls.h"
#include "service/state_file.h"

namespace vornik {

namespace {

constexpr std::string_view deleted_reason = "the profile was deleted";

// The label in the note comes from the copy, since forget_profile removes the stored profile,
// saves and logs.
Outcome deleted(Engine& engine, const ProfileState& old) {
  forget_profile(engine, old.id);
  return Outcome::done(said_with(english_of("delete_done"), {{"name", old.label}}));
}

}  // namespace

// The label rules are checked on the caller's view only. The label the renamed record ends with is
// copied to the stored profile and marked custom.
Outcome handle_rename_profile(Engine& engine, const Caller& caller, std::string_view id, std::string_view label) {
  ProfilesSnapshot view = visible_profiles(engine, caller);
  if (auto renamed = rename_profile_record(view.records, id, label); !renamed) {
    return Outcome::failed(profile_rule_said(renamed.error()));
  }
  auto stored = find_profile_or_said(engine.state.profiles, id);
  if (!stored) return Outcome::failed(std::move(stored.error()));
  (*stored)->label = find_profile_record(view.records, id)->label;
  (*stored)->label_custom = true;
  save_state(engine);
  return Outcome::done();
}

Outcome handle_delete_profile(Engine& engine, const Caller&, std::string_view id, bool local_only) {
  auto found = find_profile_or_said(engine.state.profiles, id);
  if (!found) return Outcome::failed(std::move(found.error()));
  // The copy keeps id, label, server and token usable while the later calls save state or change
  // the stored list.
  const ProfileState old = clone_profile_state(**found);

  release_profile_tunnel(engine, old.id, deleted_reason);
  const std::string ws = label_base(old.server);
  // With local_only the server is never asked. Otherwise, a profile with a token has its device
  // removed first, and a failure stops the deletion. A profile with a key but no token, not marked
  // removed, is refused with the password question.
  if (!local_only) {
    if (!old.token.empty()) {
      Outcome removed = remove_device(engine, old.id, ws, true);
      if (std::holds_alternative<Outcome::Failed>(removed.result)) return removed;
    } else if (!old.private_key.empty() && old.last_state != LastState::removed) {
      return Outcome::failed(said_with(english_of("delete_needs_signin"), {{"ws", ws}}), ask_password);
    }
  }
  return deleted(engine, old);
}

Outcome handle_sign_in_and_delete(Engine& engine, const Caller&, std::string_view id, const Secret& password) {
  auto found = find_profile_or_said(engine.state.profiles, id);
  if (!found) return Outcome::failed(std::move(found.error()));
  const ProfileState old = clone_profile_state(**found);
  const std::string ws = label_base(old.server);

  release_profile_tunnel(engine, old.id, deleted_reason);
  // The steps depend on whether a key is stored. Any failing step returns with the profile still
  // stored, though its tunnel is already released.
  for (const DeleteStep step : delete_steps(!old.private_key.empty())) {
    switch (step) {
      case DeleteStep::sign_in: {
        auto answer = log_in(engine, old.server, old.username, password, typed_workspace(old.typed, old.server));
        if (!answer) return Outcome::failed(std::move(answer.error()));
        // The token is put on the profile as it is stored now, found again by id, and saved before
        // the next step.
        auto stored = find_profile_or_said(engine.state.profiles, old.id);
        if (!stored) return Outcome::failed(std::move(stored.error()));
        (*stored)->token = std::move(answer->token);
        save_state(engine);
        break;
      }
      case DeleteStep::register_device: {
        auto registered = register_device(engine, old.id);
        // A 410 ends the steps with the profile deleted here. Any other failure, or a status other
        // than 200 or 201, offers deletion on this PC only.
        if (registered && registered->status == 410) return deleted(engine, old);
        if (!registered || (registered->status != 200 && registered->status != 201)) {
          return Outcome::failed(said_with(english_of("delete_unreachable"), {{"ws", ws}}), ask_local_only);
        }
        break;
      }
      case DeleteStep::remove_device: {
        Outcome removed = remove_device(engine, old.id, ws, false);
        if (std::holds_alternative<Outcome::Failed>(removed.result)) return removed;
        break;
      }
      case DeleteStep::sign_out_token:
        // Signing out uses the stored credentials, so the step does nothing when none are found.
        if (auto credentials = profile_credentials(engine.state.profiles, old.id)) {
          sign_out_token(engine, credentials->server, credentials->token);
        }
        break;
      case DeleteStep::end:
        break;
    }
  }
  return deleted(engine, old);
}

}  // namespace vornik
