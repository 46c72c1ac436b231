// Direct paths for real, between network namespaces this test makes: the service runs in the pc
// namespace, the VPN server carries 203.0.113.0/24, and a second WireGuard peer in a namespace of
// its own carries 203.0.113.64/26, where a host answers that the server cannot reach. A path
// coordinator in the server's namespace moves that network to the direct peer and back; unsafe
// advice in the same answers never reaches the driver.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <sstream>

#include "keys.h"
#include "path_coordinator/path_coordinator.h"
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

class DirectPathsBetweenNamespaces : public testing::TunnelNamespaces {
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

    socket_ = folder_->path() / "run" / "vornik-vpn.sock";
    service_ = std::make_unique<testing::Child>(
        "/usr/sbin/ip", std::vector<std::string>{"netns", "exec", pc_, testing::exe_path().string(), "--console"},
        service_environment(), folder_->path());
    ASSERT_TRUE(testing::wait_for_socket(socket_)) << service_->err();
  }

  void TearDown() override {
    service_.reset();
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

  std::string advised(const std::string& key, const std::string& endpoint, const std::string& allowed_ips) {
    return R"({"public_key":")" + key + R"(","endpoint":")" + endpoint + R"(","allowed_ips":[)" + allowed_ips + "]}";
  }

  std::string branch_, peer_interface_, peer_key_;
  bool made_branch_ = false;
  std::unique_ptr<testing::Child> direct_peer_;
  std::unique_ptr<testing::Child> branch_host_;
  std::unique_ptr<testing::PathCoordinator> coordinator_;
  std::filesystem::path socket_;
  std::unique_ptr<testing::Child> service_;
};

TEST_F(DirectPathsBetweenNamespaces, ASiteMovesToADirectPeerAndBackOnTheCoordinatorsWord) {
  ProfileShape shape;
  shape.allowed_ips = {"203.0.113.0/24", "203.0.113.64/26", "198.51.100.1/32"};
  shape.sites = {{"Lab", "203.0.113.0/24"}, {"Branch", "203.0.113.64/26"}};
  shape.path_api = coordinator_->address();

  // A stranger peer that the tunnel did not add, and the advice of the first answers: unsafe
  // pieces, each of which must stay away from the driver, and one good direct peer.
  const std::string stranger = fresh_key();
  const std::string default_route = fresh_key(), lan = fresh_key(), own_address = fresh_key(),
                    bad_endpoint = fresh_key(), half_bad = fresh_key();
  coordinator_->advise("{}");

  serve_profile("not-yet-known", shape);
  auto answer = ask_service_at(socket_, Request{Request::SignIn{control_->base().substr(8), "alice",
                                                                 Secret(std::string("pw"))}});
  ASSERT_TRUE(answer.has_value() && answer->ok) << (answer ? answer->message : answer.error());
  const std::string pc_key = registered_key();
  ASSERT_EQ(pc_key.size(), 44u);
  admit_pc(pc_key);
  wg(branch_, {"set", peer_interface_, "peer", pc_key, "allowed-ips", std::string(testing::pc_tunnel_address) + "/32"});
  ip({"-n", branch_, "route", "add", std::string(testing::pc_tunnel_address) + "/32", "dev", peer_interface_});
  serve_profile(pc_key, shape);
  answer = ask_service_at(socket_, Request{Request::Connect{}});
  ASSERT_TRUE(answer.has_value() && answer->ok) << (answer ? answer->message : answer.error());
  ASSERT_TRUE(logged_eventually("profile " + answer->status.current +
                                " connected to 192.0.2.2:51820 as 198.51.100.2, 3 routes, direct paths on"))
      << log();
  wg(pc_, {"set", testing::tunnel_interface, "peer", stranger});

  const std::string server_key = server_public_key_;
  coordinator_->reset();
  coordinator_->advise(
      R"({"poll_after_ms":500,"peers":[)" + advised(server_key, peer_endpoint, R"("203.0.113.64/26")") + "," +
      advised(pc_key, peer_endpoint, "") + "," + advised(stranger, peer_endpoint, R"("203.0.113.64/26")") + "," +
      advised(default_route, peer_endpoint, R"("0.0.0.0/0")") + "," +
      advised(lan, peer_endpoint, R"("192.0.2.0/25")") + "," +
      advised(own_address, peer_endpoint, R"("198.51.100.0/30")") + "," +
      advised(bad_endpoint, "198.51.100.202", R"("203.0.113.128/26")") + "," +
      advised(half_bad, peer_endpoint, R"("203.0.113.128/26","203.0.113.999/32")") + "," +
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
  ASSERT_EQ([&] {
    std::string reply;
    for (int i = 0; i < 10 && reply.empty(); ++i) reply = ask_host(branch_host);
    return reply;
  }(), branch_answer);
  const std::uint64_t server_before = sent_to(server_key);
  const std::uint64_t direct_before = sent_to(peer_key_);
  ASSERT_EQ(ask_host(branch_host), branch_answer);
  EXPECT_GT(sent_to(peer_key_), direct_before + 200);
  EXPECT_LT(sent_to(server_key), server_before + 100);

  // The coordinator lets it go: the network goes back to the server, the site to the relay, and
  // the branch host, which the server cannot reach, is out of reach.
  coordinator_->reset();
  coordinator_->advise(R"({"poll_after_ms":500,"remove":[")" + peer_key_ + R"("]})");
  ASSERT_TRUE(logged_eventually("released " + k10(peer_key_))) << log();
  ASSERT_TRUE(testing::eventually([&] { return site_path("Branch") == "relay"; }, std::chrono::seconds(5)));
  allowed = pc_peers("allowed-ips");
  EXPECT_FALSE(allowed.contains(peer_key_));
  EXPECT_EQ(allowed[server_key], "198.51.100.1/32 203.0.113.0/24 203.0.113.64/26");
  EXPECT_EQ(ask_host(branch_host), "");

  // Advised again, then the direct peer stops: with keepalive 0 it is withdrawn after more than
  // 20 seconds without a byte, and the server carries its network again.
  coordinator_->reset();
  coordinator_->advise(R"({"poll_after_ms":600000,"peers":[)" + advised(peer_key_, peer_endpoint, R"("203.0.113.64/26")") +
                       "]}");
  ASSERT_TRUE(testing::eventually([&] { return site_path("Branch") == "direct"; }, std::chrono::seconds(5)));
  std::string reply;
  for (int i = 0; i < 10 && reply.empty(); ++i) reply = ask_host(branch_host);
  ASSERT_EQ(reply, branch_answer);
  direct_peer_.reset();
  ASSERT_TRUE(logged_eventually("withdrew " + k10(peer_key_) + " - nothing received in 20s", std::chrono::seconds(40)))
      << log();
  EXPECT_EQ(site_path("Branch"), "relay");
  EXPECT_FALSE(pc_peers("allowed-ips").contains(peer_key_));
  EXPECT_THAT(log(), Not(HasSubstr("the tunnel: ")));
}

}  // namespace
}  // namespace vornik
