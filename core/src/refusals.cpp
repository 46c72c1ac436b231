#include "refusals.h"

#include "server_text_bounds.h"

namespace vornik {

namespace {

using Kind = ServerErrorKind::Kind;

// The server's words for a workspace whose VPN is not set up yet.
bool is_not_ready_word(std::string_view code) {
  return code == "hub_no_address" || code == "hub_not_built" || code == "vpn_users_no_hub" ||
         code == "vpn_users_owed";
}

}  // namespace

const json::Record<ErrorAnswer>& json_table(json::tag<ErrorAnswer>) {
  static const json::Record<ErrorAnswer> table{
      .description = "struct ErrorAnswer",
      .fields = {json::bounded_field<&ErrorAnswer::error, server_sentence_chars>("error", json::defaulted),
                 json::bounded_field<&ErrorAnswer::code, server_name_chars>("code", json::defaulted)}};
  return table;
}

ServerErrorKind classify_server_error(std::uint16_t status, std::string_view body) {
  // Whatever the server sent that is not a readable error body still has its status.
  return classify_server_error(status, json::read<ErrorAnswer>(body).value_or(ErrorAnswer{}));
}

ServerErrorKind classify_server_error(std::uint16_t status, const ErrorAnswer& answer) {
  const std::string_view code = answer.code;
  // The order matters: a status that names a refusal on its own (401, 410, 429)
  // outranks some code words and is outranked by others.
  if (code == "bad_credentials") return {Kind::bad_credentials, {}};
  if (status == 401 || code == "signed_out") return {Kind::signed_out, {}};
  if (code == "password_change_required") return {Kind::must_change_password, {}};
  if (code == "disabled") return {Kind::disabled, {}};
  if (status == 410 || code == "pc_removed") return {Kind::pc_removed, {}};
  if (code == "not_registered") return {Kind::not_registered, {}};
  if (code == "too_many_pcs") return {Kind::too_many_pcs, {}};
  if (status == 429) return {Kind::rate_limited, {}};
  if (code == "vpn_limit") return {Kind::vpn_limit, answer.error};
  if (code == "weak_password") return {Kind::weak_password, answer.error};
  if (is_not_ready_word(code)) return {Kind::not_ready, answer.error};
  if (code == "use_workspace_address") return {Kind::use_workspace_address, {}};
  if (!answer.error.empty()) return {Kind::other, answer.error};
  return {Kind::other, "the server answered " + std::to_string(status)};
}

std::string server_error_text(const ServerErrorKind& refusal) {
  switch (refusal.kind) {
    case Kind::weak_password:
    case Kind::vpn_limit:
    case Kind::not_ready:
    case Kind::other:
      return refusal.text;
    default:
      // The kinds without a carried text share their word with a said code.
      return std::string{english_of(server_error_word(refusal.kind))};
  }
}

std::string_view server_error_word(Kind kind) {
  switch (kind) {
    case Kind::bad_credentials: return "bad_credentials";
    case Kind::signed_out: return "signed_out";
    case Kind::disabled: return "disabled";
    case Kind::must_change_password: return "must_change_password";
    case Kind::pc_removed: return "pc_removed";
    case Kind::too_many_pcs: return "too_many_pcs";
    case Kind::not_registered: return "not_registered";
    case Kind::rate_limited: return "rate_limited";
    case Kind::weak_password: return "weak_password";
    case Kind::use_workspace_address: return "use_workspace_address";
    case Kind::vpn_limit: return "vpn_limit";
    case Kind::not_ready: return "not_ready";
    case Kind::other: return "other";
  }
  return "other";
}

Response error_response(Said said, std::string ask, Status status) {
  Args args;
  // A name given twice keeps its first value, the one that filled the sentence, so the
  // page's translation shows what the English text shows.
  for (auto& [key, value] : said.params) args.try_emplace(std::move(key), std::move(value));
  return Response{Response::Error{std::move(said.text), std::move(said.code), std::move(args),
                                  std::move(ask), std::move(status)}};
}

}  // namespace vornik
