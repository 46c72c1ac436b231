// Moving a stored profile to another account: sign the new account in, release the old one at its
// server where that can be done, forget the old device and store the new identity.

#include <optional>
#include <string>

#include "form.h"
#include "service/account_calls.h"
#include "service/profile_operations.h"
#include "service/state_file.h"
#include "service/unix_time.h"
#include "text.h"

namespace vornik {

namespace {

// Endpoints on the old account's server, used only to release that account.
constexpr std::string_view logout_path = "/v1/client/logout";
constexpr std::string_view device_path = "/v1/client/device";

// Releasing the old account never fails the change: a refusal or no answer only leaves this PC
// listed at the old server. Gives whether the release worked.
bool release_old(Engine& engine, const ProfileState& old, std::string_view method, std::string_view path,
                 std::optional<std::string_view> body, std::initializer_list<std::uint16_t> released) {
  // The call uses the old profile's server and token, because it acts for the account being left.
  auto reply = server_call(engine, old.server, method, path, old.token.view(), body);
  if (!reply) {
    log_request_failure(engine, "releasing the old account", "releasing the old account: " + reply.error());
    return false;
  }
  // Only the listed statuses count as released; a 403, for example, returns false and the caller
  // then keeps the old device.
  for (const std::uint16_t status : released) {
    if (reply->status == status) return true;
  }
  return false;
}

}  // namespace

Outcome handle_edit_identity(Engine& engine, const Caller& caller, std::string_view id, std::string_view typed,
                             std::string_view username, const Secret& password, std::string_view label) {
  auto found = find_profile_or_said(engine.state.profiles, id);
  if (!found) return Outcome::failed(std::move(found.error()));
  // A copy, because later steps rewrite the stored profile; `old` keeps the values from before the
  // edit.
  const ProfileState old = clone_profile_state(**found);

  auto resolved = server_from_input(typed);
  if (!resolved) return Outcome::failed(said_from_english(std::move(resolved.error())));
  const std::string server = std::move(*resolved);
  const std::string user(trim_unicode_space(username));
  std::string new_label(trim_unicode_space(label));
  // A blank or whitespace-only label keeps the current one.
  if (new_label.empty()) new_label = old.label;

  // The duplicate and label checks below look only at the profiles this caller is shown.
  const ProfilesSnapshot view = visible_profiles(engine, caller);
  // No change returns at once, and a label-only change is handled as a rename; only an account
  // change goes on to sign-in and release.
  switch (compare_identity_edit(old, new_label, server, user)) {
    case IdentityEdit::nothing:
      return Outcome::done();
    case IdentityEdit::label:
      return handle_rename_profile(engine, caller, old.id, new_label);
    case IdentityEdit::account:
      break;
  }

  // Checked before signing in, so a duplicate that is already known costs no server call.
  if (const ProfileRecord* other = find_other_same_account(view.records, server, user, old.id)) {
    return Outcome::failed(profile_rule_said({ProfileRefusal::Kind::duplicate, other->id, other->label}));
  }
  if (new_label != old.label) {
    if (auto checked = check_label(view.records, new_label, old.id); !checked) {
      return Outcome::failed(profile_rule_said(checked.error()));
    }
  }

  // The steps depend on which old credentials exist: a peer id, a token, a private key. old_kept
  // starts from the plan and becomes true when any release step fails.
  const EditPlan plan = edit_steps(!old.peer_id.empty(), !old.token.empty(), !old.private_key.empty());
  bool old_kept = plan.old_kept;
  std::optional<LoginAnswer> answer;
  for (const EditStep step : plan.steps) {
    switch (step) {
      case EditStep::sign_in: {
        auto signed_in = log_in(engine, server, user, password, typed_workspace(typed, server));
        if (!signed_in) return Outcome::failed(std::move(signed_in.error()));
        // The server's spelling of the username may reveal an account the caller already keeps.
        if (const ProfileRecord* other = find_other_same_account(view.records, server, signed_in->username, old.id)) {
          // The fresh session is signed out so that the refused change leaves no token behind at
          // the server.
          sign_out_token(engine, server, signed_in->token);
          return Outcome::failed(profile_rule_said({ProfileRefusal::Kind::duplicate, other->id, other->label}));
        }
        answer = std::move(*signed_in);
        // The old profile's tunnel comes down only after the new sign-in worked, so a failed
        // sign-in leaves it running.
        release_profile_tunnel(engine, old.id, "the profile changed account");
        break;
      }
      case EditStep::release_by_removing:
        // For a device removal, 200 and 410 count as released; a sign-out also accepts 401, since
        // a token the server no longer honours is released too.
        if (!release_old(engine, old, "DELETE", device_path, std::nullopt, {200, 410})) old_kept = true;
        break;
      case EditStep::release_by_sign_out:
        if (!release_old(engine, old, "POST", logout_path, "{}", {200, 401, 410})) old_kept = true;
        break;
      case EditStep::forget_device: {
        // Each step looks the profile up again by id and fails the edit if it is no longer stored.
        auto stored = find_profile_or_said(engine.state.profiles, old.id);
        if (!stored) return Outcome::failed(std::move(stored.error()));
        (*stored)->private_key.clear();
        (*stored)->managed.clear();
        (*stored)->peer_id.clear();
        // Saved at once, so the file stops holding the old device's key even if a later step
        // fails.
        save_state(engine);
        break;
      }
      case EditStep::store_identity: {
        // A fresh snapshot, which takes in the fields cleared by forget_device; the profile rules
        // validate the new account and label on it before anything is copied into the stored
        // profile.
        ProfilesSnapshot records = visible_profiles(engine, caller);
        // Requires the plan to put sign_in before store_identity, since `answer` is only filled by
        // that step.
        auto changed = change_profile_account(records.records, old.id, server, trim_unicode_space(typed), answer->username);
        if (!changed) return Outcome::failed(profile_rule_said(changed.error()));
        if (new_label != old.label) {
          if (auto renamed = rename_profile_record(records.records, old.id, new_label); !renamed) {
            return Outcome::failed(profile_rule_said(renamed.error()));
          }
        }
        auto stored = find_profile_or_said(engine.state.profiles, old.id);
        if (!stored) return Outcome::failed(std::move(stored.error()));
        // Dereferenced without a check because change_profile_account has just succeeded for this
        // id in the same records.
        const ProfileRecord& record = *find_profile_record(records.records, old.id);
        ProfileState& profile = **stored;
        profile.label = record.label;
        profile.typed = record.typed;
        profile.server = record.server;
        profile.username = record.username;
        profile.peer_id = record.peer_id;
        profile.last_connected_at = record.last_connected_at;
        profile.last_sites = record.last_sites;
        profile.label_custom = record.label_custom;
        profile.last_state = record.last_state;
        profile.last_used_at = unix_now();
        profile.must_change_password = answer->must_change_password;
        profile.token = std::move(answer->token);
        // After the change, the profile belongs to the caller who made it.
        profile.owner_sid = caller.sid;
        save_state(engine);
        break;
      }
      case EditStep::refresh_profile: {
        auto stored = find_profile_or_said(engine.state.profiles, old.id);
        if (!stored) return Outcome::failed(std::move(stored.error()));
        // Skipped while the server demands a password change; otherwise any note from the refresh
        // becomes the shown message, seen only by callers shown this profile.
        if (!(*stored)->must_change_password) {
          if (auto note = refresh_profile_note(engine, old.id)) engine.shown_message = ShownMessage{old.id, std::move(*note)};
        }
        break;
      }
    }
  }

  // Read back from the stored profile, so the log line and the answer use the username as the
  // server spelled it.
  auto stored = find_profile_or_said(engine.state.profiles, old.id);
  if (!stored) return Outcome::failed(std::move(stored.error()));
  const std::string new_username = (*stored)->username;
  const std::string new_server = (*stored)->server;
  log_caller_event(engine, "identity",
                   "profile " + old.id + " is " + quoted_text(new_username) + " at " + quoted_text(new_server) +
                       " now" + (old_kept ? "; the old device is kept" : ""));
  // When a release failed, the answer names the old workspace and user that stay listed.
  if (old_kept) {
    const std::string old_ws = label_base(old.server);
    return Outcome::done(said_with(english_of("edit_old_kept"), {{"old_ws", old_ws}, {"old_user", old.username}}));
  }
  const std::string ws = label_base(new_server);
  return Outcome::done(said_with(english_of("edit_done"), {{"user", new_username}, {"ws", ws}}));
}

}  // namespace vornik
