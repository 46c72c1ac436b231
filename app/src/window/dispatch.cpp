// The one handler of every command the page invokes.
#include "json/record.h"
#include "window/address_form.h"
#include "window/app_info.h"
#include "window/command_args.h"
#include "window/commands.h"
#include "window/pipe_client_async.h"
#include "window/shell.h"

namespace vornik {

namespace {

// Reads kind, workspace, host and port in that order and replies with the first error only, so a
// missing "host" is reported even when "port" is missing too. Otherwise it replies with the form
// check written as JSON.
void answer_form_check(const json::Value& value, const InvocationReply& reply) {
  const CommandArgs args("form_check", value);
  std::string kind, workspace, host, port;
  for (auto [key, out] : {std::pair{"kind", &kind}, std::pair{"workspace", &workspace}, std::pair{"host", &host},
                          std::pair{"port", &port}}) {
    if (auto r = args.read(key, *out); !r) return reply(std::unexpected(std::move(r.error())));
  }
  reply(json::write_text(check_server_form(kind, workspace, host, port)));
}

void answer_form_of(const json::Value& value, const InvocationReply& reply) {
  std::string server;
  if (auto r = CommandArgs("form_of", value).read("server", server); !r) return reply(std::unexpected(std::move(r.error())));
  reply(json::write_text(form_of(server)));
}

// Argument errors are answered at once. A valid request goes to the asynchronous ask, and the
// reply is moved into its completion callback, which answers once the service does.
void answer_service_command(std::string_view name, const json::Value& args, InvocationReply reply) {
  auto request = request_from_args(name, args);
  if (!request) return reply(std::unexpected(std::move(request.error())));
  ask_service_async(std::move(*request), [reply = std::move(reply)](CommandAnswer answer) {
    reply(write_command_answer(std::move(answer)));
  });
}

}  // namespace

// Returns false only for an unmatched name, leaving the caller to reject it. Each matched command
// replies once, either here or, for service commands, when the service answers.
bool dispatch_command(WindowApp& app, std::string_view name, const json::Value& args, InvocationReply reply) {
  const std::optional<std::string_view> command = match_command(name);
  if (!command) return false;
  if (*command == "app_info") {
    reply(write_app_info());
  } else if (*command == "set_tray") {
    auto done = set_tray(app, args);
    // A successful set_tray answers with the JSON value null.
    reply(done ? std::expected<std::string, std::string>("null") : std::unexpected(std::move(done.error())));
  } else if (*command == "form_check") {
    answer_form_check(args, reply);
  } else if (*command == "form_of") {
    answer_form_of(args, reply);
  } else {
    answer_service_command(*command, args, std::move(reply));
  }
  return true;
}

}  // namespace vornik
