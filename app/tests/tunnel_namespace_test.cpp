// The tunnel for real, between network namespaces this test makes: a person signs in and connects
// over the service's socket, and a TCP request from the PC reaches a site host behind the VPN
// server; the loop's route check and profile refresh run on an engine made in memory.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "accounts_fixture.h"
#include "service/dispatcher.h"
#include "service/run_engine.h"
#include "service/status_snapshot.h"
#include "socket_test_support.h"
#include "tunnel_namespaces.h"
#include "window/pipe_client.h"

namespace vornik {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProfileShape;

// How often `text` holds `part`.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class TunnelOverSocket : public testing::TunnelNamespaces {
 protected:
  void SetUp() override {
    TunnelNamespaces::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    socket_ = folder_->path() / "run" / "vornik-vpn.sock";
    start_service();
  }

  // `vornik-vpn --console` in the pc namespace, answering on its socket.
  void start_service() {
    service_ = std::make_unique<testing::Child>(
        "/usr/sbin/ip",
        std::vector<std::string>{"netns", "exec", pc_, testing::exe_path().string(), "--console"},
        service_environment(), folder_->path());
    ASSERT_TRUE(testing::wait_for_socket(socket_)) << service_->err();
  }

  // Signs alice in: the PC registers its key, which the VPN server is then told to accept.
  void sign_in() {
    serve_profile("not-yet-known");
    const CommandAnswer answer = ask(Request::SignIn{control_->base().substr(8), "alice", Secret(std::string("pw"))});
    ASSERT_TRUE(answer.ok) << answer.message;
    const std::string key = registered_key();
    ASSERT_EQ(key.size(), 44u);
    admit_pc(key);
    serve_profile(key);
  }

  // Connects and waits until the site answers through the tunnel.
  void connect_and_reach_the_site() {
    const CommandAnswer answer = ask(Request::Connect{});
    ASSERT_TRUE(answer.ok) << answer.message;
    ASSERT_EQ(ask_site_until_answered(), testing::site_answer);
  }

  // Asks for the status until `ready` holds for it; gives whether it did, and the last status.
  bool status_until(Status& status, const std::function<bool(const Status&)>& ready,
                    std::chrono::seconds within = std::chrono::seconds(10)) {
    return testing::eventually(
        [&] {
          status = ask(Request::Status{}).status;
          return ready(status);
        },
        within);
  }

  bool becomes_connected(Status& status, std::chrono::seconds within = std::chrono::seconds(10)) {
    return status_until(status, [](const Status& now) { return now.state == "connected"; }, within);
  }

  // The listen port the tunnel's wireguard-go reports; 0 when it reports none.
  std::uint16_t reported_listen_port() {
    const testing::Finished shown = in_namespace(pc_, {"/usr/bin/wg", "show", testing::tunnel_interface, "listen-port"});
    EXPECT_EQ(shown.status, 0) << shown.out << shown.err;
    return static_cast<std::uint16_t>(std::strtoul(shown.out.c_str(), nullptr, 10));
  }

  bool tunnel_interface_exists() {
    return ip_any({"-n", pc_, "link", "show", "dev", testing::tunnel_interface}).status == 0;
  }

  void TearDown() override {
    service_.reset();
    TunnelNamespaces::TearDown();
  }

  CommandAnswer ask(Request::Op op) {
    auto answer = ask_service_at(socket_, Request{std::move(op)});
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer.value_or(CommandAnswer{});
  }

  std::string log() const { return testing::read_text(folder_->path() / "state" / "log.txt"); }

  std::filesystem::path socket_;
  std::unique_ptr<testing::Child> service_;
};

TEST_F(TunnelOverSocket, SignInConnectReachTheSiteAndDisconnect) {
  // Sign in: the PC registers its key, which the VPN server is then told to accept.
  serve_profile("not-yet-known");
  CommandAnswer answer = ask(Request::SignIn{control_->base().substr(8), "alice", Secret(std::string("pw"))});
  ASSERT_TRUE(answer.ok) << answer.message;
  const std::string key = registered_key();
  ASSERT_EQ(key.size(), 44u);
  admit_pc(key);
  serve_profile(key);

  answer = ask(Request::Connect{});
  ASSERT_TRUE(answer.ok) << answer.message;
  EXPECT_EQ(answer.status.address, testing::pc_tunnel_address);
  EXPECT_EQ(answer.status.message, "");
  const std::string id = answer.status.current;

  // The site answers through the tunnel.
  EXPECT_EQ(ask_site_until_answered(), testing::site_answer);

  // The tunnel's interface has its address, MTU and one route per network.
  EXPECT_THAT(ip({"-n", pc_, "-o", "address", "show", "dev", testing::tunnel_interface}),
              HasSubstr("inet 198.51.100.2/32"));
  EXPECT_THAT(ip({"-n", pc_, "-o", "link", "show", "dev", testing::tunnel_interface}), HasSubstr("mtu 1380"));
  const std::string routes = ip({"-n", pc_, "route", "show", "dev", testing::tunnel_interface});
  EXPECT_THAT(routes, HasSubstr("203.0.113.0/24"));
  EXPECT_THAT(routes, HasSubstr("198.51.100.1"));

  // The status follows the driver's report: connected, with a handshake and growing counters.
  Status status;
  ASSERT_TRUE(testing::eventually(
      [&] {
        status = ask(Request::Status{}).status;
        return status.state == "connected" && status.rx_bytes > 0;
      },
      std::chrono::seconds(10)))
      << status.state;
  EXPECT_GE(status.handshake_age, 0);
  EXPECT_LT(status.handshake_age, 180);
  EXPECT_EQ(status.address, testing::pc_tunnel_address);
  ASSERT_EQ(status.sites.size(), 2u);
  EXPECT_EQ(status.sites[0].name, "Lab");
  EXPECT_EQ(status.sites[0].path, "relay");
  EXPECT_TRUE(status.collisions.empty());
  const std::uint64_t rx_before = status.rx_bytes;
  const std::uint64_t tx_before = status.tx_bytes;
  EXPECT_EQ(ask_site(), testing::site_answer);
  ASSERT_TRUE(testing::eventually(
      [&] {
        status = ask(Request::Status{}).status;
        return status.rx_bytes > rx_before && status.tx_bytes > tx_before;
      },
      std::chrono::seconds(5)));

  // The log has the connect line; the DNS servers found no resolver and were only logged.
  const std::string text = log();
  EXPECT_THAT(text, HasSubstr(" profile " + id + " connected to 192.0.2.2:51820 as 198.51.100.2, 2 routes\n"));
  EXPECT_EQ(occurrences(text, " setting the tunnel's DNS: "), 1u) << text;
  EXPECT_THAT(text, Not(HasSubstr("connect: ")));

  // Disconnect: the interface and its routes are gone.
  answer = ask(Request::Disconnect{});
  ASSERT_TRUE(answer.ok) << answer.message;
  EXPECT_EQ(answer.status.state, "disconnected");
  EXPECT_NE(ip_any({"-n", pc_, "link", "show", "dev", testing::tunnel_interface}).status, 0);
  EXPECT_THAT(ip({"-n", pc_, "route", "show"}), Not(HasSubstr("203.0.113.0/24")));
  EXPECT_EQ(ask_site(), "");
  EXPECT_THAT(log(), HasSubstr(" disconnected\n"));
}

TEST_F(TunnelOverSocket, AServiceThatIsKilledTakesItsTunnelWithIt) {
  sign_in();
  struct Ending {
    const char* name;
    int signal;
    bool engine_stopped;  // its wireguard-go is held stopped (kill -STOP) first
  };
  // SIGTERM ends --console at once, as it has no handler.
  const Ending endings[] = {
      {"kill -9", SIGKILL, false},
      {"SIGTERM", SIGTERM, false},
      {"kill -9 while its engine is stopped", SIGKILL, true},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    connect_and_reach_the_site();
    const std::vector<pid_t> engines = wireguard_processes(pc_);
    ASSERT_EQ(engines.size(), 1u);
    if (ending.engine_stopped) {
      ASSERT_TRUE(freeze(engines.front()));
    }
    service_->signal(ending.signal);
    ASSERT_TRUE(service_->wait(std::chrono::seconds(10)).has_value());
    // Its wireguard-go follows it, stopped or not, and the interface with its routes goes.
    EXPECT_TRUE(testing::eventually([&] { return wireguard_processes(pc_).empty() && !tunnel_interface_exists(); },
                                    std::chrono::seconds(5)));
    EXPECT_EQ(ask_site(), "");
    start_service();
    if (HasFatalFailure()) return;
  }
  // The service that starts after it connects again: the socket file a killed engine leaves is
  // cleared on the way.
  connect_and_reach_the_site();
  EXPECT_THAT(log(), Not(HasSubstr("connect: ")));
}

TEST_F(TunnelOverSocket, AFrozenEngineIsEndedForGoodAndANewOneBringsTheTunnelBack) {
  sign_in();
  connect_and_reach_the_site();
  Status status;
  ASSERT_TRUE(becomes_connected(status));
  const std::vector<pid_t> engines = wireguard_processes(pc_);
  ASSERT_EQ(engines.size(), 1u);
  const pid_t frozen = engines.front();
  const std::string before = log();
  ASSERT_TRUE(freeze(frozen));

  // Within a few turns the status leaves "connected"; root's status keeps answering all along, and
  // never says "connected" again while the engine is frozen, until the tunnel is shown lost.
  ASSERT_TRUE(status_until(status, [](const Status& now) { return now.state != "connected"; })) << status.state;
  EXPECT_EQ(status.handshake_age, -1);
  ASSERT_TRUE(status_until(
      status,
      [](const Status& now) {
        EXPECT_NE(now.state, "connected") << now.message;
        return now.message.starts_with("the tunnel was lost: ");
      },
      std::chrono::seconds(20)))
      << status.message;
  EXPECT_EQ(status.state, "connecting");
  EXPECT_EQ(status.message, "the tunnel was lost: the driver would not report its configuration: No such device (os error 19)");
  // The frozen engine is gone for good, and its interface with it.
  EXPECT_TRUE(testing::eventually(
      [&] {
        const std::vector<pid_t> running = wireguard_processes(pc_);
        return std::find(running.begin(), running.end(), frozen) == running.end();
      },
      std::chrono::seconds(5)));
  EXPECT_FALSE(tunnel_interface_exists());
  const std::string added = log().substr(before.size());
  EXPECT_EQ(occurrences(added, " the tunnel: the driver would not report its configuration: Connection timed out (os error 110)\n"), 1u)
      << added;
  EXPECT_EQ(occurrences(added, " the tunnel was lost: the driver would not report its configuration: No such device (os error 19)\n"), 1u)
      << added;

  // The retry 30 seconds later builds the tunnel again on a new engine.
  ASSERT_TRUE(becomes_connected(status, std::chrono::seconds(60))) << log();
  EXPECT_EQ(status.message, "");
  EXPECT_EQ(ask_site_until_answered(), testing::site_answer);
  const std::vector<pid_t> running = wireguard_processes(pc_);
  ASSERT_EQ(running.size(), 1u);
  EXPECT_NE(running.front(), frozen);
}

TEST_F(TunnelOverSocket, WhatAnEarlierRunLeftUnderTheAdaptersNameIsRemovedAtTheNextConnect) {
  sign_in();
  const std::string removed = " removed the adapter an earlier run left behind\n";
  const std::string interface = testing::tunnel_interface;
  std::unique_ptr<testing::Child> by_hand;
  struct Leftover {
    const char* name;
    std::function<void()> make;
  };
  const Leftover leftovers[] = {
      {"wireguard-go started by hand",
       [&] {
         ASSERT_EQ(in_namespace(pc_, {"/usr/bin/wireguard-go", interface}).status, 0);
         ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists("/run/wireguard/" + interface + ".sock"); },
                                         std::chrono::seconds(15)));
       }},
      {"wireguard-go in the foreground", [&] { by_hand = start_wireguard(pc_, interface); }},
      {"the socket file of a killed wireguard-go",
       [&] {
         by_hand = start_wireguard(pc_, interface);
         by_hand->signal(SIGKILL);
         ASSERT_TRUE(by_hand->wait(std::chrono::seconds(10)).has_value());
         ASSERT_TRUE(std::filesystem::exists("/run/wireguard/" + interface + ".sock"));
       }},
      {"a link of another kind",
       [&] { ip({"-n", pc_, "link", "add", interface, "type", "veth", "peer", "name", "vornik-other"}); }},
      {"a directory at the engine's socket path",
       [&] { std::filesystem::create_directories("/run/wireguard/" + interface + ".sock/inner"); }},
  };
  std::size_t expected_lines = 0;
  for (const auto& leftover : leftovers) {
    SCOPED_TRACE(leftover.name);
    leftover.make();
    if (HasFatalFailure()) return;
    const std::vector<pid_t> left = wireguard_processes(pc_);

    connect_and_reach_the_site();
    EXPECT_EQ(occurrences(log(), removed), ++expected_lines) << log();
    // Only the service's own wireguard-go runs: whatever ran behind the leftover has ended.
    const std::vector<pid_t> running = wireguard_processes(pc_);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(std::find(left.begin(), left.end(), running.front()), left.end());
    EXPECT_TRUE(std::filesystem::is_socket(std::filesystem::symlink_status("/run/wireguard/" + interface + ".sock")));

    const CommandAnswer answer = ask(Request::Disconnect{});
    ASSERT_TRUE(answer.ok) << answer.message;
    EXPECT_FALSE(tunnel_interface_exists());
    by_hand.reset();
  }
  EXPECT_THAT(log(), Not(HasSubstr("connect: ")));
}

TEST_F(TunnelOverSocket, ADeadEngineIsShownAsLostAndConnectBringsTheTunnelBack) {
  sign_in();
  const auto endings = engine_endings();
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    connect_and_reach_the_site();
    Status status;
    ASSERT_TRUE(becomes_connected(status));
    const std::string before = log();

    ending.end();
    // Within a few turns the status leaves "connected": the tunnel was lost, and it is to be
    // connected again.
    ASSERT_TRUE(status_until(status, [](const Status& now) { return now.state != "connected"; })) << status.state;
    EXPECT_EQ(status.state, "connecting");
    EXPECT_THAT(status.message, ::testing::StartsWith("the tunnel was lost: the driver would not report its configuration: "));
    EXPECT_EQ(status.handshake_age, -1);
    EXPECT_FALSE(tunnel_interface_exists());
    // One line says so, and nothing else is logged about it.
    const std::string added = log().substr(before.size());
    EXPECT_EQ(occurrences(added, " the tunnel was lost: the driver would not report its configuration: "), 1u) << added;
    EXPECT_EQ(occurrences(added, "\n"), 1u) << added;

    // Nothing of it is left in the way: a connect builds the tunnel again at once.
    connect_and_reach_the_site();
  }
  EXPECT_THAT(log(), Not(HasSubstr("removed the adapter an earlier run left behind")));
}

// Two users of one machine, neither an administrator: alice's tunnel is hers to end, and once it
// is down her window's current profile is what her Connect connects, whatever bob chose.
TEST_F(TunnelOverSocket, TwoUsersNeitherEndNorTakeEachOthersVpn) {
  const testing::UnixUser alice = testing::nobody_user();
  const testing::UnixUser bob{alice.uid - 1, alice.gid - 1};
  // Both reach the service's socket through the test's folder.
  std::filesystem::permissions(folder_->path(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);

  // One request from a process of `user`; its response.
  const auto ask_as = [&](const testing::UnixUser& user, Request::Op op) -> Response {
    const auto received = testing::exchange_as(user, socket_, write_request(Request{std::move(op)}) + "\n");
    if (!received) {
      ADD_FAILURE() << "uid " << user.uid << " could not reach the service";
      return {};
    }
    auto response = read_response(testing::split_lines(*received).at(0));
    if (!response) ADD_FAILURE() << response.error();
    return response.value_or(Response{});
  };
  const auto status_of = [](const Response& response) -> const Status& {
    if (const auto* ok = std::get_if<Response::Ok>(&response.result)) return ok->status;
    return std::get<Response::Error>(response.result).status;
  };
  const auto refusal_of = [](const Response& response) {
    const auto* error = std::get_if<Response::Error>(&response.result);
    return error != nullptr ? error->code : std::string("ok");
  };
  const std::string server = control_->base().substr(8);

  // Alice signs in, her key is admitted at the VPN server, and she connects.
  serve_profile("not-yet-known");
  Response response = ask_as(alice, Request::SignIn{server, "alice", Secret(std::string("pw"))});
  ASSERT_EQ(refusal_of(response), "ok");
  const std::string alices = status_of(response).current;
  const std::string key = registered_key();
  ASSERT_EQ(key.size(), 44u);
  admit_pc(key);
  serve_profile(key);
  response = ask_as(alice, Request::Connect{});
  ASSERT_EQ(refusal_of(response), "ok") << std::get<Response::Error>(response.result).message;
  ASSERT_EQ(ask_site_until_answered(), testing::site_answer);

  // Bob signs in to an account of his own: his profile is stored, but alice's stays current.
  control_->reset({{"POST", "/v1/client/login", {.body = testing::login_body("tok-bob", "bob")}},
                   {"POST", "/v1/client/device", {.status = 201, .body = profile_json(key)}},
                   {"GET", "/v1/client/profile", {.body = profile_json(key)}}});
  response = ask_as(bob, Request::SignIn{server, "bob", Secret(std::string("pw"))});
  ASSERT_EQ(refusal_of(response), "ok");
  const std::string bobs = status_of(response).current;
  ASSERT_FALSE(bobs.empty());
  EXPECT_NE(bobs, alices);
  EXPECT_EQ(status_of(response).state, "disconnected");
  EXPECT_TRUE(status_of(response).other_account);

  // Neither his disconnect nor his connect touches her tunnel, which still carries her traffic.
  EXPECT_EQ(refusal_of(ask_as(bob, Request::Disconnect{})), "other_account");
  EXPECT_EQ(refusal_of(ask_as(bob, Request::Connect{})), "other_account");
  EXPECT_EQ(refusal_of(ask_as(bob, Request::SelectProfile{bobs, true})), "other_account");
  EXPECT_TRUE(tunnel_interface_exists());
  EXPECT_EQ(ask_site(), testing::site_answer);
  response = ask_as(alice, Request::Status{});
  EXPECT_EQ(status_of(response).current, alices);
  EXPECT_EQ(status_of(response).address, testing::pc_tunnel_address);

  // Her own disconnect ends it.
  response = ask_as(alice, Request::Disconnect{});
  ASSERT_EQ(refusal_of(response), "ok");
  EXPECT_EQ(status_of(response).state, "disconnected");
  EXPECT_FALSE(tunnel_interface_exists());

  // With no tunnel up, bob makes his own profile the machine's current one.
  response = ask_as(bob, Request::SelectProfile{bobs, false});
  ASSERT_EQ(refusal_of(response), "ok");
  EXPECT_EQ(status_of(response).current, bobs);

  // Alice's window still shows her profile as current, and her Connect connects that one.
  response = ask_as(alice, Request::Status{});
  EXPECT_EQ(status_of(response).current, alices);
  response = ask_as(alice, Request::Connect{});
  ASSERT_EQ(refusal_of(response), "ok") << std::get<Response::Error>(response.result).message;
  EXPECT_EQ(status_of(response).current, alices);
  EXPECT_EQ(status_of(response).address, testing::pc_tunnel_address);
  EXPECT_EQ(ask_site_until_answered(), testing::site_answer);
  EXPECT_THAT(log(), HasSubstr(" profile " + alices + " connected to "));
  EXPECT_EQ(occurrences(log(), " profile " + alices + " connected to "), 2u);
  // Bob now sees the VPN in another account's use.
  EXPECT_TRUE(status_of(ask_as(bob, Request::Status{})).other_account);
}

TEST_F(TunnelOverSocket, AListenPortAnotherUserTookGivesWayToAFreshOneThatIsKept) {
  sign_in();
  struct Holder {
    const char* name;
    int family;
  };
  const Holder holders[] = {
      {"an IPv4 socket", 4},
      {"an IPv6 socket that takes IPv4 as well", 6},
  };
  for (const Holder& holding : holders) {
    SCOPED_TRACE(holding.name);
    connect_and_reach_the_site();
    if (HasFatalFailure()) return;
    const std::uint16_t first = reported_listen_port();
    ASSERT_NE(first, 0);
    ASSERT_TRUE(ask(Request::Disconnect{}).ok);

    // While the tunnel is down another user's program takes its port.
    const auto holder = hold_udp_port(pc_, first, holding.family, 65534);
    ASSERT_NE(holder, nullptr);
    const std::string before = log();
    connect_and_reach_the_site();
    if (HasFatalFailure()) return;
    const std::uint16_t fresh = reported_listen_port();
    EXPECT_NE(fresh, first);
    EXPECT_GE(fresh, 49152);
    EXPECT_LE(fresh, 65151);
    const std::string added = log().substr(before.size());
    EXPECT_EQ(occurrences(added, " the listen port " + std::to_string(first) + " is taken; the tunnel listens on " +
                                     std::to_string(fresh) + " now\n"),
              1u)
        << added;
    EXPECT_EQ(occurrences(added, "listen port"), 1u) << added;
    EXPECT_THAT(added, Not(HasSubstr("connect: ")));
    EXPECT_EQ(ask(Request::Status{}).status.message, "");

    // The fresh port is kept: the next connect listens on it again, with nothing to say.
    ASSERT_TRUE(ask(Request::Disconnect{}).ok);
    const std::string kept = log();
    connect_and_reach_the_site();
    if (HasFatalFailure()) return;
    EXPECT_EQ(reported_listen_port(), fresh);
    EXPECT_THAT(log().substr(kept.size()), Not(HasSubstr("listen port")));
    ASSERT_TRUE(ask(Request::Disconnect{}).ok);
  }
}

// An engine made in memory in the pc namespace, so that the test sets the clock of each turn.
class TunnelLoop : public testing::TunnelNamespaces {
 protected:
  void SetUp() override {
    TunnelNamespaces::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    prepare_engine(engine_);
  }

  void TearDown() override {
    engine_.tunnel.reset();
    TunnelNamespaces::TearDown();
  }

  // Signs in and connects with the profile the control server serves in `shape`.
  void connect(const ProfileShape& shape = {}) {
    const std::string key = sign_in_engine(engine_, shape);
    ASSERT_EQ(key.size(), 44u);
    key_ = key;
    const Response response = handle_request(engine_, testing::admin_caller, Request{Request::Connect{}});
    ASSERT_TRUE(std::holds_alternative<Response::Ok>(response.result)) << write_response(response);
    ASSERT_TRUE(engine_.tunnel.has_value());
    connected_at_ = MonotonicClock::now();
  }

  // One loop turn, `seconds` after the tunnel came up.
  void turn_at(int seconds) { engine_turn(engine_, connected_at_ + std::chrono::seconds(seconds)); }

  std::string tunnel_routes() { return ip({"-n", pc_, "route", "show", "dev", testing::tunnel_interface}); }
  std::string log() const { return testing::read_text(folder_->path() / "log.txt"); }

  Engine engine_;
  std::string key_;
  MonotonicClock::time_point connected_at_;
};

TEST_F(TunnelLoop, ANetworkThePcIsOnIsNotRoutedAndItsSentenceIsLoggedOnce) {
  // The PC's own LAN is also 203.0.113.0/24, which the site "Lab" lists.
  ip({"-n", pc_, "address", "add", "203.0.113.77/24", "dev", "lan0"});
  connect();
  const std::string sentence =
      "203.0.113.0/24 (Lab) is also the network this PC is on, so it is reached directly and not through the VPN";
  for (int check = 1; check <= 3; ++check) turn_at(5 * check);

  EXPECT_EQ(occurrences(log(), sentence), 1u) << log();
  const std::string routes = tunnel_routes();
  EXPECT_THAT(routes, Not(HasSubstr("203.0.113.0/24")));
  EXPECT_THAT(routes, HasSubstr("198.51.100.1"));  // a single address is routed all the same
  const Status status = status_snapshot(engine_, testing::admin_caller);
  EXPECT_EQ(status.collisions, std::vector<std::string>{sentence});
  EXPECT_EQ(status.collided, (std::vector<Collided>{{"203.0.113.0/24", "Lab"}}));
  EXPECT_THAT(log(), HasSubstr(", 1 routes\n"));
}

TEST_F(TunnelLoop, ANetworkThePcJoinsLaterLeavesTheTunnelAtTheNextCheck) {
  connect();
  ASSERT_THAT(tunnel_routes(), HasSubstr("203.0.113.0/24"));
  ip({"-n", pc_, "address", "add", "203.0.113.77/24", "dev", "lan0"});
  turn_at(5);
  EXPECT_THAT(tunnel_routes(), Not(HasSubstr("203.0.113.0/24")));
  EXPECT_THAT(tunnel_routes(), HasSubstr("198.51.100.1"));
  EXPECT_EQ(engine_.tunnel->routes, (std::vector<Ipv4Net>{parse_ipv4_net("198.51.100.1/32").value()}));
  EXPECT_THAT(log(), HasSubstr(" 203.0.113.0/24 (Lab) is also the network this PC is on"));
  EXPECT_THAT(log(), Not(HasSubstr("the tunnel: ")));
}

TEST_F(TunnelLoop, ARouteRemovedBehindTheTunnelsBackComesBack) {
  connect();
  ASSERT_THAT(tunnel_routes(), HasSubstr("203.0.113.0/24"));
  ip({"-n", pc_, "route", "del", "203.0.113.0/24", "dev", testing::tunnel_interface});

  // The next check finds it missing and says so; the one after puts it back.
  turn_at(5);
  EXPECT_THAT(log(), HasSubstr(" the tunnel: Linux did not take the route to 203.0.113.0/24\n"));
  ASSERT_TRUE(engine_.shown_message.has_value());
  EXPECT_EQ(engine_.shown_message->said.text, "Linux did not take the route to 203.0.113.0/24");
  EXPECT_EQ(engine_.shown_message->profile_id, engine_.tunnel->profile_id);
  turn_at(10);
  EXPECT_THAT(tunnel_routes(), HasSubstr("203.0.113.0/24"));
  EXPECT_EQ(ask_site_until_answered(), testing::site_answer);
}

TEST_F(TunnelLoop, RoutesRemovedBehindTheTunnelsBackAreNamedInOrderAndComeBack) {
  ProfileShape shape;
  shape.allowed_ips = {"203.0.113.0/24", "198.51.100.1/32", "198.51.100.64/26", "192.0.2.128/32", "203.0.113.0/24"};
  connect(shape);
  EXPECT_EQ(engine_.tunnel->routes, (std::vector<Ipv4Net>{parse_ipv4_net("192.0.2.128/32").value(),
                                                          parse_ipv4_net("198.51.100.1/32").value(),
                                                          parse_ipv4_net("198.51.100.64/26").value(),
                                                          parse_ipv4_net("203.0.113.0/24").value()}));
  for (const char* gone : {"203.0.113.0/24", "192.0.2.128/32", "198.51.100.64/26"}) {
    ip({"-n", pc_, "route", "del", gone, "dev", testing::tunnel_interface});
  }
  // A route to the same network through the tunnel's link but of another kind counts as there.
  ip({"-n", pc_, "route", "add", "198.51.100.64/26", "dev", testing::tunnel_interface, "proto", "boot", "scope",
      "global", "metric", "7"});

  turn_at(5);
  EXPECT_THAT(log(), HasSubstr(" the tunnel: Linux did not take the route to 192.0.2.128/32, 203.0.113.0/24\n"));
  EXPECT_EQ(engine_.tunnel->routes, (std::vector<Ipv4Net>{parse_ipv4_net("198.51.100.1/32").value(),
                                                          parse_ipv4_net("198.51.100.64/26").value()}));
  turn_at(10);
  const std::string routes = tunnel_routes();
  for (const char* back : {"203.0.113.0/24", "192.0.2.128 ", "198.51.100.64/26"}) EXPECT_THAT(routes, HasSubstr(back));
  EXPECT_EQ(engine_.tunnel->routes.size(), 4u);
  EXPECT_EQ(ask_site_until_answered(), testing::site_answer);
}

TEST_F(TunnelLoop, ARouteThroughTheLanToTheSameNetworkStaysAndTheTunnelsGoesBesideIt) {
  // A static route made by hand before the connect: the site's network through a gateway on the
  // LAN that does not exist, so that a packet taking it would never arrive.
  ip({"-n", pc_, "route", "add", "203.0.113.0/24", "via", "192.0.2.254", "dev", "lan0"});
  connect();
  for (int check = 1; check <= 3; ++check) turn_at(5 * check);

  const std::string both = ip({"-n", pc_, "route", "show", "203.0.113.0/24"});
  EXPECT_THAT(both, HasSubstr("203.0.113.0/24 via 192.0.2.254 dev lan0"));
  EXPECT_THAT(both, HasSubstr(std::string("203.0.113.0/24 dev ") + testing::tunnel_interface));
  EXPECT_THAT(ip({"-n", pc_, "route", "get", testing::site_host}),
              HasSubstr(std::string(" dev ") + testing::tunnel_interface + " "));
  EXPECT_EQ(ask_site_until_answered(), testing::site_answer);
  EXPECT_THAT(log(), HasSubstr(", 2 routes\n"));
  EXPECT_THAT(log(), Not(HasSubstr("did not take the route")));
  EXPECT_THAT(log(), Not(HasSubstr("the tunnel: ")));
  EXPECT_FALSE(engine_.shown_message.has_value());
  EXPECT_EQ(engine_.tunnel->routes.size(), 2u);

  // Letting the tunnel go leaves the hand-made route as it was.
  drop_tunnel(engine_, "disconnected");
  const std::string left = ip({"-n", pc_, "route", "show", "203.0.113.0/24"});
  EXPECT_THAT(left, HasSubstr("203.0.113.0/24 via 192.0.2.254 dev lan0"));
  EXPECT_THAT(left, Not(HasSubstr(testing::tunnel_interface)));
}

TEST_F(TunnelLoop, ALinkSetDownByHandIsSetUpAgainWithItsRoutesAndCarriesTrafficAgain) {
  connect();
  ASSERT_EQ(ask_site_until_answered(), testing::site_answer);
  ip({"-n", pc_, "link", "set", testing::tunnel_interface, "down"});
  ASSERT_THAT(tunnel_routes(), Not(HasSubstr("203.0.113.0/24"))) << "the kernel takes the routes with the link";

  const std::string said = " the tunnel's interface was down; it is up again\n";
  turn_at(5);
  EXPECT_THAT(ip({"-n", pc_, "-o", "link", "show", "dev", testing::tunnel_interface}), HasSubstr(",UP"));
  EXPECT_THAT(tunnel_routes(), HasSubstr("203.0.113.0/24"));
  EXPECT_THAT(tunnel_routes(), HasSubstr("198.51.100.1"));
  EXPECT_EQ(occurrences(log(), said), 1u) << log();
  EXPECT_THAT(log(), Not(HasSubstr("the tunnel: ")));
  EXPECT_FALSE(engine_.shown_message.has_value());
  EXPECT_EQ(ask_site_until_answered(), testing::site_answer);
  // A link that stays up is not spoken of again.
  turn_at(10);
  EXPECT_EQ(occurrences(log(), said), 1u) << log();
}

TEST_F(TunnelLoop, AFlushedTableOfManyNetworksIsToldInAShortSentenceThatGoesOnceTheRoutesAreBack) {
  ProfileShape shape;
  // 1,500 networks of their own under 10.0.0.0/8 (routes only: nothing is sent to them), before
  // the site's two.
  for (unsigned i = 0; i < 1500; ++i) {
    shape.allowed_ips.push_back("10.0." + std::to_string(i / 64) + "." + std::to_string((i % 64) * 4) + "/30");
  }
  connect(shape);
  ASSERT_EQ(engine_.tunnel->routes.size(), 1502u);
  ip({"-n", pc_, "route", "flush", "dev", testing::tunnel_interface});

  turn_at(5);
  const std::string sentence =
      "Linux did not take the route to 10.0.0.0/30, 10.0.0.4/30, 10.0.0.8/30, 10.0.0.12/30, 10.0.0.16/30, "
      "10.0.0.20/30, 10.0.0.24/30, 10.0.0.28/30, 10.0.0.32/30, 10.0.0.36/30 and 1,492 more";
  EXPECT_EQ(occurrences(log(), " the tunnel: " + sentence + "\n"), 1u) << log().substr(0, 2000);
  Status status = status_snapshot(engine_, testing::admin_caller);
  EXPECT_EQ(status.message, sentence);

  // The next check puts every route back and passes: the failure is no longer shown.
  turn_at(10);
  EXPECT_EQ(engine_.tunnel->routes.size(), 1502u);
  status = status_snapshot(engine_, testing::admin_caller);
  EXPECT_EQ(status.message, "");
  EXPECT_EQ(ask_site_until_answered(), testing::site_answer);
}

TEST_F(TunnelLoop, AnEngineThatAnswersAgainInTimeIsShownWholeAgain) {
  connect();
  ASSERT_EQ(ask_site_until_answered(), testing::site_answer);
  int seconds = 0;
  ASSERT_TRUE(testing::eventually(
      [&] {
        turn_at(++seconds);
        return status_snapshot(engine_, testing::admin_caller).state == "connected";
      },
      std::chrono::seconds(10)));
  const std::vector<pid_t> engines = wireguard_processes(pc_);
  ASSERT_EQ(engines.size(), 1u);
  const std::string before = log();

  ASSERT_TRUE(freeze(engines.front()));
  turn_at(++seconds);
  Status status = status_snapshot(engine_, testing::admin_caller);
  const std::string silent = "the driver would not report its configuration: Connection timed out (os error 110)";
  EXPECT_EQ(status.state, "connecting");
  EXPECT_EQ(status.message, silent);

  kill(engines.front(), SIGCONT);
  // The first turn that asks again reads the report: the failure is taken back.
  ASSERT_TRUE(testing::eventually(
      [&] {
        turn_at(++seconds);
        return !engine_.shown_message.has_value();
      },
      std::chrono::seconds(10)));
  status = status_snapshot(engine_, testing::admin_caller);
  EXPECT_EQ(status.state, "connected");
  EXPECT_EQ(status.message, "");
  EXPECT_EQ(wireguard_processes(pc_), engines) << "the engine that answered again is kept";
  const std::string added = log().substr(before.size());
  EXPECT_EQ(occurrences(added, "\n"), 1u) << added;
  EXPECT_EQ(occurrences(added, " the tunnel: " + silent + "\n"), 1u) << added;
}

TEST_F(TunnelLoop, ARefreshKeepsTheTunnelForMembersThatDoNotCountAndRebuildsForTheMtu) {
  engine_.refresh_period = std::chrono::seconds(0);
  ProfileShape shape;
  connect(shape);
  const NetLuid first = engine_.tunnel->luid;

  // Another order of the DNS servers and of the sites: the same tunnel, with the new sites.
  ProfileShape reordered = shape;
  std::reverse(reordered.dns.begin(), reordered.dns.end());
  std::reverse(reordered.sites.begin(), reordered.sites.end());
  serve_profile(key_, reordered);
  turn_at(1);
  ASSERT_TRUE(engine_.tunnel.has_value());
  EXPECT_EQ(engine_.tunnel->luid, first);
  EXPECT_EQ(engine_.tunnel->profile.sites.front().name, "Office");
  EXPECT_THAT(log(), Not(HasSubstr("rebuilding")));
  EXPECT_EQ(control_->calls().size(), 1u);

  // A new MTU: the tunnel is built again and carries traffic.
  ProfileShape smaller = shape;
  smaller.mtu = 1300;
  serve_profile(key_, smaller);
  turn_at(2);
  ASSERT_TRUE(engine_.tunnel.has_value());
  EXPECT_THAT(log(), HasSubstr(" the profile changed; rebuilding the tunnel\n"));
  EXPECT_THAT(log(), HasSubstr(" rebuilding\n"));
  EXPECT_THAT(ip({"-n", pc_, "-o", "link", "show", "dev", testing::tunnel_interface}), HasSubstr("mtu 1300"));
  EXPECT_EQ(ask_site_until_answered(), testing::site_answer);
}

TEST_F(TunnelLoop, ARefreshRefusedAfterSignOutEndsTheTunnel) {
  connect();
  engine_.refresh_period = std::chrono::seconds(0);
  engine_.tunnel->refresh_due = connected_at_;
  // The server no longer knows the token: the profile is signed out and the tunnel ends.
  control_->reset();
  control_->answer("GET", "/v1/client/profile", {.status = 401, .body = testing::error_body("unauthorized")});
  const std::string id = engine_.tunnel->profile_id;
  turn_at(1);
  EXPECT_FALSE(engine_.tunnel.has_value());
  EXPECT_THAT(log(), HasSubstr(" ended by the server\n"));
  EXPECT_THAT(log(), HasSubstr(" the tunnel: "));
  ASSERT_TRUE(engine_.shown_message.has_value());
  EXPECT_EQ(engine_.shown_message->profile_id, id) << "the message concerns the profile of the tunnel that ended";
  EXPECT_NE(ip_any({"-n", pc_, "link", "show", "dev", testing::tunnel_interface}).status, 0);
}

TEST_F(TunnelLoop, ADeadEngineOrADeletedInterfaceLosesTheTunnelAndTheRetryBringsItBack) {
  connect();
  const auto endings = engine_endings();
  int seconds = 0;
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    ASSERT_TRUE(engine_.tunnel.has_value());
    ASSERT_EQ(wireguard_processes(pc_).size(), 1u);
    const std::string before = log();
    // The first turn after the end checks the routes, and finds them gone with the interface.
    engine_.tunnel->route_check_due = connected_at_;
    ending.end();
    // The turns go on until one reads the driver's report and finds the adapter gone.
    ASSERT_TRUE(testing::eventually(
        [&] {
          turn_at(++seconds);
          return !engine_.tunnel.has_value();
        },
        std::chrono::seconds(10)));

    // One line says so, and nothing else is logged about it (the route check that runs into the
    // missing interface first tells it as the lost tunnel too).
    const std::string added = log().substr(before.size());
    EXPECT_EQ(occurrences(added, " the tunnel was lost: the driver would not report its configuration: "), 1u) << added;
    EXPECT_EQ(occurrences(added, "\n"), 1u) << added;
    const Status status = status_snapshot(engine_, testing::admin_caller);
    EXPECT_EQ(status.state, "connecting");
    EXPECT_THAT(status.message, ::testing::StartsWith("the tunnel was lost: "));
    EXPECT_NE(ip_any({"-n", pc_, "link", "show", "dev", testing::tunnel_interface}).status, 0);
    EXPECT_TRUE(wireguard_processes(pc_).empty());
    ASSERT_TRUE(engine_.retry_at.has_value());
    EXPECT_EQ(*engine_.retry_at, connected_at_ + std::chrono::seconds(seconds + 30));

    // The turns before the retry is due leave it; the one at the retry builds the tunnel again.
    turn_at(seconds + 29);
    EXPECT_FALSE(engine_.tunnel.has_value());
    seconds += 30;
    turn_at(seconds);
    ASSERT_TRUE(engine_.tunnel.has_value()) << log();
    EXPECT_EQ(ask_site_until_answered(), testing::site_answer);
    EXPECT_EQ(status_snapshot(engine_, testing::admin_caller).message, "");
  }
  EXPECT_THAT(log(), Not(HasSubstr("removed the adapter an earlier run left behind")));
}

}  // namespace
}  // namespace vornik
