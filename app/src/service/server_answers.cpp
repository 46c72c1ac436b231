#include "service/server_answers.h"

namespace vornik {

using json::defaulted;
using json::field;

const json::Record<LoginAnswer>& json_table(json::tag<LoginAnswer>) {
  static const json::Record<LoginAnswer> table{
      .description = "struct LoginAnswer",
      .fields = {field<&LoginAnswer::token>("token"), field<&LoginAnswer::username>("username"),
                 field<&LoginAnswer::must_change_password>("must_change_password", defaulted)}};
  return table;
}

const json::Record<Site>& json_table(json::tag<Site>) {
  static const json::Record<Site> table{
      .description = "struct Site",
      .fields = {field<&Site::site_id>("site_id"), field<&Site::name>("name"),
                 field<&Site::state>("state"), field<&Site::device_id>("device_id", defaulted),
                 field<&Site::networks>("networks", defaulted)}};
  return table;
}

const json::Record<Server>& json_table(json::tag<Server>) {
  static const json::Record<Server> table{
      .description = "struct Server",
      .fields = {field<&Server::public_key>("public_key"), field<&Server::endpoint>("endpoint"),
                 field<&Server::allowed_ips>("allowed_ips"),
                 field<&Server::persistent_keepalive>("persistent_keepalive", defaulted)}};
  return table;
}

const json::Record<Profile>& json_table(json::tag<Profile>) {
  static const json::Record<Profile> table{
      .description = "struct Profile",
      .fields = {field<&Profile::id>("id"), field<&Profile::address>("address"),
                 field<&Profile::public_key>("public_key"), field<&Profile::server>("server"),
                 field<&Profile::username>("username", defaulted),
                 field<&Profile::dns>("dns", defaulted),
                 field<&Profile::project>("project", defaulted),
                 field<&Profile::label>("label", defaulted),
                 field<&Profile::sites>("sites", defaulted), field<&Profile::mtu>("mtu", defaulted),
                 field<&Profile::direct>("direct", defaulted),
                 field<&Profile::path_api>("path_api", defaulted)}};
  return table;
}

const json::Record<ProfileAnswer>& json_table(json::tag<ProfileAnswer>) {
  static const json::Record<ProfileAnswer> table{
      .description = "struct ProfileAnswer", .fields = {field<&ProfileAnswer::client>("client")}};
  return table;
}

std::expected<LoginAnswer, std::string> parse_login_answer(std::string_view body) {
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
