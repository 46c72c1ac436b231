#pragma once

// The 20 commands the page may invoke: their names, which of them are answered at once, and how
// each service command's arguments become the one request it sends.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "request.h"

namespace vornik {

// The four commands answered inside the handler, then the 16 that ask the service, in the order
// of the request operations.
inline constexpr std::array<std::string_view, 20> command_names = {
    "app_info",      "set_tray",         "form_check",     "form_of",         "status",
    "sign_in",       "change_password",  "connect",        "disconnect",      "sign_out",
    "remove_pc",     "set_auto_connect", "add_profile",    "select_profile",  "rename_profile",
    "edit_identity", "sign_in_again",    "sign_out_profile", "delete_profile", "sign_in_and_delete",
};

// The handled name as the table spells it, or none: a name shorter than 6 or longer than 18
// bytes, or one that is not exactly a command's name.
std::optional<std::string_view> match_command(std::string_view name);

// True for the 16 commands that each carry one request to the service.
bool is_service_command(std::string_view name);

// "Command {} not found": the rejection of a name that is not handled.
std::string command_not_found_text(std::string_view name);

// The request of a service command, its fields read from the arguments in the command's order, or
// the invalid-arguments text of the first missing or ill-typed key. `name` must be a service
// command.
std::expected<Request, std::string> request_from_args(std::string_view name, const json::Value& args);

}  // namespace vornik
