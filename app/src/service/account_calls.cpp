/*
 * Makes the control-server calls behind account operations on one profile of
 * engine.state.profiles. Every call goes through server_call under the engine's call bounds, and a
 * reply becomes a Said or an Outcome through classify_server_error. fetch_server_profile and
 * remove_device fall back to register_device when the server answers 409 with the kind
 * not_registered. Functions that change a profile find it by id after the network call and save
 * the state through save_state.
 */
#include "service/account_calls.h"

#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "json/write.h"
#include "keys.h"
#include "os/host_name.h"
#include "profiles.h"
#include "refusals.h"
#include "service/profile_helpers.h"
#include "service/state_file.h"
#include "service/unix_time.h"
#include "utf8_lossy.h"

namespace vornik {

namespace {

using Kind = ServerErrorKind::Kind;

constexpr std::string_view login_path = "/v1/client/login";
constexpr std::string_view logout_path = "/v1/client/logout";
constexpr std::string_view device_path = "/v1/client/device";
constexpr std::string_view profile_path = "/v1/client/profile";

Said table_said(std::string_view code) { return said_from_str(english_of(code)); }

Said refusal_said(const ServerErrorKind& refusal) { return said_from_english(server_error_text(refusal)); }

// Only 200 and 201 count as success; any other status, other 2xx included, goes on to be
// classified as a refusal.
bool is_success(const ServerReply& reply) { return reply.status == 200 || reply.status == 201; }

Outcome delete_unreachable(std::string_view ws) {
  return Outcome::failed(said_with(english_of("delete_unreachable"), {{"ws", ws}}), ask_local_only);
}

}  // namespace

// Values are written through the JSON writer as strings, so their escaping is done by the writer.
Secret json_text_body(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  for (const auto& [name, value] : members) {
    writer.key(name);
    writer.string(value);
  }
  writer.end_object();
  return Secret(std::move(out));
}

std::expected<ServerReply, std::string> server_call(const Engine& engine, std::string_view base,
                                                    std::string_view method, std::string_view path,
                                                    std::optional<std::string_view> token,
                                                    std::optional<std::string_view> body) {
  return call_server(base, method, path, token, body, engine.call_bounds);
}

std::expected<LoginAnswer, Said> log_in(Engine& engine, std::string_view server, std::string_view username,
                                        const Secret& password, bool bare_workspace) {
  // Checked before any network call, so empty input never reaches the server.
  if (username.empty() || password.empty()) return std::unexpected(table_said("type_credentials"));
  const Secret body = json_text_body({{"username", username}, {"password", password.view()}});
  auto reply = server_call(engine, server, "POST", login_path, std::nullopt, body.view());
  if (!reply) {
    // The detailed failure goes to the log only; the person sees the generic unreachable sentence.
    log_request_failure(engine, "sign-in", "sign-in: " + reply.error());
    return std::unexpected(table_said("unreachable"));
  }
  // Only 200 is a successful sign-in here, not 201. A body that does not parse becomes the
  // sentence of login_answer_error.
  if (reply->status == 200) {
    auto answer = parse_login_answer(reply->body.view());
    if (!answer) return std::unexpected(login_answer_error(answer.error()));
    return std::move(*answer);
  }
  const ServerErrorKind refusal = classify_server_error(reply->status, reply->body.view());
  // A wrong password after a bare workspace name gets a sentence that allows for the workspace
  // being wrong too.
  if (refusal.kind == Kind::bad_credentials && bare_workspace) return std::unexpected(table_said("ws_or_credentials"));
  return std::unexpected(refusal_said(refusal));
}

bool typed_workspace(std::string_view typed, std::string_view server) {
  // The text "acme" with a server for which workspace_of finds a workspace gives true; any typed
  // text with a dot gives false.
  return typed.find('.') == std::string_view::npos && workspace_of(server).has_value();
}

std::expected<Credentials, Said> profile_credentials(const std::vector<ProfileState>& profiles, std::string_view id) {
  const ProfileState* profile = find_profile(profiles, id);
  if (profile == nullptr) return std::unexpected(table_said("profile_not_found"));
  if (profile->token.empty()) return std::unexpected(table_said("sign_in_first"));
  return Credentials{profile->server, profile->token};
}

std::string device_name_from(std::optional<std::string> computer_name, std::optional<std::string> host_name) {
  if (computer_name && is_utf8(*computer_name)) return std::move(*computer_name);
  if (host_name && !host_name->empty()) return std::move(*host_name);
  return "PC";
}

std::string device_name() {
  std::optional<std::string> computer_name;
  if (const char* value = std::getenv("COMPUTERNAME")) computer_name = value;
  return device_name_from(std::move(computer_name), os::host_name());
}

std::expected<ServerReply, std::string> register_device(Engine& engine, std::string_view id) {
  auto credentials = profile_credentials(engine.state.profiles, id);
  // Only the Said's text is kept, since this function fails with a plain string.
  if (!credentials) return std::unexpected(std::move(credentials.error().text));
  std::string public_key;
  {
    // Scoped so the device key lives only while its public half is encoded.
    auto key = device_key(engine, id);
    if (!key) return std::unexpected(std::move(key.error()));
    public_key = encode_key(public_key_of(*key));
  }  // the private key's bytes are wiped here
  const Secret body = json_text_body({{"name", device_name()}, {"public_key", public_key}});
  // The reply is handed back whatever its status.
  return server_call(engine, credentials->server, "POST", device_path, credentials->token.view(), body.view());
}

std::expected<Profile, Said> fetch_server_profile(Engine& engine, std::string_view id) {
  auto credentials = profile_credentials(engine.state.profiles, id);
  if (!credentials) return std::unexpected(std::move(credentials.error()));
  const ProfileState* profile = find_profile(engine.state.profiles, id);
  if (profile == nullptr) return std::unexpected(table_said("profile_not_found"));
  // No call is made while the password must change; the refusal's sentence is given straight away.
  if (profile->must_change_password) return std::unexpected(refusal_said({Kind::must_change_password, {}}));

  // Without a device id the PC is registered, and the registration's reply is then judged and
  // parsed like the profile reply.
  auto reply = profile->peer_id.empty()
                   ? register_device(engine, id)
                   : server_call(engine, credentials->server, "GET", profile_path, credentials->token.view(),
                                 std::nullopt);
  if (!reply) return std::unexpected(said_from_english(std::move(reply.error())));

  // A 409 of the kind not_registered means the server no longer knows this PC: it is registered
  // once and that reply is used. Any other 409 is recorded as a refusal.
  if (reply->status == 409) {
    if (classify_server_error(409, reply->body.view()).kind != Kind::not_registered) {
      return std::unexpected(apply_server_refusal(engine, id, 409, reply->body.view()));
    }
    reply = register_device(engine, id);
    if (!reply) return std::unexpected(said_from_english(std::move(reply.error())));
  }

  if (!is_success(*reply)) return std::unexpected(apply_server_refusal(engine, id, reply->status, reply->body.view()));

  auto answer = parse_profile_answer(reply->body.view());
  if (!answer) return std::unexpected(profile_answer_error(answer.error()));

  ProfileState* stored = find_profile(engine.state.profiles, id);
  if (stored == nullptr) return std::unexpected(table_said("profile_not_found"));
  // The state is saved only when the device id or the verdict changed; a new last_used_at or
  // last_sites alone does not cause a save.
  const bool changed = stored->peer_id != answer->client.id || stored->last_state != LastState::fine;
  stored->peer_id = answer->client.id;
  stored->last_state = LastState::fine;
  stored->last_used_at = unix_now();
  stored->last_sites = static_cast<std::uint32_t>(answer->client.sites.size());
  if (changed) save_state(engine);
  return std::move(answer->client);
}

std::optional<Said> refresh_profile_note(Engine& engine, std::string_view id) {
  auto fetched = fetch_server_profile(engine, id);
  if (fetched) return std::nullopt;
  return std::move(fetched.error());
}

// 200 or 410 is done; 401 clears the token and asks for the password; a 409 of the kind
// not_registered registers again once and retries; any 5xx is unreachable; any other refusal fails
// with local_only.
Outcome remove_device(Engine& engine, std::string_view id, std::string_view ws, bool may_register_again) {
  auto credentials = profile_credentials(engine.state.profiles, id);
  if (!credentials) return Outcome::failed(std::move(credentials.error()));
  auto reply = server_call(engine, credentials->server, "DELETE", device_path, credentials->token.view(), std::nullopt);
  if (!reply) {
    log_request_failure(engine, "removing the device", "removing the device: " + reply.error());
    return delete_unreachable(ws);
  }
  const std::uint16_t status = reply->status;
  // 410 is taken to mean the PC is already gone from the server, so it counts as done.
  if (status == 200 || status == 410) return Outcome::done();
  if (status == 401) {
    ProfileState* profile = find_profile(engine.state.profiles, id);
    if (profile == nullptr) return Outcome::failed(table_said("profile_not_found"));
    profile->token.clear();
    save_state(engine);
    return Outcome::failed(said_with(english_of("delete_needs_signin"), {{"ws", ws}}), ask_password);
  }
  const ServerErrorKind refusal = classify_server_error(status, reply->body.view());
  if (status == 409 && refusal.kind == Kind::not_registered) {
    if (!may_register_again) return delete_unreachable(ws);
    auto registered = register_device(engine, id);
    if (!registered) return Outcome::failed(said_from_english(std::move(registered.error())));
    // The retry passes false, so one removal makes at most one registration and two DELETE calls.
    if (is_success(*registered)) return remove_device(engine, id, ws, false);
    // A 410 to the registration also counts as removed.
    if (registered->status == 410) return Outcome::done();
    return delete_unreachable(ws);
  }
  if (status >= 500) return delete_unreachable(ws);
  return Outcome::failed(refusal_said(refusal), ask_local_only);
}

// The state is saved even when the profile is not found or the kind changes nothing on it.
Said apply_server_refusal(Engine& engine, std::string_view id, std::uint16_t status, std::string_view body) {
  const ServerErrorKind refusal = classify_server_error(status, body);
  if (ProfileState* profile = find_profile(engine.state.profiles, id)) {
    switch (refusal.kind) {
      case Kind::disabled:
        profile->last_state = LastState::disabled;
        break;
      case Kind::signed_out:
        profile->last_state = LastState::needs_signin;
        profile->token.clear();
        break;
      case Kind::pc_removed:
        profile->last_state = LastState::removed;
        // pc_removed clears the private key, the device id, managed and the token.
        profile->private_key.clear();
        profile->peer_id.clear();
        profile->managed.clear();
        profile->token.clear();
        break;
      case Kind::vpn_limit:
      case Kind::too_many_pcs:
        profile->last_state = LastState::limit;
        break;
      case Kind::must_change_password:
        profile->must_change_password = true;
        break;
      default:
        break;
    }
  }
  // Only for the current profile and only for these three kinds; the limit kinds and
  // must_change_password leave want_connected as it is.
  if (engine.state.current == id &&
      (refusal.kind == Kind::signed_out || refusal.kind == Kind::disabled || refusal.kind == Kind::pc_removed)) {
    engine.state.want_connected = false;
  }
  save_state(engine);
  return refusal_said(refusal);
}

void sign_out_token(Engine& engine, std::string_view server, const Secret& token) {
  (void)server_call(engine, server, "POST", logout_path, token.view(), "{}");
}

}  // namespace vornik
