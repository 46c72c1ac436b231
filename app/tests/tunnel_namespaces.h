#pragma once

// A small network of network namespaces that a tunnel test makes and removes itself:
//
//   pc (192.0.2.1/24) --veth-- server (192.0.2.2/24, wireguard-go "the VPN server" on 51820,
//   198.51.100.1/32) --veth-- site (203.0.113.10/24, a TCP host that answers "hello from the site")
//
// Every name carries this process's id. The test process itself moves into a mount namespace of
// its own (with a private /run/wireguard, since the product always names its adapter the same)
// and, on the calling thread, into the pc namespace: what it starts from there (the control
// server, the service, the driver's wireguard-go) lives in the pc namespace.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "control_server/control_server.h"
#include "service/engine.h"
#include "test_support.h"

namespace vornik::testing {

// The addresses of the little network.
inline constexpr const char* pc_lan_address = "192.0.2.1";
inline constexpr const char* server_lan_address = "192.0.2.2";
inline constexpr const char* server_endpoint = "192.0.2.2:51820";
inline constexpr const char* pc_tunnel_address = "198.51.100.2";
inline constexpr const char* server_tunnel_address = "198.51.100.1";
inline constexpr const char* site_host = "203.0.113.10";
inline constexpr int site_port = 8081;
inline constexpr const char* site_answer = "hello from the site";
// The interface name the driver gives the adapter "Vornik VPN".
inline constexpr const char* tunnel_interface = "vornik-vpn";

// What the control server puts into the device's profile.
struct ProfileShape {
  std::vector<std::string> allowed_ips{"203.0.113.0/24", "198.51.100.1/32"};
  std::vector<std::string> dns{"192.0.2.53", "192.0.2.54"};
  int mtu = 1380;
  // Sites as (name, network).
  std::vector<std::pair<std::string, std::string>> sites{{"Lab", "203.0.113.0/24"}, {"Office", "10.9.0.0/16"}};
  // With a path coordinator ("address:port"), the profile turns direct paths on.
  std::string path_api;
};

class TunnelNamespaces : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs `ip` with these arguments; fails the test when it does not succeed. Gives its output.
  std::string ip(const std::vector<std::string>& args);
  // The same, without judging the result.
  Finished ip_any(const std::vector<std::string>& args);
  // Runs a program inside a namespace (`ip netns exec`).
  Finished in_namespace(const std::string& ns, const std::vector<std::string>& argv);

  // Starts wireguard-go for `interface` in namespace `ns` and waits for its control socket.
  std::unique_ptr<Child> start_wireguard(const std::string& ns, const std::string& interface);
  // The wireguard-go processes running in namespace `ns`.
  std::vector<pid_t> wireguard_processes(const std::string& ns);
  // Stops a process (SIGSTOP) and waits until the system shows it stopped: the signal takes a
  // moment to reach every thread of it.
  ::testing::AssertionResult freeze(pid_t pid);
  // The two ways a running tunnel's adapter dies under it: its wireguard-go killed, or its
  // interface deleted, each with its name for the test's trace.
  struct EngineEnding {
    const char* name;
    std::function<void()> end;
  };
  std::vector<EngineEnding> engine_endings();
  // A TCP host at `address` in namespace `ns` that answers every connection with `answer`.
  std::unique_ptr<Child> start_host(const std::string& ns, const std::string& address, const std::string& answer);
  // A program of the user `uid` that holds the UDP `port` in namespace `ns`, as any user's program
  // can: the IPv4 wildcard address (family 4), or the IPv6 one for both families (family 6).
  // Returned once the port is held; null (with the test failed) when it could not be.
  std::unique_ptr<Child> hold_udp_port(const std::string& ns, std::uint16_t port, int family, uid_t uid);
  // A TCP request from the pc namespace to `host` (at site_port); its answer, or empty.
  std::string ask_host(const std::string& host);
  // A TCP request from the pc namespace to the site host; its answer, or empty.
  std::string ask_site();
  // Asks the site until it answers, for up to `tries` seconds (the first packets make the handshake).
  std::string ask_site_until_answered(int tries = 10);

  // The body of a registration or profile answer for the device key `public_key`.
  std::string profile_json(const std::string& public_key, const ProfileShape& shape = {}) const;
  // Programs the control server's profile answer (and a registration answer of the same body).
  void serve_profile(const std::string& public_key, const ProfileShape& shape = {});
  // The PC's public key as it registered with the control server (empty when it did not).
  std::string registered_key() const;
  // Lets the server's WireGuard peer accept this PC's key.
  void admit_pc(const std::string& public_key);

  // Gives an engine made in memory what the service's start would: a log in the test's folder
  // (log.txt), its start time, the executable's folder and short bounds for its server calls.
  void prepare_engine(Engine& engine) const;
  // Signs alice in on `engine` against the profile of `shape`, lets the VPN server accept the key
  // the PC registered and serves the profile for it; gives that key (empty when none registered).
  std::string sign_in_engine(Engine& engine, const ProfileShape& shape);

  // The environment the service (or this process, for an engine made in memory) needs: the state
  // and runtime folders, the test CA, no proxies, and a system bus where nothing answers.
  std::map<std::string, std::string> service_environment() const;

  std::string pid_;
  std::string pc_, server_, site_;
  std::string server_interface_;
  std::string server_public_key_;
  std::unique_ptr<TempDir> folder_;
  std::unique_ptr<ControlServer> control_;
  std::unique_ptr<Child> server_peer_;
  std::unique_ptr<Child> site_server_;
  bool made_ = false;
};

}  // namespace vornik::testing
