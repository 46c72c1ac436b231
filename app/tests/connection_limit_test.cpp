// The bound on the connections one local user holds open at once: the count itself, and the real
// socket with a client that runs as the unprivileged user nobody while root keeps asking.

#include "service/connection_limit.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "service/engine.h"
#include "service/log_writer.h"
#include "service/pipe_server.h"
#include "socket_test_support.h"
#include "test_support.h"

namespace vornik {
namespace {

using testing::RawClient;
using testing::TempFolder;

// Records every uid the limit asks about, in order, so the tests can check when a lookup happens;
// only uid 1001 counts as an administrator. The returned function captures this object, so the
// lookups must outlive any ConnectionLimit given that function.
struct AdminLookups {
  std::vector<std::uint32_t> asked;
  std::function<bool(std::uint32_t)> is_admin() {
    return [this](std::uint32_t uid) {
      asked.push_back(uid);
      return uid == 1001;
    };
  }
};

TEST(ConnectionLimit, AUserWhoIsNoAdministratorHoldsAtMostTheBound) {
  AdminLookups lookups;
  auto limit = std::make_shared<ConnectionLimit>(lookups.is_admin(), 3);
  const ConnectionUser user = 1000;
  std::vector<CountedConnection> held;
  // Fills the bound of 3 for uid 1000. Each CountedConnection is kept in held because dropping one
  // gives its slot back, as the pop_back below shows when open falls from 3 to 2.
  for (int i = 0; i < 3; ++i) {
    Admission admission = limit->admit(user);
    ASSERT_TRUE(admission.counted.has_value()) << i;
    EXPECT_FALSE(admission.log_refusal);
    held.push_back(std::move(*admission.counted));
  }
  // The administrator question is put only once a user reaches the bound; at the end the record
  // holds 1000 exactly once.
  EXPECT_TRUE(lookups.asked.empty()) << "nobody is looked up below the bound";

  // One burst of refusals: the first is logged, the rest are not.
  const Admission first = limit->admit(user);
  EXPECT_FALSE(first.counted.has_value());
  EXPECT_TRUE(first.log_refusal);
  for (int i = 0; i < 5; ++i) {
    const Admission again = limit->admit(user);
    EXPECT_FALSE(again.counted.has_value());
    EXPECT_FALSE(again.log_refusal);
  }
  // Refusals take no slot: after six refused admissions the count is still the 3 that were
  // admitted.
  EXPECT_EQ(limit->open(user), 3);

  // A closed connection makes room for one more; a refusal soon after belongs to the same burst.
  held.pop_back();
  EXPECT_EQ(limit->open(user), 2);
  Admission next = limit->admit(user);
  ASSERT_TRUE(next.counted.has_value());
  held.push_back(std::move(*next.counted));
  // This refusal comes right after the freed slot was taken again, so it counts as part of the
  // earlier burst and is not logged a second time.
  EXPECT_FALSE(limit->admit(user).log_refusal);

  // Other users are counted on their own.
  EXPECT_TRUE(limit->admit(ConnectionUser{1002}).counted.has_value());
  held.clear();
  EXPECT_EQ(limit->open(user), 0);
  // Seven refusals and one more admission for uid 1000 still led to a single lookup.
  EXPECT_EQ(lookups.asked, std::vector<std::uint32_t>{1000}) << "looked up once while it held connections";
}

TEST(ConnectionLimit, AdministratorsAndRootAreNeverBounded) {
  AdminLookups lookups;
  auto limit = std::make_shared<ConnectionLimit>(lookups.is_admin(), 2);
  std::vector<CountedConnection> held;
  for (int i = 0; i < 20; ++i) {
    // Uid 0 and the administrator 1001 are each admitted 20 times against a bound of 2.
    for (ConnectionUser user : {ConnectionUser{0}, ConnectionUser{1001}}) {
      Admission admission = limit->admit(user);
      ASSERT_TRUE(admission.counted.has_value());
      held.push_back(std::move(*admission.counted));
    }
  }
  EXPECT_EQ(limit->open(ConnectionUser{0}), 20);
  // Twenty admissions of 1001 ask about it once, and uid 0 is admitted without asking.
  EXPECT_EQ(lookups.asked, std::vector<std::uint32_t>{1001}) << "root is never looked up";
}

// std::nullopt is a peer whose uid is unknown: with bound 1 the second such peer is refused and
// logged, and there is no uid to look up.
TEST(ConnectionLimit, AnUnidentifiedPeerIsBoundedLikeAUser) {
  AdminLookups lookups;
  auto limit = std::make_shared<ConnectionLimit>(lookups.is_admin(), 1);
  Admission first = limit->admit(std::nullopt);
  ASSERT_TRUE(first.counted.has_value());
  const Admission second = limit->admit(std::nullopt);
  EXPECT_FALSE(second.counted.has_value());
  EXPECT_TRUE(second.log_refusal);
  EXPECT_TRUE(lookups.asked.empty());
}

// For uid 65534 and bound 64 the line names the user as S-1-22-1- followed by the uid; an unknown
// peer is named "an unidentified user".
TEST(ConnectionLimit, TheRefusalLineNamesTheUser) {
  EXPECT_EQ(refusal_line(ConnectionUser{65534}, 64),
            "too many connections from S-1-22-1-65534: those beyond 64 open at once are closed");
  EXPECT_EQ(refusal_line(std::nullopt, 64),
            "too many connections from an unidentified user: those beyond 64 open at once are closed");
}

TEST(ConnectionLimitOverSocket, IdleConnectionsOfOneUserDoNotLockRootOut) {
  TempFolder folder("cap");
  // Set before the server thread starts, so the engine it serves keeps its state inside the
  // temporary folder.
  testing::set_env("STATE_DIRECTORY", (folder.path() / "state").string());
  const auto socket = folder.path() / "vornik-vpn.sock";
  const auto log_path = folder.path() / "log.txt";
  auto shared = std::make_shared<SharedEngine>();
  shared->engine.log = open_log(log_path);
  // The server runs on a detached thread for the rest of the process; wait_for_socket keeps the
  // test from connecting before the socket exists.
  std::thread(serve_pipe, socket, pipe_request_handler(shared), shared->engine.log).detach();
  ASSERT_TRUE(testing::wait_for_socket(socket));

  const auto nobody = testing::nobody_user();
  const std::string status = "{\"op\":\"status\"}\n";
  const std::string refusal = "too many connections from S-1-22-1-" + std::to_string(nobody.uid) +
                              ": those beyond 64 open at once are closed\n";
  const auto root_answered = [&] {
    RawClient root(socket);
    if (!root.send(status)) return false;
    auto line = root.read_line(std::chrono::seconds(10));
    return line && line->starts_with("{\"result\":\"ok\"");
  };
  {
    // Holds max_connections_per_user + 16 connections as nobody, each sending a status request;
    // the expected outcomes mark the first max_connections_per_user with 'a' and the 16 beyond the
    // bound with 'c'.
    testing::HeldConnections held(nobody, socket, max_connections_per_user + 16, status);
    EXPECT_EQ(held.outcomes(),
              std::string(max_connections_per_user, 'a') + std::string(16, 'c'));
    // While nobody holds all it may, root is answered, as often as it asks.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(root_answered()) << i;
    const std::string log = testing::read_text(log_path);
    std::size_t lines = 0;
    // Counts every place the refusal text appears in the log; the 16 refusals form one burst and
    // so yield exactly one line.
    for (auto at = log.find(refusal); at != std::string::npos; at = log.find(refusal, at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << log;
  }
  // Once nobody's connections are closed, nobody is served again.
  EXPECT_TRUE(testing::eventually([&] {
    auto answer = testing::exchange_as(nobody, socket, status);
    return answer && answer->starts_with("{\"result\":\"ok\"");
  }));
}

}  // namespace
}  // namespace vornik
