// Signing in through the dispatcher against a real HTTPS control server: a new profile, the form
// and profile rules in front of the call, the server's refusals and unreadable answers, and
// signing an existing profile in again.

#include <gtest/gtest.h>

#include "accounts_fixture.h"
#include "keys.h"
#include "said.h"
#include "service/account_calls.h"
#include "service/state_file.h"
#include "service/unix_time.h"

namespace vornik {
namespace {

using testing::AccountsTest;
using testing::alice_caller;
using testing::bob_caller;
using testing::admin_caller;
using testing::error_body;
using testing::error_of;
using testing::login_body;
using testing::ok_of;
using testing::profile_body;

// Wraps the password in Secret at once, so every case hands the dispatcher a SignIn operation in
// its own shape; server and username go in as given, leaving all trimming and normalising to the
// code under test.
Request::Op sign_in(std::string server, std::string username, std::string password) {
  return Request::SignIn{std::move(server), std::move(username), Secret(std::move(password))};
}

// Same as sign_in with a label as the fourth member; an empty label lets the code choose the
// default, which DefaultLabelsFollowTheAccountAndAChosenLabelIsKept traces.
Request::Op add_profile(std::string server, std::string username, std::string password, std::string label) {
  return Request::AddProfile{std::move(server), std::move(username), Secret(std::move(password)), std::move(label)};
}

class SignIn : public AccountsTest {};

TEST_F(SignIn, ANewProfileIsStoredWithTheServersSpellingAndThisPcIsRegistered) {
  // Both answers of a new profile are programmed before the run: the login gives token tok-1 with
  // the server's spelling "Alice", and the device call answers 201 with peer dev-1 and 2 sites,
  // which later show up as peer_id and last_sites.
  server_.answer("POST", "/v1/client/login", {.body = login_body("tok-1", "Alice")});
  server_.answer("POST", "/v1/client/device", {.status = 201, .body = profile_body("dev-1", 2)});
  // Read before the run so created_at can be checked as no earlier than the call.
  const std::uint64_t before = unix_now();

  // Server and username carry spaces and a tab that must be trimmed, while the password holds a
  // quote that must reach the wire unchanged and only JSON-escaped.
  const Response response = run(alice_caller, sign_in(" " + typed() + " ", " alice\t", "pa\"ss"));

  const auto& ok = ok_of(response);
  EXPECT_FALSE(ok.note.has_value());
  ASSERT_EQ(engine_.state.profiles.size(), 1u);
  const ProfileState& profile = engine_.state.profiles[0];
  // The id must be eight lowercase hex digits whose first byte is a multiple of 8: "a8…" gives
  // 0xa8 = 168 and 168 % 8 = 0, while "a9…" would fail.
  EXPECT_EQ(profile.id.size(), 8u);
  EXPECT_EQ(profile.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(std::stoi(profile.id.substr(0, 2), nullptr, 16) % 8, 0);
  // A new profile stores the answer's spelling "Alice" and not the typed "alice"; SignInAgain
  // shows that an existing profile keeps its own spelling.
  EXPECT_EQ(profile.username, "Alice");
  // server holds the canonical base() address, while typed keeps the trimmed text the person
  // entered.
  EXPECT_EQ(profile.server, base());
  EXPECT_EQ(profile.typed, typed());
  EXPECT_EQ(profile.label, typed());  // the first profile on a server is named by its host
  EXPECT_FALSE(profile.label_custom);
  EXPECT_EQ(profile.token.str(), "tok-1");
  EXPECT_EQ(profile.owner_sid, alice_caller.sid);
  EXPECT_EQ(profile.peer_id, "dev-1");
  EXPECT_EQ(profile.last_sites, 2u);
  EXPECT_EQ(profile.last_state, LastState::fine);
  EXPECT_GE(profile.created_at, before);
  // Stays 0 because signing in does not connect.
  EXPECT_EQ(profile.last_connected_at, 0u);
  EXPECT_TRUE(decode_private_key(profile.private_key.view()).has_value());
  EXPECT_EQ(engine_.state.current, profile.id);
  // Becoming current does not raise the wish to connect.
  EXPECT_FALSE(engine_.state.want_connected);
  // The listen port must fall in 49152..65151 inclusive.
  EXPECT_GE(engine_.state.listen_port, 49152);
  EXPECT_LE(engine_.state.listen_port, 65151);
  EXPECT_FALSE(engine_.shown_message.has_value());

  // The wire: the trimmed username with the password as typed, then the device with its name and
  // the public key of the stored private key, under the new token.
  const auto login = calls_of("POST", "/v1/client/login");
  ASSERT_EQ(login.size(), 1u);
  // The username arrives trimmed to "alice", and the password's quote is escaped as \" by JSON
  // encoding and is otherwise untouched.
  EXPECT_EQ(login[0].body, R"({"username":"alice","password":"pa\"ss"})");
  // No Authorization header on the login, since no token exists yet.
  EXPECT_FALSE(login[0].header("Authorization").has_value());
  EXPECT_EQ(login[0].header("Content-Type"), "application/json");
  const auto device = calls_of("POST", "/v1/client/device");
  ASSERT_EQ(device.size(), 1u);
  const auto key = decode_private_key(profile.private_key.view());
  // The device body pairs the fixture's PC name with the encoded public key of the stored private
  // key, so the server registers the key this profile holds.
  EXPECT_EQ(device[0].body, R"({"name":"TEST-PC","public_key":")" + encode_key(public_key_of(*key)) + R"("})");
  EXPECT_EQ(device[0].header("Authorization"), "Bearer tok-1");
  // Exactly two calls in this order: the registration needs the token that the login returns.
  EXPECT_EQ(call_lines(), (std::vector<std::string>{"POST /v1/client/login", "POST /v1/client/device"}));

  // The status the caller gets shows the new profile; the state file holds what the engine holds.
  EXPECT_EQ(ok.status.current, profile.id);
  EXPECT_TRUE(ok.status.signed_in);
  // Equality with the engine's state shows the state file was written after the change.
  EXPECT_EQ(saved_state(), engine_.state);
  const std::string log_text = log();
  // The log line names the new id, the server's spelling, the canonical address and the caller's
  // SID.
  EXPECT_NE(log_text.find("profile " + profile.id + " signed in as Alice at " + base() + " for " + alice_caller.sid),
            std::string::npos)
      << log_text;
  // Neither the token nor the password may reach the log.
  EXPECT_EQ(log_text.find("tok-1"), std::string::npos);
  EXPECT_EQ(log_text.find("pa\"ss"), std::string::npos);
}

// One stored profile, alice.smith labelled Work, gives the duplicate and taken-label cases
// something to collide with; each case must fail with no HTTP call and leave the state unchanged.
TEST_F(SignIn, TheFormAndTheProfileRulesRefuseBeforeAnyCall) {
  add_stored("aaaa0001", "alice.smith", alice_caller).label = "Work";
  struct Case {
    const char* what;
    Request::Op op;
    std::string code;
    std::string message;
  };
  // The duplicate sentence names the clashing profile by its label.
  const std::string dup = "The profile Work already uses this account.";
  // The cases fix the order of checks: server form first, then the duplicate account even with no
  // password, then the label rules even with no password, and the missing-credentials check last.
  const std::vector<Case> cases = {
      {"no server", sign_in("  ", "bob", "pw"), "ws_empty", ""},
      {"plain http", sign_in("http://127.0.0.1", "bob", "pw"), "server_https", ""},
      {"a path", sign_in("127.0.0.1/login", "bob", "pw"), "server_just_name", ""},
      {"the same account in other letter case", add_profile(typed(), " ALICE.smith ", "pw", ""), "profile_duplicate",
       dup},
      {"a duplicate with no password: the rule comes first", add_profile(typed(), "alice.smith", "", ""),
       "profile_duplicate", dup},
      {"a label of 41 characters", add_profile(typed(), "bob", "", std::string(41, 'x')), "label_rule", ""},
      {"a label with a tab", add_profile(typed(), "bob", "pw", "a\tb"), "label_rule", ""},
      {"a label taken in other letter case", add_profile(typed(), "bob", "pw", " WORK "), "label_taken", ""},
      {"no password once the rules passed", add_profile(typed(), "bob", "", "Home"), "type_credentials", ""},
      {"no username", sign_in(typed(), "  ", "pw"), "type_credentials", ""},
  };
  // Snapshot taken once, before the loop, so every case is compared with the same untouched state.
  const State before = engine_.state;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto error = error_of(run(alice_caller, c.op));
    EXPECT_EQ(error.code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(error.message, c.message);
    }
    // No refusal here asks the person anything further.
    EXPECT_EQ(error.ask, "");
    EXPECT_EQ(engine_.state, before);
  }
  // Checked once after the loop: not one of the cases reached the server.
  EXPECT_TRUE(server_.calls().empty());
}

TEST_F(SignIn, TheLimitCountsTheCallersOwnProfilesOnly) {
  // Ten profiles for alice, with ids a0000000..a0000009 and usernames user0..user9.
  for (int i = 0; i < 10; ++i) add_stored("a000000" + std::to_string(i), "user" + std::to_string(i), alice_caller);
  program_sign_in("tok-b", "user3");

  // Alice sees ten profiles: no eleventh. The account of one of them is still a duplicate first.
  EXPECT_EQ(error_of(run(alice_caller, add_profile(typed(), "carol", "pw", ""))).code, "profile_limit");
  // An account she already keeps is reported as a duplicate, not as the limit, so the duplicate
  // check runs before the limit check.
  EXPECT_EQ(error_of(run(alice_caller, add_profile(typed(), "user3", "pw", ""))).code, "profile_duplicate");
  // An administrator sees all of them.
  EXPECT_EQ(error_of(run(admin_caller, add_profile(typed(), "carol", "pw", ""))).code, "profile_limit");
  // None of the three refusals called the server.
  EXPECT_TRUE(server_.calls().empty());

  // Bob sees none of Alice's: he may add a profile, even for an account that Alice keeps.
  ok_of(run(bob_caller, add_profile(typed(), "user3", "pw", "")));
  EXPECT_EQ(engine_.state.profiles.size(), 11u);
  EXPECT_EQ(engine_.state.profiles.back().owner_sid, bob_caller.sid);
}

TEST_F(SignIn, TheTenthProfileMayBeAdded) {
  for (int i = 0; i < 9; ++i) add_stored("a000000" + std::to_string(i), "user" + std::to_string(i), alice_caller);
  program_sign_in("tok-10", "tenth");
  ok_of(run(alice_caller, add_profile(typed(), "tenth", "pw", "Tenth")));
  ASSERT_EQ(engine_.state.profiles.size(), 10u);
  EXPECT_EQ(engine_.state.profiles.back().label, "Tenth");
  // A label chosen by the caller sets label_custom.
  EXPECT_TRUE(engine_.state.profiles.back().label_custom);
  EXPECT_EQ(error_of(run(alice_caller, add_profile(typed(), "eleventh", "pw", ""))).code, "profile_limit");
}

// The typed "asmith" matches no stored account, so the checks before the call pass; the server
// then answers "Alice.Smith", which matches alice.smith regardless of case, so the duplicate is
// found after the login, before any registration, and nothing is stored.
TEST_F(SignIn, TheServersSpellingOfTheUsernameRevealsADuplicateAfterTheSignIn) {
  add_stored("aaaa0001", "alice.smith", alice_caller).label = "Work";
  program_sign_in("tok-2", "Alice.Smith");
  const State before = engine_.state;
  const auto error = error_of(run(alice_caller, add_profile(typed(), "asmith", "pw", "")));
  EXPECT_EQ(error.code, "profile_duplicate");
  // The duplicate's label is passed in the error's args under "name".
  EXPECT_EQ(error.args.at("name"), "Work");
  EXPECT_EQ(engine_.state, before);
  EXPECT_EQ(call_lines(), (std::vector<std::string>{"POST /v1/client/login"}));
}

TEST_F(SignIn, DefaultLabelsFollowTheAccountAndAChosenLabelIsKept) {
  program_sign_in("tok-1", "alice");
  // Each add is followed by server_.reset(), so the next run gets its own programmed answers.
  ok_of(run(alice_caller, add_profile(typed(), "alice", "pw", "")));
  server_.reset();
  program_sign_in("tok-2", "bob");
  ok_of(run(alice_caller, add_profile(typed(), "bob", "pw", "")));
  server_.reset();
  program_sign_in("tok-3", "carol");
  ok_of(run(alice_caller, add_profile(typed(), "carol", "pw", "  My own  ")));
  ASSERT_EQ(engine_.state.profiles.size(), 3u);
  // The first profile on a host is labelled by the host; a second account on the same host gets
  // the host plus " (bob)"; a chosen label is trimmed, "  My own  " becoming "My own", and is
  // marked custom.
  EXPECT_EQ(engine_.state.profiles[0].label, typed());
  EXPECT_EQ(engine_.state.profiles[1].label, typed() + " (bob)");
  EXPECT_FALSE(engine_.state.profiles[1].label_custom);
  EXPECT_EQ(engine_.state.profiles[2].label, "My own");
  EXPECT_TRUE(engine_.state.profiles[2].label_custom);
}

TEST_F(SignIn, RefusalsAndUnreadableAnswersGiveTheirSentenceAndStoreNothing) {
  // A 1.5 s bound on the whole call keeps the "never answers" case short.
  engine_.call_bounds.whole = std::chrono::milliseconds(1500);
  struct Case {
    const char* what;
    testing::ProgrammedAnswer answer;
    std::string code;
    std::string message_start;
  };
  // Known codes map to their own sentence; a 401 with no readable body becomes signed_out; an
  // unknown code with a sentence passes that sentence on with an empty code; another status gives
  // "the server answered N"; an unreadable 200 gives "the server's answer: " and the parser's
  // words; transport failures and a redirect loop become unreachable.
  const std::vector<Case> cases = {
      {"wrong password", {.status = 401, .body = error_body("bad_credentials")}, "bad_credentials",
       "The username or password is wrong."},
      {"401 with an HTML page", {.status = 401, .body = "<html>no</html>"}, "signed_out", "You are signed out."},
      {"too many attempts", {.status = 429, .body = ""}, "rate_limited", "Too many attempts."},
      {"disabled", {.status = 403, .body = error_body("disabled")}, "disabled", "This account is disabled"},
      {"use the workspace address", {.status = 409, .body = error_body("use_workspace_address")},
       "use_workspace_address", "This username is in more than one workspace"},
      {"the server's own sentence", {.status = 400, .body = error_body("weird", "Nope.")}, "", "Nope."},
      {"a 502 HTML page", {.status = 502, .body = "<html>bad gateway</html>"}, "", "the server answered 502"},
      {"a redirect that is not followed", {.status = 304}, "", "the server answered 304"},
      {"HTML on 200", {.body = "<html>welcome</html>"}, "", "the server's answer: "},
      {"empty on 200", {.body = ""}, "", "the server's answer: EOF while parsing a value"},
      {"truncated", {.body = login_body("tok", "alice"), .mode = "truncate"}, "", "the server's answer: EOF"},
      {"malformed JSON", {.body = R"({"token":"t","username":"a",})"}, "", "the server's answer: "},
      {"a token that is a number", {.body = R"({"token":5,"username":"a"})"}, "",
       "the server's answer: invalid type: integer `5`, expected a string"},
      {"a null member", {.body = R"({"token":"t","username":"a","must_change_password":null})"}, "",
       "the server's answer: invalid type: null, expected a boolean"},
      {"no username", {.body = R"({"token":"t"})"}, "", "the server's answer: missing field `username`"},
      {"a member twice", {.body = R"({"token":"t","token":"u","username":"a"})"}, "",
       "the server's answer: duplicate field `token`"},
      {"trailing text", {.body = login_body("t", "a") + "x"}, "", "the server's answer: trailing characters"},
      {"no answer", {.mode = "close"}, "unreachable", "The server could not be reached."},
      {"not HTTP", {.mode = "garbage"}, "unreachable", "The server could not be reached."},
      {"never answers", {.mode = "never"}, "unreachable", "The server could not be reached."},
      {"a redirect loop", {.status = 307, .headers = {{"Location", "/v1/client/login"}}}, "unreachable",
       "The server could not be reached."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no programmed answers and no recorded calls.
    server_.reset();
    server_.answer("POST", "/v1/client/login", c.answer);
    const auto error = error_of(run(alice_caller, sign_in(typed(), "alice", "pw")));
    EXPECT_EQ(error.code, c.code);
    // Only the start of the message is fixed, since the parser's words after the prefix can be
    // longer.
    EXPECT_TRUE(error.message.starts_with(c.message_start)) << error.message;
    EXPECT_EQ(error.ask, "");
    EXPECT_TRUE(engine_.state.profiles.empty());
    const auto lines = call_lines();
    // The number of calls is not fixed, because a redirect loop may repeat the login; every call
    // must still be the login, and never a registration.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines, std::vector<std::string>(lines.size(), "POST /v1/client/login"));
  }
  // Only the calls that got no answer are logged, with the client's words and not the path.
  const std::string log_text = log();
  // Searched across the log of every case above.
  EXPECT_NE(log_text.find("sign-in: cannot reach " + base() + ": "), std::string::npos) << log_text;
  EXPECT_EQ(log_text.find("/v1/client/login"), std::string::npos);
}

TEST_F(SignIn, ThroughAnHttpsProxy) {
  // HTTPS_PROXY points at the test server's proxy, so both calls must tunnel through it.
  testing::set_env("HTTPS_PROXY", server_.proxy_address());
  program_sign_in("tok-1", "alice");
  ok_of(run(alice_caller, sign_in(typed(), "alice", "pw")));
  EXPECT_EQ(engine_.state.profiles.size(), 1u);
  const auto connects = server_.proxy_connects();
  ASSERT_EQ(connects.size(), 2u);  // one connection per call: the sign-in and the registration
  // Each CONNECT names the host as typed().
  EXPECT_EQ(connects[0], typed());
  EXPECT_EQ(connects[1], typed());
}

TEST_F(SignIn, ABareWorkspaceNameTurnsAWrongPasswordIntoTheWorkspaceSentence) {
  server_.answer("POST", "/v1/client/login", {.status = 401, .body = error_body("bad_credentials")});
  // The last argument of log_in marks a bare workspace name: with true a bad_credentials refusal
  // becomes ws_or_credentials, and with false it stays as it is.
  EXPECT_EQ(log_in(engine_, base(), "alice", Secret(std::string("pw")), true).error().code, "ws_or_credentials");
  EXPECT_EQ(log_in(engine_, base(), "alice", Secret(std::string("pw")), false).error().code, "bad_credentials");
  // Other refusals keep their own sentence.
  server_.reset();
  server_.answer("POST", "/v1/client/login", {.status = 429});
  EXPECT_EQ(log_in(engine_, base(), "alice", Secret(std::string("pw")), true).error().code, "rate_limited");
}

TEST(TypedWorkspace, OnlyABareNameThatBecameAWorkspaceAddressCounts) {
  struct Case {
    const char* typed;
    const char* server;
    bool bare;
  };
  const std::vector<Case> cases = {
      {"acme", "https://v-acme.vornik.id", true},
      {"ACME ", "https://v-acme.vornik.id", true},
      {"v-acme.vornik.id", "https://v-acme.vornik.id", false},
      {"acme", "https://vpn.example.com", false},
      {"127.0.0.1:8443", "https://127.0.0.1:8443", false},
      {"localhost:8443", "https://localhost:8443", false},
  };
  for (const auto& c : cases) EXPECT_EQ(typed_workspace(c.typed, c.server), c.bare) << c.typed;
}

TEST_F(SignIn, APasswordThatMustBeChangedSkipsTheRegistration) {
  // The third argument of login_body marks the password as one that must be changed.
  server_.answer("POST", "/v1/client/login", {.body = login_body("tok-1", "alice", true)});
  ok_of(run(alice_caller, sign_in(typed(), "alice", "pw")));
  ASSERT_EQ(engine_.state.profiles.size(), 1u);
  const std::string id = engine_.state.profiles[0].id;
  EXPECT_TRUE(engine_.state.profiles[0].must_change_password);
  EXPECT_FALSE(engine_.shown_message.has_value());
  // The profile is stored, but the registration call is skipped.
  EXPECT_EQ(call_lines(), (std::vector<std::string>{"POST /v1/client/login"}));

  // The next fetch tells the person to change the password, without asking the server.
  const auto fetched = fetch_server_profile(engine_, id);
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().text, "Choose your own password before connecting.");
  EXPECT_EQ(fetched.error().code, "must_change_password");
  EXPECT_EQ(call_lines().size(), 1u);
}

TEST_F(SignIn, AFailedRegistrationIsShownForTheNewProfileAndRecorded) {
  server_.answer("POST", "/v1/client/login", {.body = login_body("tok-1", "alice")});
  // The login succeeds, but the registration is refused with too_many_pcs.
  server_.answer("POST", "/v1/client/device", {.status = 403, .body = error_body("too_many_pcs")});
  // The sign-in as a whole still succeeds.
  const auto ok = ok_of(run(alice_caller, sign_in(typed(), "alice", "pw")));
  ASSERT_EQ(engine_.state.profiles.size(), 1u);
  const ProfileState& profile = engine_.state.profiles[0];
  // The refusal is recorded as LastState::limit with no peer id, and the shown message is tied to
  // the new profile.
  EXPECT_EQ(profile.last_state, LastState::limit);
  EXPECT_TRUE(profile.peer_id.empty());
  ASSERT_TRUE(engine_.shown_message.has_value());
  EXPECT_EQ(engine_.shown_message->profile_id, profile.id);
  EXPECT_EQ(ok.status.message_code, "too_many_pcs");
  EXPECT_EQ(saved_state(), engine_.state);
}

// A tunnel that is up, whoever owns it, keeps the old current profile, and so does a pending
// connect for another user's profile; a pending connect for the caller's own current profile gives
// way, and so does another user's idle one.
TEST_F(SignIn, ANewProfileBecomesCurrentUnlessTheCallersTunnelIsUpOrAnotherUsersVpnIsInUse) {
  struct Case {
    const char* what;
    bool tunnel;
    bool retry;  // a connect of the current profile is pending
    std::string current_owner;  // "" for no current profile
    bool becomes_current;
  };
  const std::vector<Case> cases = {
      {"no tunnel", false, false, alice_caller.sid, true},
      {"a tunnel serving the caller's current profile", true, false, alice_caller.sid, false},
      {"a tunnel serving another user's current profile", true, false, bob_caller.sid, false},
      {"a connect pending for another user's current profile", false, true, bob_caller.sid, false},
      {"another user's current profile, neither up nor pending", false, false, bob_caller.sid, true},
      {"a connect pending for the caller's current profile", false, true, alice_caller.sid, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh Engine each case, with the log reopened, because the assignment replaces the old log
    // as well.
    engine_ = Engine{};
    engine_.log = open_log(folder_.path() / "log.txt");
    server_.reset();
    program_sign_in("tok-new", "newbie");
    // The stored current profile belongs to the case's owner SID.
    add_stored("cccc0001", "someone", Caller{c.current_owner, false});
    engine_.state.current = "cccc0001";
    // The old current profile wants to be connected, so the test can see whether that wish is
    // cleared or kept.
    engine_.state.want_connected = true;
    if (c.tunnel) {
      engine_.tunnel.emplace();
      engine_.tunnel->profile_id = "cccc0001";
    }
    // Thirty seconds ahead, so the retry is still pending while the run takes place.
    if (c.retry) engine_.retry_at = MonotonicClock::now() + std::chrono::seconds(30);
    ok_of(run(alice_caller, add_profile(typed(), "newbie", "pw", "")));
    ASSERT_EQ(engine_.state.profiles.size(), 2u);
    const std::string new_id = engine_.state.profiles[1].id;
    EXPECT_EQ(engine_.state.current, c.becomes_current ? new_id : "cccc0001");
    // The wish to connect is cleared exactly when the new profile takes over, and is kept
    // otherwise.
    EXPECT_EQ(engine_.state.want_connected, !c.becomes_current);
    // A pending retry survives only while the old profile stays current.
    EXPECT_EQ(engine_.retry_at.has_value(), c.retry && !c.becomes_current);
    EXPECT_EQ(engine_.tunnel.has_value(), c.tunnel);  // no tunnel is built or dropped
  }
}

TEST_F(SignIn, ANewCurrentProfileIsNotConnectedByTheOldProfilesPendingRetry) {
  // The current profile failed to connect and waits for its retry; a profile added now becomes
  // current with the wish to connect cleared, so the loop must not connect it on the old retry.
  add_stored("cccc0001", "someone", alice_caller);
  engine_.state.current = "cccc0001";
  engine_.state.want_connected = true;
  engine_.retry_at = MonotonicClock::now() + std::chrono::seconds(30);
  program_sign_in("tok-new", "newbie");
  const auto ok = ok_of(run(alice_caller, add_profile(typed(), "newbie", "pw", "")));
  ASSERT_EQ(engine_.state.profiles.size(), 2u);
  EXPECT_EQ(engine_.state.current, engine_.state.profiles[1].id);
  EXPECT_FALSE(engine_.state.want_connected);
  EXPECT_FALSE(engine_.retry_at.has_value());
  // The status reports "disconnected" since nothing is connected or pending any more.
  EXPECT_EQ(ok.status.state, "disconnected");
}

TEST_F(SignIn, AnAcceptedSignInWithoutATokenStoresASignedOutProfile) {
  // The server accepted the password but gave no token: the profile is kept, not signed in, and
  // the person is told to sign in; nothing is asked of the server without a token.
  server_.answer("POST", "/v1/client/login", {.body = login_body("", "alice")});
  const auto ok = ok_of(run(alice_caller, sign_in(typed(), "alice", "pw")));
  ASSERT_EQ(engine_.state.profiles.size(), 1u);
  const ProfileState& profile = engine_.state.profiles[0];
  EXPECT_TRUE(profile.token.empty());
  EXPECT_TRUE(profile.peer_id.empty());
  EXPECT_EQ(call_lines(), (std::vector<std::string>{"POST /v1/client/login"}));
  ASSERT_TRUE(engine_.shown_message.has_value());
  EXPECT_EQ(engine_.shown_message->profile_id, profile.id);
  // The person is asked to sign in first, and the status shows the profile as not signed in.
  EXPECT_EQ(ok.status.message_code, "sign_in_first");
  EXPECT_FALSE(ok.status.signed_in);
  EXPECT_EQ(saved_state(), engine_.state);
}

TEST_F(SignIn, EverySignInClearsTheShownMessage) {
  add_stored("aaaa0001", "alice", alice_caller);
  engine_.state.current = "aaaa0001";
  // An old message tied to alice's current profile, there to be cleared by the sign-in.
  engine_.shown_message = ShownMessage{"aaaa0001", said_from_str("old news")};
  program_sign_in("tok-2", "bob");
  ok_of(run(alice_caller, add_profile(typed(), "bob", "pw", "")));
  EXPECT_FALSE(engine_.shown_message.has_value());
}

class SignInAgain : public AccountsTest {};

TEST_F(SignInAgain, SignInWithTheCurrentProfilesAccountSignsItInAgain) {
  // A stored profile with an empty token, marked as needing sign-in, that is also current.
  ProfileState& profile = add_stored("aaaa0001", "alice", alice_caller, "");
  profile.last_state = LastState::needs_signin;
  engine_.state.current = "aaaa0001";
  server_.answer("POST", "/v1/client/login", {.body = login_body("tok-new", "ALICE")});
  // A re-sign-in fetches the profile instead of registering the device again; this answer carries
  // 3 sites.
  server_.answer("GET", "/v1/client/profile", {.body = profile_body("dev-aaaa0001", 3)});

  ok_of(run(alice_caller, sign_in("https://" + typed() + "/", " alice ", "pw")));

  ASSERT_EQ(engine_.state.profiles.size(), 1u);
  const ProfileState& again = engine_.state.profiles[0];
  EXPECT_EQ(again.token.str(), "tok-new");
  EXPECT_EQ(again.username, "alice");  // the answer's spelling is not stored
  EXPECT_EQ(again.last_state, LastState::fine);
  EXPECT_EQ(again.last_sites, 3u);
  // A GET of the profile under the new token; no device call is made.
  EXPECT_EQ(call_lines(), (std::vector<std::string>{"POST /v1/client/login", "GET /v1/client/profile"}));
  EXPECT_EQ(calls_of("GET", "/v1/client/profile")[0].header("Authorization"), "Bearer tok-new");
  EXPECT_NE(log().find("profile aaaa0001 signed in again"), std::string::npos);
  // The new token and the fine state reach the state file.
  EXPECT_EQ(saved_profile("aaaa0001").token.str(), "tok-new");
  EXPECT_EQ(saved_profile("aaaa0001").last_state, LastState::fine);
}

TEST_F(SignInAgain, OnlyACurrentProfileTheCallerMayChangeIsSignedInAgain) {
  // Bob's profile of a shared team account is the state's current one; alice's own profile of
  // another account is what her window shows as current.
  struct Case {
    const char* what;
    Caller caller;
    std::string username;
    std::string signed_in_again;  // the profile signed in again; empty for a new profile
  };
  const std::vector<Case> cases = {
      {"another user's current profile's account is a new profile of the caller's", alice_caller, "team", ""},
      {"the caller's own profile shown as current is signed in again", alice_caller, "alice", "aaaa0001"},
      {"an administrator signs the current profile in again", admin_caller, "team", "bbbb0001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both stored profiles are rebuilt each case, bob's profile of "team" as the state's current
    // one.
    engine_.state.profiles.clear();
    server_.reset();
    add_stored("aaaa0001", "alice", alice_caller, "tok-a");
    add_stored("bbbb0001", "team", bob_caller, "tok-b");
    engine_.state.current = "bbbb0001";
    program_sign_in("tok-new", c.username);
    server_.answer("GET", "/v1/client/profile", {.body = profile_body("dev-9")});

    const auto ok = ok_of(run(c.caller, sign_in(typed(), c.username, "pw")));

    // Only the profile named in signed_in_again takes the new token; the other keeps its own.
    EXPECT_EQ(stored("aaaa0001")->token.str(), c.signed_in_again == "aaaa0001" ? "tok-new" : "tok-a");
    EXPECT_EQ(stored("bbbb0001")->token.str(), c.signed_in_again == "bbbb0001" ? "tok-new" : "tok-b");
    if (c.signed_in_again.empty()) {
      // With no profile signed in again, the caller gets a third profile of their own holding the
      // new token.
      ASSERT_EQ(engine_.state.profiles.size(), 3u);
      const ProfileState& made = engine_.state.profiles[2];
      EXPECT_EQ(made.owner_sid, c.caller.sid);
      EXPECT_EQ(made.token.str(), "tok-new");
      EXPECT_EQ(made.username, "team");
      EXPECT_EQ(ok.status.current, made.id) << "neither up nor pending, bob's profile gives way";
    } else {
      EXPECT_EQ(engine_.state.profiles.size(), 2u);
      EXPECT_EQ(ok.status.current, c.signed_in_again);
    }
  }
}

// The state is decided first and then the fetch may change it: removed stays removed unless the
// fetch succeeds, and disabled, cleared by the sign-in, is set again by the fetch's 403; an empty
// shown code means a message with an empty code, while "-" means no message at all.
TEST_F(SignInAgain, TheVerdictBeforeTheFetch) {
  struct Case {
    const char* what;
    LastState before;
    testing::ProgrammedAnswer fetch;
    LastState after;
    std::string shown;  // the code of the shown message; "-" for none
  };
  const std::vector<Case> cases = {
      {"removed stays removed while the fetch fails", LastState::removed, {.status = 503}, LastState::removed, ""},
      {"removed becomes fine once the fetch succeeds", LastState::removed, {.body = profile_body("dev-9")},
       LastState::fine, "-"},
      {"disabled becomes fine, then the fetch sets it again", LastState::disabled,
       {.status = 403, .body = error_body("disabled")}, LastState::disabled, "disabled"},
      {"limit becomes fine", LastState::limit, {.body = profile_body("dev-9")}, LastState::fine, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine_.state.profiles.clear();
    server_.reset();
    // The profile has no token, so only the SignInAgain op below gives it one.
    ProfileState& profile = add_stored("aaaa0001", "alice", alice_caller, "");
    profile.last_state = c.before;
    server_.answer("POST", "/v1/client/login", {.body = login_body("tok-new", "alice")});
    server_.answer("GET", "/v1/client/profile", c.fetch);
    // SignInAgain names the profile by id, so no server or username is needed.
    ok_of(run(alice_caller, Request::SignInAgain{"aaaa0001", Secret(std::string("pw"))}));
    EXPECT_EQ(stored("aaaa0001")->last_state, c.after);
    // In every case the token is replaced, even when the fetch fails.
    EXPECT_EQ(stored("aaaa0001")->token.str(), "tok-new");
    if (c.shown == "-") {
      EXPECT_FALSE(engine_.shown_message.has_value());
    } else {
      ASSERT_TRUE(engine_.shown_message.has_value());
      EXPECT_EQ(engine_.shown_message->profile_id, "aaaa0001");
      EXPECT_EQ(engine_.shown_message->said.code, c.shown);
    }
  }
}

TEST_F(SignInAgain, AWrongPasswordChangesNothing) {
  add_stored("aaaa0001", "alice", alice_caller, "").last_state = LastState::needs_signin;
  server_.answer("POST", "/v1/client/login", {.status = 401, .body = error_body("bad_credentials")});
  // Whole-state snapshot: a refused password must not clear needs_signin or touch anything else.
  const State before = engine_.state;
  const auto error = error_of(run(alice_caller, Request::SignInAgain{"aaaa0001", Secret(std::string("bad"))}));
  EXPECT_EQ(error.code, "bad_credentials");
  EXPECT_EQ(engine_.state, before);
}

class ChangePassword : public AccountsTest {
 protected:
  // Wraps both passwords in Secret, the current one first.
  Request::Op change(std::string current, std::string next) {
    return Request::ChangePassword{Secret(std::move(current)), Secret(std::move(next))};
  }
};

TEST_F(ChangePassword, AnAcceptedChangeClearsTheDemandAndFetchesTheProfile) {
  add_stored("aaaa0001", "alice", alice_caller, "tok-a").must_change_password = true;
  engine_.state.current = "aaaa0001";
  // The password change succeeds on a 200 with an empty JSON object.
  server_.answer("POST", "/v1/client/password", {.body = "{}"});
  server_.answer("GET", "/v1/client/profile", {.body = profile_body("dev-aaaa0001")});

  // The new password contains a backslash, which the body must escape as "\\".
  const auto ok = ok_of(run(alice_caller, change("old pw", "new \\ pw")));

  ASSERT_TRUE(ok.note.has_value());
  EXPECT_EQ(ok.note->code, "password_changed");
  EXPECT_EQ(ok.note->text, "Your password was changed.");
  EXPECT_FALSE(stored("aaaa0001")->must_change_password);
  const auto calls = calls_of("POST", "/v1/client/password");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, R"({"current_password":"old pw","new_password":"new \\ pw"})");
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer tok-a");
  // After an accepted change the profile is fetched.
  EXPECT_EQ(call_lines(), (std::vector<std::string>{"POST /v1/client/password", "GET /v1/client/profile"}));
  EXPECT_FALSE(saved_profile("aaaa0001").must_change_password);
  // The old password never reaches the log.
  EXPECT_EQ(log().find("old pw"), std::string::npos);
}

TEST_F(ChangePassword, RefusalsAreRecordedOnTheProfile) {
  // A 1.5 s bound on the whole call, as in the sign-in refusals.
  engine_.call_bounds.whole = std::chrono::milliseconds(1500);
  struct Case {
    const char* what;
    testing::ProgrammedAnswer answer;
    std::string code;
    std::string message;
    bool token_kept;
    LastState last_state;
    bool want_connected;
  };
  // A 401 forgets the token and marks needs_signin; a 410 forgets it and marks removed; both clear
  // the wish to connect. Every other refusal keeps the token, the state and the wish, and a 201
  // counts as an unknown answer, not as success.
  const std::vector<Case> cases = {
      {"signed out", {.status = 401}, "signed_out", "You are signed out. Sign in again.", false,
       LastState::needs_signin, false},
      {"a weak password", {.status = 400, .body = error_body("weak_password", "Too short.")}, "", "Too short.", true,
       LastState::fine, true},
      {"a weak password without a sentence", {.status = 400, .body = error_body("weak_password")}, "", "", true,
       LastState::fine, true},
      {"rate limited", {.status = 429, .body = "<html></html>"}, "rate_limited",
       "Too many attempts. Wait a minute and try again.", true, LastState::fine, true},
      {"removed", {.status = 410}, "pc_removed", "This PC was removed from the VPN. Sign in again to add it back.",
       false, LastState::removed, false},
      {"a created answer is no success", {.status = 201, .body = "{}"}, "", "the server answered 201", true,
       LastState::fine, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine_.state.profiles.clear();
    server_.reset();
    // Rebuilt each case with token tok-a, current, and wanting to be connected.
    add_stored("aaaa0001", "alice", alice_caller, "tok-a");
    engine_.state.current = "aaaa0001";
    engine_.state.want_connected = true;
    server_.answer("POST", "/v1/client/password", c.answer);
    const auto error = error_of(run(alice_caller, change("a", "b")));
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(!stored("aaaa0001")->token.empty(), c.token_kept);
    EXPECT_EQ(stored("aaaa0001")->last_state, c.last_state);
    EXPECT_EQ(engine_.state.want_connected, c.want_connected);
    // The state file matches in every case, refusals included.
    EXPECT_EQ(saved_state(), engine_.state);
  }
}

TEST_F(ChangePassword, NoAnswerTellsTheClientsWordsAndChangesNothing) {
  engine_.call_bounds.whole = std::chrono::milliseconds(1500);
  add_stored("aaaa0001", "alice", alice_caller, "tok-a");
  engine_.state.current = "aaaa0001";
  // The server never answers this call.
  server_.answer("POST", "/v1/client/password", {.mode = "never"});
  const State before = engine_.state;
  const auto error = error_of(run(alice_caller, change("a", "b")));
  // Unlike sign-in, which says unreachable, this gives the client's own words after "cannot reach
  // <address>: ", with an empty code and no change.
  EXPECT_TRUE(error.message.starts_with("cannot reach " + base() + ": ")) << error.message;
  EXPECT_EQ(error.code, "");
  EXPECT_EQ(engine_.state, before);
}

TEST_F(ChangePassword, OfTheProfileTheCallerIsShownWhenAnotherUsersIsCurrent) {
  add_stored("aaaa0001", "alice", alice_caller, "tok-a");
  add_stored("bbbb0001", "bob", bob_caller, "tok-b");
  // bob's profile is the state's current one, while alice has her own.
  engine_.state.current = "bbbb0001";
  server_.answer("POST", "/v1/client/password", {.status = 401});

  const auto error = error_of(run(alice_caller, change("a", "b")));

  EXPECT_EQ(error.code, "signed_out");
  const auto calls = calls_of("POST", "/v1/client/password");
  ASSERT_EQ(calls.size(), 1u);
  // The call uses alice's token, so the change applies to the profile shown to her and not the
  // state's current one.
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer tok-a");
  // The 401 is recorded on alice's profile only; bob's keeps its token and its fine state.
  EXPECT_TRUE(stored("aaaa0001")->token.empty()) << "the refusal is recorded on alice's profile";
  EXPECT_EQ(stored("bbbb0001")->token.str(), "tok-b");
  EXPECT_EQ(stored("bbbb0001")->last_state, LastState::fine);
}

TEST_F(ChangePassword, WithoutACurrentSignedInProfile) {
  // With no profiles at all: profile_not_found.
  EXPECT_EQ(error_of(run(alice_caller, change("a", "b"))).code, "profile_not_found");
  add_stored("aaaa0001", "alice", alice_caller, "");
  engine_.state.current = "aaaa0001";
  // A current profile with no token gives sign_in_first; neither refusal calls the server.
  EXPECT_EQ(error_of(run(alice_caller, change("a", "b"))).code, "sign_in_first");
  EXPECT_TRUE(server_.calls().empty());
}

class SignOut : public AccountsTest {};

TEST_F(SignOut, TheTokenIsSignedOutAndForgottenWhateverTheServerSays) {
  engine_.call_bounds.whole = std::chrono::milliseconds(1500);
  // A 500 answer and a server that never answers must both end in the same local sign-out.
  for (const char* mode : {"normal", "never"}) {
    SCOPED_TRACE(mode);
    engine_.state.profiles.clear();
    server_.reset();
    ProfileState& profile = add_stored("aaaa0001", "alice", alice_caller, "tok-a");
    profile.last_state = LastState::limit;
    engine_.state.current = "aaaa0001";
    engine_.state.want_connected = true;
    // Set to now, so there is a pending retry for the sign-out to clear.
    engine_.retry_at = MonotonicClock::now();
    engine_.tunnel.emplace();
    engine_.tunnel->profile_id = "aaaa0001";
    // The logout answers 500 in the "normal" mode, and never answers in the "never" mode.
    server_.answer("POST", "/v1/client/logout", {.status = 500, .mode = mode});

    ok_of(run(alice_caller, Request::SignOut{}));

    EXPECT_TRUE(stored("aaaa0001")->token.empty());
    // The token is forgotten, but last_state stays limit.
    EXPECT_EQ(stored("aaaa0001")->last_state, LastState::limit);
    // The tunnel is dropped, and both the wish to connect and the retry are cleared.
    EXPECT_FALSE(engine_.tunnel.has_value());
    EXPECT_FALSE(engine_.state.want_connected);
    EXPECT_FALSE(engine_.retry_at.has_value());
    const auto calls = calls_of("POST", "/v1/client/logout");
    ASSERT_EQ(calls.size(), 1u);
    // The logout sends an empty JSON object under the old token.
    EXPECT_EQ(calls[0].body, "{}");
    EXPECT_EQ(calls[0].header("Authorization"), "Bearer tok-a");
    EXPECT_EQ(saved_state(), engine_.state);
  }
  // Checked once, across the log of both modes.
  EXPECT_NE(log().find("signed out"), std::string::npos);
}

// aaaa0001 has no token, so signing it out needs no call; aaaa0002 is current with token tok-b.
TEST_F(SignOut, AProfileWithoutATokenIsSignedOutWithoutACall) {
  add_stored("aaaa0001", "alice", alice_caller, "");
  add_stored("aaaa0002", "bob", alice_caller, "tok-b");
  engine_.state.current = "aaaa0002";
  engine_.state.want_connected = true;
  ok_of(run(alice_caller, Request::SignOutProfile{"aaaa0001"}));
  EXPECT_TRUE(server_.calls().empty());
  // Another profile than the current one leaves the wish to be connected alone.
  EXPECT_TRUE(engine_.state.want_connected);
  // The current profile keeps its token.
  EXPECT_EQ(stored("aaaa0002")->token.str(), "tok-b");
}

TEST_F(SignOut, WithoutACurrentProfile) {
  // With no profiles: profile_not_found and no call.
  EXPECT_EQ(error_of(run(alice_caller, Request::SignOut{})).code, "profile_not_found");
  EXPECT_TRUE(server_.calls().empty());
}

}  // namespace
}  // namespace vornik
