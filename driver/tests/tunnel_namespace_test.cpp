// The real driver library making a real WireGuard tunnel between two network namespaces that the
// test makes and removes: the adapter is made through the binding in namespace A, its peer is a
// wireguard-go configured with wg in namespace B, and a veth pair on 192.0.2.0/24 joins them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sodium.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "command.h"
#include "forked_process.h"
#include "leftover_engine.h"
#include "tunnel/driver_binding.h"
#include "wireguard_process.h"

namespace vornik {
namespace {

using namespace std::chrono_literals;
using testing::CommandResult;
using testing::find_program;
using testing::ForkedProcess;
using testing::run_command;
using testing::start_command;
using testing::stop_command;

struct KeyPair {
  std::array<std::uint8_t, 32> private_key{};
  std::array<std::uint8_t, 32> public_key{};
};

KeyPair new_key_pair() {
  KeyPair pair;
  randombytes_buf(pair.private_key.data(), pair.private_key.size());
  pair.private_key[0] &= 0xF8;
  pair.private_key[31] = (pair.private_key[31] & 0x3F) | 0x40;
  crypto_scalarmult_base(pair.public_key.data(), pair.private_key.data());
  return pair;
}

std::string base64(std::span<const std::uint8_t> bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.find('\0'));
  return text;
}

// Why this machine cannot run the test, or empty.
std::string missing_requirement() {
  if (geteuid() != 0) return "needs root to make network namespaces and tunnel interfaces";
  if (access("/dev/net/tun", R_OK | W_OK) != 0) return "needs /dev/net/tun for wireguard-go's tunnel";
  if (access(WIREGUARD_GO, X_OK) != 0) return std::string("needs wireguard-go at ") + WIREGUARD_GO;
  for (const char* tool : {"ip", "wg", "ping"}) {
    if (find_program(tool).empty()) return std::string("needs the program ") + tool;
  }
  return {};
}

bool uapi_ready(const std::string& interface_name) {
  const std::string path = "/var/run/wireguard/" + interface_name + ".sock";
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// The descriptors open in this process (the one that lists them left out).
std::set<std::string> open_descriptors() {
  std::set<std::string> found;
  const std::filesystem::path listing = "/proc/" + std::to_string(getpid()) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(listing)) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (error || target == listing) continue;
    found.insert(entry.path().filename().string() + " -> " + target.string());
  }
  return found;
}

// The processes whose parent is this process, on any of its threads.
std::set<pid_t> child_processes() {
  std::set<pid_t> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    pid_t pid = 0;
    while (children >> pid) found.insert(pid);
  }
  return found;
}

// Whether the process has ended: it is gone, or a zombie that its parent has not reaped yet.
bool has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t end_of_name = line.rfind(") ");
  return end_of_name != std::string::npos && line.compare(end_of_name + 2, 1, "Z") == 0;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The process's state letter in /proc (R, S, T, Z, ...), or 0 when it cannot be read.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const std::size_t end_of_name = line.rfind(") ");
  return end_of_name == std::string::npos ? 0 : line[end_of_name + 2];
}

// Stops the process (SIGSTOP) and waits until the system shows it stopped: the signal takes a
// moment to reach every thread.
::testing::AssertionResult freeze(pid_t pid) {
  kill(pid, SIGSTOP);
  if (eventually([&] { return process_state(pid) == 'T'; }, 5s)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "process " << pid << " did not stop";
}

// Someone else on the machine: an ordinary user, as nobody is.
constexpr uid_t kOtherUser = 65534;

// A unix socket address: a path, or an abstract name (starting with a zero byte), with its length.
struct UnixAddress {
  sockaddr_un address{};
  socklen_t size = 0;
};

UnixAddress unix_address(const std::string& name) {
  UnixAddress made;
  made.address.sun_family = AF_UNIX;
  const std::size_t length = std::min(name.size(), sizeof made.address.sun_path);
  std::memcpy(made.address.sun_path, name.data(), length);
  made.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  return made;
}

// The steps of a forked process (system calls only): a stream socket bound to `to`, kept in
// `fd`; then listening on it.
int bind_socket(int& fd, const UnixAddress& to) {
  fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return errno;
  return bind(fd, reinterpret_cast<const sockaddr*>(&to.address), to.size) == 0 ? 0 : errno;
}

int start_listening(int fd) { return listen(fd, 4) == 0 ? 0 : errno; }

// A step of an ordinary user's forked process (system calls only): what any user may do where
// unprivileged user namespaces are allowed. In a user namespace of its own (`map` maps its user
// and group there to root) with a mount namespace, it mounts a tmpfs of its own over `folder`.
int mount_own_folder(const std::string& folder, const std::string& map) {
  // Its own /proc/self files become its own to write.
  if (prctl(PR_SET_DUMPABLE, 1) != 0 || unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return errno;
  const std::pair<const char*, const std::string*> writes[] = {
      {"/proc/self/uid_map", &map}, {"/proc/self/setgroups", nullptr}, {"/proc/self/gid_map", &map}};
  for (const auto& [file, text] : writes) {
    const int fd = open(file, O_WRONLY | O_CLOEXEC);
    const char* data = text != nullptr ? text->c_str() : "deny";
    const std::size_t size = text != nullptr ? text->size() : 4;
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) return errno;
    close(fd);
  }
  return mount("tmpfs", folder.c_str(), "tmpfs", 0, nullptr) == 0 ? 0 : errno;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TunnelBetweenNamespaces : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = missing_requirement();
    if (!why.empty()) GTEST_SKIP() << "skipped: " << why;
    ASSERT_EQ(sodium_init() >= 0, true);
    ip = find_program("ip");
    wg = find_program("wg");
    const std::string pid = std::to_string(getpid());
    ns_a = "vwg-" + pid + "-a";
    ns_b = "vwg-" + pid + "-b";
    adapter_name = "vwg " + pid + " a";
    interface_a = "vwg-" + pid + "-a";
    interface_b = "vwg-" + pid + "-b";
    char folder_template[] = "/tmp/vornik-netns-XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    folder = folder_template;
    made_namespaces = true;
    ASSERT_TRUE(ran(ip, "netns", "add", ns_a));
    ASSERT_TRUE(ran(ip, "netns", "add", ns_b));
  }

  void TearDown() override {
    // Whatever happened: the adapter, the peer process, the namespaces and the key file go.
    if (driver && adapter != nullptr) close_adapter(*driver, adapter);
    stop_command(peer_process);
    if (made_namespaces) {
      run_command({ip, "netns", "del", ns_a});
      run_command({ip, "netns", "del", ns_b});
    }
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }

  // Runs a command that must succeed; the failure shows the command and what it printed.
  template <typename... Args>
  ::testing::AssertionResult ran(Args&&... args) {
    const std::vector<std::string> argv = {std::string(args)...};
    const CommandResult result = run_command(argv);
    if (result.exit_code == 0) return ::testing::AssertionSuccess();
    std::string line;
    for (const auto& a : argv) line += a + " ";
    return ::testing::AssertionFailure() << line << "exited " << result.exit_code << ":\n" << result.output;
  }

  // The peer in namespace B: wireguard-go configured with wg, address 198.51.100.2.
  void start_peer(const KeyPair& peer, const KeyPair& adapter_keys) {
    peer_process = start_command({ip, "netns", "exec", ns_b, WIREGUARD_GO, "-f", interface_b},
                                 {"WG_PROCESS_FOREGROUND=1"});
    ASSERT_GT(peer_process, 0);
    ASSERT_TRUE(eventually([&] { return uapi_ready(interface_b); }, 15s)) << "the peer's wireguard-go did not start";
    const auto key_file = folder / "peer.key";
    {
      std::ofstream out(key_file);
      out << base64(peer.private_key) << "\n";
    }
    std::filesystem::permissions(key_file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(ran(ip, "netns", "exec", ns_b, wg, "set", interface_b, "private-key", key_file.string(), "listen-port",
         "51820", "peer", base64(adapter_keys.public_key), "allowed-ips", "198.51.100.1/32"));
    ASSERT_TRUE(ran(ip, "-n", ns_b, "address", "add", "198.51.100.2/32", "dev", interface_b));
    ASSERT_TRUE(ran(ip, "-n", ns_b, "link", "set", interface_b, "up"));
    ASSERT_TRUE(ran(ip, "-n", ns_b, "route", "add", "198.51.100.1/32", "dev", interface_b));
  }

  // What an earlier run may leave in namespace A, made by hand. A wireguard-go in the foreground
  // under the adapter's interface name, serving its control socket: gives its id (this test's
  // child, for stop_command), or -1 after a failure the test has been told of.
  pid_t start_engine_by_hand() {
    const pid_t pid = start_command({ip, "netns", "exec", ns_a, WIREGUARD_GO, "-f", interface_a},
                                    {"WG_PROCESS_FOREGROUND=1"});
    EXPECT_TRUE(eventually([&] { return uapi_ready(interface_a); }, 15s)) << "the engine started by hand did not answer";
    return pid;
  }

  // One that went to the background: gives the id of the process that serves the socket.
  pid_t start_background_engine_by_hand() {
    EXPECT_TRUE(ran(ip, "netns", "exec", ns_a, WIREGUARD_GO, interface_a));
    EXPECT_TRUE(eventually([&] { return uapi_ready(interface_a); }, 15s)) << "the engine started by hand did not answer";
    const auto pids = run_command({ip, "netns", "pids", ns_a});
    return static_cast<pid_t>(std::atoi(pids.output.c_str()));
  }

  // The control socket file of an engine that was killed, with nothing behind it.
  void leave_socket_of_killed_engine() {
    const pid_t pid = start_engine_by_hand();
    kill(pid, SIGKILL);
    stop_command(pid);
    EXPECT_TRUE(std::filesystem::exists("/var/run/wireguard/" + interface_a + ".sock"));
  }

  // Runs `body` on a thread that has entered namespace A, so that everything it starts (the
  // driver's wireguard-go, its netlink sockets) lives there.
  void in_namespace_a(const std::function<void()>& body) {
    std::thread thread([&] {
      const std::string path = "/var/run/netns/" + ns_a;
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
        ADD_FAILURE() << "cannot enter " << path;
        if (fd >= 0) close(fd);
        return;
      }
      close(fd);
      body();
      // The thread leaves with its namespace; the adapter stays A's.
    });
    thread.join();
  }

  // Inside in_namespace_a: makes the adapter and gives the process id of its engine (0 after a
  // failure, which the test has been told of).
  pid_t make_adapter() {
    auto made = create_adapter(*driver, adapter_name, "Vornik VPN");
    if (!made) {
      ADD_FAILURE() << made.error();
      return 0;
    }
    adapter = made->handle;
    const std::set<pid_t> children = child_processes();
    if (children.size() != 1u) {
      ADD_FAILURE() << children.size() << " processes started";
      return 0;
    }
    return *children.begin();
  }

  std::string ip, wg, ns_a, ns_b, adapter_name, interface_a, interface_b;
  std::filesystem::path folder;
  bool made_namespaces = false;
  pid_t peer_process = -1;
  SharedDriver driver;
  AdapterHandle adapter = nullptr;
};

TEST_F(TunnelBetweenNamespaces, PingGoesThroughTheTunnelAndTheReportShowsIt) {
  ASSERT_TRUE(ran(ip, "-n", ns_a, "link", "set", "lo", "up"));
  ASSERT_TRUE(ran(ip, "-n", ns_b, "link", "set", "lo", "up"));
  ASSERT_TRUE(ran(ip, "-n", ns_a, "link", "add", "veth-a", "type", "veth", "peer", "name", "veth-b", "netns", ns_b));
  ASSERT_TRUE(ran(ip, "-n", ns_a, "address", "add", "192.0.2.1/24", "dev", "veth-a"));
  ASSERT_TRUE(ran(ip, "-n", ns_b, "address", "add", "192.0.2.2/24", "dev", "veth-b"));
  ASSERT_TRUE(ran(ip, "-n", ns_a, "link", "set", "veth-a", "up"));
  ASSERT_TRUE(ran(ip, "-n", ns_b, "link", "set", "veth-b", "up"));

  const KeyPair adapter_keys = new_key_pair();
  const KeyPair peer_keys = new_key_pair();
  start_peer(peer_keys, adapter_keys);
  if (HasFatalFailure()) return;

  auto loaded = load_driver(REAL_DRIVER_DIR);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  driver = *loaded;

  in_namespace_a([&] {
    const std::set<std::string> descriptors_before = open_descriptors();
    auto made = create_adapter(*driver, adapter_name, "Vornik VPN");
    ASSERT_TRUE(made.has_value()) << made.error();
    adapter = made->handle;
    // The adapter's name became a valid interface name; its LUID is the interface index.
    const unsigned index = if_nametoindex(interface_a.c_str());
    ASSERT_NE(index, 0u) << interface_a << " is not in namespace A";
    EXPECT_EQ(get_adapter_luid(*driver, adapter), index);

    PeerSpec server;
    server.public_key = peer_keys.public_key;
    server.endpoint = SocketAddressV4{{192, 0, 2, 2}, 51820};
    server.allowed_ips = std::vector<Ipv4Net>{{{198, 51, 100, 2}, 32}};
    server.keepalive = 25;
    auto applied = apply_wireguard_config(*driver, adapter, std::span<const std::uint8_t, key_size>(adapter_keys.private_key),
                                          51821, server);
    ASSERT_TRUE(applied.has_value()) << applied.error().text;

    // The library itself refuses records that do not add up, and answers "more data" with the
    // size it needs (one peer with one allowed IP).
    std::vector<std::uint8_t> record;
    build_config_record(std::nullopt, 0, server, record);
    struct BadRecord {
      std::size_t size;
      std::size_t family_offset;  // 0: leave the family alone
      int error;
    } bad_records[] = {{record.size() - 24, 0, EINVAL}, {record.size() + 8, 0, EINVAL},
                       {record.size(), 232, EAFNOSUPPORT}};
    for (const auto& bad : bad_records) {
      std::vector<std::uint8_t> spoiled = record;
      spoiled.resize(bad.size, 0);
      if (bad.family_offset != 0) spoiled[bad.family_offset] = 99;
      errno = 0;
      EXPECT_EQ(driver->set_configuration(adapter, reinterpret_cast<const WIREGUARD_INTERFACE*>(spoiled.data()),
                                          static_cast<std::uint32_t>(spoiled.size())),
                0);
      EXPECT_EQ(errno, bad.error) << bad.size;
    }
    alignas(8) std::uint8_t small[80] = {};
    std::uint32_t small_size = sizeof small;
    errno = 0;
    EXPECT_EQ(driver->get_configuration(adapter, reinterpret_cast<WIREGUARD_INTERFACE*>(small), &small_size), 0);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(small_size, 216u + 24u);

    ASSERT_TRUE(ran(ip, "-n", ns_a, "address", "add", "198.51.100.1/32", "dev", interface_a));
    auto up = set_adapter_up(*driver, adapter);
    ASSERT_TRUE(up.has_value()) << up.error();
    ASSERT_TRUE(ran(ip, "-n", ns_a, "route", "add", "198.51.100.2/32", "dev", interface_a));
    const auto link = run_command({ip, "-n", ns_a, "-o", "link", "show", "dev", interface_a});
    EXPECT_NE(link.output.find(",UP"), std::string::npos) << link.output;

    // The first packets start the handshake; a few tries allow for it.
    CommandResult ping;
    for (int attempt = 0; attempt < 10; ++attempt) {
      ping = run_command({ip, "netns", "exec", ns_a, "ping", "-c", "1", "-W", "1", "198.51.100.2"});
      if (ping.exit_code == 0) break;
    }
    ASSERT_EQ(ping.exit_code, 0) << ping.output;
    ping = run_command({ip, "netns", "exec", ns_a, "ping", "-c", "3", "-i", "0.2", "-W", "2", "198.51.100.2"});
    EXPECT_EQ(ping.exit_code, 0) << ping.output;

    // The peer sees the adapter at its veth address and the listen port it was given.
    const auto endpoints = run_command({ip, "netns", "exec", ns_b, wg, "show", interface_b, "endpoints"});
    EXPECT_NE(endpoints.output.find("192.0.2.1:51821"), std::string::npos) << endpoints.output;

    auto report = read_driver_config(*driver, adapter);
    ASSERT_TRUE(report.has_value()) << report.error().text;
    EXPECT_EQ(report->listen_port, 51821);
    ASSERT_EQ(report->peers.size(), 1u);
    const DriverPeer& peer = report->peers[0];
    EXPECT_EQ(peer.public_key, peer_keys.public_key);
    EXPECT_EQ(peer.endpoint, std::optional<SocketAddress>(SocketAddressV4{{192, 0, 2, 2}, 51820}));
    ASSERT_TRUE(peer.handshake.has_value()) << "no handshake reported";
    EXPECT_LT(*peer.handshake, 60u);
    EXPECT_GT(peer.tx_bytes, 0u);
    EXPECT_GT(peer.rx_bytes, 0u);

    // A change without a key touches only its own peer: a second peer comes and goes.
    const KeyPair direct = new_key_pair();
    PeerSpec add;
    add.public_key = direct.public_key;
    add.endpoint = SocketAddressV4{{192, 0, 2, 3}, 51822};
    add.allowed_ips = std::vector<Ipv4Net>{{{203, 0, 113, 0}, 24}};
    ASSERT_TRUE(apply_wireguard_config(*driver, adapter, std::nullopt, 0, add).has_value());
    report = read_driver_config(*driver, adapter);
    ASSERT_TRUE(report.has_value()) << report.error().text;
    EXPECT_EQ(report->listen_port, 51821) << "a change without a key keeps the port";
    EXPECT_EQ(report->peers.size(), 2u);
    PeerSpec remove;
    remove.public_key = direct.public_key;
    remove.remove = true;
    ASSERT_TRUE(apply_wireguard_config(*driver, adapter, std::nullopt, 0, remove).has_value());
    report = read_driver_config(*driver, adapter);
    ASSERT_TRUE(report.has_value()) << report.error().text;
    ASSERT_EQ(report->peers.size(), 1u);
    EXPECT_EQ(report->peers[0].public_key, peer_keys.public_key);

    // A change with the private key leaves its peer as the only one: the second peer comes back,
    // and goes again when the server's peer is set with the key.
    ASSERT_TRUE(apply_wireguard_config(*driver, adapter, std::nullopt, 0, add).has_value());
    report = read_driver_config(*driver, adapter);
    ASSERT_TRUE(report.has_value()) << report.error().text;
    ASSERT_EQ(report->peers.size(), 2u);
    applied = apply_wireguard_config(*driver, adapter, std::span<const std::uint8_t, key_size>(adapter_keys.private_key),
                                     51821, server);
    ASSERT_TRUE(applied.has_value()) << applied.error().text;
    report = read_driver_config(*driver, adapter);
    ASSERT_TRUE(report.has_value()) << report.error().text;
    ASSERT_EQ(report->peers.size(), 1u);
    EXPECT_EQ(report->peers[0].public_key, peer_keys.public_key);

    // Closing the adapter ends its wireguard-go, and the interface with its address goes.
    close_adapter(*driver, adapter);
    adapter = nullptr;
    EXPECT_EQ(if_nametoindex(interface_a.c_str()), 0u) << interface_a << " is still there";
    EXPECT_NE(run_command({ip, "-n", ns_a, "link", "show", "dev", interface_a}).exit_code, 0);
    EXPECT_FALSE(uapi_ready(interface_a));
    // Its process is reaped (no zombie left behind) and no descriptor of the library stays open.
    EXPECT_EQ(child_processes(), std::set<pid_t>{peer_process});
    EXPECT_EQ(open_descriptors(), descriptors_before);
  });
}

TEST_F(TunnelBetweenNamespaces, AnAdapterNameThisProcessHoldsIsRefused) {
  auto loaded = load_driver(REAL_DRIVER_DIR);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  driver = *loaded;
  in_namespace_a([&] {
    auto made = create_adapter(*driver, adapter_name, "Vornik VPN");
    ASSERT_TRUE(made.has_value()) << made.error();
    adapter = made->handle;
    EXPECT_FALSE(made->replaced_leftover) << "nothing was left under the name";
    auto again = create_adapter(*driver, adapter_name, "Vornik VPN");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "the driver would not make the adapter: File exists (os error 17)");
    // The adapter held is not taken for a leftover: it still answers.
    auto report = read_driver_config(*driver, adapter);
    EXPECT_TRUE(report.has_value()) << report.error().text;
  });
}

TEST_F(TunnelBetweenNamespaces, WireGuardGoGivingUpOnATakenNameIsNoticed) {
  in_namespace_a([&] {
    ASSERT_TRUE(ran(ip, "-n", ns_a, "link", "add", interface_a, "type", "veth", "peer", "name", "veth-other"));
    // wireguard-go itself gives up on a name already taken; its early end is noticed, not waited
    // out.
    const auto started = driver::start_wireguard_go(interface_a);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), EIO);
  });
}

TEST_F(TunnelBetweenNamespaces, WhatAnEarlierRunLeftUnderTheNameGoesFirst) {
  auto loaded = load_driver(REAL_DRIVER_DIR);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  driver = *loaded;
  const std::string socket = "/var/run/wireguard/" + interface_a + ".sock";
  std::filesystem::create_directories("/var/run/wireguard");
  // What a symbolic link left at the socket's path points to: it must stay untouched.
  const std::filesystem::path outside = folder / "outside";
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "kept") << "kept";
  pid_t started_here = -1;  // a leftover process that is this test's child, reaped by it
  // Each leftover, made in namespace A; gives the process that still runs behind it, or 0.
  struct Leftover {
    const char* name;
    std::function<pid_t()> make;
  };
  const Leftover leftovers[] = {
      {"an engine in the foreground", [&] { return started_here = start_engine_by_hand(); }},
      {"an engine that went to the background", [&] { return start_background_engine_by_hand(); }},
      {"a control socket whose engine was killed",
       [&] {
         leave_socket_of_killed_engine();
         return pid_t{0};
       }},
      {"a link of another kind",
       [&] {
         EXPECT_TRUE(ran(ip, "-n", ns_a, "link", "add", interface_a, "type", "veth", "peer", "name", "veth-other"));
         return pid_t{0};
       }},
      {"a directory with a file in it at the socket's path",
       [&] {
         std::filesystem::create_directories(socket + "/inner");
         std::ofstream(socket + "/inner/file") << "left";
         // A link inside it is removed itself, never followed.
         std::filesystem::create_symlink(outside, socket + "/inner/to-outside");
         return pid_t{0};
       }},
      {"a regular file at the socket's path",
       [&] {
         std::ofstream(socket) << "left";
         return pid_t{0};
       }},
      {"a symbolic link at the socket's path",
       [&] {
         std::filesystem::create_symlink(outside, socket);
         return pid_t{0};
       }},
  };
  for (const auto& leftover : leftovers) {
    SCOPED_TRACE(leftover.name);
    const pid_t behind = leftover.make();
    in_namespace_a([&] {
      auto made = create_adapter(*driver, adapter_name, "Vornik VPN");
      ASSERT_TRUE(made.has_value()) << made.error();
      adapter = made->handle;
      EXPECT_TRUE(made->replaced_leftover);
      // Whatever ran behind the leftover has ended; the new adapter is served by its own engine.
      if (behind > 0) {
        EXPECT_TRUE(has_ended(behind)) << "the leftover's engine still runs";
      }
      EXPECT_NE(run_command({ip, "-n", ns_a, "link", "show", "dev", "veth-other"}).exit_code, 0);
      auto report = read_driver_config(*driver, adapter);
      EXPECT_TRUE(report.has_value()) << report.error().text;
      close_adapter(*driver, adapter);
      adapter = nullptr;
      EXPECT_EQ(if_nametoindex(interface_a.c_str()), 0u);
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket)));
    });
    stop_command(started_here);
    started_here = -1;
    EXPECT_TRUE(std::filesystem::exists(outside / "kept")) << "a link's target is never touched";
  }
}

// The kernel prints each socket's name in its socket table byte for byte, so any user can bind a
// name that ends its own line and adds one that names any socket at all with the control socket's
// path; and a user may bind a real socket at that very path over a folder of their own, in a mount
// namespace of their own. Neither makes the driver end anyone's process: only the leftover engine
// goes.
TEST_F(TunnelBetweenNamespaces, OnlyTheLeftoverEngineIsEndedWhateverOthersMakeTheSocketTableSay) {
  auto loaded = load_driver(REAL_DRIVER_DIR);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  driver = *loaded;
  const std::string folder_of_sockets = "/var/run/wireguard";
  const std::string socket = folder_of_sockets + "/" + interface_a + ".sock";
  std::filesystem::create_directories(folder_of_sockets);
  using Others = std::vector<std::unique_ptr<ForkedProcess>>;
  struct Case {
    const char* name;
    // Made on a thread in namespace A, where the driver looks.
    std::function<void(Others&)> make;
  };
  const Case cases[] = {
      {"a line forged into the socket table that names another user's socket",
       [&](Others& others) {
         // The socket that the forged line names, held by a process of the other user's alone.
         const int held = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         struct stat held_socket {};
         ASSERT_EQ(fstat(held, &held_socket), 0);
         others.push_back(std::make_unique<ForkedProcess>(kOtherUser, nullptr));
         close(held);
         const std::string forged = "0000000000000000: 00000002 00000000 00010000 0001 01 " +
                                    std::to_string(held_socket.st_ino) + " " + socket;
         const UnixAddress name = unix_address(std::string("\0\n", 2) + forged);
         int fd = -1;
         others.push_back(std::make_unique<ForkedProcess>(kOtherUser, nullptr, [&] { return bind_socket(fd, name); }));
         ASSERT_EQ(others.back()->outcome(), 0) << std::strerror(others.back()->outcome());
         // The forged line stands in the table as if the kernel had written it.
         const std::string table = read_file("/proc/" + std::to_string(others.back()->pid()) + "/net/unix");
         EXPECT_NE(table.find("\n" + forged + "\n"), std::string::npos) << table;
       }},
      {"another user's socket at the control socket's path, in a mount namespace of their own",
       [&](Others& others) {
         const std::string map = "0 " + std::to_string(kOtherUser) + " 1";
         const UnixAddress path = unix_address(socket);
         int fd = -1;
         others.push_back(std::make_unique<ForkedProcess>(kOtherUser, nullptr, [&] {
           int code = mount_own_folder(folder_of_sockets, map);
           if (code == 0) code = bind_socket(fd, path);
           return code == 0 ? start_listening(fd) : code;
         }));
         const int outcome = others.back()->outcome();
         if (outcome == EPERM || outcome == ENOSPC) {
           // This machine keeps user namespaces from ordinary users: none of them can do this here.
           std::cout << "note: skipped, user namespaces are closed to ordinary users here: " << std::strerror(outcome)
                     << "\n";
           others.clear();
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Others others;
    in_namespace_a([&] { c.make(others); });
    if (HasFatalFailure()) return;
    if (others.empty()) continue;
    for (const auto& other : others) {
      ASSERT_EQ(other->outcome(), 0) << "the other user's process could not be made: " << std::strerror(other->outcome());
    }
    const pid_t engine = start_engine_by_hand();
    if (!uapi_ready(interface_a)) {
      stop_command(engine);
      FAIL() << "the leftover's engine did not start";
    }
    in_namespace_a([&] {
      auto made = create_adapter(*driver, adapter_name, "Vornik VPN");
      ASSERT_TRUE(made.has_value()) << c.name << ": " << made.error();
      adapter = made->handle;
      // (A trace does not reach this thread: the case is named in each message.)
      EXPECT_TRUE(made->replaced_leftover) << c.name;
      EXPECT_TRUE(has_ended(engine)) << c.name << ": the leftover's engine still runs";
      for (const auto& other : others) {
        EXPECT_TRUE(other->running()) << c.name << ": process " << other->pid() << " of another user was ended";
      }
      auto report = read_driver_config(*driver, adapter);
      EXPECT_TRUE(report.has_value()) << c.name << ": " << report.error().text;
      close_adapter(*driver, adapter);
      adapter = nullptr;
    });
    stop_command(engine);
  }
}

// A socket at the control socket's path that some other process serves (one of root's that runs
// another program, or another user's) is not a leftover engine: that process is never signalled,
// and the path goes to the new adapter's engine all the same.
TEST_F(TunnelBetweenNamespaces, AnotherProcessServingTheControlSocketIsLeftRunningAndLosesThePath) {
  auto loaded = load_driver(REAL_DRIVER_DIR);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  driver = *loaded;
  const std::string socket = "/var/run/wireguard/" + interface_a + ".sock";
  std::filesystem::create_directories("/var/run/wireguard");
  const struct {
    const char* name;
    uid_t uid;
  } listeners[] = {{"a listener of root's that runs another program", 0}, {"another user's listener", kOtherUser}};
  for (const auto& listener : listeners) {
    SCOPED_TRACE(listener.name);
    const UnixAddress path = unix_address(socket);
    int fd = -1;
    std::unique_ptr<ForkedProcess> serving;
    // Bound as root (the folder is root's alone), made to listen as its user.
    in_namespace_a([&] {
      serving = std::make_unique<ForkedProcess>(
          listener.uid, [&] { return bind_socket(fd, path); }, [&] { return start_listening(fd); });
    });
    ASSERT_EQ(serving->outcome(), 0) << std::strerror(serving->outcome());
    ASSERT_TRUE(uapi_ready(interface_a)) << "nothing listens at " << socket;
    in_namespace_a([&] {
      auto made = create_adapter(*driver, adapter_name, "Vornik VPN");
      ASSERT_TRUE(made.has_value()) << listener.name << ": " << made.error();
      adapter = made->handle;
      EXPECT_TRUE(made->replaced_leftover) << listener.name;
      EXPECT_TRUE(serving->running()) << listener.name << ": the process that served the path was ended";
      // The adapter's own engine answers at the path.
      auto report = read_driver_config(*driver, adapter);
      EXPECT_TRUE(report.has_value()) << listener.name << ": " << report.error().text;
      close_adapter(*driver, adapter);
      adapter = nullptr;
    });
  }
}

// The two ways of finding a leftover engine, each on its own. Through the kernel's socket
// diagnostics (the way taken wherever the kernel has them) the engine is found whether it still
// runs in the process that made its socket or went to the background; through the socket's peer
// credentials (the way where the kernel lacks them) only in the first case, as the process that
// made the socket has gone in the second. Neither way takes anything else for the engine.
TEST_F(TunnelBetweenNamespaces, EachWayOfFindingALeftoverEngineFindsTheEngineAndNothingElse) {
  auto loaded = load_driver(REAL_DRIVER_DIR);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  driver = *loaded;
  const std::string socket = "/var/run/wireguard/" + interface_a + ".sock";
  std::filesystem::create_directories("/var/run/wireguard");
  const UnixAddress path = unix_address(socket);
  pid_t started_here = -1;  // a leftover engine that is this test's child, reaped by it
  int fd = -1;
  std::unique_ptr<ForkedProcess> serving;
  const auto serve_as = [&](uid_t uid) {
    in_namespace_a([&] {
      serving = std::make_unique<ForkedProcess>(
          uid, [&] { return bind_socket(fd, path); }, [&] { return start_listening(fd); });
    });
    EXPECT_EQ(serving->outcome(), 0) << std::strerror(serving->outcome());
    return pid_t{0};
  };
  struct Leftover {
    const char* name;
    // Made in namespace A; gives the leftover engine, or 0 when there is none.
    std::function<pid_t()> make;
    bool listener_is_the_engine;
  };
  const Leftover leftovers[] = {
      {"an engine in the foreground", [&] { return started_here = start_engine_by_hand(); }, true},
      {"an engine that went to the background", [&] { return start_background_engine_by_hand(); }, false},
      {"a listener of root's that runs another program", [&] { return serve_as(0); }, false},
      {"another user's listener", [&] { return serve_as(kOtherUser); }, false},
      {"a control socket whose engine was killed",
       [&] {
         leave_socket_of_killed_engine();
         return pid_t{0};
       },
       false},
  };
  for (const auto& leftover : leftovers) {
    SCOPED_TRACE(leftover.name);
    const pid_t engine = leftover.make();
    in_namespace_a([&] {
      const auto holding = driver::engines_holding_socket_file(socket);
      ASSERT_TRUE(holding.has_value()) << leftover.name << ": " << std::strerror(holding.error());
      std::set<pid_t> found;
      for (const auto& process : *holding) found.insert(process.pid());
      EXPECT_EQ(found, engine != 0 ? std::set<pid_t>{engine} : std::set<pid_t>{}) << leftover.name;
      const auto listening = driver::engine_listening(interface_a);
      EXPECT_EQ(listening ? listening->pid() : 0, leftover.listener_is_the_engine ? engine : 0) << leftover.name;
      // What is left goes, as it does when the next adapter is made.
      auto made = create_adapter(*driver, adapter_name, "Vornik VPN");
      ASSERT_TRUE(made.has_value()) << leftover.name << ": " << made.error();
      adapter = made->handle;
      close_adapter(*driver, adapter);
      adapter = nullptr;
    });
    stop_command(started_here);
    started_here = -1;
    serving.reset();
  }
}

TEST_F(TunnelBetweenNamespaces, AFrozenEngineMissesItsAnswersThenIsEndedForGoodAndTheAdapterIsGone) {
  auto loaded = load_driver(REAL_DRIVER_DIR);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  driver = *loaded;
  const std::string socket = "/var/run/wireguard/" + interface_a + ".sock";
  in_namespace_a([&] {
    const pid_t engine = make_adapter();
    ASSERT_NE(engine, 0);
    ASSERT_TRUE(read_driver_config(*driver, adapter).has_value());
    ASSERT_TRUE(freeze(engine));

    // At first a passing failure: the engine did not answer in time.
    auto report = read_driver_config(*driver, adapter);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().text, "the driver would not report its configuration: Connection timed out (os error 110)");
    EXPECT_FALSE(report.error().adapter_gone);
    EXPECT_TRUE(report.error().engine_silent);
    // A change asked for at once after it is not even tried: it fails the same way.
    PeerSpec peer;
    peer.public_key = new_key_pair().public_key;
    auto applied = apply_wireguard_config(*driver, adapter, std::nullopt, 0, peer);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error().text, "the driver refused the configuration: Connection timed out (os error 110)");

    // Silent for long enough, it is ended for good, and the adapter is gone.
    EXPECT_TRUE(eventually(
        [&] {
          report = read_driver_config(*driver, adapter);
          return !report && report.error().adapter_gone;
        },
        15s));
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().text, "the driver would not report its configuration: No such device (os error 19)");
    EXPECT_TRUE(has_ended(engine)) << "the frozen engine still exists";
    applied = apply_wireguard_config(*driver, adapter, std::nullopt, 0, peer);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error().text, "the driver refused the configuration: No such device (os error 19)");

    // Closing it leaves nothing behind: no process, no interface, no socket file.
    close_adapter(*driver, adapter);
    adapter = nullptr;
    EXPECT_TRUE(child_processes().empty());
    EXPECT_EQ(if_nametoindex(interface_a.c_str()), 0u);
    EXPECT_FALSE(std::filesystem::exists(socket));
  });
}

TEST_F(TunnelBetweenNamespaces, AnAdapterWhoseEngineIsStoppedClosesCleanly) {
  auto loaded = load_driver(REAL_DRIVER_DIR);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  driver = *loaded;
  const struct {
    const char* name;
    bool asked_first;  // a report was asked for, and missed, before the close
  } cases[] = {{"stopped without a word", false}, {"stopped and found silent", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    in_namespace_a([&] {
      const pid_t engine = make_adapter();
      ASSERT_NE(engine, 0);
      ASSERT_TRUE(freeze(engine));
      if (c.asked_first) {
        EXPECT_FALSE(read_driver_config(*driver, adapter).has_value());
      }
      // An engine that cannot act on a request to end is ended all the same, and its interface
      // goes with it.
      close_adapter(*driver, adapter);
      adapter = nullptr;
      EXPECT_TRUE(child_processes().empty());
      EXPECT_EQ(if_nametoindex(interface_a.c_str()), 0u);
    });
  }
}

TEST_F(TunnelBetweenNamespaces, TheEngineIsNotForkedByTheThreadThatMadeTheAdapter) {
  auto loaded = load_driver(REAL_DRIVER_DIR);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  driver = *loaded;
  pid_t engine = 0;
  in_namespace_a([&] {
    auto made = create_adapter(*driver, adapter_name, "Vornik VPN");
    ASSERT_TRUE(made.has_value()) << made.error();
    adapter = made->handle;
    const std::set<pid_t> children = child_processes();
    ASSERT_EQ(children.size(), 1u);
    engine = *children.begin();
    // The kernel ends the engine with the thread that forked it: that is not this short-lived one.
    std::ifstream own(std::filesystem::path("/proc/self/task") / std::to_string(gettid()) / "children");
    pid_t pid = 0;
    while (own >> pid) EXPECT_NE(pid, engine) << "the engine is a child of the caller's thread";
  });
  // The thread that made the adapter has ended; the adapter still answers from another thread.
  in_namespace_a([&] {
    auto report = read_driver_config(*driver, adapter);
    EXPECT_TRUE(report.has_value()) << report.error().text;
    EXPECT_EQ(child_processes(), std::set<pid_t>{engine});
  });
}

TEST_F(TunnelBetweenNamespaces, AnAdapterWhoseEngineEndedIsGone) {
  auto loaded = load_driver(REAL_DRIVER_DIR);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  driver = *loaded;
  const std::string socket = "/var/run/wireguard/" + interface_a + ".sock";
  struct Ending {
    const char* name;
    std::function<void(pid_t engine)> end;
    std::function<void(pid_t engine)> after = [](pid_t) {};
  };
  const Ending endings[] = {
      {"its engine killed", [&](pid_t engine) { kill(engine, SIGKILL); }},
      {"its interface deleted", [&](pid_t) { EXPECT_TRUE(ran(ip, "-n", ns_a, "link", "del", interface_a)); }},
      // An engine that cannot end by itself yet: the missing interface alone tells.
      {"its interface deleted while its engine is held stopped",
       [&](pid_t engine) {
         kill(engine, SIGSTOP);
         EXPECT_TRUE(ran(ip, "-n", ns_a, "link", "del", interface_a));
       },
       [&](pid_t engine) { kill(engine, SIGCONT); }},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    in_namespace_a([&] {
      const pid_t engine = make_adapter();
      ASSERT_NE(engine, 0);
      ending.end(engine);
      // Once the end is seen, every call on the adapter says that it is gone.
      const std::string gone = "No such device (os error 19)";
      std::expected<DriverReport, ReportFailure> report;
      EXPECT_TRUE(eventually(
          [&] {
            report = read_driver_config(*driver, adapter);
            return !report && report.error().text.ends_with(gone);
          },
          5s));
      ASSERT_FALSE(report.has_value());
      EXPECT_EQ(report.error().text, "the driver would not report its configuration: " + gone);
      EXPECT_TRUE(report.error().adapter_gone);
      PeerSpec peer;
      peer.public_key = new_key_pair().public_key;
      const auto applied = apply_wireguard_config(*driver, adapter, std::nullopt, 0, peer);
      ASSERT_FALSE(applied.has_value());
      EXPECT_EQ(applied.error().text, "the driver refused the configuration: " + gone);
      ending.after(engine);
      // Closing it leaves nothing behind: no process, no interface, no socket file.
      close_adapter(*driver, adapter);
      adapter = nullptr;
      EXPECT_TRUE(child_processes().empty());
      EXPECT_EQ(if_nametoindex(interface_a.c_str()), 0u);
      EXPECT_FALSE(std::filesystem::exists(socket));
    });
  }
}

}  // namespace
}  // namespace vornik
