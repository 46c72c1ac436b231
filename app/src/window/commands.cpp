/*
 * Recognises the page's command names and turns a service command's JSON arguments into one
 * Request. match_command screens a name by its length, then looks for it in command_names;
 * is_service_command searches only past the first four entries. request_from_args picks the
 * operation by name and chains OpReader calls, which read the keys in a fixed order and stop at
 * the first failure.
 */
#include "window/commands.h"

#include <algorithm>

#include <fmt/format.h>

#include "window/command_args.h"

namespace vornik {

namespace {

// These bounds are the lengths of the shortest and longest entries in command_names ("status", 6
// bytes; "sign_in_and_delete", 18 bytes) and must change with the table.
constexpr std::size_t shortest_name = 6;
constexpr std::size_t longest_name = 18;
// The number of leading command_names entries that are answered without the service;
// is_service_command skips exactly these.
constexpr std::size_t immediate_commands = 4;

// Reads the listed keys, in order, into the fields of one request operation.
template <class Op>
struct OpReader {
  const CommandArgs& args;
  Op op{};
  // Starts as success; once a read fails it holds that error, and later key() calls skip their
  // reads, so only the first failing key is reported.
  std::expected<void, std::string> done;

  template <class T>
  OpReader& key(std::string_view name, T Op::*member) {
    if (done) done = args.read(name, op.*member);
    return *this;
  }

  std::expected<Request, std::string> request() {
    // Gives the first failed key's text, for example a missing "username" in sign_in after
    // "server" read fine.
    if (!done) return std::unexpected(std::move(done.error()));
    return Request{std::move(op)};
  }
};

template <class Op>
OpReader<Op> reading(const CommandArgs& args) {
  // The reader keeps a reference to args, so it must not outlive that CommandArgs; here each chain
  // ends within one return statement.
  return OpReader<Op>{args, Op{}, {}};
}

}  // namespace

std::optional<std::string_view> match_command(std::string_view name) {
  // A cheap check before the linear search: "go" (2 bytes) is refused without touching the table.
  if (name.size() < shortest_name || name.size() > longest_name) return std::nullopt;
  const auto it = std::find(command_names.begin(), command_names.end(), name);
  if (it == command_names.end()) return std::nullopt;
  return *it;
}

bool is_service_command(std::string_view name) {
  // For "form_of" (index 3) the search starts at index 4 and fails; for "status" (index 4) it
  // succeeds.
  return std::find(command_names.begin() + immediate_commands, command_names.end(), name) != command_names.end();
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::expected<Request, std::string> request_from_args(std::string_view name, const json::Value& value) {
  using R = Request;
  const CommandArgs args(name, value);
  // Commands without arguments ignore whatever the page sent.
  if (name == "status") return R{R::Status{}};
  if (name == "sign_in")
    return reading<R::SignIn>(args)
        .key("server", &R::SignIn::server)
        .key("username", &R::SignIn::username)
        .key("password", &R::SignIn::password)
        .request();
  if (name == "change_password")
    return reading<R::ChangePassword>(args)
        .key("current", &R::ChangePassword::current)
        .key("new", &R::ChangePassword::new_password)
        .request();
  if (name == "connect") return R{R::Connect{}};
  if (name == "disconnect") return R{R::Disconnect{}};
  if (name == "sign_out") return R{R::SignOut{}};
  if (name == "remove_pc") return R{R::RemovePc{}};
  if (name == "set_auto_connect") return reading<R::SetAutoConnect>(args).key("on", &R::SetAutoConnect::on).request();
  if (name == "add_profile")
    return reading<R::AddProfile>(args)
        .key("server", &R::AddProfile::server)
        .key("username", &R::AddProfile::username)
        .key("password", &R::AddProfile::password)
        .key("label", &R::AddProfile::label)
        .request();
  if (name == "select_profile")
    return reading<R::SelectProfile>(args)
        .key("id", &R::SelectProfile::id)
        .key("connect", &R::SelectProfile::connect)
        .request();
  if (name == "rename_profile")
    return reading<R::RenameProfile>(args)
        .key("id", &R::RenameProfile::id)
        .key("label", &R::RenameProfile::label)
        .request();
  if (name == "edit_identity")
    return reading<R::EditIdentity>(args)
        .key("id", &R::EditIdentity::id)
        .key("server", &R::EditIdentity::server)
        .key("username", &R::EditIdentity::username)
        .key("password", &R::EditIdentity::password)
        .key("label", &R::EditIdentity::label)
        .request();
  if (name == "sign_in_again")
    return reading<R::SignInAgain>(args)
        .key("id", &R::SignInAgain::id)
        .key("password", &R::SignInAgain::password)
        .request();
  if (name == "sign_out_profile") return reading<R::SignOutProfile>(args).key("id", &R::SignOutProfile::id).request();
  if (name == "delete_profile")
    return reading<R::DeleteProfile>(args)
        .key("id", &R::DeleteProfile::id)
        .key("local_only", &R::DeleteProfile::local_only)
        .request();
  if (name == "sign_in_and_delete")
    return reading<R::SignInAndDelete>(args)
        .key("id", &R::SignInAndDelete::id)
        .key("password", &R::SignInAndDelete::password)
        .request();
  // Reached for any name not in the chain above, such as one of the four immediate commands.
  return std::unexpected(command_not_found_text(name));
}

}  // namespace vornik
