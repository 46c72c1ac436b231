// Direct paths for real, between network namespaces this test makes: the service runs in the pc
// namespace, the VPN server carries 203.0.113.0/24, and a second WireGuard peer in a namespace of
// its own carries 203.0.113.64/26, where a host answers that the server cannot reach. A path
// coordinator in the server's namespace moves that network to the direct peer and back; unsafe
// advice in the same answers never reaches the driver; a direct peer that stops is withdrawn; a
// network advised to two peers stays carried by one of them; two held peers swap their networks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "accounts_fixture.h"
#include "keys.h"
#include "path_coordinator/path_coordinator.h"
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

constexpr const char* branch_host = "203.0.113.70";
constexpr const char* branch_answer = "hello from the branch";
constexpr const char* pc_direct_address = "198.51.100.201";
constexpr const char* peer_direct_address = "198.51.100.202";
constexpr const char* peer_endpoint = "198.51.100.202:51830";

std::string fresh_key() { return encode_key(public_key_of(new_private_key().value())); }

std::string k10(const std::string& key) { return key.substr(0, 10); }

class DirectPeerNamespaces : public testing::TunnelNamespaces {
 protected:
  void SetUp() override {
    TunnelNamespaces::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    branch_ = "vt" + pid_ + "dir";
    peer_interface_ = "vd" + pid_;
    made_branch_ = true;

    // The direct peer's namespace: a link to the pc of its own, the branch host on its loopback.
    ip({"netns", "add", branch_});
    ip({"-n", branch_, "link", "set", "lo", "up"});
    ip({"-n", pc_, "link", "add", "dir0", "type", "veth", "peer", "name", "dir0", "netns", branch_});
    ip({"-n", pc_, "address", "add", std::string(pc_direct_address) + "/30", "dev", "dir0"});
    ip({"-n", branch_, "address", "add", std::string(peer_direct_address) + "/30", "dev", "dir0"});
    ip({"-n", pc_, "link", "set", "dir0", "up"});
    ip({"-n", branch_, "link", "set", "dir0", "up"});
    ip({"-n", branch_, "address", "add", std::string(branch_host) + "/32", "dev", "lo"});
    branch_host_ = start_host(branch_, branch_host, branch_answer);

    direct_peer_ = start_wireguard(branch_, peer_interface_);
    if (HasFatalFailure()) return;
    const auto key = new_private_key();
    ASSERT_TRUE(key.has_value());
    peer_key_ = encode_key(public_key_of(*key));
    const auto key_file = folder_->path() / "direct.key";
    testing::write_text(key_file, std::string(encode_private_key(*key).view()) + "\n");
    wg(branch_, {"set", peer_interface_, "private-key", key_file.string(), "listen-port", "51830"});
    ip({"-n", branch_, "link", "set", peer_interface_, "up"});

    coordinator_ = std::make_unique<testing::PathCoordinator>(testing::server_lan_address, server_);
  }

  void TearDown() override {
    coordinator_.reset();
    if (made_branch_) {
      std::istringstream pids(ip_any({"netns", "pids", branch_}).out);
      for (pid_t pid = 0; pids >> pid;) kill(pid, SIGKILL);
      direct_peer_.reset();
      branch_host_.reset();
      ip_any({"netns", "del", branch_});
    }
    TunnelNamespaces::TearDown();
  }

  std::string wg(const std::string& ns, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/wg"};
    argv.insert(argv.end(), args.begin(), args.end());
    const testing::Finished done = in_namespace(ns, argv);
    EXPECT_EQ(done.status, 0) << "wg " << args.front() << ": " << done.out << done.err;
    return done.out;
  }

  // What the pc's tunnel interface says per peer: "key" -> the rest of wg's line.
  std::map<std::string, std::string> pc_peers(const std::string& what) {
    std::map<std::string, std::string> peers;
    std::istringstream lines(wg(pc_, {"show", testing::tunnel_interface, what}));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t tab = line.find('\t');
      if (tab != std::string::npos) peers[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return peers;
  }

  // Bytes sent to a peer of the pc's tunnel, as wg counts them.
  std::uint64_t sent_to(const std::string& key) {
    const std::string transfer = pc_peers("transfer")[key];  // "rx\ttx"
    return transfer.empty() ? 0 : std::stoull(transfer.substr(transfer.find('\t') + 1));
  }

  // The profile of both tests: the server carries 203.0.113.0/24 and, until a direct peer takes
  // it, 203.0.113.64/26, each with a site of its own.
  ProfileShape direct_shape() const {
    ProfileShape shape;
    shape.allowed_ips = {"203.0.113.0/24", "203.0.113.64/26", "198.51.100.1/32"};
    shape.sites = {{"Lab", "203.0.113.0/24"}, {"Branch", "203.0.113.64/26"}};
    shape.path_api = coordinator_->address();
    return shape;
  }

  // Lets the direct peer accept this PC's key and answer its tunnel address.
  void admit_pc_at_direct_peer(const std::string& pc_key) {
    wg(branch_, {"set", peer_interface_, "peer", pc_key, "allowed-ips", std::string(testing::pc_tunnel_address) + "/32"});
    ip({"-n", branch_, "route", "add", std::string(testing::pc_tunnel_address) + "/32", "dev", peer_interface_});
  }

  // Asks the branch host until it answers (the first packets make the direct peer's handshake).
  std::string ask_branch_until_answered() {
    std::string reply;
    for (int i = 0; i < 10 && reply.empty(); ++i) reply = ask_host(branch_host);
    return reply;
  }

  std::string advised(const std::string& key, const std::string& endpoint, const std::string& allowed_ips) {
    return R"({"public_key":")" + key + R"(","endpoint":")" + endpoint + R"(","allowed_ips":[)" + allowed_ips + "]}";
  }

  std::string branch_, peer_interface_, peer_key_;
  bool made_branch_ = false;
  std::unique_ptr<testing::Child> direct_peer_;
  std::unique_ptr<testing::Child> branch_host_;
  std::unique_ptr<testing::PathCoordinator> coordinator_;
};

// The service itself, `vornik-vpn --console` in the pc namespace, asked over its socket.
class DirectPathsOverSocket : public DirectPeerNamespaces {
 protected:
  void SetUp() override {
    DirectPeerNamespaces::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    socket_ = folder_->path() / "run" / "vornik-vpn.sock";
    service_ = std::make_unique<testing::Child>(
        "/usr/sbin/ip", std::vector<std::string>{"netns", "exec", pc_, testing::exe_path().string(), "--console"},
        service_environment(), folder_->path());
    ASSERT_TRUE(testing::wait_for_socket(socket_)) << service_->err();
  }

  void TearDown() override {
    service_.reset();
    DirectPeerNamespaces::TearDown();
  }

  Status status() {
    auto answer = ask_service_at(socket_, Request{Request::Status{}});
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer ? answer->status : Status{};
  }

  std::string site_path(const std::string& name) {
    for (const SiteStatus& site : status().sites)
      if (site.name == name) return site.path;
    return "(no site " + name + ")";
  }

  std::string log() const { return testing::read_text(folder_->path() / "state" / "log.txt"); }

  bool logged_eventually(const std::string& line, std::chrono::seconds within = std::chrono::seconds(10)) {
    return testing::eventually([&] { return log().find(" " + line + "\n") != std::string::npos; }, within);
  }

  // Signs alice in through the service, lets both peers accept the key it registered and
  // connects with the profile of `shape`; gives that key.
  std::string sign_in_and_connect(const ProfileShape& shape) {
    serve_profile("not-yet-known", shape);
    auto answer = ask_service_at(socket_, Request{Request::SignIn{control_->base().substr(8), "alice",
                                                                   Secret(std::string("pw"))}});
    EXPECT_TRUE(answer.has_value() && answer->ok) << (answer ? answer->message : answer.error());
    const std::string pc_key = registered_key();
    EXPECT_EQ(pc_key.size(), 44u);
    admit_pc(pc_key);
    admit_pc_at_direct_peer(pc_key);
    serve_profile(pc_key, shape);
    answer = ask_service_at(socket_, Request{Request::Connect{}});
    EXPECT_TRUE(answer.has_value() && answer->ok) << (answer ? answer->message : answer.error());
    EXPECT_TRUE(logged_eventually("profile " + (answer ? answer->status.current : std::string()) +
                                  " connected to 192.0.2.2:51820 as 198.51.100.2, 3 routes, direct paths on"))
        << log();
    return pc_key;
  }

  std::filesystem::path socket_;
  std::unique_ptr<testing::Child> service_;
};

// An engine made in memory in the pc namespace, so that the test sets the clock of each turn.
class DirectPathsLoop : public DirectPeerNamespaces {
 protected:
  void SetUp() override {
    DirectPeerNamespaces::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    prepare_engine(engine_);
  }

  void TearDown() override {
    engine_.tunnel.reset();
    DirectPeerNamespaces::TearDown();
  }

  // Signs in and connects with the profile of `shape` (the tests' direct shape by default); gives
  // this PC's key.
  std::string connect(const std::optional<ProfileShape>& shape = std::nullopt) {
    const std::string key = sign_in_engine(engine_, shape.value_or(direct_shape()));
    admit_pc_at_direct_peer(key);
    const Response response = handle_request(engine_, testing::admin_caller, Request{Request::Connect{}});
    EXPECT_TRUE(std::holds_alternative<Response::Ok>(response.result)) << write_response(response);
    connected_at_ = MonotonicClock::now();
    return key;
  }

  // One loop turn, `seconds` after the tunnel came up.
  void turn_at(int seconds) { engine_turn(engine_, connected_at_ + std::chrono::seconds(seconds)); }

  // The first whole second after the tunnel came up at which the coordinator's poll is due.
  int poll_due_second() const {
    const auto due = engine_.tunnel->path_poll_due - connected_at_;
    return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(due).count());
  }

  std::string log() const { return testing::read_text(folder_->path() / "log.txt"); }

  // How many of the log's lines hold `text`.
  std::size_t lines_with(const std::string& text) const {
    std::size_t count = 0;
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }

  std::size_t profile_fetches() const {
    std::size_t count = 0;
    for (const auto& call : control_->calls()) count += call.path == "/v1/client/profile" ? 1 : 0;
    return count;
  }

  Engine engine_;
  MonotonicClock::time_point connected_at_;
};

TEST_F(DirectPathsOverSocket, ASiteMovesToADirectPeerAndBackOnTheCoordinatorsWord) {
  const ProfileShape shape = direct_shape();

  // A stranger peer that the tunnel did not add, and the advice of the first answers: unsafe
  // pieces, each of which must stay away from the driver, and one good direct peer.
  const std::string stranger = fresh_key();
  const std::string default_route = fresh_key(), lan = fresh_key(), own_address = fresh_key(),
                    bad_endpoint = fresh_key(), half_bad = fresh_key(), elsewhere = fresh_key();
  // Until the test has its advice ready the tunnel finds none, and asks again soon rather than in
  // the 30 seconds an empty answer would otherwise set.
  coordinator_->advise(R"({"poll_after_ms":500})");
  const std::string pc_key = sign_in_and_connect(shape);
  ASSERT_FALSE(HasFailure());
  wg(pc_, {"set", testing::tunnel_interface, "peer", stranger});

  const std::string server_key = server_public_key_;
  // The tunnel polls all along: the new advice takes the old one's place in one step.
  coordinator_->replace_advice(
      R"({"poll_after_ms":500,"peers":[)" + advised(server_key, peer_endpoint, R"("203.0.113.64/26")") + "," +
      advised(pc_key, peer_endpoint, "") + "," + advised(stranger, peer_endpoint, R"("203.0.113.64/26")") + "," +
      advised(default_route, peer_endpoint, R"("0.0.0.0/0")") + "," +
      advised(lan, peer_endpoint, R"("192.0.2.0/25")") + "," +
      advised(own_address, peer_endpoint, R"("198.51.100.0/30")") + "," +
      advised(bad_endpoint, "198.51.100.202", R"("203.0.113.128/26")") + "," +
      advised(half_bad, peer_endpoint, R"("203.0.113.128/26","203.0.113.999/32")") + "," +
      advised(elsewhere, peer_endpoint, R"("198.51.100.64/27")") + "," +
      advised(peer_key_, peer_endpoint, R"("203.0.113.64/26")") + "]}");

  // The good peer is held and carries its network; the server lost exactly that one.
  ASSERT_TRUE(logged_eventually("holding " + k10(peer_key_) + " at direct")) << log();
  for (const std::string& note : {
           "refused to touch " + k10(server_key) + ", the tunnel itself",
           "refused to touch " + k10(pc_key) + ", the tunnel itself",
           "refused to touch " + k10(stranger) + ", which we did not add",
           "refused " + k10(default_route) + " - a default route",
           "refused " + k10(lan) + " - 192.0.2.0/25 overlaps this PC's own 192.0.2.0/24",
           "refused " + k10(own_address) + " - 198.51.100.0/30 overlaps this PC's own 198.51.100.2/32",
           "refused " + k10(bad_endpoint) + " at 198.51.100.202",
           "refused " + k10(half_bad) + " - 203.0.113.999/32 is not an IPv4 prefix",
           "refused " + k10(elsewhere) + " - 198.51.100.64/27 is not one of the tunnel's networks",
       }) {
    EXPECT_THAT(log(), HasSubstr(" " + note + "\n"));
  }
  std::map<std::string, std::string> allowed;
  ASSERT_TRUE(testing::eventually(
      [&] {
        allowed = pc_peers("allowed-ips");
        return allowed[server_key] == "198.51.100.1/32 203.0.113.0/24";
      },
      std::chrono::seconds(5)))
      << allowed[server_key];
  EXPECT_EQ(allowed[peer_key_], "203.0.113.64/26");
  EXPECT_EQ(allowed[stranger], "(none)");
  EXPECT_EQ(allowed.size(), 3u) << "no refused peer reached the driver";
  EXPECT_EQ(site_path("Branch"), "direct");
  EXPECT_EQ(site_path("Lab"), "relay");

  // The branch host answers across the direct path: the direct peer carries the request, and the
  // server's counter moves by no more than a keepalive's worth.
  ASSERT_EQ(ask_site_until_answered(), testing::site_answer) << "the relay still works";
  ASSERT_EQ(ask_branch_until_answered(), branch_answer);
  const std::uint64_t server_before = sent_to(server_key);
  const std::uint64_t direct_before = sent_to(peer_key_);
  ASSERT_EQ(ask_host(branch_host), branch_answer);
  EXPECT_GT(sent_to(peer_key_), direct_before + 200);
  EXPECT_LT(sent_to(server_key), server_before + 100);

  // The coordinator lets it go: the network goes back to the server, the site to the relay, and
  // the branch host, which the server cannot reach, is out of reach.
  coordinator_->replace_advice(R"({"poll_after_ms":500,"remove":[")" + peer_key_ + R"("]})");
  ASSERT_TRUE(logged_eventually("released " + k10(peer_key_))) << log();
  ASSERT_TRUE(testing::eventually([&] { return site_path("Branch") == "relay"; }, std::chrono::seconds(5)));
  allowed = pc_peers("allowed-ips");
  EXPECT_FALSE(allowed.contains(peer_key_));
  EXPECT_EQ(allowed[server_key], "198.51.100.1/32 203.0.113.0/24 203.0.113.64/26");
  EXPECT_EQ(ask_host(branch_host), "");

  EXPECT_THAT(log(), Not(HasSubstr("the tunnel: ")));
}

TEST_F(DirectPathsOverSocket, ACoordinatorPollingEverySecondWithRefusedPeersWritesEachKindOnceAndItsCount) {
  coordinator_->advise(R"({"poll_after_ms":500})");
  serve_profile("not-yet-known", direct_shape());
  auto answer = ask_service_at(socket_, Request{Request::SignIn{control_->base().substr(8), "alice",
                                                                 Secret(std::string("pw"))}});
  ASSERT_TRUE(answer.has_value() && answer->ok) << (answer ? answer->message : answer.error());
  const std::string pc_key = registered_key();
  admit_pc(pc_key);
  serve_profile(pc_key, direct_shape());
  answer = ask_service_at(socket_, Request{Request::Connect{}});
  ASSERT_TRUE(answer.has_value() && answer->ok) << (answer ? answer->message : answer.error());
  ASSERT_TRUE(logged_eventually("profile " + answer->status.current +
                                " connected to 192.0.2.2:51820 as 198.51.100.2, 3 routes, direct paths on"))
      << log();

  // 300 peers whose network lies outside the tunnel's, asked for again at every turn: 256 are
  // looked at and refused, the rest refused at once.
  std::string peers;
  for (int i = 0; i < 300; ++i) {
    peers += (i > 0 ? "," : "") + advised(fresh_key(), peer_endpoint, R"("198.51.100.128/27")");
  }
  coordinator_->replace_advice(R"({"poll_after_ms":1,"peers":[)" + peers + "]}");
  // Each poll is paced by how long the last exchange held the engine, which a loaded machine
  // stretches: the bound is generous, the condition is what counts.
  ASSERT_TRUE(testing::eventually([&] { return coordinator_->requests().size() >= 5; }, std::chrono::seconds(120)));

  const auto lines_ending = [&](const std::string& end) {
    std::istringstream text(log());
    int count = 0;
    for (std::string line; std::getline(text, line);) count += line.ends_with(end) ? 1 : 0;
    return count;
  };
  const std::string outside = " - 198.51.100.128/27 is not one of the tunnel's networks";
  const std::string the_rest = " refused 44 more advised peer(s) - at most 256 are held at once";
  EXPECT_EQ(lines_ending(outside), 1) << "1,280 refusals and more";
  EXPECT_EQ(lines_ending(the_rest), 1) << "the same refusal at every poll";

  // The polls go on repeating the same refusals, which are not written again: the run of the
  // first one ends a minute after it, and the loop writes its count then.
  ASSERT_TRUE(testing::eventually([&] { return lines_ending(outside + " ... and 255 more like it") == 1; },
                                  std::chrono::seconds(120)))
      << log();
  EXPECT_EQ(lines_ending(outside), 1);
  EXPECT_EQ(lines_ending(the_rest), 1);
  EXPECT_EQ(log().substr(20, 18), " started, version ") << "the start line stays";
  EXPECT_THAT(log(), Not(HasSubstr("the tunnel: ")));
}

TEST_F(DirectPathsLoop, ADirectPeerThatStopsIsWithdrawnByTheRuleAndTheServerCarriesItsNetworkAgain) {
  connect();
  ASSERT_TRUE(engine_.tunnel.has_value() && engine_.tunnel->path_state.has_value());
  const std::string server_key = server_public_key_;
  coordinator_->advise(R"({"poll_after_ms":600000,"peers":[{"public_key":")" + peer_key_ + R"(","endpoint":")" +
                       peer_endpoint + R"(","keepalive":25,"allowed_ips":["203.0.113.64/26"]}]})");
  turn_at(3);
  ASSERT_THAT(log(), HasSubstr(" holding " + k10(peer_key_) + " at direct\n"));
  ASSERT_EQ(ask_branch_until_answered(), branch_answer);
  turn_at(4);  // the driver reports what the peer sent: the rule's count starts here
  ASSERT_EQ(engine_.tunnel->path_state->held.count(peer_key_), 1u);

  // The peer stops. With keepalive 25 it may be silent for 100 seconds, and is withdrawn after.
  direct_peer_.reset();
  turn_at(104);
  EXPECT_EQ(engine_.tunnel->path_state->held.count(peer_key_), 1u);
  turn_at(105);
  EXPECT_THAT(log(), HasSubstr(" withdrew " + k10(peer_key_) + " - nothing received in 100s\n"));
  EXPECT_TRUE(engine_.tunnel->path_state->held.empty());
  const auto allowed = pc_peers("allowed-ips");
  EXPECT_FALSE(allowed.contains(peer_key_));
  EXPECT_EQ(allowed.at(server_key), "198.51.100.1/32 203.0.113.0/24 203.0.113.64/26");
  EXPECT_EQ(status_snapshot(engine_, testing::admin_caller).sites.at(1).path, "relay");
  EXPECT_TRUE(find_profile(engine_.state.profiles, engine_.tunnel->profile_id)->managed.empty());
  EXPECT_THAT(log(), Not(HasSubstr("the tunnel: ")));
}

TEST_F(DirectPathsOverSocket, ACoordinatorThatHoldsItsAnswersIsAskedAtAPaceThatLeavesTheEngineFree) {
  // Each answer held half a second and asking to be asked again at once: the next poll still waits
  // twenty times as long as the exchange held the engine.
  coordinator_->reset({{.body = R"({"poll_after_ms":1})", .hold_ms = 500}});
  sign_in_and_connect(direct_shape());
  ASSERT_FALSE(HasFailure());

  std::vector<testing::CoordinatorRequest> requests;
  ASSERT_TRUE(testing::eventually(
      [&] {
        requests = coordinator_->requests();
        return requests.size() >= 3;
      },
      std::chrono::seconds(60)))
      << requests.size() << " polls";
  for (std::size_t i = 0; i + 1 < 3; ++i) {
    const double held = requests[i].answered - requests[i].received;
    const double gap = requests[i + 1].received - requests[i].received;
    EXPECT_GE(held, 0.5) << "poll " << i;
    // The service's exchange lasts at least as long as the coordinator held it; what the service
    // does before its request arrives (the report, the connection) takes a small part of the 20th.
    EXPECT_GE(gap, 19 * held) << "poll " << i << ": held " << held << " s, next asked " << gap << " s later";
  }
  EXPECT_THAT(log(), Not(HasSubstr("the path coordinator ")));
}

TEST_F(DirectPathsLoop, ARedirectOfTheCoordinatorIsNeitherFollowedNorApplied) {
  connect();
  ASSERT_TRUE(engine_.tunnel.has_value() && engine_.tunnel->path_state.has_value());
  // A second server of the test's own, which would advise a direct peer to whoever asked it.
  testing::PathCoordinator elsewhere;
  elsewhere.advise(R"({"poll_after_ms":1000,"peers":[)" + advised(peer_key_, peer_endpoint, R"("203.0.113.64/26")") +
                   "]}");
  const std::size_t fetches = profile_fetches();
  const struct Case {
    int status;
    std::string location;
  } cases[] = {
      {307, "http://" + elsewhere.address() + "/stolen-report"},
      {302, control_->base() + "/v1/client/profile"},
  };
  int at = 3;
  for (const Case& c : cases) {
    coordinator_->reset({{.status = c.status, .body = "moved", .headers = {{"Location", c.location}}}});
    // Three polls, the retry of 30 seconds apart (a minute leaves room for the pace).
    for (int poll = 0; poll < 3; ++poll, at += 60) turn_at(at);
    EXPECT_EQ(coordinator_->requests().size(), 3u) << c.status;
    EXPECT_EQ(lines_with("the path coordinator answered " + std::to_string(c.status) + "; every packet stays relayed"),
              1u)
        << log();
    // An answer ends the run of failures, so that the next case's run is logged afresh.
    coordinator_->replace_advice(R"({"poll_after_ms":1000})");
    turn_at(at);
    at += 60;
  }
  EXPECT_TRUE(elsewhere.requests().empty()) << "the report went nowhere else";
  EXPECT_EQ(profile_fetches(), fetches) << "the root service sent no request the coordinator asked for";
  const auto allowed = pc_peers("allowed-ips");
  EXPECT_EQ(allowed.size(), 1u) << "only the server peer";
  std::istringstream words(allowed.at(server_public_key_));
  const std::set<std::string> carried{std::istream_iterator<std::string>(words), {}};
  EXPECT_EQ(carried, (std::set<std::string>{"198.51.100.1/32", "203.0.113.0/24", "203.0.113.64/26"}))
      << "the server keeps every network";
  EXPECT_TRUE(engine_.tunnel->path_state->held.empty());
  EXPECT_EQ(lines_with(k10(peer_key_)), 0u);
}

TEST_F(DirectPathsLoop, APeerAdvisedWithOneNetwork400000TimesCarriesItOnceAndIsNotHandedItAgain) {
  connect();
  ASSERT_TRUE(engine_.tunnel.has_value() && engine_.tunnel->path_state.has_value());
  std::string copies;
  copies.reserve(400'000 * 18);
  for (int i = 0; i < 400'000; ++i) copies += i == 0 ? R"("203.0.113.64/26")" : R"(,"203.0.113.64/26")";
  coordinator_->advise(R"({"poll_after_ms":1,"peers":[)" + advised(peer_key_, peer_endpoint, copies) + "]}");
  copies.clear();

  // Seven megabytes may outlast the exchange's 3-s bound on a busy machine: such a poll fails
  // like any other and is made again, so the test polls until the advice was read.
  turn_at(3);
  for (int poll = 1; poll < 5 && !engine_.tunnel->path_state->held.contains(peer_key_); ++poll)
    turn_at(poll_due_second());
  ASSERT_TRUE(engine_.tunnel->path_state->held.contains(peer_key_)) << log();
  const std::size_t asked = coordinator_->requests().size();
  EXPECT_EQ(lines_with(k10(peer_key_)), 1u) << log();
  EXPECT_THAT(log(), HasSubstr(" holding " + k10(peer_key_) + " at direct\n"));
  auto allowed = pc_peers("allowed-ips");
  EXPECT_EQ(allowed[peer_key_], "203.0.113.64/26");
  EXPECT_EQ(allowed[server_public_key_], "198.51.100.1/32 203.0.113.0/24");

  // The witness of the next poll: a network the test gives the peer by hand stays only if the
  // service hands the driver no list of networks for it again.
  wg(pc_, {"set", testing::tunnel_interface, "peer", peer_key_, "allowed-ips", "203.0.113.64/26,203.0.113.192/26"});
  turn_at(poll_due_second());
  ASSERT_EQ(coordinator_->requests().size(), asked + 1) << "asked again";
  allowed = pc_peers("allowed-ips");
  EXPECT_EQ(allowed[peer_key_], "203.0.113.64/26 203.0.113.192/26") << "the unchanged networks were not handed again";
  EXPECT_EQ(lines_with(k10(peer_key_)), 1u) << "no further note";
  EXPECT_EQ(engine_.tunnel->path_state->held.at(peer_key_), (std::vector<Ipv4Net>{parse_ipv4_net("203.0.113.64/26").value()}));
  EXPECT_THAT(log(), Not(HasSubstr("the tunnel: ")));
}

TEST_F(DirectPathsLoop, ANetworkAdvisedToTwoPeersStaysWithItsHolderAndEitherReleaseLeavesItCarried) {
  connect();
  ASSERT_TRUE(engine_.tunnel.has_value() && engine_.tunnel->path_state.has_value());
  const std::string server_key = server_public_key_;
  const std::string second = fresh_key();  // another device, which the coordinator names for the same network
  const std::string second_endpoint = "198.51.100.202:51831";
  const std::string branch_network = R"("203.0.113.64/26")";
  const PathState& paths = *engine_.tunnel->path_state;
  const auto branch_path = [&] { return status_snapshot(engine_, testing::admin_caller).sites.at(1).path; };
  // One poll: the next turn at which one is due, which the coordinator must have received.
  const auto poll = [&] {
    const std::size_t asked = coordinator_->requests().size();
    turn_at(poll_due_second());
    return coordinator_->requests().size() == asked + 1;
  };

  coordinator_->advise(R"({"poll_after_ms":1000,"peers":[)" + advised(peer_key_, peer_endpoint, branch_network) + "]}");
  turn_at(3);
  ASSERT_EQ(coordinator_->requests().size(), 1u);
  ASSERT_EQ(paths.held.count(peer_key_), 1u) << log();
  ASSERT_EQ(ask_branch_until_answered(), branch_answer);

  // For a few polls both are advised the network, the newcomer first: it stays with its holder,
  // and the newcomer is refused in one line however often the coordinator repeats itself.
  coordinator_->replace_advice(R"({"poll_after_ms":1000,"peers":[)" +
                               advised(second, second_endpoint, branch_network) + "," +
                               advised(peer_key_, peer_endpoint, branch_network) + "]}");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(poll()) << "poll " << i;
  EXPECT_EQ(lines_with("refused " + k10(second) + " - 203.0.113.64/26 is carried by " + k10(peer_key_)), 1u) << log();
  auto allowed = pc_peers("allowed-ips");
  EXPECT_EQ(allowed[peer_key_], "203.0.113.64/26");
  EXPECT_FALSE(allowed.contains(second)) << "the refused peer never reached the driver";
  EXPECT_EQ(branch_path(), "direct");

  // The coordinator releases the second and advises the holder as before. Within that one poll
  // the network is carried by the peer the bookkeeping and the status name, and the branch host
  // behind it answers.
  coordinator_->replace_advice(R"({"poll_after_ms":1000,"peers":[)" +
                               advised(peer_key_, peer_endpoint, branch_network) + R"(],"remove":[")" + second +
                               R"("]})");
  ASSERT_TRUE(poll());
  allowed = pc_peers("allowed-ips");
  EXPECT_EQ(allowed[peer_key_], "203.0.113.64/26");
  EXPECT_EQ(allowed[server_key], "198.51.100.1/32 203.0.113.0/24");
  EXPECT_EQ(allowed.size(), 2u);
  EXPECT_EQ(paths.held, (std::map<std::string, std::vector<Ipv4Net>>{
                            {peer_key_, {parse_ipv4_net("203.0.113.64/26").value()}}}));
  EXPECT_EQ(branch_path(), "direct");
  EXPECT_EQ(ask_branch_until_answered(), branch_answer);

  // Now the holder is released while the other is advised the network: the holder gives it up in
  // that answer, so within that one poll the network moves to the other peer.
  coordinator_->replace_advice(R"({"poll_after_ms":1000,"peers":[)" +
                               advised(second, second_endpoint, branch_network) + R"(],"remove":[")" + peer_key_ +
                               R"("]})");
  ASSERT_TRUE(poll());
  allowed = pc_peers("allowed-ips");
  EXPECT_FALSE(allowed.contains(peer_key_));
  EXPECT_EQ(allowed[second], "203.0.113.64/26");
  EXPECT_EQ(allowed[server_key], "198.51.100.1/32 203.0.113.0/24");
  EXPECT_EQ(paths.held, (std::map<std::string, std::vector<Ipv4Net>>{
                            {second, {parse_ipv4_net("203.0.113.64/26").value()}}}));
  EXPECT_EQ(branch_path(), "direct");
  EXPECT_THAT(log(), Not(HasSubstr("the tunnel: ")));
}

TEST_F(DirectPathsLoop, TwoHeldPeersSwapTheirNetworksInOneAnswerAndEachCarriesItsNewOneAtThatPoll) {
  // The branch host 203.0.113.70 lies in the Branch site's 203.0.113.64/27; the Depot site is the
  // /27 after it. The server carries the /24 around both.
  ProfileShape shape = direct_shape();
  shape.allowed_ips = {"203.0.113.0/24", "203.0.113.64/27", "203.0.113.96/27", "198.51.100.1/32"};
  shape.sites = {{"Lab", "203.0.113.0/24"}, {"Branch", "203.0.113.64/27"}, {"Depot", "203.0.113.96/27"}};
  connect(shape);
  ASSERT_TRUE(engine_.tunnel.has_value() && engine_.tunnel->path_state.has_value());
  const std::string other = fresh_key();  // a device the coordinator names, reached nowhere here
  const std::string other_endpoint = "198.51.100.202:51831";
  const std::string branch = R"("203.0.113.64/27")", depot = R"("203.0.113.96/27")";
  const Ipv4Net branch_net = parse_ipv4_net("203.0.113.64/27").value();
  const Ipv4Net depot_net = parse_ipv4_net("203.0.113.96/27").value();
  const PathState& paths = *engine_.tunnel->path_state;
  const auto paths_of_sites = [&] {
    std::vector<std::string> site_paths;
    for (const SiteStatus& site : status_snapshot(engine_, testing::admin_caller).sites) site_paths.push_back(site.path);
    return site_paths;
  };
  const auto poll = [&] {
    const std::size_t asked = coordinator_->requests().size();
    turn_at(poll_due_second());
    return coordinator_->requests().size() == asked + 1;
  };

  // The real peer carries the Depot, the other device the Branch, whose host is then out of reach.
  coordinator_->advise(R"({"poll_after_ms":1000,"peers":[)" + advised(other, other_endpoint, branch) + "," +
                       advised(peer_key_, peer_endpoint, depot) + "]}");
  turn_at(3);
  ASSERT_EQ(coordinator_->requests().size(), 1u);
  ASSERT_EQ(paths.held, (std::map<std::string, std::vector<Ipv4Net>>{{other, {branch_net}}, {peer_key_, {depot_net}}}))
      << log();
  auto allowed = pc_peers("allowed-ips");
  EXPECT_EQ(allowed[other], "203.0.113.64/27");
  EXPECT_EQ(allowed[peer_key_], "203.0.113.96/27");

  // The coordinator swaps them, naming the real peer first, then the other way round: each answer
  // is carried as advised at its own poll, with no note, and the branch host answers through the
  // real peer.
  for (const bool real_peer_first : {true, false}) {
    const std::string real = advised(peer_key_, peer_endpoint, real_peer_first ? branch : depot);
    const std::string away = advised(other, other_endpoint, real_peer_first ? depot : branch);
    coordinator_->replace_advice(R"({"poll_after_ms":1000,"peers":[)" +
                                 (real_peer_first ? real + "," + away : away + "," + real) + "]}");
    ASSERT_TRUE(poll());
    const Ipv4Net& real_net = real_peer_first ? branch_net : depot_net;
    const Ipv4Net& away_net = real_peer_first ? depot_net : branch_net;
    allowed = pc_peers("allowed-ips");
    EXPECT_EQ(allowed[peer_key_], format_ipv4_net(real_net)) << real_peer_first;
    EXPECT_EQ(allowed[other], format_ipv4_net(away_net)) << real_peer_first;
    EXPECT_EQ(allowed[server_public_key_], "198.51.100.1/32 203.0.113.0/24") << real_peer_first;
    EXPECT_EQ(allowed.size(), 3u);
    EXPECT_EQ(paths.held, (std::map<std::string, std::vector<Ipv4Net>>{{other, {away_net}}, {peer_key_, {real_net}}}))
        << real_peer_first;
    EXPECT_EQ(paths_of_sites(), (std::vector<std::string>{"relay", "direct", "direct"})) << real_peer_first;
    if (real_peer_first) EXPECT_EQ(ask_branch_until_answered(), branch_answer);
  }
  EXPECT_EQ(lines_with(" is carried by "), 0u) << log();
  EXPECT_THAT(log(), Not(HasSubstr("the tunnel: ")));
}

}  // namespace
}  // namespace vornik
