// Renaming, moving to another account and deleting stored profiles through the dispatcher, against
// real HTTPS control servers.

#include <gtest/gtest.h>

#include "accounts_fixture.h"
#include "keys.h"
#include "service/profile_helpers.h"
#include "service/state_file.h"

namespace vornik {
namespace {

using testing::AccountsTest;
using testing::admin_caller;
using testing::alice_caller;
using testing::bob_caller;
using testing::ControlServer;
using testing::error_body;
using testing::error_of;
using testing::login_body;
using testing::ok_of;
using testing::profile_body;
using testing::ProgrammedAnswer;

// Wraps plain text in the Secret type that the edit and sign-in-and-delete requests take for a
// password.
Secret password(std::string text) { return Secret(std::move(text)); }

class RenameProfile : public AccountsTest {};

TEST_F(RenameProfile, TheLabelBecomesThePersonsOwn) {
  ProfileState& profile = add_stored("aaaa0001", "alice", alice_caller);
  // Starts from a default label so the test can see the rename mark it as the person's own.
  profile.label_custom = false;
  // The blanks around the label are trimmed, while the two-byte character inside it is kept.
  ok_of(run(alice_caller, Request::RenameProfile{"aaaa0001", "  Home \u00e9  "}));
  EXPECT_EQ(stored("aaaa0001")->label, "Home \u00e9");
  EXPECT_TRUE(stored("aaaa0001")->label_custom);
  EXPECT_EQ(saved_state(), engine_.state);
  // A rename is settled locally: it saves the state and calls no server.
  EXPECT_TRUE(server_.calls().empty());
}

TEST_F(RenameProfile, LabelRules) {
  add_stored("aaaa0001", "alice", alice_caller).label = "Work";
  add_stored("aaaa0002", "alice2", alice_caller).label = "Home";
  add_stored("bbbb0001", "bob", bob_caller).label = "Bobs";
  struct Case {
    const char* what;
    std::string label;
    std::string code;  // empty: accepted
  };
  // Only the label of another profile of the same person is taken, compared without regard to
  // case; the profile's own label and Bob's are free. The limit counts characters, not bytes: 40
  // two-byte characters (80 bytes) pass, while 41 one-byte ones fail. A label of blanks alone is
  // empty once trimmed.
  const std::vector<Case> cases = {
      {"its own label in other case", "WORK", ""},
      {"empty", "   ", "label_rule"},
      {"41 characters", std::string(41, 'a'), "label_rule"},
      {"40 characters of two bytes each", [] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "\u00e9";
         return s;
       }(),
       ""},
      {"a control character", "a\x7f", "label_rule"},
      {"another profile's label in other case", "HOME", "label_taken"},
      {"another user's label is free", "bobs", ""},
  };
  // The cases share one state, so each accepted label replaces the one before it and later cases
  // start from that; a refusal must leave the whole state as it was.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const State before = engine_.state;
    const Response response = run(alice_caller, Request::RenameProfile{"aaaa0001", c.label});
    if (c.code.empty()) {
      ok_of(response);
    } else {
      EXPECT_EQ(error_of(response).code, c.code);
      EXPECT_EQ(engine_.state, before);
    }
  }
  // Another user's profile does not exist for Alice.
  EXPECT_EQ(error_of(run(alice_caller, Request::RenameProfile{"bbbb0001", "Mine"})).code, "profile_not_found");
  // The refused rename left Bob's profile untouched.
  EXPECT_EQ(stored("bbbb0001")->label, "Bobs");
}

// The identity change, with the new account on this test's server and, where the test says so,
// the old account on a second server.
class EditIdentity : public AccountsTest {
 protected:
  // Argument order follows the request: id, server, username, password, label. The default
  // password keeps the request complete, so only a test that passes an empty password reaches the
  // missing-credentials refusal.
  Request::Op edit(std::string id, std::string server, std::string username, std::string label,
                   std::string pw = "pw") {
    return Request::EditIdentity{std::move(id), std::move(server), std::move(username), password(std::move(pw)),
                                 std::move(label)};
  }
  // Trusts both servers' test CAs at once.
  void trust_both(const ControlServer& other) {
    // Both CA files are joined into one bundle, and SSL_CERT_FILE points at it so HTTPS calls to
    // either server can be verified.
    const auto bundle = folder_.path() / "both-ca.pem";
    testing::write_text(bundle, testing::read_text(server_.ca_file()) + testing::read_text(other.ca_file()));
    testing::set_env("SSL_CERT_FILE", bundle.string());
  }
};

TEST_F(EditIdentity, NothingOrOnlyTheLabelChangesWithoutACall) {
  ProfileState& profile = add_stored("aaaa0001", "alice", alice_caller);
  profile.label = "Work";
  profile.label_custom = false;
  add_stored("aaaa0002", "carol", alice_caller).label = "Home";
  // Snapshot used to prove that the first two edits change nothing at all.
  const State before = engine_.state;

  // Same account (the server typed otherwise, the username in other case), label with blanks.
  const auto same = ok_of(run(alice_caller, edit("aaaa0001", "https://" + typed() + "/", " ALICE ", "  Work  ")));
  EXPECT_FALSE(same.note.has_value());
  // An empty label keeps the old one.
  ok_of(run(alice_caller, edit("aaaa0001", typed(), "alice", "")));
  EXPECT_EQ(engine_.state, before);

  // A label in other letter case is a rename.
  ok_of(run(alice_caller, edit("aaaa0001", typed(), "alice", "WORK")));
  EXPECT_EQ(stored("aaaa0001")->label, "WORK");
  EXPECT_TRUE(stored("aaaa0001")->label_custom);
  // Compared without case, home is the label of aaaa0002.
  EXPECT_EQ(error_of(run(alice_caller, edit("aaaa0001", typed(), "alice", "home"))).code, "label_taken");
  // No edit here signed in anywhere, because the account never changed.
  EXPECT_TRUE(server_.calls().empty());
}

TEST_F(EditIdentity, RefusalsBeforeTheSignIn) {
  add_stored("aaaa0001", "alice", alice_caller).label = "Work";
  add_stored("aaaa0002", "carol", alice_caller).label = "Home";
  struct Case {
    const char* what;
    Request::Op op;
    std::string code;
  };
  // Each refusal is decided before any sign-in: an http server, a username matching another
  // profile's account regardless of case, a trimmed label clashing with Home, a label of 41
  // characters and an empty password.
  const std::vector<Case> cases = {
      {"the form", edit("aaaa0001", "http://" + typed(), "dave", ""), "server_https"},
      {"an account another profile uses", edit("aaaa0001", typed(), "Carol", ""), "profile_duplicate"},
      {"a label another profile has", edit("aaaa0001", typed(), "dave", " HOME "), "label_taken"},
      {"a label too long", edit("aaaa0001", typed(), "dave", std::string(41, 'x')), "label_rule"},
      {"no password", edit("aaaa0001", typed(), "dave", "", ""), "type_credentials"},
  };
  const State before = engine_.state;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of(run(alice_caller, c.op)).code, c.code);
    EXPECT_EQ(engine_.state, before);
  }
  EXPECT_TRUE(server_.calls().empty());
  // The duplicate refusal names the other profile by its label.
  EXPECT_EQ(error_of(run(alice_caller, edit("aaaa0001", typed(), "Carol", ""))).args.at("name"), "Home");
}

TEST_F(EditIdentity, TheServersSpellingRevealsADuplicateAndTheNewTokenIsSignedOut) {
  add_stored("aaaa0001", "alice", alice_caller, "tok-old");
  add_stored("aaaa0002", "carol.jones", alice_caller).label = "Home";
  // The server spells the account Carol.Jones, so the typed cjones matches nothing until the
  // sign-in answers; only then is the duplicate found.
  server_.answer("POST", "/v1/client/login", {.body = login_body("tok-fresh", "Carol.Jones")});
  const State before = engine_.state;
  const auto error = error_of(run(alice_caller, edit("aaaa0001", typed(), "cjones", "")));
  EXPECT_EQ(error.code, "profile_duplicate");
  EXPECT_EQ(error.args.at("name"), "Home");
  EXPECT_EQ(engine_.state, before);
  // The duplicate is refused after the sign-in, so the fresh token is signed out at once, with an
  // empty JSON body and the fresh token as bearer.
  EXPECT_EQ(call_lines(), (std::vector<std::string>{"POST /v1/client/login", "POST /v1/client/logout"}));
  const auto logout = calls_of("POST", "/v1/client/logout");
  EXPECT_EQ(logout[0].header("Authorization"), "Bearer tok-fresh");
  EXPECT_EQ(logout[0].body, "{}");
}

TEST_F(EditIdentity, TheStepsFollowWhatTheOldProfileHolds) {
  ControlServer old_server;
  trust_both(old_server);
  struct Case {
    const char* what;
    bool signed_in;
    bool device_id;
    bool key;
    std::vector<std::string> old_calls;
    bool old_kept;
  };
  // With an old token, a registered device is removed, and otherwise the token is signed out;
  // without one, the old server is never called. Only the signed-out but registered case leaves a
  // device behind and is reported as kept. A logout answered 401 still counts as released.
  const std::vector<Case> cases = {
      {"signed in and registered", true, true, true, {"DELETE /v1/client/device"}, false},
      {"signed in, registered, no key", true, true, false, {"DELETE /v1/client/device"}, false},
      {"signed in with a key only", true, false, true, {"POST /v1/client/logout"}, false},
      {"signed in with nothing else", true, false, false, {"POST /v1/client/logout"}, false},
      {"signed out but registered", false, true, true, {}, true},
      {"signed out with a key only", false, false, true, {}, false},
      {"signed out with nothing", false, false, false, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from no profiles and from empty call records on both servers.
    engine_.state.profiles.clear();
    server_.reset();
    old_server.reset();
    // An empty token makes the old profile signed out.
    ProfileState& profile = add_stored("aaaa0001", "olduser", alice_caller, c.signed_in ? "tok-old" : "");
    profile.server = old_server.base();
    profile.typed = old_server.base();
    profile.label = "Old";
    profile.label_custom = false;
    // Non-default history fields show which of them the edit keeps (created_at) and which it
    // resets.
    profile.created_at = 1234;
    profile.last_connected_at = 99;
    profile.last_sites = 7;
    profile.last_state = LastState::limit;
    profile.managed = {"peer"};
    if (!c.device_id) profile.peer_id.clear();
    if (!c.key) profile.private_key.clear();
    // Copied so the test can show that the edited profile holds a newly generated key.
    const std::string old_key = profile.private_key.str();
    old_server.answer("DELETE", "/v1/client/device", {.status = 200});
    old_server.answer("POST", "/v1/client/logout", {.status = 401});
    // On this test's server the new account signs in as NewUser and registers as dev-new.
    program_sign_in("tok-new", "NewUser", "dev-new");

    // The blanks around the server and the username are trimmed; the stored username takes the
    // server's spelling, NewUser.
    const auto ok = ok_of(run(alice_caller, edit("aaaa0001", " " + typed() + " ", " newuser ", "")));

    // The old account is released with its own token, the new one registers a new key.
    std::vector<std::string> old_lines;
    for (const auto& call : old_server.calls()) {
      old_lines.push_back(call.method + " " + call.path);
      // Each call to the old server uses the old token, never the new one.
      EXPECT_EQ(call.header("Authorization"), "Bearer tok-old");
    }
    EXPECT_EQ(old_lines, c.old_calls);
    // The new server sees the sign-in first and then the registration of the new key.
    EXPECT_EQ(call_lines(), (std::vector<std::string>{"POST /v1/client/login", "POST /v1/client/device"}));
    EXPECT_EQ(calls_of("POST", "/v1/client/device")[0].header("Authorization"), "Bearer tok-new");

    const ProfileState& after = *stored("aaaa0001");
    // The profile is changed in place: still one profile with the same id.
    EXPECT_EQ(engine_.state.profiles.size(), 1u);
    EXPECT_EQ(after.server, base());
    EXPECT_EQ(after.typed, typed());
    EXPECT_EQ(after.username, "NewUser");
    EXPECT_EQ(after.label, typed());  // a default label follows the account
    EXPECT_FALSE(after.label_custom);
    EXPECT_EQ(after.token.str(), "tok-new");
    EXPECT_EQ(after.peer_id, "dev-new");
    EXPECT_NE(after.private_key.str(), old_key);
    // The device is forgotten when there was one; the managed peers go with a dropped tunnel.
    EXPECT_EQ(after.managed.empty(), c.device_id || c.key);
    EXPECT_EQ(after.created_at, 1234u);
    // The connection history is reset for the new account: last connection 0, one site and a fine
    // state.
    EXPECT_EQ(after.last_connected_at, 0u);
    EXPECT_EQ(after.last_sites, 1u);
    EXPECT_EQ(after.last_state, LastState::fine);
    // A person editing their own profile stays its owner.
    EXPECT_EQ(after.owner_sid, alice_caller.sid);
    EXPECT_EQ(saved_state(), engine_.state);

    ASSERT_TRUE(ok.note.has_value());
    if (c.old_kept) {
      EXPECT_EQ(ok.note->code, "edit_old_kept");
      EXPECT_EQ(ok.note->args, (Args{{"old_user", "olduser"}, {"old_ws", old_server.base().substr(8)}}));
    } else {
      EXPECT_EQ(ok.note->code, "edit_done");
      EXPECT_EQ(ok.note->text, "Profile updated. This PC is now signed in as NewUser at " + typed() + ".");
    }
    const std::string line = "profile aaaa0001 is NewUser at " + base() + " now";
    const std::string log_text = log();
    // The log names the new account by its base and adds the kept-device clause only when the old
    // device stayed.
    EXPECT_NE(log_text.find(line + (c.old_kept ? "; the old device is kept\n" : "\n")), std::string::npos)
        << log_text;
    // No token text may reach the log.
    EXPECT_EQ(log_text.find("tok-"), std::string::npos);
  }
}

TEST_F(EditIdentity, AnOldServerThatRefusesOrDoesNotAnswerKeepsTheOldDevice) {
  ControlServer old_server;
  trust_both(old_server);
  // Bounds the case of an old server that never answers; every other call of a loaded machine
  // must still fit in it, the new server's sign-in included.
  engine_.call_bounds.whole = std::chrono::seconds(5);
  struct Case {
    const char* what;
    bool registered;  // DELETE when registered, else the sign-out
    ProgrammedAnswer answer;
    bool old_kept;
    bool logged;
  };
  // A removal is done on 410 only; a sign-out is done on 200 and on 410. Every other status,
  // silence and a closed connection keep the old device. Only the cases that reach no answer are
  // logged as unreachable.
  const std::vector<Case> cases = {
      {"removal answered 404", true, {.status = 404}, true, false},
      {"removal answered 410", true, {.status = 410}, false, false},
      {"removal answered 401", true, {.status = 401}, true, false},
      {"removal never answered", true, {.mode = "never"}, true, true},
      {"sign-out answered 410", false, {.status = 410}, false, false},
      {"sign-out answered 200", false, {.status = 200}, false, false},
      {"sign-out answered 500", false, {.status = 500}, true, false},
      {"sign-out not answered", false, {.mode = "close"}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine_.state.profiles.clear();
    server_.reset();
    old_server.reset();
    // The fifth argument picks whether the old profile counts as registered, which decides if the
    // release is a DELETE or a sign-out.
    ProfileState& profile = add_stored("aaaa0001", "olduser", alice_caller, "tok-old", c.registered);
    profile.server = old_server.base();
    old_server.answer(c.registered ? "DELETE" : "POST", c.registered ? "/v1/client/device" : "/v1/client/logout",
                      c.answer);
    program_sign_in("tok-new", "newuser");
    // The new label is applied as the person's own, whatever the old server answered.
    const auto ok = ok_of(run(alice_caller, edit("aaaa0001", typed(), "newuser", "Renamed")));
    ASSERT_TRUE(ok.note.has_value());
    EXPECT_EQ(ok.note->code, c.old_kept ? "edit_old_kept" : "edit_done");
    EXPECT_EQ(stored("aaaa0001")->username, "newuser");
    EXPECT_EQ(stored("aaaa0001")->label, "Renamed");
    EXPECT_TRUE(stored("aaaa0001")->label_custom);
    // The release is tried once, with no retry after a refusal or a silence.
    EXPECT_EQ(old_server.calls().size(), 1u);
  }
  // The unreachable cases log the old server's base, not the new one's.
  EXPECT_NE(log().find("releasing the old account: cannot reach " + old_server.base() + ": "), std::string::npos);
}

TEST_F(EditIdentity, AFailedSignInChangesNothingAndReleasesNothing) {
  ProfileState& profile = add_stored("aaaa0001", "alice", alice_caller, "tok-old");
  engine_.state.current = "aaaa0001";
  engine_.state.want_connected = true;
  engine_.tunnel.emplace();
  engine_.tunnel->profile_id = "aaaa0001";
  (void)profile;
  // The new account is refused, so nothing may be released and no tunnel may be dropped.
  server_.answer("POST", "/v1/client/login", {.status = 401, .body = error_body("bad_credentials")});
  const State before = engine_.state;
  EXPECT_EQ(error_of(run(alice_caller, edit("aaaa0001", typed(), "dave", ""))).code, "bad_credentials");
  EXPECT_EQ(engine_.state, before);
  EXPECT_TRUE(engine_.tunnel.has_value());
  // No call reaches the old account: its release only follows a successful sign-in.
  EXPECT_EQ(call_lines(), (std::vector<std::string>{"POST /v1/client/login"}));
}

TEST_F(EditIdentity, TheTunnelOfTheProfileIsLetGoOnceTheNewAccountSignedIn) {
  add_stored("aaaa0001", "alice", alice_caller, "tok-old");
  engine_.state.current = "aaaa0001";
  engine_.state.want_connected = true;
  engine_.tunnel.emplace();
  engine_.tunnel->profile_id = "aaaa0001";
  server_.answer("DELETE", "/v1/client/device", {.status = 200});
  program_sign_in("tok-new", "dave");
  // The edit drops the tunnel and the wish to connect, but the profile stays current.
  ok_of(run(alice_caller, edit("aaaa0001", typed(), "dave", "")));
  EXPECT_FALSE(engine_.tunnel.has_value());
  EXPECT_FALSE(engine_.state.want_connected);
  EXPECT_EQ(engine_.state.current, "aaaa0001");
  EXPECT_NE(log().find("the profile changed account"), std::string::npos);
}

TEST_F(EditIdentity, AnAdministratorMovesAnotherUsersProfileAndBecomesItsOwner) {
  // A profile that is not registered is released by a sign-out, answered 200 here.
  add_stored("aaaa0001", "alice", alice_caller, "tok-old", false);
  server_.answer("POST", "/v1/client/logout", {.status = 200});
  program_sign_in("tok-new", "dave");
  // The administrator may edit a profile owned by someone else, and the edited profile then
  // belongs to the administrator.
  ok_of(run(admin_caller, edit("aaaa0001", typed(), "dave", "")));
  EXPECT_EQ(stored("aaaa0001")->owner_sid, admin_caller.sid);
}

class DeleteProfile : public AccountsTest {
 protected:
  // By default the deletion also removes the device from the server; local_only skips the server.
  Request::Op remove(std::string id, bool local_only = false) {
    return Request::DeleteProfile{std::move(id), local_only};
  }
};

TEST_F(DeleteProfile, ASignedInProfileRemovesThisPcFirst) {
  add_stored("aaaa0001", "alice", alice_caller, "tok-a").label = "Work";
  server_.answer("DELETE", "/v1/client/device", {.status = 200});
  const auto ok = ok_of(run(alice_caller, remove("aaaa0001")));
  ASSERT_TRUE(ok.note.has_value());
  EXPECT_EQ(ok.note->code, "delete_done");
  EXPECT_EQ(ok.note->text, "The profile Work was deleted.");
  EXPECT_TRUE(engine_.state.profiles.empty());
  const auto calls = calls_of("DELETE", "/v1/client/device");
  ASSERT_EQ(calls.size(), 1u);
  // The removal carries the profile's own token and an empty body.
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer tok-a");
  EXPECT_EQ(calls[0].body, "");
  EXPECT_EQ(saved_state(), engine_.state);
  EXPECT_NE(log().find("profile aaaa0001 deleted"), std::string::npos);
}

TEST_F(DeleteProfile, TheServersAnswerToTheRemoval) {
  // A short whole-call bound keeps the no-answer case quick.
  engine_.call_bounds.whole = std::chrono::milliseconds(1500);
  const std::string ws = "127.0.0.1:" + base().substr(base().rfind(':') + 1);
  struct Case {
    const char* what;
    std::vector<ProgrammedAnswer> removals;       // answers to DELETE, in turn
    std::vector<ProgrammedAnswer> registrations;  // answers to POST /v1/client/device, in turn
    std::string code;                             // empty: deleted
    std::string ask;
    bool token_kept;
    std::vector<std::string> calls;
  };
  // A 409 whose body names not_registered; other 409 codes are passed on as refusals.
  const ProgrammedAnswer not_registered{.status = 409, .body = error_body("not_registered")};
  // 200 and 410 delete the profile, whatever the body. A 401 clears the token and asks for the
  // password. 503, 500 and silence are unreachable, and 403 and other 409 codes pass their refusal
  // on; each of these offers local_only. not_registered registers the PC once and retries the
  // removal; a registration answered 410 counts as removed, and a failed registration or a second
  // not_registered ends as unreachable.
  const std::vector<Case> cases = {
      {"200", {{.status = 200}}, {}, "", "", true, {"DELETE /v1/client/device"}},
      {"410", {{.status = 410, .body = "<html>gone</html>"}}, {}, "", "", true, {"DELETE /v1/client/device"}},
      {"401 asks for the password", {{.status = 401}}, {}, "delete_needs_signin", "password", false,
       {"DELETE /v1/client/device"}},
      {"503", {{.status = 503}}, {}, "delete_unreachable", "local_only", true, {"DELETE /v1/client/device"}},
      {"500 with a refusal's body", {{.status = 500, .body = error_body("disabled")}}, {}, "delete_unreachable",
       "local_only", true, {"DELETE /v1/client/device"}},
      {"403 tells the refusal", {{.status = 403, .body = error_body("disabled")}}, {}, "disabled", "local_only",
       true, {"DELETE /v1/client/device"}},
      {"404", {{.status = 404}}, {}, "", "local_only", true, {"DELETE /v1/client/device"}},
      {"409 of another kind", {{.status = 409, .body = error_body("too_many_pcs")}}, {}, "too_many_pcs",
       "local_only", true, {"DELETE /v1/client/device"}},
      {"not registered: registered and removed", {not_registered, {.status = 200}}, {{.status = 201, .body = profile_body("d")}},
       "", "", true, {"DELETE /v1/client/device", "POST /v1/client/device", "DELETE /v1/client/device"}},
      {"not registered: the registration says removed", {not_registered}, {{.status = 410}}, "", "", true,
       {"DELETE /v1/client/device", "POST /v1/client/device"}},
      {"not registered: the registration fails", {not_registered}, {{.status = 500}}, "delete_unreachable",
       "local_only", true, {"DELETE /v1/client/device", "POST /v1/client/device"}},
      {"not registered twice", {not_registered, not_registered}, {{.status = 200, .body = profile_body("d")}},
       "delete_unreachable", "local_only", true,
       {"DELETE /v1/client/device", "POST /v1/client/device", "DELETE /v1/client/device"}},
      {"no answer", {{.mode = "never"}}, {}, "delete_unreachable", "local_only", true, {"DELETE /v1/client/device"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine_.state.profiles.clear();
    server_.reset();
    add_stored("aaaa0001", "alice", alice_caller, "tok-a");
    // Programmed answers are queued, so repeated calls to one path get them in turn.
    for (const auto& answer : c.removals) server_.answer("DELETE", "/v1/client/device", answer);
    for (const auto& answer : c.registrations) server_.answer("POST", "/v1/client/device", answer);
    const Response response = run(alice_caller, remove("aaaa0001"));
    EXPECT_EQ(call_lines(), c.calls);
    // Success needs both code and ask to be empty. The 404 case has an ask but no code, so it is
    // an error whose code goes unchecked.
    if (c.code.empty() && c.ask.empty()) {
      ok_of(response);
      EXPECT_TRUE(engine_.state.profiles.empty());
      continue;
    }
    const auto& error = error_of(response);
    if (!c.code.empty()) {
      EXPECT_EQ(error.code, c.code);
    }
    EXPECT_EQ(error.ask, c.ask);
    // Only these two codes name the server in their args.
    if (error.code == "delete_unreachable" || error.code == "delete_needs_signin") {
      EXPECT_EQ(error.args, (Args{{"ws", ws}}));
    }
    ASSERT_EQ(engine_.state.profiles.size(), 1u);
    // Only the 401 case drops the token; every other failure keeps it for a later try.
    EXPECT_EQ(!stored("aaaa0001")->token.empty(), c.token_kept);
  }
  EXPECT_NE(log().find("removing the device: cannot reach " + base() + ": "), std::string::npos);
}

TEST_F(DeleteProfile, WithoutASignIn) {
  struct Case {
    const char* what;
    bool key;
    LastState last_state;
    bool local_only;
    bool asks;
  };
  // With no token, only a key on a PC not known to be removed asks for the password. A removed PC,
  // a profile without a key and a local-only request are deleted at once.
  const std::vector<Case> cases = {
      {"a key asks for the password", true, LastState::needs_signin, false, true},
      {"a removed PC is deleted at once", true, LastState::removed, false, false},
      {"without a key it is deleted at once", false, LastState::fine, false, false},
      {"on this PC only", true, LastState::fine, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine_.state.profiles.clear();
    ProfileState& profile = add_stored("aaaa0001", "alice", alice_caller, "", c.key);
    profile.last_state = c.last_state;
    const Response response = run(alice_caller, remove("aaaa0001", c.local_only));
    if (c.asks) {
      const auto& error = error_of(response);
      EXPECT_EQ(error.code, "delete_needs_signin");
      EXPECT_EQ(error.ask, "password");
      EXPECT_EQ(engine_.state.profiles.size(), 1u);
    } else {
      EXPECT_EQ(ok_of(response).note->code, "delete_done");
      EXPECT_TRUE(engine_.state.profiles.empty());
    }
  }
  // None of these cases has a token, so the server is never called.
  EXPECT_TRUE(server_.calls().empty());
}

TEST_F(DeleteProfile, OnThisPcOnlyNeverCallsTheServer) {
  add_stored("aaaa0001", "alice", alice_caller, "tok-a");
  // local_only skips the server even though a token is there to use.
  ok_of(run(alice_caller, remove("aaaa0001", true)));
  EXPECT_TRUE(engine_.state.profiles.empty());
  EXPECT_TRUE(server_.calls().empty());
}

TEST_F(DeleteProfile, TheCurrentProfilesTunnelIsDroppedEvenWhenTheDeletionFails) {
  add_stored("aaaa0001", "alice", alice_caller, "tok-a");
  engine_.state.current = "aaaa0001";
  engine_.state.want_connected = true;
  // The tunnel, the wish to connect and the pending retry are all expected to be cleared.
  engine_.retry_at = MonotonicClock::now();
  engine_.tunnel.emplace();
  engine_.tunnel->profile_id = "aaaa0001";
  server_.answer("DELETE", "/v1/client/device", {.status = 503});
  // RemovePc names no id, so it acts on the current profile. A 503 keeps the profile and offers
  // local_only, yet the tunnel is still dropped.
  EXPECT_EQ(error_of(run(alice_caller, Request::RemovePc{})).ask, "local_only");
  EXPECT_FALSE(engine_.tunnel.has_value());
  EXPECT_FALSE(engine_.state.want_connected);
  EXPECT_FALSE(engine_.retry_at.has_value());
  EXPECT_EQ(engine_.state.profiles.size(), 1u);
  EXPECT_NE(log().find("the profile was deleted"), std::string::npos);
  EXPECT_EQ(saved_state(), engine_.state);
}

TEST_F(DeleteProfile, LettingGoOfTheCurrentProfileIsSavedAlsoWithoutATunnel) {
  add_stored("aaaa0001", "alice", alice_caller, "");
  engine_.state.current = "aaaa0001";
  engine_.state.auto_connect = true;
  engine_.state.want_connected = true;
  // Saving first puts a wish to connect on disk, so the test can see it cleared there.
  save_state(engine_);
  // The deletion asks for the password and keeps the profile; a restart must not connect it.
  EXPECT_EQ(error_of(run(alice_caller, remove("aaaa0001"))).ask, "password");
  EXPECT_FALSE(engine_.state.want_connected);
  EXPECT_FALSE(saved_state().want_connected);
}

TEST_F(DeleteProfile, DeletingTheCurrentOfThreeMakesTheFirstRemainingCurrent) {
  add_stored("aaaa0001", "a", alice_caller, "");
  add_stored("aaaa0002", "b", alice_caller, "");
  add_stored("aaaa0003", "c", alice_caller, "");
  // The deleted profile's message goes with it; another's stays.
  engine_.state.current = "aaaa0002";
  engine_.state.want_connected = true;
  // The shown message belongs to the profile about to be deleted.
  engine_.shown_message = ShownMessage{"aaaa0002", said_from_str("about b")};
  ok_of(run(alice_caller, remove("aaaa0002", true)));
  // The first remaining profile in stored order becomes current, not the one after the deleted
  // one, and the wish to connect is cleared.
  EXPECT_EQ(engine_.state.current, "aaaa0001");
  EXPECT_FALSE(engine_.state.want_connected);
  EXPECT_FALSE(engine_.shown_message.has_value());

  // Deleting another than the current profile keeps the current one and the wish to connect.
  engine_.state.want_connected = true;
  engine_.shown_message = ShownMessage{"aaaa0001", said_from_str("about a")};
  ok_of(run(alice_caller, remove("aaaa0003", true)));
  EXPECT_EQ(engine_.state.current, "aaaa0001");
  EXPECT_TRUE(engine_.state.want_connected);
  EXPECT_TRUE(engine_.shown_message.has_value());

  // Deleting the last profile leaves no current one.
  ok_of(run(alice_caller, remove("aaaa0001", true)));
  EXPECT_EQ(engine_.state.current, "");
  EXPECT_TRUE(engine_.state.profiles.empty());
  EXPECT_EQ(saved_state(), engine_.state);
}

TEST_F(DeleteProfile, ForgettingAnUnknownIdStillSavesAndLogs) {
  add_stored("aaaa0001", "a", alice_caller);
  engine_.state.current = "aaaa0001";
  // The id matches no stored profile, yet the state is still saved and a deletion is logged.
  forget_profile(engine_, "ffff0000");
  EXPECT_EQ(engine_.state.profiles.size(), 1u);
  EXPECT_EQ(engine_.state.current, "aaaa0001");
  EXPECT_EQ(saved_state(), engine_.state);
  EXPECT_NE(log().find("profile ffff0000 deleted"), std::string::npos);
}

class SignInAndDelete : public AccountsTest {
 protected:
  // Defaults to a nonempty password so the sign-in goes ahead.
  Request::Op sign_in_and_delete(std::string id, std::string pw = "pw") {
    return Request::SignInAndDelete{std::move(id), password(std::move(pw))};
  }
};

TEST_F(SignInAndDelete, TheStepsWithAndWithoutAKey) {
  struct Case {
    const char* what;
    bool key;
    std::vector<std::string> calls;
  };
  // With a key, the PC is registered with the fresh token and then removed. Without one, the fresh
  // token is only signed out, and a logout answered 500 still lets the deletion finish.
  const std::vector<Case> cases = {
      {"with a key: register, then remove", true,
       {"POST /v1/client/login", "POST /v1/client/device", "DELETE /v1/client/device"}},
      {"without a key: the new token is signed out", false, {"POST /v1/client/login", "POST /v1/client/logout"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine_.state.profiles.clear();
    server_.reset();
    add_stored("aaaa0001", "alice", alice_caller, "", c.key).label = "Work";
    server_.answer("POST", "/v1/client/login", {.body = login_body("tok-del", "alice")});
    server_.answer("POST", "/v1/client/device", {.status = 200, .body = profile_body("d")});
    server_.answer("DELETE", "/v1/client/device", {.status = 200});
    server_.answer("POST", "/v1/client/logout", {.status = 500});
    const auto ok = ok_of(run(alice_caller, sign_in_and_delete("aaaa0001")));
    EXPECT_EQ(ok.note->text, "The profile Work was deleted.");
    EXPECT_TRUE(engine_.state.profiles.empty());
    EXPECT_EQ(call_lines(), c.calls);
    for (const auto& call : server_.calls()) {
      // Every call after the sign-in carries the token that the sign-in just gave.
      if (call.path != "/v1/client/login") {
        EXPECT_EQ(call.header("Authorization"), "Bearer tok-del");
      }
    }
  }
}

TEST_F(SignInAndDelete, FailuresKeepTheProfile) {
  struct Case {
    const char* what;
    ProgrammedAnswer login;
    ProgrammedAnswer registration;
    ProgrammedAnswer removal;
    std::string code;
    std::string ask;
    bool deleted;
    std::string token;  // the token the kept profile holds
  };
  const ProgrammedAnswer signed_in{.body = login_body("tok-del", "alice")};
  const ProgrammedAnswer registered{.status = 201, .body = profile_body("d")};
  // A failed or unreadable sign-in keeps the profile without a token. A registration answered 410
  // deletes it with no removal. A failed or refused registration and a refused or not-registered
  // removal keep the profile with the fresh token. A removal answered 401 drops the token and asks
  // for the password, and not_registered here leads to no second registration.
  const std::vector<Case> cases = {
      {"a wrong password", {.status = 401, .body = error_body("bad_credentials")}, registered, {.status = 200},
       "bad_credentials", "", false, ""},
      {"an unreadable sign-in answer", {.body = "<html></html>"}, registered, {.status = 200}, "", "", false, ""},
      {"the registration says removed", signed_in, {.status = 410}, {.status = 500}, "", "", true, ""},
      {"the registration fails", signed_in, {.status = 500}, {.status = 200}, "delete_unreachable", "local_only",
       false, "tok-del"},
      {"the registration is refused", signed_in, {.status = 403, .body = error_body("too_many_pcs")},
       {.status = 200}, "delete_unreachable", "local_only", false, "tok-del"},
      {"the removal is refused", signed_in, registered, {.status = 403, .body = error_body("disabled")}, "disabled",
       "local_only", false, "tok-del"},
      {"the removal says signed out", signed_in, registered, {.status = 401}, "delete_needs_signin", "password",
       false, ""},
      {"the removal is not registered: no second registration", signed_in, registered,
       {.status = 409, .body = error_body("not_registered")}, "delete_unreachable", "local_only", false, "tok-del"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine_.state.profiles.clear();
    server_.reset();
    add_stored("aaaa0001", "alice", alice_caller, "");
    // Saving first lets the test compare the token on disk with the one in memory after the
    // failure.
    save_state(engine_);
    server_.answer("POST", "/v1/client/login", c.login);
    server_.answer("POST", "/v1/client/device", c.registration);
    server_.answer("DELETE", "/v1/client/device", c.removal);
    const Response response = run(alice_caller, sign_in_and_delete("aaaa0001"));
    if (c.deleted) {
      ok_of(response);
      EXPECT_TRUE(engine_.state.profiles.empty());
      EXPECT_TRUE(calls_of("DELETE", "/v1/client/device").empty());
      continue;
    }
    const auto& error = error_of(response);
    if (!c.code.empty()) {
      EXPECT_EQ(error.code, c.code);
    }
    EXPECT_EQ(error.ask, c.ask);
    ASSERT_EQ(engine_.state.profiles.size(), 1u);
    EXPECT_EQ(stored("aaaa0001")->token.str(), c.token);
    // The kept token is also saved, so it outlasts a restart.
    EXPECT_EQ(saved_profile("aaaa0001").token.str(), c.token);
  }
}

}  // namespace
}  // namespace vornik
