#include "service/dispatcher.h"

#include <array>
#include <optional>
#include <type_traits>

#include "form.h"
#include "refusals.h"
#include "service/account_operations.h"
#include "service/outcome.h"
#include "service/profile_operations.h"
#include "service/shared_vpn.h"
#include "service/state_file.h"
#include "service/status_snapshot.h"
#include "text.h"
#include "tunnel/connect_tunnel.h"

namespace vornik {

namespace {

constexpr std::array<std::string_view, 16> log_names = {
    "status",         "sign-in",        "change-password", "connect",          "disconnect",    "sign-out",
    "remove-pc",      "set-auto-connect", "add-profile",   "select-profile",   "rename-profile", "edit-identity",
    "sign-in-again",  "sign-out-profile", "delete-profile", "sign-in-and-delete",
};
static_assert(std::variant_size_v<Request::Op> == log_names.size());

Said table_said(std::string_view code) { return said_from_str(english_of(code)); }

// Which profile a request concerns, for the access rule.
enum class Concern {
  none,     // sign_in, add_profile, status
  current,  // the current profile as the caller's window shows it (acting_profile)
  named,    // the profile named by the request's `id`
};

Concern concern_of(const Request::Op& op) {
  switch (op.index()) {
    case 2:   // change_password
    case 3:   // connect
    case 4:   // disconnect
    case 5:   // sign_out
    case 6:   // remove_pc
    case 7:   // set_auto_connect
      return Concern::current;
    case 9:   // select_profile
    case 10:  // rename_profile
    case 11:  // edit_identity
    case 12:  // sign_in_again
    case 13:  // sign_out_profile
    case 14:  // delete_profile
    case 15:  // sign_in_and_delete
      return Concern::named;
    default:
      return Concern::none;
  }
}

// The `id` of a request that names a profile; empty for the others.
std::string_view named_id(const Request::Op& op) {
  return std::visit(
      [](const auto& fields) -> std::string_view {
        if constexpr (requires { fields.id; }) {
          return fields.id;
        } else {
          return {};
        }
      },
      op);
}

// The access rule, in its order; the first refusal is the answer.
std::optional<Said> access_refusal(const Engine& engine, const Caller& caller, const Request& request) {
  const Request::Op& op = request.op;
  if (std::holds_alternative<Request::Status>(op)) return std::nullopt;

  const ProfileState* concerned = nullptr;
  switch (concern_of(op)) {
    case Concern::none:
      break;
    case Concern::current:
      concerned = acting_profile(engine, caller);
      break;
    case Concern::named:
      // To a caller who may not see it, another user's profile does not exist; this comes first.
      concerned = find_profile(engine.state.profiles, named_id(op));
      if (concerned == nullptr || !caller_may_change(caller, concerned->owner_sid)) {
        return table_said("profile_not_found");
      }
      break;
  }

  if (caller.sid.empty()) return table_said("caller_unknown");

  if (concerned != nullptr && !concerned->owner_sid.empty() && !caller.is_admin && caller.sid != concerned->owner_sid) {
    return table_said("not_yours");
  }

  // What would end, take over or withdraw the machine's one VPN waits while another user's profile
  // holds it.
  const bool moves_the_vpn = std::holds_alternative<Request::SelectProfile>(op) ||
                             std::holds_alternative<Request::Connect>(op) ||
                             std::holds_alternative<Request::Disconnect>(op) ||
                             std::holds_alternative<Request::SetAutoConnect>(op);
  if (moves_the_vpn && vpn_in_use_by_another(engine, caller)) return table_said("other_account");
  return std::nullopt;
}

Outcome connect_outcome(Engine& engine) {
  auto connected = connect_tunnel(engine);
  if (!connected) return Outcome::failed(std::move(connected.error()));
  return Outcome::done();
}

// Signs the caller's current profile in again when the account is its own; anything else, another
// user's current profile among it, is a new profile of the caller's.
Outcome sign_in(Engine& engine, const Caller& caller, const Request::SignIn& fields) {
  auto server = server_from_input(fields.server);
  if (server) {
    const ProfileState* current = acting_profile(engine, caller);
    if (current != nullptr && caller_may_change(caller, current->owner_sid) && current->server == *server &&
        current->username == trim_unicode_space(fields.username)) {
      return handle_sign_in_again(engine, caller, current->id, fields.password);
    }
  }
  return sign_in_new_profile(engine, caller, fields.server, fields.username, fields.password, "");
}

Outcome select_profile(Engine& engine, const Request::SelectProfile& fields) {
  auto profile = find_profile_or_said(engine.state.profiles, fields.id);
  if (!profile) return Outcome::failed(std::move(profile.error()));
  if (engine.tunnel && engine.tunnel->profile_id != fields.id) drop_tunnel(engine, "switching profiles");
  if (fields.id != engine.state.current) {
    engine.shown_message.reset();
    engine.retry_at.reset();
  }
  engine.state.current = fields.id;
  engine.state.want_connected = fields.connect;
  save_state(engine);
  if (fields.connect) return connect_outcome(engine);
  return Outcome::done();
}

// The caller's connect. When the state's current profile is another user's, the caller's window
// shows their own profile as current: that one is made current and connected.
Outcome connect(Engine& engine, const Caller& caller) {
  const ProfileState* acting = acting_profile(engine, caller);
  if (acting != nullptr && acting->id != engine.state.current) {
    return select_profile(engine, Request::SelectProfile{acting->id, true});
  }
  engine.state.want_connected = true;
  save_state(engine);
  return connect_outcome(engine);
}

// The id of the profile a request about "the current profile" acts on; empty when there is none.
std::string acting_id(const Engine& engine, const Caller& caller) {
  const ProfileState* acting = acting_profile(engine, caller);
  return acting != nullptr ? acting->id : std::string();
}

Outcome carry_out(Engine& engine, const Caller& caller, const Request& request) {
  return std::visit(
      [&](const auto& fields) -> Outcome {
        using Op = std::decay_t<decltype(fields)>;
        if constexpr (std::is_same_v<Op, Request::Status>) {
          return Outcome::done();
        } else if constexpr (std::is_same_v<Op, Request::SignIn>) {
          return sign_in(engine, caller, fields);
        } else if constexpr (std::is_same_v<Op, Request::ChangePassword>) {
          return change_password(engine, caller, acting_id(engine, caller), fields.current, fields.new_password);
        } else if constexpr (std::is_same_v<Op, Request::Connect>) {
          return connect(engine, caller);
        } else if constexpr (std::is_same_v<Op, Request::Disconnect>) {
          engine.state.want_connected = false;
          engine.retry_at.reset();
          save_state(engine);
          drop_tunnel(engine, "disconnected");
          return Outcome::done();
        } else if constexpr (std::is_same_v<Op, Request::SignOut>) {
          return handle_sign_out_profile(engine, caller, acting_id(engine, caller));
        } else if constexpr (std::is_same_v<Op, Request::RemovePc>) {
          return handle_delete_profile(engine, caller, acting_id(engine, caller), false);
        } else if constexpr (std::is_same_v<Op, Request::SetAutoConnect>) {
          engine.state.auto_connect = fields.on;
          save_state(engine);
          return Outcome::done();
        } else if constexpr (std::is_same_v<Op, Request::AddProfile>) {
          return sign_in_new_profile(engine, caller, fields.server, fields.username, fields.password, fields.label);
        } else if constexpr (std::is_same_v<Op, Request::SelectProfile>) {
          return select_profile(engine, fields);
        } else if constexpr (std::is_same_v<Op, Request::RenameProfile>) {
          return handle_rename_profile(engine, caller, fields.id, fields.label);
        } else if constexpr (std::is_same_v<Op, Request::EditIdentity>) {
          return handle_edit_identity(engine, caller, fields.id, fields.server, fields.username, fields.password,
                                      fields.label);
        } else if constexpr (std::is_same_v<Op, Request::SignInAgain>) {
          return handle_sign_in_again(engine, caller, fields.id, fields.password);
        } else if constexpr (std::is_same_v<Op, Request::SignOutProfile>) {
          return handle_sign_out_profile(engine, caller, fields.id);
        } else if constexpr (std::is_same_v<Op, Request::DeleteProfile>) {
          return handle_delete_profile(engine, caller, fields.id, fields.local_only);
        } else {
          static_assert(std::is_same_v<Op, Request::SignInAndDelete>);
          return handle_sign_in_and_delete(engine, caller, fields.id, fields.password);
        }
      },
      request.op);
}

Note note_of(Said said) {
  Note note{std::move(said.text), std::move(said.code), {}};
  for (auto& [key, value] : said.params) note.args.try_emplace(std::move(key), std::move(value));
  return note;
}

}  // namespace

std::string_view operation_log_name(const Request& request) { return log_names[request.op.index()]; }

Response handle_request(Engine& engine, const Caller& caller, Request request) {
  const std::string who = caller.sid.empty() ? std::string("an unidentified caller") : caller.sid;
  // The lines this request writes that its caller could repeat at will are counted per caller.
  engine.asking = who;
  engine.asking_admin = caller.is_admin;
  const struct Asked {
    Engine& engine;
    ~Asked() {
      engine.asking.clear();
      engine.asking_admin = false;
    }
  } asked{engine};

  if (auto refusal = access_refusal(engine, caller, request)) {
    const std::string kind = "refused " + std::string(operation_log_name(request));
    if (engine.log) log_repeatable(*engine.log, RunKey{who, kind}, kind + " from " + who + ": " + refusal->text);
    return error_response(std::move(*refusal), "", status_snapshot(engine, caller));
  }

  Outcome outcome = carry_out(engine, caller, request);
  Status status = status_snapshot(engine, caller);
  if (auto* done = std::get_if<Outcome::Done>(&outcome.result)) {
    std::optional<Note> note;
    if (done->note) note = note_of(std::move(*done->note));
    return Response{Response::Ok{std::move(status), std::move(note)}};
  }
  auto& failed = std::get<Outcome::Failed>(outcome.result);
  return error_response(std::move(failed.said), std::string(failed.ask), std::move(status));
}

}  // namespace vornik
