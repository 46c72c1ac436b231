/*
 * Tests the window's command layer. Names are matched exactly against `command_names`, and each is
 * sorted into commands that ask the service and commands the window answers itself. Service
 * commands turn their JSON arguments into one request line, or into a rejection naming a key.
 * Further tests cover the fixed app-info JSON, the content security policy and the allow/deny
 * permission check that runs before dispatch.
 */
#include "window/commands.h"

#include <gtest/gtest.h>

#include "form.h"
#include "json/parse.h"
#include "window/app_config.h"
#include "window/app_info.h"

namespace vornik {
namespace {

// Parses test arguments; a parse failure is recorded without stopping the test, and a default
// `json::Value` is returned in its place.
json::Value args_of(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

TEST(MatchCommand, HandlesExactlyTheTwentyNames) {
  // Matching returns the same name it was given for every listed command.
  for (std::string_view name : command_names) {
    const auto matched = match_command(name);
    ASSERT_TRUE(matched.has_value()) << name;
    EXPECT_EQ(*matched, name);
  }
  // Near misses of real names: cut short, extended, a changed case or byte, a hyphen or a trailing
  // space. Each must be refused.
  const std::vector<std::string_view> refused = {
      "",                     // empty
      "statu",                // 5 bytes
      "sign_in_and_delete_",  // 19 bytes
      "sign_in_and_deletes",  // 19 bytes, a command's name with more after it
      "Status",               // another capital
      "statuz",               // one byte off
      "sign_iN",              //
      "form_chec",            //
      "app-info",             // hyphen for underscore
      "status ",              //
      "invoke",               // 6 bytes, not a command
  };
  for (std::string_view name : refused) EXPECT_FALSE(match_command(name).has_value()) << name;
  // The refusal text embeds the unmatched name.
  EXPECT_EQ(command_not_found_text("statuz"), "Command statuz not found");
}

TEST(MatchCommand, SixteenAskTheServiceFourAnswerAtOnce) {
  // These four are answered in the window; every other listed name goes to the service.
  for (std::string_view name : {"app_info", "set_tray", "form_check", "form_of"}) EXPECT_FALSE(is_service_command(name));
  int service = 0;
  for (std::string_view name : command_names) service += is_service_command(name) ? 1 : 0;
  EXPECT_EQ(service, 16);
}

struct RequestCase {
  std::string_view command;
  std::string_view args;
  std::string_view request_line;  // the request as the service receives it
};

// Arguments the request does not take are dropped (`ignored`, `extra`, `more`). Members are
// written in the request's own order, whatever order the arguments came in, as `edit_identity`
// shows.
TEST(RequestFromArgs, EachServiceCommandFillsItsRequestFromItsArguments) {
  const std::vector<RequestCase> cases = {
      {"status", "{}", R"({"op":"status"})"},
      {"sign_in", R"({"server":"s","username":"u","password":"p"})",
       R"({"op":"sign_in","server":"s","username":"u","password":"p"})"},
      {"change_password", R"({"current":"a","new":"b"})", R"({"op":"change_password","current":"a","new":"b"})"},
      {"connect", "{}", R"({"op":"connect"})"},
      {"disconnect", R"({"ignored":1})", R"({"op":"disconnect"})"},
      {"sign_out", "{}", R"({"op":"sign_out"})"},
      {"remove_pc", "{}", R"({"op":"remove_pc"})"},
      {"set_auto_connect", R"({"on":true})", R"({"op":"set_auto_connect","on":true})"},
      {"add_profile", R"({"server":"s","username":"u","password":"p","label":""})",
       R"({"op":"add_profile","server":"s","username":"u","password":"p","label":""})"},
      {"select_profile", R"({"id":"a1b2c3d4","connect":false,"extra":"x","more":[1]})",
       R"({"op":"select_profile","id":"a1b2c3d4","connect":false})"},
      {"rename_profile", R"({"id":"a1b2c3d4","label":"Home"})", R"({"op":"rename_profile","id":"a1b2c3d4","label":"Home"})"},
      {"edit_identity", R"({"label":"L","password":"p","username":"u","server":"s","id":"i"})",
       R"({"op":"edit_identity","id":"i","server":"s","username":"u","password":"p","label":"L"})"},
      {"sign_in_again", R"({"id":"i","password":"p"})", R"({"op":"sign_in_again","id":"i","password":"p"})"},
      {"sign_out_profile", R"({"id":"i"})", R"({"op":"sign_out_profile","id":"i"})"},
      {"delete_profile", R"({"id":"i","local_only":true})", R"({"op":"delete_profile","id":"i","local_only":true})"},
      {"delete_profile", R"({"id":"i","local_only":false})", R"({"op":"delete_profile","id":"i","local_only":false})"},
      {"sign_in_and_delete", R"({"id":"i","password":"p"})", R"({"op":"sign_in_and_delete","id":"i","password":"p"})"},
  };
  for (const auto& c : cases) {
    const json::Value args = args_of(c.args);
    auto request = request_from_args(c.command, args);
    ASSERT_TRUE(request.has_value()) << c.command << ": " << request.error();
    // Compared as text, so member order and spelling are both checked.
    EXPECT_EQ(write_request(*request), c.request_line) << c.command;
  }
}

struct ArgErrorCase {
  std::string_view command;
  std::string_view args;
  std::string_view rejection;
};

// Keys are checked in a fixed order and the first failure wins: select_profile with no `id` and a
// bad `connect` is rejected for `id`. A top-level array counts as missing every key.
TEST(RequestFromArgs, TheFirstMissingOrIllTypedKeyIsRejectedByName) {
  const std::vector<ArgErrorCase> cases = {
      {"add_profile", R"({"server":"s","username":"u","password":"p"})",
       "invalid args `label` for command `add_profile`: command add_profile missing required key label"},
      {"set_auto_connect", R"({"on":"true"})",
       "invalid args `on` for command `set_auto_connect`: invalid type: string \"true\", expected a boolean"},
      {"set_auto_connect", R"({"on":1})",
       "invalid args `on` for command `set_auto_connect`: invalid type: integer `1`, expected a boolean"},
      {"select_profile", R"({"connect":"yes"})",
       "invalid args `id` for command `select_profile`: command select_profile missing required key id"},
      {"select_profile", R"({"id":7,"connect":"yes"})",
       "invalid args `id` for command `select_profile`: invalid type: integer `7`, expected a string"},
      {"delete_profile", R"({"id":"i","local_only":null})",
       "invalid args `local_only` for command `delete_profile`: invalid type: null, expected a boolean"},
      {"sign_in", R"({"server":"s","username":null,"password":"p"})",
       "invalid args `username` for command `sign_in`: invalid type: null, expected a string"},
      {"change_password", R"({"current":"a"})",
       "invalid args `new` for command `change_password`: command change_password missing required key new"},
      {"sign_out_profile", "[]",
       "invalid args `id` for command `sign_out_profile`: command sign_out_profile missing required key id"},
  };
  for (const auto& c : cases) {
    const json::Value args = args_of(c.args);
    auto request = request_from_args(c.command, args);
    // The command and raw arguments are printed, so a wrongly accepted case can be found.
    ASSERT_FALSE(request.has_value()) << c.command << " " << c.args;
    EXPECT_EQ(request.error(), c.rejection);
  }
}

TEST(AppInfo, SixMembersInOrderEveryTime) {
  const std::string expected =
      R"({"name":"Vornik VPN","version":"0.9.2","build":"81bd5a66","copyright":"Copyright )"
      "\u00A9"
      R"( 2026 Vornik","workspace_base":")" +
      workspace_domain() + R"(","brand":"Vornik"})";
  EXPECT_EQ(write_app_info(), expected);
  // A second call gives the same text, so the output is fixed between calls.
  EXPECT_EQ(write_app_info(), expected);
}

TEST(AppConfig, PolicyAndPermissions) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self' ipc: "
            "http://ipc.localhost; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  // The prefix is kept and each underscore of the command name becomes a hyphen.
  EXPECT_EQ(permission_name("allow-", "sign_in_and_delete"), "allow-sign-in-and-delete");
  EXPECT_EQ(permission_name("deny-", "app_info"), "deny-app-info");

  AppContext context;
  // Granting every command's allow permission admits each of them.
  for (std::string_view name : command_names) context.granted.push_back(permission_name("allow-", name));
  for (std::string_view name : command_names) EXPECT_TRUE(command_permitted(context, name)) << name;
  // A deny entry wins over the matching grant.
  context.denied.push_back("deny-connect");
  EXPECT_FALSE(command_permitted(context, "connect"));
  context.granted.clear();
  EXPECT_FALSE(command_permitted(context, "status"));
  // A name without a permission of its own reaches the dispatcher, which does not know it.
  EXPECT_TRUE(command_permitted(context, "statuz"));
  EXPECT_EQ(not_allowed_text("status"), "Command status not allowed by ACL");
}

}  // namespace
}  // namespace vornik
