// The dispatcher on an engine made in memory: the access rule in its order, the refusal's log line
// and answer, and the short operations.

#include "service/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "door_fixtures.h"
#include "service/log_writer.h"
#include "test_support.h"

namespace vornik {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::admin;
using testing::alice;
using testing::bob;
using testing::owned_profile;
using testing::unidentified;

// Answers compared in full below. not_found also answers an operation that finds no current
// profile; in_use answers a request that would end or take another user's VPN.
const std::string not_found = "That profile is not on this PC any more.";
const std::string unknown = "The VPN service could not tell which Linux user is asking, so it changed nothing.";
const std::string not_yours =
    "This PC's VPN was signed in by another Linux user. Only they, or an administrator, can change it.";
const std::string in_use = "The VPN is in use by another Linux account on this PC.";

// A user who keeps no profile on this PC.
const Caller carol{"S-1-22-1-1004", false};

// The answer of a sign-in whose server cannot be reached.
const std::string unreachable =
    "The server could not be reached. Check the address and this PC's internet connection.";

// The profiles' server in these tests: a loopback port where nothing listens, so an operation that
// passes the access rule fails at once at the server and no call leaves this machine.
const std::string nowhere_typed = "127.0.0.1:1";
// The typed address as the stored server URL, which the connect's error message quotes.
const std::string nowhere = "https://" + nowhere_typed;
// A connect reaches for the server's profile first; the system's words follow this.
const std::string no_server = "cannot reach " + nowhere + ": ";

// The response's message cut to the length of `start`, to compare a sentence that ends in the
// system's own words.
std::string message_start(const std::string& message, const std::string& start) {
  // If the message is shorter than start, substr returns it whole and the comparison fails.
  return message.substr(0, start.size());
}

Request req(Request::Op op) { return Request{std::move(op)}; }

Secret pw(const char* text) { return Secret(std::string(text)); }

// "ok", or the error's message.
std::string result_of(const Response& response) {
  // Ok becomes "ok", so one string column of a case table can hold both successes and error
  // messages.
  if (std::holds_alternative<Response::Ok>(response.result)) return "ok";
  return std::get<Response::Error>(response.result).message;
}

// Both alternatives carry a status, so a test can read the state shown after success or failure
// alike.
const Status& status_of(const Response& response) {
  if (auto* ok = std::get_if<Response::Ok>(&response.result)) return ok->status;
  return std::get<Response::Error>(response.result).status;
}

// An engine in memory with four profiles, all on a server where nothing listens. Its saves go
// under dir_/state and its log to dir_/log.txt. Tests call SetUp again to start each case afresh.
class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine's saves land under dir_/state, where saved() looks for state.bin.
    testing::set_env("STATE_DIRECTORY", (dir_ / "state").string());
    // Assigning a new Engine drops any tunnel, retry or shown message an earlier case left behind
    // when SetUp runs again.
    engine_ = Engine{};
    engine_.log = open_log(dir_ / "log.txt");
    engine_.state.version = 2;
    // Alice's two profiles, Bob's (the current one) and one without an owner.
    engine_.state.profiles = {owned_profile("aaaa0001", alice.sid), owned_profile("bbbb0001", bob.sid),
                              owned_profile("0000open", ""), owned_profile("aaaa0002", alice.sid)};
    // Every profile's server is the loopback port where nothing listens.
    for (auto& profile : engine_.state.profiles) {
      profile.typed = nowhere_typed;
      profile.server = nowhere;
    }
    // Bob's profile is the state's current one; other callers are each shown one of their own.
    engine_.state.current = "bbbb0001";
  }
  std::string log() const { return testing::read_text(dir_ / "log.txt"); }
  // Reports only whether a save happened since the directory was last cleared, not what was saved.
  bool saved() const { return std::filesystem::exists(dir_ / "state" / "state.bin"); }
  void forget_saves() { std::filesystem::remove_all(dir_ / "state"); }

  testing::TempDir dir_;
  Engine engine_;
};

// Each operation's log name, its words hyphenated, listed in the order of the request's
// alternatives.
TEST(OperationLogName, HyphenatedWordsInVariantOrder) {
  const std::vector<std::pair<Request::Op, std::string>> cases = {
      {Request::Status{}, "status"},
      {Request::SignIn{}, "sign-in"},
      {Request::ChangePassword{}, "change-password"},
      {Request::Connect{}, "connect"},
      {Request::Disconnect{}, "disconnect"},
      {Request::SignOut{}, "sign-out"},
      {Request::RemovePc{}, "remove-pc"},
      {Request::SetAutoConnect{}, "set-auto-connect"},
      {Request::AddProfile{}, "add-profile"},
      {Request::SelectProfile{}, "select-profile"},
      {Request::RenameProfile{}, "rename-profile"},
      {Request::EditIdentity{}, "edit-identity"},
      {Request::SignInAgain{}, "sign-in-again"},
      {Request::SignOutProfile{}, "sign-out-profile"},
      {Request::DeleteProfile{}, "delete-profile"},
      {Request::SignInAndDelete{}, "sign-in-and-delete"},
  };
  // req() wraps each op so the name comes from a whole Request, as the dispatcher sees it.
  for (const auto& [op, name] : cases) EXPECT_EQ(operation_log_name(req(op)), name);
}

// The cases show this order. An id naming another user's profile, or no profile, answers not_found
// before the caller's identity is checked, so an unidentified caller learns only "not found". Only
// an unowned profile's id reaches the unknown-caller refusal. An administrator passes ownership
// but not an unknown id.
TEST_F(Dispatcher, TheAccessRuleInItsOrder) {
  struct Case {
    const char* what;
    Caller caller;
    Request::Op op;
    std::string result;  // "ok" or the message
    bool refused;        // a refusal of the access rule, logged
  };
  const std::vector<Case> cases = {
      {"status is open to anyone", unidentified, Request::Status{}, "ok", false},
      {"status for another user", alice, Request::Status{}, "ok", false},
      {"unidentified connect", unidentified, Request::Connect{}, unknown, true},
      {"unidentified sign-in", unidentified, Request::SignIn{nowhere_typed, "x", pw("pw")}, unknown, true},
      {"unidentified set-auto-connect", unidentified, Request::SetAutoConnect{true}, unknown, true},
      {"unidentified names an owned profile", unidentified, Request::SelectProfile{"bbbb0001", false}, not_found, true},
      {"unidentified names an unowned profile", unidentified, Request::SelectProfile{"0000open", false}, unknown, true},
      {"unidentified names no profile", unidentified, Request::DeleteProfile{"ffffffff", false}, not_found, true},
      {"another user's profile by id", alice, Request::DeleteProfile{"bbbb0001", false}, not_found, true},
      {"another user's profile, rename", bob, Request::RenameProfile{"aaaa0001", "mine"}, not_found, true},
      {"an unknown id even for an administrator", admin, Request::SelectProfile{"ffffffff", false}, not_found, true},
      {"ids are compared byte for byte", bob, Request::SelectProfile{"BBBB0001", false}, not_found, true},
      {"an administrator passes", admin, Request::DeleteProfile{"bbbb0001", false},
       "The server could not be reached, so this PC is still listed in the workspace 127.0.0.1:1.", false},
      {"the owner passes", bob, Request::SignOutProfile{"bbbb0001"}, "ok", false},
      {"an unowned profile is anyone's", alice, Request::SignInAgain{"0000open", pw("pw")}, unreachable, false},
      // Another user's idle current profile: the caller's own shown profile is what these act on.
      {"connect beside another user's current profile", alice, Request::Connect{}, no_server, false},
      {"disconnect beside another user's current profile", alice, Request::Disconnect{}, "ok", false},
      {"auto-connect beside another user's current profile", alice, Request::SetAutoConnect{true}, "ok", false},
      {"change password beside another user's", alice, Request::ChangePassword{pw("a"), pw("b")}, no_server, false},
      {"sign out beside another user's", alice, Request::SignOut{}, "ok", false},
      {"remove the PC beside another user's", alice, Request::RemovePc{},
       "The server could not be reached, so this PC is still listed in the workspace 127.0.0.1:1.", false},
      {"sign-in is never not_yours", alice, Request::SignIn{nowhere_typed, "x", pw("pw")}, unreachable, false},
      {"add-profile is never not_yours", alice, Request::AddProfile{nowhere_typed, "x", pw("pw"), ""}, unreachable,
       false},
      {"the owner's connect", bob, Request::Connect{}, no_server, false},
      {"an administrator's set-auto-connect", admin, Request::SetAutoConnect{true}, "ok", false},
      {"select one's own", alice, Request::SelectProfile{"aaaa0002", false}, "ok", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp restores the engine, and the log is removed and reopened so each case's log holds only
    // its own lines.
    SetUp();
    std::filesystem::remove(dir_ / "log.txt");
    engine_.log = open_log(dir_ / "log.txt");
    const Response response = handle_request(engine_, c.caller, req(c.op));
    // These messages end in the system's own words, so only their start is compared.
    if (c.result == no_server) {
      EXPECT_EQ(message_start(result_of(response), no_server), no_server);
    } else {
      EXPECT_EQ(result_of(response), c.result);
    }
    // A refusal is logged with the operation's name, the caller's SID or "an unidentified caller",
    // and the same message. It asks nothing of the client.
    if (c.refused) {
      const std::string who = c.caller.sid.empty() ? "an unidentified caller" : c.caller.sid;
      const std::string name(operation_log_name(req(c.op)));
      EXPECT_THAT(log(), HasSubstr(" refused " + name + " from " + who + ": " + c.result + "\n"));
      EXPECT_EQ(std::get<Response::Error>(response.result).ask, "");
    } else {
      EXPECT_THAT(log(), Not(HasSubstr("refused")));
    }
  }
}

// carol owns no profile, and with the unowned one removed the only profile she could be shown is
// bob's current one. Each of these operations on it is refused as not hers, whether or not its
// tunnel is up.
TEST_F(Dispatcher, ACallerWithNoProfileOfTheirOwnHasOnlyAnotherUsersCurrentProfile) {
  const std::vector<Request::Op> ops = {
      Request::Connect{},    Request::Disconnect{}, Request::SetAutoConnect{true}, Request::ChangePassword{pw("a"), pw("b")},
      Request::SignOut{},    Request::RemovePc{},
  };
  for (const bool tunnel : {false, true}) {
    for (const auto& op : ops) {
      const std::string name(operation_log_name(req(op)));
      SCOPED_TRACE(name + (tunnel ? ", bob's tunnel up" : ", bob's profile idle"));
      SetUp();
      std::filesystem::remove(dir_ / "log.txt");
      engine_.log = open_log(dir_ / "log.txt");
      // Removes 0000open, leaving bob's current profile as all there is for carol.
      std::erase_if(engine_.state.profiles, [](const ProfileState& p) { return p.owner_sid.empty(); });
      if (tunnel) engine_.tunnel = Tunnel{1, "bbbb0001"};
      const State before = engine_.state;
      EXPECT_EQ(result_of(handle_request(engine_, carol, req(op))), not_yours);
      EXPECT_THAT(log(), HasSubstr(" refused " + name + " from " + carol.sid + ": " + not_yours + "\n"));
      // The refusal leaves the state equal and the tunnel as it was.
      EXPECT_EQ(engine_.state, before);
      EXPECT_EQ(engine_.tunnel.has_value(), tunnel);
    }
  }
}

TEST_F(Dispatcher, ARefusalChangesAndSavesNothingAndShowsOnlyTheCallersProfiles) {
  const State before = engine_.state;
  const Response response = handle_request(engine_, alice, req(Request::SelectProfile{"bbbb0001", true}));
  const auto& error = std::get<Response::Error>(response.result);
  EXPECT_EQ(error.message, not_found);
  EXPECT_EQ(error.code, "profile_not_found");
  EXPECT_TRUE(error.args.empty());
  EXPECT_EQ(error.ask, "");
  EXPECT_EQ(engine_.state, before);
  EXPECT_FALSE(saved());
  std::vector<std::string> ids;
  for (const auto& p : error.status.profiles) ids.push_back(p.id);
  // The refusal's status shows only what alice may see: her profiles and the unowned one, in the
  // state's order. Her first profile is shown as current, since bob's is not hers.
  EXPECT_EQ(ids, (std::vector<std::string>{"aaaa0001", "0000open", "aaaa0002"}));
  EXPECT_EQ(error.status.current, "aaaa0001");
}

TEST_F(Dispatcher, NoPasswordReachesTheLogOrTheAnswer) {
  const std::vector<Request::Op> ops = {
      Request::SignIn{nowhere_typed, "ana", pw("hunter2-sign-in")},
      Request::ChangePassword{pw("hunter2-current"), pw("hunter2-new")},
      Request::AddProfile{nowhere_typed, "ana", pw("hunter2-add"), "x"},
      Request::EditIdentity{"aaaa0001", nowhere_typed, "ana", pw("hunter2-edit"), ""},
      Request::SignInAgain{"aaaa0001", pw("hunter2-again")},
      Request::SignInAndDelete{"aaaa0001", pw("hunter2-delete")},
  };
  // Every caller, so both the refusal paths and the paths that fail at the server are searched.
  for (const Caller& caller : {unidentified, alice, bob, admin}) {
    for (const auto& op : ops) {
      const std::string answer = write_response(handle_request(engine_, caller, req(op)));
      EXPECT_THAT(answer, Not(HasSubstr("hunter2")));
      EXPECT_THAT(answer, Not(HasSubstr("tok-")));  // the stored tokens
    }
  }
  // At least one refusal, from the unidentified caller, was logged, so the log was indeed written
  // to.
  EXPECT_THAT(log(), HasSubstr("refused"));
  EXPECT_THAT(log(), Not(HasSubstr("hunter2")));
  EXPECT_THAT(log(), Not(HasSubstr("tok-")));
}

// The server is unreachable, yet the wish to be connected is set and saved.
TEST_F(Dispatcher, ConnectRecordsTheWishAndSavesEvenWhenTheTunnelFails) {
  engine_.state.want_connected = false;
  const Response response = handle_request(engine_, bob, req(Request::Connect{}));
  EXPECT_EQ(message_start(result_of(response), no_server), no_server);
  EXPECT_TRUE(engine_.state.want_connected);
  EXPECT_TRUE(saved());
  EXPECT_THAT(log(), HasSubstr(" connect: " + no_server));
  // The failure is the shown message of the current profile, and a retry is pending.
  EXPECT_EQ(status_of(response).message, result_of(response));
  EXPECT_EQ(status_of(response).state, "connecting");
  EXPECT_TRUE(engine_.retry_at.has_value());
}

// With no current profile, connect stops at "Sign in first." The wish is still saved, but no retry
// is scheduled.
TEST_F(Dispatcher, ConnectWithNoCurrentProfileAsksToSignInFirst) {
  engine_.state.current.clear();
  const Response response = handle_request(engine_, alice, req(Request::Connect{}));
  EXPECT_EQ(result_of(response), "Sign in first.");
  EXPECT_EQ(std::get<Response::Error>(response.result).code, "sign_in_first");
  EXPECT_TRUE(engine_.state.want_connected);
  EXPECT_TRUE(saved());
  EXPECT_FALSE(engine_.retry_at.has_value());
}

// A tunnel already up answers at once without reaching the server.
TEST_F(Dispatcher, ConnectWithATunnelUpSucceedsAtOnce) {
  engine_.tunnel = Tunnel{1, "bbbb0001"};
  const Response response = handle_request(engine_, bob, req(Request::Connect{}));
  EXPECT_EQ(result_of(response), "ok");
  EXPECT_EQ(status_of(response).state, "connected");
}

// Both the wish and the retry are cleared, and the state is saved.
TEST_F(Dispatcher, DisconnectClearsTheWishAndTheRetryAndDropsTheTunnel) {
  engine_.state.want_connected = true;
  engine_.retry_at = MonotonicClock::now();
  // Without a tunnel the state is still saved.
  Response response = handle_request(engine_, bob, req(Request::Disconnect{}));
  EXPECT_EQ(result_of(response), "ok");
  EXPECT_FALSE(engine_.state.want_connected);
  EXPECT_FALSE(engine_.retry_at.has_value());
  EXPECT_TRUE(saved());
  EXPECT_EQ(status_of(response).state, "disconnected");

  // With a tunnel up, it is dropped and the log ends with " disconnected".
  engine_.tunnel = Tunnel{1, "bbbb0001"};
  response = handle_request(engine_, bob, req(Request::Disconnect{}));
  EXPECT_EQ(result_of(response), "ok");
  EXPECT_FALSE(engine_.tunnel.has_value());
  EXPECT_TRUE(log().ends_with(" disconnected\n"));
}

TEST_F(Dispatcher, SetAutoConnectStoresAndSaves) {
  for (bool on : {true, false}) {
    // Saves are removed each round, so saved() shows this call's own save.
    forget_saves();
    const Response response = handle_request(engine_, bob, req(Request::SetAutoConnect{on}));
    EXPECT_EQ(result_of(response), "ok");
    EXPECT_EQ(engine_.state.auto_connect, on);
    EXPECT_EQ(status_of(response).auto_connect, on);
    EXPECT_TRUE(saved());
  }
}

// These pass the access rule. The three that act on a profile then find none, while auto-connect
// and disconnect need none.
TEST_F(Dispatcher, WithNoCurrentProfile) {
  engine_.state.current.clear();
  const std::vector<std::pair<Request::Op, std::string>> cases = {
      {Request::ChangePassword{pw("a"), pw("b")}, not_found},
      {Request::SignOut{}, not_found},
      {Request::RemovePc{}, not_found},
      {Request::SetAutoConnect{true}, "ok"},
      {Request::Disconnect{}, "ok"},
  };
  for (const auto& [op, result] : cases) {
    SCOPED_TRACE(std::string(operation_log_name(req(op))));
    EXPECT_EQ(result_of(handle_request(engine_, alice, req(op))), result);
  }
  // The rule let them through: the operations themselves found no profile.
  EXPECT_THAT(log(), Not(HasSubstr("refused")));
}

// Only another user's live tunnel refuses the switch, and selecting the tunnel's own profile keeps
// it up. Any other tunnel is dropped with a " switching profiles" line, including one for a
// profile no longer in the state. An administrator may switch away from bob's.
TEST_F(Dispatcher, SelectProfileWhileAnotherUsersTunnelIsUp) {
  struct Case {
    const char* what;
    std::string tunnel_profile;
    Caller caller;
    std::string id;
    std::string result;
    bool tunnel_stays;
  };
  const std::vector<Case> cases = {
      {"another user's tunnel", "bbbb0001", alice, "aaaa0001", in_use, true},
      {"the same profile's tunnel", "aaaa0001", alice, "aaaa0001", "ok", true},
      {"one's own other tunnel", "aaaa0002", alice, "aaaa0001", "ok", false},
      {"an unowned profile's tunnel", "0000open", alice, "aaaa0001", "ok", false},
      {"a deleted profile's tunnel", "dead0000", alice, "aaaa0001", "ok", false},
      {"an administrator may switch", "bbbb0001", admin, "aaaa0001", "ok", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // Tunnel{1, id} ties the running tunnel to the given profile id; the id need not be in the
    // state.
    engine_.tunnel = Tunnel{1, c.tunnel_profile};
    const Response response = handle_request(engine_, c.caller, req(Request::SelectProfile{c.id, false}));
    EXPECT_EQ(result_of(response), c.result);
    EXPECT_EQ(engine_.tunnel.has_value(), c.tunnel_stays);
    if (c.result == "ok") {
      EXPECT_EQ(engine_.state.current, c.id);
      EXPECT_EQ(status_of(response).current, c.id);
      if (!c.tunnel_stays) {
        EXPECT_THAT(log(), HasSubstr(" switching profiles\n"));
      }
    } else {
      // A refused select leaves bob's profile current.
      EXPECT_EQ(engine_.state.current, "bbbb0001");
      EXPECT_THAT(log(), HasSubstr(" refused select-profile from " + c.caller.sid + ": " + in_use + "\n"));
    }
  }
}

// Bob's profile holds the VPN either with a running tunnel or with a pending retry while the wish
// is set.
TEST_F(Dispatcher, WhileAnotherUsersVpnIsInUseNothingTheCallerAsksEndsOrTakesIt) {
  // Bob's current profile holds the VPN: its tunnel runs, or its connect is pending.
  struct Holding {
    const char* what;
    bool tunnel;
  };
  struct Ask {
    const char* what;
    Caller caller;
    Request::Op op;
    std::string result;
  };
  const std::vector<Holding> holdings = {{"bob's tunnel is up", true}, {"bob's connect is pending", false}};
  const std::vector<Ask> asks = {
      {"alice's connect", alice, Request::Connect{}, in_use},
      {"alice's disconnect", alice, Request::Disconnect{}, in_use},
      {"alice's auto-connect switch", alice, Request::SetAutoConnect{false}, in_use},
      {"alice selects her own profile", alice, Request::SelectProfile{"aaaa0002", true}, in_use},
      {"carol, who sees only the open profile, connects", carol, Request::Connect{}, in_use},
      // Alice's own profiles stay hers to work on; none of it touches bob's VPN.
      {"alice signs her shown profile out", alice, Request::SignOut{}, "ok"},
      {"alice renames her profile", alice, Request::RenameProfile{"aaaa0002", "mine"}, "ok"},
      {"alice deletes her profile here", alice, Request::DeleteProfile{"aaaa0001", true}, "ok"},
  };
  for (const auto& holding : holdings) {
    for (const auto& ask : asks) {
      SCOPED_TRACE(std::string(holding.what) + ", " + ask.what);
      SetUp();
      std::filesystem::remove(dir_ / "log.txt");
      engine_.log = open_log(dir_ / "log.txt");
      engine_.state.want_connected = true;
      engine_.state.auto_connect = true;
      if (holding.tunnel) {
        engine_.tunnel = Tunnel{1, "bbbb0001"};
      } else {
        // No tunnel, but a retry 30 s away and want_connected: a connect in progress.
        engine_.retry_at = MonotonicClock::now() + std::chrono::seconds(30);
      }
      const Response response = handle_request(engine_, ask.caller, req(ask.op));
      EXPECT_EQ(result_of(response), ask.result);
      // Whatever the answer, the tunnel or pending retry, bob's current profile, the wish and the
      // auto-connect switch all stay as they were.
      EXPECT_EQ(engine_.tunnel.has_value(), holding.tunnel);
      EXPECT_EQ(engine_.retry_at.has_value(), !holding.tunnel);
      EXPECT_EQ(engine_.state.current, "bbbb0001");
      EXPECT_TRUE(engine_.state.want_connected);
      EXPECT_TRUE(engine_.state.auto_connect);
      if (ask.result != "ok") {
        EXPECT_THAT(log(), HasSubstr(" refused " + std::string(operation_log_name(req(ask.op))) + " from " +
                                     ask.caller.sid + ": " + ask.result + "\n"));
      } else {
        EXPECT_THAT(log(), Not(HasSubstr("refused")));
      }
    }
  }

  // Bob himself, and an administrator, still end it.
  for (const Caller& caller : {bob, admin}) {
    // Bob and an administrator may disconnect: the tunnel and the wish both go.
    SCOPED_TRACE(caller.sid);
    SetUp();
    engine_.state.want_connected = true;
    engine_.tunnel = Tunnel{1, "bbbb0001"};
    EXPECT_EQ(result_of(handle_request(engine_, caller, req(Request::Disconnect{}))), "ok");
    EXPECT_FALSE(engine_.tunnel.has_value());
    EXPECT_FALSE(engine_.state.want_connected);
  }
}

TEST_F(Dispatcher, RequestsAboutTheCurrentProfileActOnTheOneTheCallerIsShown) {
  // Bob's profile is the state's current one, neither up nor pending; alice is shown her first.
  const Caller shown_to = alice;
  // Bob's profile is current, but alice's status shows her first profile, aaaa0001.
  ASSERT_EQ(status_of(handle_request(engine_, shown_to, req(Request::Status{}))).current, "aaaa0001");

  // Her connect makes that profile current and connects it (here it fails at its server, with the
  // wish recorded and a retry pending, as any failed connect).
  Response response = handle_request(engine_, shown_to, req(Request::Connect{}));
  EXPECT_EQ(message_start(result_of(response), no_server), no_server);
  // Her connect makes aaaa0001 the state's current profile.
  EXPECT_EQ(engine_.state.current, "aaaa0001");
  EXPECT_TRUE(engine_.state.want_connected);
  EXPECT_TRUE(engine_.retry_at.has_value());
  EXPECT_EQ(status_of(response).current, "aaaa0001");
  EXPECT_EQ(status_of(response).state, "connecting");
  EXPECT_EQ(status_of(response).message, result_of(response));

  // Signing out acts on her profile too, and leaves bob's signed in.
  SetUp();
  // Sign-out clears the token of her shown profile only, and leaves bob's profile current.
  response = handle_request(engine_, shown_to, req(Request::SignOut{}));
  EXPECT_EQ(result_of(response), "ok");
  EXPECT_TRUE(find_profile(engine_.state.profiles, "aaaa0001")->token.empty());
  EXPECT_FALSE(find_profile(engine_.state.profiles, "bbbb0001")->token.empty());
  EXPECT_EQ(engine_.state.current, "bbbb0001");

  // Removing the PC reaches for her profile's device, and on this PC only it goes.
  SetUp();
  // Removing the PC fails at the unreachable server and asks "local_only".
  response = handle_request(engine_, shown_to, req(Request::RemovePc{}));
  EXPECT_EQ(std::get<Response::Error>(response.result).ask, "local_only");
  // A delete with true as its second field succeeds without the server and removes only her
  // profile.
  response = handle_request(engine_, shown_to, req(Request::DeleteProfile{"aaaa0001", true}));
  EXPECT_EQ(result_of(response), "ok");
  EXPECT_EQ(find_profile(engine_.state.profiles, "aaaa0001"), nullptr);
  EXPECT_NE(find_profile(engine_.state.profiles, "bbbb0001"), nullptr);
  EXPECT_EQ(engine_.state.current, "bbbb0001");

  // Disconnect and the auto-connect switch act on the machine's tunnel and switch: with nothing of
  // another user's in use they are hers to use; the disconnect has nothing to end.
  SetUp();
  // Nothing of bob's is up or pending, so neither request is refused, and the state's current
  // profile stays bob's.
  EXPECT_EQ(result_of(handle_request(engine_, shown_to, req(Request::Disconnect{}))), "ok");
  EXPECT_EQ(result_of(handle_request(engine_, shown_to, req(Request::SetAutoConnect{true}))), "ok");
  EXPECT_TRUE(engine_.state.auto_connect);
  EXPECT_EQ(engine_.state.current, "bbbb0001");
  EXPECT_THAT(log(), Not(HasSubstr("refused")));
}

TEST_F(Dispatcher, AfterDeletingHerCurrentProfileAUserConnectsTheOneSheIsShown) {
  // Removes the unowned profile, leaving bob's and alice's two.
  std::erase_if(engine_.state.profiles, [](const ProfileState& p) { return p.owner_sid.empty(); });
  engine_.state.current = "aaaa0001";
  // Deleting the state's current profile makes the first remaining one, bob's, current.
  EXPECT_EQ(result_of(handle_request(engine_, alice, req(Request::DeleteProfile{"aaaa0001", true}))), "ok");
  // The first remaining profile, bob's, is now the state's current one; alice is shown her other.
  EXPECT_EQ(engine_.state.current, "bbbb0001");
  EXPECT_EQ(status_of(handle_request(engine_, alice, req(Request::Status{}))).current, "aaaa0002");

  // Connect acts on aaaa0002, her shown profile, and makes it current.
  const Response response = handle_request(engine_, alice, req(Request::Connect{}));
  EXPECT_EQ(message_start(result_of(response), no_server), no_server) << "the connect reached for her server";
  EXPECT_EQ(engine_.state.current, "aaaa0002");
  EXPECT_TRUE(engine_.state.want_connected);
  EXPECT_THAT(log(), Not(HasSubstr("refused")));
}

// Selecting the already current profile without connecting keeps its shown message and retry. It
// clears the wish and saves.
TEST_F(Dispatcher, SelectingTheCurrentProfileKeepsItsMessageAndRetry) {
  engine_.shown_message = ShownMessage{"bbbb0001", said_from_str("kept")};
  engine_.retry_at = MonotonicClock::now() + std::chrono::seconds(30);
  engine_.state.want_connected = true;
  Response response = handle_request(engine_, bob, req(Request::SelectProfile{"bbbb0001", false}));
  EXPECT_EQ(result_of(response), "ok");
  EXPECT_TRUE(engine_.shown_message.has_value());
  EXPECT_TRUE(engine_.retry_at.has_value());
  EXPECT_FALSE(engine_.state.want_connected);
  EXPECT_TRUE(saved());

  // Switching to another profile clears both.
  response = handle_request(engine_, bob, req(Request::SelectProfile{"0000open", false}));
  EXPECT_EQ(result_of(response), "ok");
  // Switching to another profile clears the message and the retry.
  EXPECT_FALSE(engine_.shown_message.has_value());
  EXPECT_FALSE(engine_.retry_at.has_value());
  EXPECT_EQ(engine_.state.current, "0000open");
}

// A select that also connects records the profile and the wish and saves them, then tries the
// tunnel. The failure at the server becomes the status message.
TEST_F(Dispatcher, SelectAndConnectRecordsThenTriesTheTunnel) {
  const Response response = handle_request(engine_, alice, req(Request::SelectProfile{"aaaa0001", true}));
  EXPECT_EQ(message_start(result_of(response), no_server), no_server);
  EXPECT_EQ(engine_.state.current, "aaaa0001");
  EXPECT_TRUE(engine_.state.want_connected);
  EXPECT_TRUE(saved());
  EXPECT_EQ(status_of(response).message, result_of(response));
}

TEST_F(Dispatcher, SignInGoesToTheCurrentProfileWhenTheAccountMatches) {
  // The typed server resolves to the current profile's server and the username matches once
  // trimmed: signing in again, which asks the server (and, unlike a new profile, is no duplicate).
  const Response again =
      handle_request(engine_, bob, req(Request::SignIn{nowhere + "/", " user-bbbb0001 ", pw("pw")}));
  // A trailing slash on the server and spaces around the username still match the current profile,
  // so this is a sign-in again, which fails at the unreachable server.
  EXPECT_EQ(result_of(again), unreachable);
  // The username is compared byte for byte: in other letter case it is a new profile, which the
  // rules find to use the current profile's account.
  const Response other = handle_request(engine_, bob, req(Request::SignIn{nowhere, "USER-bbbb0001", pw("pw")}));
  // The upper-case username is a different account by its bytes, so a new profile is tried. That
  // is refused because bob's profile already uses what the rules take as this account.
  EXPECT_EQ(result_of(other), "The profile label bbbb0001 already uses this account.");
  // A refused form goes to the new profile's sign-in, which tells the form's sentence.
  const Response refused_form = handle_request(engine_, bob, req(Request::SignIn{"", "user-bbbb0001", pw("pw")}));
  // An empty server is refused by the form with its own sentence.
  EXPECT_EQ(result_of(refused_form), "Type your workspace's name.");
}

}  // namespace
}  // namespace vornik
