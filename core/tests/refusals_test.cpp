/*
 * Tests how a refusal from the control server becomes something the user reads. First it checks
 * that a kind is chosen from the HTTP status and the `code` word, then that each kind has a word
 * and a sentence, and last that an error response is written as an exact JSON line. The shared
 * classify rows run twice: once as an already-read `ErrorAnswer` and once as a JSON body built by
 * `body_of`, and both must give the same `ServerErrorKind`. Bodies that cannot be read fall back
 * to the status alone. The chosen kind's sentence goes through `said_from_english` into
 * `error_response`, so a code word reaches the client.
 */
#include "refusals.h"

#include "said.h"
#include "server_text_bounds.h"
#include "status_sample.h"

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
  // An empty optional leaves `code` out of the body, while an empty string writes `"code":""`; the
  // `ErrorAnswer` path turns both into the empty string through `value_or`.
  std::optional<std::string> code;
  // The expected kind together with the text it carries; the text stays empty for kinds whose
  // sentence comes from the table rather than from the server.
  ServerErrorKind expected;
};

// The body the control server would send for a case: an object with the members
// that are present (texts here hold no characters that need escaping).
std::string body_of(const ClassifyCase& c) {
  // The body is built by hand, so a row can give either member, both or neither. Neither yields
  // `{}`, which must classify the same as an answer with both members empty.
  std::string body = "{";
  if (c.error) body += "\"error\":\"" + *c.error + "\"";
  // The comma is written only when `error` came first. For example, error "x" and code "disabled"
  // give `{"error":"x","code":"disabled"}`, and a code alone gives `{"code":"disabled"}`.
  if (c.code) body += std::string{c.error ? "," : ""} + "\"code\":\"" + *c.code + "\"";
  return body + "}";
}

// A function-local static builds the rows once, on first use, and both classify tests iterate the
// same vector through the returned reference.
const std::vector<ClassifyCase>& classify_cases() {
  // The order rows fix the precedence of the checks. A 401 is signed_out unless the code is
  // bad_credentials. A 410 is pc_removed unless the code is disabled or password_change_required.
  // A 429 is rate_limited unless the code is not_registered or too_many_pcs. When nothing matches,
  // an empty error becomes "the server answered N", for any status from 0 to 65535 and even for
  // 200.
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
  // The static lives until the program ends, so the reference each test holds stays valid for its
  // whole loop.
  return cases;
}

// Feeds the members directly, so this path never parses JSON and cannot hit the unreadable-body
// fallback.
TEST(ClassifyServerError, ReadAnswerByStatusAndCode) {
  for (const ClassifyCase& c : classify_cases()) {
    // The row name shows up in any failure message, because a single test covers every row.
    SCOPED_TRACE(c.name);
    // `value_or("")` hands the classifier an empty string for an absent member, since
    // `ErrorAnswer` has no notion of a missing member.
    const ErrorAnswer answer{c.error.value_or(""), c.code.value_or("")};
    EXPECT_EQ(classify_server_error(c.status, answer), c.expected);
  }
}

// Same rows and same expectations as the test above, but through the overload that parses a raw
// body. Any difference between the two entry points shows up as a failure here.
TEST(ClassifyServerError, BodyByStatusAndCode) {
  for (const ClassifyCase& c : classify_cases()) {
    const std::string body = body_of(c);
    // The trace adds the generated body, so a failing row shows the exact JSON that was sent.
    SCOPED_TRACE(std::string{c.name} + ": " + body);
    // Wrapping in `std::string_view` selects the body overload rather than the `ErrorAnswer` one.
    EXPECT_EQ(classify_server_error(c.status, std::string_view{body}), c.expected);
  }
}

// A row whose body is given as raw text, so it can hold shapes that `body_of` cannot produce.
struct BodyCase {
  const char* name;
  std::uint16_t status;
  std::string body;
  ServerErrorKind expected;
};

// Bodies that are not a readable error body count as empty: the status alone decides,
// and the server's `error` is not used even when the body held one.
TEST(ClassifyServerError, UnreadableBodiesAreClassifiedByTheStatusAlone) {
  // An HTML error page of the kind a gateway sends; it has no JSON at all, so only the status
  // decides.
  const std::string html =
      "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head><body>Bad "
      "Gateway</body></html>";
  // A body with one bad part is rejected whole. A null, number or object `code`, a duplicated
  // member, trailing text or commas, a lone surrogate, 200 nested brackets, or an over-long member
  // all give the status-only result. That result is pc_removed for a 410, but "other" for a 403
  // even when a usable `code` sits beside the bad part.
  const std::vector<BodyCase> cases = {
      {"HTML page, 401", 401, html, {Kind::signed_out, ""}},
      {"HTML page, 410", 410, html, {Kind::pc_removed, ""}},
      {"HTML page, 429", 429, html, {Kind::rate_limited, ""}},
      {"HTML page, 502", 502, html, {Kind::other, "the server answered 502"}},
      {"empty body, 401", 401, "", {Kind::signed_out, ""}},
      {"empty body, 500", 500, "", {Kind::other, "the server answered 500"}},
      {"blanks only", 503, " \n\t", {Kind::other, "the server answered 503"}},
      {"code null", 403, R"({"error":"Account disabled.","code":null})",
       {Kind::other, "the server answered 403"}},
      {"code null, 410", 410, R"({"error":"Gone.","code":null})", {Kind::pc_removed, ""}},
      {"error null", 403, R"({"error":null,"code":"disabled"})",
       {Kind::other, "the server answered 403"}},
      {"code a number", 403, R"({"error":"Nope.","code":5})",
       {Kind::other, "the server answered 403"}},
      {"code an object", 403, R"({"error":"Nope.","code":{"word":"disabled"}})",
       {Kind::other, "the server answered 403"}},
      {"code given twice", 403, R"({"error":"Nope.","code":"disabled","code":"disabled"})",
       {Kind::other, "the server answered 403"}},
      {"text after the value", 403, R"({"error":"Nope.","code":"disabled"} x)",
       {Kind::other, "the server answered 403"}},
      {"two values", 403, R"({"code":"disabled"}{"code":"disabled"})",
       {Kind::other, "the server answered 403"}},
      {"cut short", 403, R"({"error":"Nope.","code":"disab)",
       {Kind::other, "the server answered 403"}},
      {"trailing comma", 403, R"({"error":"Nope.","code":"disabled",})",
       {Kind::other, "the server answered 403"}},
      {"a string, not an object", 403, R"("disabled")", {Kind::other, "the server answered 403"}},
      {"a number", 500, "500", {Kind::other, "the server answered 500"}},
      {"null", 500, "null", {Kind::other, "the server answered 500"}},
      {"too deep", 500, std::string(200, '[') + std::string(200, ']'),
       {Kind::other, "the server answered 500"}},
      {"lone surrogate in error", 403, R"({"error":"\ud800","code":"vpn_limit"})",
       {Kind::other, "the server answered 403"}},
      // A server's sentence is shown in the status and written into the log: one past its bound
      // makes the body one that cannot be read.
      {"a sentence of a million characters", 403,
       R"({"error":")" + std::string(1'000'000, 'x') + R"(","code":"vpn_limit"})",
       {Kind::other, "the server answered 403"}},
      {"a sentence one past its bound", 403,
       R"({"error":")" + std::string(vornik::server_sentence_chars + 1, 'x') + R"(","code":"vpn_limit"})",
       {Kind::other, "the server answered 403"}},
      {"a code word one past its bound", 409,
       R"({"error":"Nope.","code":")" + std::string(vornik::server_name_chars + 1, 'x') + R"("})",
       {Kind::other, "the server answered 409"}},
  };
  // The server's `error` is never carried on these rows; an "other" row always names the status
  // instead.
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_server_error(c.status, std::string_view{c.body}), c.expected);
  }
}

// The sentence bound is inclusive: exactly `server_sentence_chars` characters are accepted and
// carried unshortened, while one more made the body unreadable in the test above.
TEST(ClassifyServerError, ASentenceAtItsBoundIsCarriedWhole) {
  // Every character is one byte here, so the sentence is at the bound whether that bound counts
  // bytes or characters.
  const std::string sentence(vornik::server_sentence_chars, 's');
  EXPECT_EQ(classify_server_error(403, R"({"error":")" + sentence + R"(","code":"vpn_limit"})"),
            (ServerErrorKind{Kind::vpn_limit, sentence}));
}

// Shapes the reader accepts. Unknown members are skipped whatever their value, white space may
// surround tokens, members may come in either order, and escapes including surrogate pairs are
// decoded to UTF-8. A two-element array is read as the error followed by the code.
TEST(ClassifyServerError, ReadableBodiesInEveryAcceptedShape) {
  const std::vector<BodyCase> cases = {
      {"empty object", 403, "{}", {Kind::other, "the server answered 403"}},
      {"unknown members skipped whatever their value", 403,
       R"({"detail":null,"code":"disabled","trace":[1,{"a":[]}],"error":"x","n":1.5})",
       {Kind::disabled, ""}},
      {"blanks and line breaks around", 422,
       "\r\n  {\n \"code\" : \"weak_password\" ,\n \"error\" : \"Too short.\" }\n",
       {Kind::weak_password, "Too short."}},
      {"members in either order", 403, R"({"code":"vpn_limit","error":"Full."})",
       {Kind::vpn_limit, "Full."}},
      {"escapes in the error are read", 500,
       R"({"error":"Line \"one\"\n\u00e9\ud83d\ude00","code":"x"})",
       {Kind::other, "Line \"one\"\n\u00e9\U0001F600"}},
      {"non-ASCII error kept as it is", 422,
       "{\"error\":\"Kata sandi terlalu pendek \xE2\x80\x94 12 karakter.\",\"code\":"
       "\"weak_password\"}",
       {Kind::weak_password, "Kata sandi terlalu pendek \xE2\x80\x94 12 karakter."}},
      {"an error that is a row of the said table", 500, R"({"error":"Sign in first."})",
       {Kind::other, "Sign in first."}},
      {"the array form of the record", 422, R"(["Too short.","weak_password"])",
       {Kind::weak_password, "Too short."}},
  };
  // An error matching a table sentence is still carried as text for "other"; the classifier does
  // not turn it into a table kind.
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_server_error(c.status, std::string_view{c.body}), c.expected);
  }
}

// A carried sentence only gets a code later, when `said_from_english` finds it in the table. Here
// "Sign in first." yields sign_in_first.
TEST(ClassifyServerError, SaidOfACarriedSentenceThatIsATableRowHasItsCode) {
  const ServerErrorKind kind =
      classify_server_error(500, std::string_view{R"({"error":"Sign in first."})"});
  const vornik::Said said = vornik::said_from_english(server_error_text(kind));
  EXPECT_EQ(said.code, "sign_in_first");
  // A weak_password answer with no `error` carries the empty text, which `said_from_english` turns
  // into a `Said` with every member empty.
  const ServerErrorKind empty =
      classify_server_error(422, std::string_view{R"({"code":"weak_password"})"});
  EXPECT_EQ(vornik::said_from_english(server_error_text(empty)), (vornik::Said{"", "", {}}));
}

// These nine kinds each show a fixed table sentence. The kind's word is the same string as the
// table code, so `said_from_english` on that sentence returns that word.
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
    // `server_error_word` gives the name that appears as the code on the user side, and it is
    // checked against the table code below.
    EXPECT_EQ(server_error_word(c.kind), c.word);
    // A stray carried text never replaces the table sentence.
    EXPECT_EQ(server_error_text({c.kind, "ignored"}), c.text);
    // The sentence is passed with an empty carried text, which shows the table sentence does not
    // depend on what the server sent.
    const vornik::Said said = vornik::said_from_english(server_error_text({c.kind, ""}));
    EXPECT_EQ(said.code, c.word);
    EXPECT_EQ(said.text, c.text);
  }
}

// These four kinds show the server's sentence exactly as given, in any language. An empty carried
// text stays empty and is not replaced by a table sentence.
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
    // An empty result here is what lets a caller tell that the server gave no sentence.
    EXPECT_EQ(server_error_text({c.kind, ""}), "");
    // A carried sentence has no code unless it happens to be a row of the table.
    EXPECT_EQ(vornik::said_from_english(server_error_text({c.kind, "Nope."})).code, "");
    EXPECT_EQ(vornik::said_from_english(server_error_text({c.kind, "Sign in first."})).code,
              "sign_in_first");
  }
}

// The JSON of a status with every member empty, written out literally.
const std::string empty_status =
    R"({"signed_in":false,"server":"","username":"","state":"","message":"","message_code":"",)"
    R"("must_change_password":false,"address":"","sites":[],"collisions":[],"collided":[],)"
    R"("rx_bytes":0,"tx_bytes":0,"handshake_age":0,"auto_connect":false,"version":"",)"
    R"("profiles":[],"current":"","label":"","other_account":false,"message_args":{}})";

// The whole serialized line is compared. Arguments come out sorted by name, a name given twice
// keeps its first value (the one used in the text), and quotes, tabs and line breaks are escaped.
// A default `Status` writes every member of `empty_status`.
TEST(ErrorResponse, ExactLines) {
  const struct {
    const char* name;
    vornik::Said said;
    std::string ask;
    std::string expected;
  } cases[] = {
      {"a plain table sentence, nothing to ask",
       vornik::said_from_str("Sign in first."),
       "",
       R"({"result":"error","message":"Sign in first.","code":"sign_in_first","args":{},"ask":"",)"
       R"("status":)" + empty_status + "}"},
      {"parameters come out sorted by name, with the ask word",
       vornik::said_with(vornik::english_of("edit_done"), {{"ws", "acme"}, {"user", "ana"}}),
       "password",
       R"({"result":"error","message":"Profile updated. This PC is now signed in as ana at acme.",)"
       R"("code":"edit_done","args":{"user":"ana","ws":"acme"},"ask":"password","status":)" +
           empty_status + "}"},
      {"a sentence without a code, escaped",
       vornik::said_from_str("the server's profile: \"x\"\tat line 1\n"),
       "local_only",
       R"({"result":"error","message":"the server's profile: \"x\"\tat line 1\n","code":"",)"
       R"("args":{},"ask":"local_only","status":)" + empty_status + "}"},
      {"a name given twice keeps the value that filled the text",
       vornik::said_with(vornik::english_of("delete_done"), {{"name", "A"}, {"name", "B"}}),
       "",
       R"({"result":"error","message":"The profile A was deleted.","code":"delete_done",)"
       R"("args":{"name":"A"},"ask":"","status":)" + empty_status + "}"},
      {"an empty said",
       vornik::said_from_str(""),
       "",
       R"({"result":"error","message":"","code":"","args":{},"ask":"","status":)" + empty_status +
           "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `error_response` puts the said, the ask word and the status together; `write_response` then
    // turns that into one JSON line.
    EXPECT_EQ(vornik::write_response(vornik::error_response(c.said, c.ask, vornik::Status{})),
              c.expected);
  }
}

// Checks that a non-empty status is carried unchanged, and that writing the response and reading
// it back gives an equal response.
TEST(ErrorResponse, CarriesTheGivenStatusAndReadsBack) {
  const vornik::Status status = vornik::sample::busy_status();
  const vornik::Response response = vornik::error_response(
      vornik::said_with(vornik::english_of("delete_needs_signin"), {{"ws", "acme"}}), "password",
      status);
  // `get_if` returns null when the result holds a different alternative; the assert stops the test
  // before that pointer is used.
  const auto* error = std::get_if<vornik::Response::Error>(&response.result);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message,
            "This profile is not signed in. Type the password so this PC is removed from the "
            "workspace acme.");
  EXPECT_EQ(error->code, "delete_needs_signin");
  EXPECT_EQ(error->args, (vornik::Args{{"ws", "acme"}}));
  EXPECT_EQ(error->ask, "password");
  EXPECT_EQ(error->status, status);
  // `read_response` returns either a value or an error; the error text is printed if reading
  // fails.
  const auto back = vornik::read_response(vornik::write_response(response));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, response);
}

// Runs the whole chain once: an HTML 410 becomes pc_removed, then its table sentence, then a
// response whose code is pc_removed.
TEST(ErrorResponse, RefusalOfTheServerAsTheUserSeesIt) {
  const ServerErrorKind kind = classify_server_error(
      410, std::string_view{"<html><body>Gone</body></html>"});
  const vornik::Response response = vornik::error_response(
      vornik::said_from_english(server_error_text(kind)), "", vornik::Status{});
  EXPECT_EQ(vornik::write_response(response),
            R"({"result":"error","message":"This PC was removed from the VPN. Sign in again to )"
            R"(add it back.","code":"pc_removed","args":{},"ask":"","status":)" + empty_status + "}");
}

}  // namespace
