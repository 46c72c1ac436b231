#include "refusals.h"

#include "said.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using vornik::classify_server_error;
using vornik::ErrorAnswer;
using vornik::server_error_text;
using vornik::server_error_word;
using vornik::ServerErrorKind;
using Kind = vornik::ServerErrorKind::Kind;

struct ClassifyCase {
  const char* name;
  std::uint16_t status;
  std::optional<std::string> error;  // absent member when empty optional
  std::optional<std::string> code;
  ServerErrorKind expected;
};

const std::vector<ClassifyCase>& classify_cases() {
  static const std::vector<ClassifyCase> cases = {
      // Each kind by its own sign.
      {"bad_credentials", 403, "nope", "bad_credentials", {Kind::bad_credentials, ""}},
      {"signed_out by 401 alone", 401, std::nullopt, std::nullopt, {Kind::signed_out, ""}},
      {"signed_out by code", 403, "x", "signed_out", {Kind::signed_out, ""}},
      {"disabled", 403, "x", "disabled", {Kind::disabled, ""}},
      {"password_change_required", 403, "x", "password_change_required",
       {Kind::must_change_password, ""}},
      {"pc_removed by 410 alone", 410, std::nullopt, std::nullopt, {Kind::pc_removed, ""}},
      {"pc_removed by code", 404, std::nullopt, "pc_removed", {Kind::pc_removed, ""}},
      {"too_many_pcs", 409, "x", "too_many_pcs", {Kind::too_many_pcs, ""}},
      {"not_registered", 409, "x", "not_registered", {Kind::not_registered, ""}},
      {"rate_limited by 429 alone", 429, std::nullopt, std::nullopt, {Kind::rate_limited, ""}},
      {"weak_password carries error", 422, "Use 12 characters or more.", "weak_password",
       {Kind::weak_password, "Use 12 characters or more."}},
      {"weak_password without error carries the empty text", 422, std::nullopt, "weak_password",
       {Kind::weak_password, ""}},
      {"use_workspace_address", 409, "x", "use_workspace_address",
       {Kind::use_workspace_address, ""}},
      {"vpn_limit carries error", 403, "The workspace has no seats left.", "vpn_limit",
       {Kind::vpn_limit, "The workspace has no seats left."}},
      {"hub_no_address", 503, "Not ready.", "hub_no_address", {Kind::not_ready, "Not ready."}},
      {"hub_not_built", 503, "Not built.", "hub_not_built", {Kind::not_ready, "Not built."}},
      {"vpn_users_no_hub", 503, "No hub.", "vpn_users_no_hub", {Kind::not_ready, "No hub."}},
      {"vpn_users_owed", 402, "Owed.", "vpn_users_owed", {Kind::not_ready, "Owed."}},
      {"other carries error", 500, "Something broke.", "boom", {Kind::other, "Something broke."}},
      {"other without error names the status", 502, std::nullopt, std::nullopt,
       {Kind::other, "the server answered 502"}},
      {"other with empty error names the status", 400, "", "unknown_word",
       {Kind::other, "the server answered 400"}},
      {"other on a success status", 200, std::nullopt, std::nullopt,
       {Kind::other, "the server answered 200"}},
      {"other on status 0", 0, std::nullopt, std::nullopt, {Kind::other, "the server answered 0"}},
      {"other on the largest status", 65535, std::nullopt, std::nullopt,
       {Kind::other, "the server answered 65535"}},

      // The order of the tests.
      {"401 with bad_credentials", 401, "x", "bad_credentials", {Kind::bad_credentials, ""}},
      {"401 with disabled", 401, "x", "disabled", {Kind::signed_out, ""}},
      {"401 with vpn_limit", 401, "x", "vpn_limit", {Kind::signed_out, ""}},
      {"410 with disabled", 410, "x", "disabled", {Kind::disabled, ""}},
      {"410 with password_change_required", 410, "x", "password_change_required",
       {Kind::must_change_password, ""}},
      {"410 with not_registered", 410, "x", "not_registered", {Kind::pc_removed, ""}},
      {"429 with not_registered", 429, "x", "not_registered", {Kind::not_registered, ""}},
      {"429 with too_many_pcs", 429, "x", "too_many_pcs", {Kind::too_many_pcs, ""}},
      {"429 with vpn_limit", 429, "x", "vpn_limit", {Kind::rate_limited, ""}},
      {"429 with weak_password", 429, "x", "weak_password", {Kind::rate_limited, ""}},
      {"429 with a hub word", 429, "x", "hub_not_built", {Kind::rate_limited, ""}},
      {"429 with use_workspace_address", 429, "x", "use_workspace_address",
       {Kind::rate_limited, ""}},
      {"429 with an unknown word", 429, "x", "boom", {Kind::rate_limited, ""}},

      // Code words are compared exactly.
      {"Disabled with a capital D", 403, "", "Disabled", {Kind::other, "the server answered 403"}},
      {"disabled with a trailing blank", 403, "Nope.", "disabled ", {Kind::other, "Nope."}},
      {"the kind word must_change_password is no code word", 403, "", "must_change_password",
       {Kind::other, "the server answered 403"}},
      {"the kind word rate_limited is no code word", 403, "", "rate_limited",
       {Kind::other, "the server answered 403"}},
      {"the kind word not_ready is no code word", 403, "", "not_ready",
       {Kind::other, "the server answered 403"}},
      {"empty code", 403, "Forbidden here.", "", {Kind::other, "Forbidden here."}},
  };
  return cases;
}

TEST(ClassifyServerError, ReadAnswerByStatusAndCode) {
  for (const ClassifyCase& c : classify_cases()) {
    SCOPED_TRACE(c.name);
    const ErrorAnswer answer{c.error.value_or(""), c.code.value_or("")};
    EXPECT_EQ(classify_server_error(c.status, answer), c.expected);
  }
}

TEST(ServerErrorText, TableSentencesForKindsWithoutCarriedText) {
  const struct {
    Kind kind;
    const char* word;
    const char* text;
  } cases[] = {
      {Kind::bad_credentials, "bad_credentials", "The username or password is wrong."},
      {Kind::signed_out, "signed_out", "You are signed out. Sign in again."},
      {Kind::disabled, "disabled",
       "This account is disabled or has expired. Ask whoever runs your VPN."},
      {Kind::must_change_password, "must_change_password",
       "Choose your own password before connecting."},
      {Kind::pc_removed, "pc_removed",
       "This PC was removed from the VPN. Sign in again to add it back."},
      {Kind::too_many_pcs, "too_many_pcs",
       "You already use the VPN on as many PCs as you are allowed. Ask for one to be removed."},
      {Kind::not_registered, "not_registered", "This PC is not registered yet."},
      {Kind::rate_limited, "rate_limited", "Too many attempts. Wait a minute and try again."},
      {Kind::use_workspace_address, "use_workspace_address",
       "This username is in more than one workspace on this server. Type your workspace's own "
       "address as the server; whoever runs your VPN can give it to you."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(server_error_word(c.kind), c.word);
    // A stray carried text never replaces the table sentence.
    EXPECT_EQ(server_error_text({c.kind, "ignored"}), c.text);
    const vornik::Said said = vornik::said_from_english(server_error_text({c.kind, ""}));
    EXPECT_EQ(said.code, c.word);
    EXPECT_EQ(said.text, c.text);
  }
}

TEST(ServerErrorText, CarriedTextsForTheOtherFourKinds) {
  const struct {
    Kind kind;
    const char* word;
  } cases[] = {
      {Kind::weak_password, "weak_password"},
      {Kind::vpn_limit, "vpn_limit"},
      {Kind::not_ready, "not_ready"},
      {Kind::other, "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(server_error_word(c.kind), c.word);
    EXPECT_EQ(server_error_text({c.kind, "Kata sandi terlalu pendek."}),
              "Kata sandi terlalu pendek.");
    EXPECT_EQ(server_error_text({c.kind, ""}), "");
    // A carried sentence has no code unless it happens to be a row of the table.
    EXPECT_EQ(vornik::said_from_english(server_error_text({c.kind, "Nope."})).code, "");
    EXPECT_EQ(vornik::said_from_english(server_error_text({c.kind, "Sign in first."})).code,
              "sign_in_first");
  }
}

}  // namespace
