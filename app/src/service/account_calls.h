#pragma once

// The calls to the control server made on behalf of one profile (or of a profile about to be
// made): signing in, registering and removing this PC as a device, fetching the device's tunnel
// profile, and recording a refusal of the server on the profile. Each runs with the engine lock
// held and makes its call while holding it.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "said.h"
#include "secret.h"
#include "service/control_client.h"
#include "service/engine.h"
#include "service/outcome.h"
#include "service/server_answers.h"

namespace vornik {

// One call to the control server within the engine's call bounds.
std::expected<ServerReply, std::string> server_call(const Engine& engine, std::string_view base,
                                                    std::string_view method, std::string_view path,
                                                    std::optional<std::string_view> token,
                                                    std::optional<std::string_view> body);

// A compact JSON object of text members in the given order. It may hold a password or a key, so
// it lives in a wiped buffer.
Secret json_text_body(std::initializer_list<std::pair<std::string_view, std::string_view>> members);

// Signs in to `server`. No call with an empty username or password ("Type your username and
// password."); no answer is logged as "sign-in: {}" and told as `unreachable`; a refusal is told
// by its kind (a wrong password as `ws_or_credentials` when the person typed a bare workspace
// name). Changes no profile.
std::expected<LoginAnswer, Said> log_in(Engine& engine, std::string_view server, std::string_view username,
                                        const Secret& password, bool bare_workspace);

// True when the text typed as the server holds no "." and the resolved server is a workspace
// address: the person typed a bare workspace name.
bool typed_workspace(std::string_view typed, std::string_view server);

// Copies of a profile's server and bearer token.
struct Credentials {
  std::string server;
  Secret token;
};
// `profile_not_found` without the profile, `sign_in_first` without a token.
std::expected<Credentials, Said> profile_credentials(const std::vector<ProfileState>& profiles, std::string_view id);

// This PC's name on the server: COMPUTERNAME when it is set and valid UTF-8 (also when empty),
// else the host name, else "PC".
std::string device_name();
std::string device_name_from(std::optional<std::string> computer_name, std::optional<std::string> host_name);

// Registers this PC for the profile's account with the public key of its device key. Any status
// with its body, or the failure's sentence; the caller judges the status.
std::expected<ServerReply, std::string> register_device(Engine& engine, std::string_view id);

// The server's tunnel profile of this PC for the profile's account, registering the PC first when
// it has no device id (or when the server no longer knows it). A success records the device id and
// the verdict `fine`; a refusal is recorded by `apply_server_refusal`.
std::expected<Profile, Said> fetch_server_profile(Engine& engine, std::string_view id);

// `fetch_server_profile`, keeping only its sentence: none on success.
std::optional<Said> refresh_profile_note(Engine& engine, std::string_view id);

// Removes this PC from the profile's workspace (`ws` names it in the sentences). Done, or failed
// with a said and the ask word "local_only" (the server did not remove it) or "password" (the
// server said the profile is signed out).
Outcome remove_device(Engine& engine, std::string_view id, std::string_view ws, bool may_register_again);

// Records a refusal of the server on the profile (its verdict, and what the refusal takes away),
// saves the state and gives the refusal's sentence.
Said apply_server_refusal(Engine& engine, std::string_view id, std::uint16_t status, std::string_view body);

// Signs a bearer token out; the answer, or its absence, is not looked at.
void sign_out_token(Engine& engine, std::string_view server, const Secret& token);

}  // namespace vornik
