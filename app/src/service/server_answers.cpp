/*
 * Maps each control-server answer onto its JSON members, so that the generic json::read fills
 * LoginAnswer and ProfileAnswer from a response body. Each json_table builds its record once, in a
 * function-local static, and hands out a reference to it. The nested records, Profile::server and
 * Profile::sites, are plain fields whose own tables sit beside Profile's. The parse functions give
 * the reader's result unchanged, and the error functions put the reader's description behind a
 * fixed lead.
 */
#include "service/server_answers.h"

#include "server_text_bounds.h"

namespace vornik {

using json::bounded_field;
using json::defaulted;
using json::field;

namespace {

// Every text of an answer is bounded (server_text_bounds.h); an answer past a bound is refused as
// unreadable, with the reader's "invalid length ..." description.
constexpr std::size_t name = server_name_chars;

}  // namespace

const json::Record<LoginAnswer>& json_table(json::tag<LoginAnswer>) {
  // The static is built on the first call and kept for the program's life; C++ makes its
  // initialization thread-safe, so concurrent first callers share one table.
  static const json::Record<LoginAnswer> table{
      .description = "struct LoginAnswer",
      .fields = {bounded_field<&LoginAnswer::token, server_token_chars>("token"),
                 bounded_field<&LoginAnswer::username, name>("username"),
                 field<&LoginAnswer::must_change_password>("must_change_password", defaulted)}};
  return table;
}

const json::Record<Site>& json_table(json::tag<Site>) {
  static const json::Record<Site> table{
      .description = "struct Site",
      .fields = {bounded_field<&Site::site_id, name>("site_id"), bounded_field<&Site::name, name>("name"),
                 bounded_field<&Site::state, name>("state"),
                 bounded_field<&Site::device_id, name>("device_id", defaulted),
                 bounded_field<&Site::networks, name>("networks", defaulted)}};
  return table;
}

const json::Record<Server>& json_table(json::tag<Server>) {
  static const json::Record<Server> table{
      .description = "struct Server",
      .fields = {bounded_field<&Server::public_key, name>("public_key"),
                 bounded_field<&Server::endpoint, name>("endpoint"),
                 bounded_field<&Server::allowed_ips, name>("allowed_ips"),
                 field<&Server::persistent_keepalive>("persistent_keepalive", defaulted)}};
  return table;
}

const json::Record<Profile>& json_table(json::tag<Profile>) {
  static const json::Record<Profile> table{
      .description = "struct Profile",
      .fields = {bounded_field<&Profile::id, name>("id"), bounded_field<&Profile::address, name>("address"),
                 bounded_field<&Profile::public_key, name>("public_key"), field<&Profile::server>("server"),
                 bounded_field<&Profile::username, name>("username", defaulted),
                 bounded_field<&Profile::dns, name>("dns", defaulted),
                 bounded_field<&Profile::project, name>("project", defaulted),
                 bounded_field<&Profile::label, name>("label", defaulted),
                 field<&Profile::sites>("sites", defaulted), field<&Profile::mtu>("mtu", defaulted),
                 field<&Profile::direct>("direct", defaulted),
                 bounded_field<&Profile::path_api, name>("path_api", defaulted)}};
  return table;
}

const json::Record<ProfileAnswer>& json_table(json::tag<ProfileAnswer>) {
  static const json::Record<ProfileAnswer> table{
      .description = "struct ProfileAnswer", .fields = {field<&ProfileAnswer::client>("client")}};
  return table;
}

std::expected<LoginAnswer, std::string> parse_login_answer(std::string_view body) {
  // A failure's text is the reader's own; callers pass it to login_answer_error to make it shown.
  return json::read<LoginAnswer>(body);
}

Said login_answer_error(std::string_view error) {
  return said_from_english("the server's answer: " + std::string(error));
}

std::expected<ProfileAnswer, std::string> parse_profile_answer(std::string_view body) {
  return json::read<ProfileAnswer>(body);
}

Said profile_answer_error(std::string_view error) {
  return said_from_english("the server's profile: " + std::string(error));
}

}  // namespace vornik
