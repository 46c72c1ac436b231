/*
 * Carries out a caller's account requests: signing in a new profile, signing in again, changing
 * the password and signing out. The profile-related operations check what they can locally first,
 * make their server calls through account_calls, and then write to the profile and save the state.
 * After a successful sign-in or password change, the server profile is fetched; a failure of that
 * fetch becomes the message shown for the profile while the operation still succeeds.
 */
#include "service/account_operations.h"

#include <string>

#include "form.h"
#include "service/account_calls.h"
#include "service/profile_helpers.h"
#include "service/profile_id.h"
#include "service/shared_vpn.h"
#include "service/state_file.h"
#include "service/unix_time.h"
#include "text.h"

namespace vornik {

namespace {

constexpr std::string_view password_path = "/v1/client/password";

Said table_said(std::string_view code) { return said_from_str(english_of(code)); }

// A fetch's failure becomes the message shown for that profile.
void show_refresh_note(Engine& engine, std::string_view id) {
  // A successful fetch leaves shown_message as it was.
  if (auto note = refresh_profile_note(engine, id)) engine.shown_message = ShownMessage{std::string(id), std::move(*note)};
}

}  // namespace

Outcome sign_in_new_profile(Engine& engine, const Caller& caller, std::string_view typed,
                            std::string_view username, const Secret& password, std::string_view label) {
  auto server = server_from_input(typed);
  if (!server) return Outcome::failed(said_from_english(std::move(server.error())));
  const std::string_view user = trim_unicode_space(username);
  const std::string_view wanted_label = trim_unicode_space(label);

  const ProfilesSnapshot view = visible_profiles(engine, caller);
  // The account is checked against the caller's profiles before signing in, so a duplicate is
  // refused without any server call.
  if (auto may = check_new_profile(view.records, *server, user); !may) return Outcome::failed(profile_rule_said(may.error()));
  if (!wanted_label.empty()) {
    // The label is checked with an empty id before the profile exists, and again below with the
    // new id, which also gives the label that is stored.
    if (auto checked = check_label(view.records, wanted_label, ""); !checked) {
      return Outcome::failed(profile_rule_said(checked.error()));
    }
  }

  auto answer = log_in(engine, *server, user, password, typed_workspace(typed, *server));
  if (!answer) return Outcome::failed(std::move(answer.error()));

  // The id is made only after a successful sign-in, so a failed sign-in takes none.
  auto id = fresh_profile_id(engine.state.profiles);
  if (!id) return Outcome::failed(said_from_english(std::move(id.error())));

  ProfileState profile;
  profile.id = *id;
  profile.typed = std::string(trim_unicode_space(typed));
  profile.server = *server;
  profile.username = answer->username;
  profile.created_at = unix_now();
  profile.last_used_at = profile.created_at;
  profile.must_change_password = answer->must_change_password;
  profile.last_state = LastState::fine;

  // The server's spelling of the username may reveal an account the caller already keeps.
  if (auto may = check_new_profile(view.records, *server, answer->username); !may) {
    return Outcome::failed(profile_rule_said(may.error()));
  }
  if (!wanted_label.empty()) {
    auto checked = check_label(view.records, wanted_label, profile.id);
    if (!checked) return Outcome::failed(profile_rule_said(checked.error()));
    profile.label = std::move(*checked);
    profile.label_custom = true;
  } else {
    // Without a typed label, default_label builds one from the server and the username the server
    // gave.
    profile.label = default_label(*server, answer->username, view.records, profile.id);
    profile.label_custom = false;
  }

  profile.token = std::move(answer->token);
  profile.owner_sid = caller.sid;
  // Another user's VPN in use is not the caller's to take over, even unseen.
  const bool becomes_current =
      !(engine.tunnel && !view.current.empty()) && !vpn_in_use_by_another(engine, caller);
  engine.state.profiles.push_back(std::move(profile));
  if (becomes_current) {
    engine.state.current = *id;
    // The new current profile is not connected by itself.
    engine.state.want_connected = false;
    // A retry pending for the profile that was current must not connect the new one.
    engine.retry_at.reset();
  }
  engine.shown_message.reset();
  save_state(engine);
  log_caller_event(engine, "signed in",
                   "profile " + *id + " signed in as " + quoted_text(answer->username) + " at " + quoted_text(*server) +
                       " for " + caller.sid);

  // The fetch is skipped while the password must change, since fetch_server_profile would refuse
  // it anyway.
  if (!answer->must_change_password) show_refresh_note(engine, *id);
  return Outcome::done();
}

Outcome handle_sign_in_again(Engine& engine, const Caller&, std::string_view id, const Secret& password) {
  auto found = find_profile_or_said(engine.state.profiles, id);
  if (!found) return Outcome::failed(std::move(found.error()));
  // The values are copied before the call, and the profile is found again by id afterwards, so
  // nothing relies on the first pointer across log_in.
  const std::string profile_id((*found)->id);
  const std::string server = (*found)->server;
  const std::string username = (*found)->username;
  const bool bare_workspace = typed_workspace((*found)->typed, server);

  auto answer = log_in(engine, server, username, password, bare_workspace);
  if (!answer) return Outcome::failed(std::move(answer.error()));

  auto again = find_profile_or_said(engine.state.profiles, profile_id);
  if (!again) return Outcome::failed(std::move(again.error()));
  ProfileState& profile = **again;
  profile.token = std::move(answer->token);
  profile.must_change_password = answer->must_change_password;
  profile.last_used_at = unix_now();
  // A removed PC stays removed until the server gives its profile again.
  if (profile.last_state != LastState::removed) profile.last_state = LastState::fine;

  engine.shown_message.reset();
  save_state(engine);
  log_caller_event(engine, "signed in again", "profile " + profile_id + " signed in again");

  if (!answer->must_change_password) show_refresh_note(engine, profile_id);
  return Outcome::done();
}

Outcome change_password(Engine& engine, const Caller&, std::string_view profile_id, const Secret& current,
                        const Secret& new_password) {
  const std::string id(profile_id);
  // A profile without a token fails with sign_in_first before any call.
  auto credentials = profile_credentials(engine.state.profiles, id);
  if (!credentials) return Outcome::failed(std::move(credentials.error()));

  const Secret body = json_text_body({{"current_password", current.view()}, {"new_password", new_password.view()}});
  auto reply = server_call(engine, credentials->server, "POST", password_path, credentials->token.view(), body.view());
  if (!reply) return Outcome::failed(said_from_english(std::move(reply.error())));
  if (reply->status != 200) return Outcome::failed(apply_server_refusal(engine, id, reply->status, reply->body.view()));

  auto found = find_profile_or_said(engine.state.profiles, id);
  if (!found) return Outcome::failed(std::move(found.error()));
  (*found)->must_change_password = false;
  save_state(engine);
  // A failed fetch is shown as the profile's message, while the outcome stays done with the
  // sentence password_changed.
  show_refresh_note(engine, id);
  return Outcome::done(table_said("password_changed"));
}

Outcome handle_sign_out_profile(Engine& engine, const Caller&, std::string_view id) {
  const std::string profile_id(id);
  // The tunnel is released before the token is signed out.
  release_profile_tunnel(engine, profile_id, "signed out");
  // Without a profile or a token no server call is made. A missing profile then fails at the
  // lookup below.
  if (auto credentials = profile_credentials(engine.state.profiles, profile_id)) {
    sign_out_token(engine, credentials->server, credentials->token);
  }
  auto found = find_profile_or_said(engine.state.profiles, profile_id);
  if (!found) return Outcome::failed(std::move(found.error()));
  (*found)->token.clear();
  save_state(engine);
  return Outcome::done();
}

}  // namespace vornik
