/*
 * Builds a small test network of three network namespaces (pc, server and site) joined by veth
 * pairs. It runs a wireguard-go VPN server in the server namespace and a Python TCP host in the
 * site namespace, then moves the calling thread into the pc namespace, so the control server and
 * whatever the test starts from there live in it. SetUp must run first: it fills in the namespace
 * names, the temporary folder and control_, which every other helper relies on. Almost all network
 * work goes through the ip program, either directly or through ip netns exec. The profile helpers
 * build JSON answers for the control server and, after sign-in, let the server's WireGuard peer
 * accept the key the pc registered. TearDown kills whatever still runs in the three namespaces
 * before deleting them.
 */
#include "tunnel_namespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "accounts_fixture.h"
#include "json/write.h"
#include "keys.h"
#include "service/dispatcher.h"
#include "service/server_answers.h"
#include "socket_test_support.h"

namespace vornik::testing {
namespace {

// Absolute paths, so missing_requirement can check each tool before SetUp builds anything.
const std::filesystem::path ip_program = "/usr/sbin/ip";
const std::filesystem::path wireguard_go = "/usr/bin/wireguard-go";
const std::filesystem::path wg_program = "/usr/bin/wg";
const std::filesystem::path python = "/usr/bin/python3";

// Why this machine cannot run the test, or empty.
std::string missing_requirement() {
  if (geteuid() != 0) return "needs root to make network namespaces and tunnel interfaces";
  if (access("/dev/net/tun", R_OK | W_OK) != 0) return "needs /dev/net/tun for wireguard-go";
  // Each tool is checked for execute permission, and the first one that fails is the one named.
  for (const auto& program : {ip_program, wireguard_go, wg_program, python}) {
    if (access(program.c_str(), X_OK) != 0) return "needs " + program.string();
  }
  // An empty answer means the test can run; SetUp skips the test with any other answer.
  return {};
}

// The site host: answers every connection with one line and closes it.
constexpr const char* site_script = R"(
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], int(sys.argv[2])))
s.listen(8)
while True:
    c, _ = s.accept()
    try:
        c.recv(100)
        c.sendall(sys.argv[3].encode())
    finally:
        c.close()
)";

// Holds a UDP port as another user: drops to that user first, binds, says "held" and waits.
constexpr const char* hold_port_script = R"(
import os, socket, sys, time
uid = int(sys.argv[3])
os.setgroups([])
os.setgid(uid)
os.setuid(uid)
if sys.argv[2] == "6":
    s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    s.bind(("::", int(sys.argv[1])))
else:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("0.0.0.0", int(sys.argv[1])))
print("held", flush=True)
time.sleep(3600)
)";

// Connects with a one-second timeout, sends a greeting and prints the reply without a newline. Any
// socket error prints nothing, so the caller gets an empty answer rather than a failure.
constexpr const char* ask_script = R"(
import socket, sys
try:
    c = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=1)
    c.sendall(b"hello")
    print(c.recv(100).decode(), end="")
except OSError:
    pass
)";

// json::append_string writes the text as a quoted, escaped JSON string, so site names and keys can
// be spliced into the hand-built JSON below.
std::string json_text(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

// For example, {"a","b"} gives ["a","b"], and an empty vector gives [].
std::string json_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i > 0 ? "," : "") + json_text(texts[i]);
  return out + "]";
}

}  // namespace

void TunnelNamespaces::SetUp() {
  const std::string why = missing_requirement();
  if (!why.empty()) GTEST_SKIP() << "skipped: " << why;
  // The pid suffix keeps names apart between test processes running at once; pid 4242 gives
  // vt4242pc, vt4242srv, vt4242site and vs4242.
  pid_ = std::to_string(getpid());
  pc_ = "vt" + pid_ + "pc";
  server_ = "vt" + pid_ + "srv";
  site_ = "vt" + pid_ + "site";
  server_interface_ = "vs" + pid_;
  folder_ = std::make_unique<TempDir>();

  // A mount namespace of this process's own: its wireguard-go sockets stay apart from every other
  // test's, whatever the interfaces are called.
  ASSERT_EQ(unshare(CLONE_NEWNS), 0) << "unshare: " << errno;
  // Making the whole mount tree private, recursively, keeps the tmpfs mounted next from
  // propagating back into the host's mount namespace.
  ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << "mount: " << errno;
  std::filesystem::create_directories("/run/wireguard");
  // start_wireguard waits for the control socket to appear in this directory, so each process sees
  // only the sockets of its own wireguard-go instances.
  ASSERT_EQ(mount("tmpfs", "/run/wireguard", "tmpfs", 0, "mode=0700"), 0) << "tmpfs: " << errno;

  // Set before the first namespace is made, so TearDown cleans up even when a later step fails
  // partway through.
  made_ = true;
  for (const auto& ns : {pc_, server_, site_}) ip({"netns", "add", ns});
  for (const auto& ns : {pc_, server_, site_}) ip({"-n", ns, "link", "set", "lo", "up"});
  // Both ends of the pair are called lan0, one in each namespace; this works because interface
  // names are per namespace. The same holds for site0 below.
  ip({"-n", pc_, "link", "add", "lan0", "type", "veth", "peer", "name", "lan0", "netns", server_});
  ip({"-n", pc_, "address", "add", std::string(pc_lan_address) + "/24", "dev", "lan0"});
  ip({"-n", server_, "address", "add", std::string(server_lan_address) + "/24", "dev", "lan0"});
  ip({"-n", server_, "link", "add", "site0", "type", "veth", "peer", "name", "site0", "netns", site_});
  // The site's default route below points at this address, so replies to the pc's tunnel address
  // go back through the server.
  ip({"-n", server_, "address", "add", "203.0.113.1/24", "dev", "site0"});
  ip({"-n", site_, "address", "add", std::string(site_host) + "/24", "dev", "site0"});
  for (const auto& [ns, link] : std::vector<std::pair<std::string, std::string>>{
           {pc_, "lan0"}, {server_, "lan0"}, {server_, "site0"}, {site_, "site0"}}) {
    ip({"-n", ns, "link", "set", link, "up"});
  }
  ip({"-n", site_, "route", "add", "default", "via", "203.0.113.1"});
  // Forwarding lets the server pass packets between its tunnel interface and site0.
  ASSERT_EQ(in_namespace(server_, {"/usr/sbin/sysctl", "-qw", "net.ipv4.ip_forward=1"}).status, 0);

  // The VPN server: wireguard-go configured with wg.
  server_peer_ = start_wireguard(server_, server_interface_);
  if (HasFatalFailure()) return;
  const auto key = new_private_key();
  ASSERT_TRUE(key.has_value());
  server_public_key_ = encode_key(public_key_of(*key));
  const auto key_file = folder_->path() / "server.key";
  // wg set reads the private key from a file path, so the key is written into the test's folder
  // first.
  write_text(key_file, std::string(encode_private_key(*key).view()) + "\n");
  // Port 51820 matches server_endpoint, which profile_json hands to the pc.
  ASSERT_EQ(in_namespace(server_, {wg_program.string(), "set", server_interface_, "private-key", key_file.string(),
                                   "listen-port", "51820"})
                .status,
            0);
  // Only the server's own /32 is added here; admit_pc adds the route to the pc once its key is
  // known.
  ip({"-n", server_, "address", "add", std::string(server_tunnel_address) + "/32", "dev", server_interface_});
  ip({"-n", server_, "link", "set", server_interface_, "up"});

  site_server_ = start_host(site_, site_host, site_answer);

  // From here on this thread, and what it starts, is in the pc namespace.
  const int fd = open(("/run/netns/" + pc_).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const int entered = setns(fd, CLONE_NEWNET);
  close(fd);
  ASSERT_EQ(entered, 0) << "setns: " << errno;
  // Made after setns, so its listening socket is in the pc namespace, where the service under test
  // reaches it.
  control_ = std::make_unique<ControlServer>();
  control_->trust();
  for (const auto& [name, value] : service_environment()) {
    // An empty value means the variable must be absent, so NO_PROXY and no_proxy are removed
    // rather than set to "".
    if (value.empty()) {
      unsetenv(name.c_str());
    } else {
      set_env(name.c_str(), value);
    }
  }
}

void TunnelNamespaces::TearDown() {
  // When SetUp skipped or stopped before making any namespace, there is nothing to remove.
  if (!made_) return;
  // Everything still running in the namespaces goes: the service's wireguard-go as well, even
  // when the service itself was killed before it could close its adapter.
  for (const auto& ns : {pc_, server_, site_}) {
    std::istringstream pids(ip_any({"netns", "pids", ns}).out);
    for (pid_t pid = 0; pids >> pid;) {
      // After SetUp the test process itself is in the pc namespace, so it shows up in ip netns
      // pids and must be spared.
      if (pid != getpid()) kill(pid, SIGKILL);
    }
  }
  server_peer_.reset();
  site_server_.reset();
  control_.reset();
  // ip_any is used so that a namespace that was never made does not fail the teardown.
  for (const auto& ns : {pc_, server_, site_}) ip_any({"netns", "del", ns});
  // The folder holds the server key, the log and the state files, so it goes last.
  folder_.reset();
}

// The status and output are returned as they are; callers judge them themselves.
Finished TunnelNamespaces::ip_any(const std::vector<std::string>& args) { return run_to_end(ip_program, args, {}); }

// The command line is rebuilt only for the failure message. EXPECT rather than ASSERT lets SetUp
// go on and report every failing step.
std::string TunnelNamespaces::ip(const std::vector<std::string>& args) {
  const Finished done = ip_any(args);
  std::string line = "ip";
  for (const auto& arg : args) line += " " + arg;
  EXPECT_EQ(done.status, 0) << line << ": " << done.out << done.err;
  return done.out;
}

// For example, ns "vt42srv" with {"/usr/sbin/sysctl", "-qw", ...} runs ip netns exec vt42srv
// /usr/sbin/sysctl -qw ...
Finished TunnelNamespaces::in_namespace(const std::string& ns, const std::vector<std::string>& argv) {
  std::vector<std::string> args{"netns", "exec", ns};
  args.insert(args.end(), argv.begin(), argv.end());
  return ip_any(args);
}

std::unique_ptr<Child> TunnelNamespaces::start_wireguard(const std::string& ns, const std::string& interface) {
  // -f and WG_PROCESS_FOREGROUND keep wireguard-go in the foreground, so the Child follows the
  // real process.
  auto peer = std::make_unique<Child>(ip_program,
                                      std::vector<std::string>{"netns", "exec", ns, wireguard_go.string(), "-f", interface},
                                      std::map<std::string, std::string>{{"WG_PROCESS_FOREGROUND", "1"}},
                                      folder_->path());
  // The socket appears once wireguard-go has made the interface, so wg set can configure it from
  // then on. The Child is returned even after the 15 seconds run out.
  const std::filesystem::path uapi = "/run/wireguard/" + interface + ".sock";
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(uapi); }, std::chrono::seconds(15)))
      << "wireguard-go for " << interface << " did not start: " << peer->err();
  return peer;
}

std::vector<pid_t> TunnelNamespaces::wireguard_processes(const std::string& ns) {
  std::vector<pid_t> found;
  // Each pid is named through /proc/<pid>/comm; a process that exits between the listing and the
  // read yields no line and is skipped.
  std::istringstream pids(ip_any({"netns", "pids", ns}).out);
  for (pid_t pid = 0; pids >> pid;) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "wireguard-go") found.push_back(pid);
  }
  return found;
}

::testing::AssertionResult TunnelNamespaces::freeze(pid_t pid) {
  kill(pid, SIGSTOP);
  const auto stopped = [pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The state letter follows the last ") " because the command name in parentheses may itself
    // contain spaces or parentheses; "1234 (wireguard-go) T 1 ..." gives T, which means stopped.
    const std::size_t end_of_name = line.rfind(") ");
    return end_of_name != std::string::npos && line.compare(end_of_name + 2, 1, "T") == 0;
  };
  if (eventually(stopped, std::chrono::seconds(5))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "process " << pid << " did not stop";
}

// Both endings act on the pc namespace. The kill takes the first wireguard-go listed, and at(0)
// throws std::out_of_range when none runs.
std::vector<TunnelNamespaces::EngineEnding> TunnelNamespaces::engine_endings() {
  return {
      {"kill -9 of its wireguard-go", [this] { kill(wireguard_processes(pc_).at(0), SIGKILL); }},
      {"its interface deleted", [this] { ip({"-n", pc_, "link", "del", tunnel_interface}); }},
  };
}

std::unique_ptr<Child> TunnelNamespaces::start_host(const std::string& ns, const std::string& address,
                                                    const std::string& answer) {
  // The address, port and answer become sys.argv[1] to [3] of site_script.
  return std::make_unique<Child>(
      ip_program,
      std::vector<std::string>{"netns", "exec", ns, python.string(), "-c", site_script, address,
                               std::to_string(site_port), answer},
      std::map<std::string, std::string>{}, folder_->path());
}

std::unique_ptr<Child> TunnelNamespaces::hold_udp_port(const std::string& ns, std::uint16_t port, int family,
                                                       uid_t uid) {
  // The arguments are the port, the family and the uid, in the order hold_port_script reads them.
  auto holder = std::make_unique<Child>(
      ip_program,
      std::vector<std::string>{"netns", "exec", ns, python.string(), "-c", hold_port_script, std::to_string(port),
                               std::to_string(family), std::to_string(uid)},
      std::map<std::string, std::string>{}, folder_->path());
  // The script prints "held" (with flush) only after its bind succeeded; on a timeout the Child is
  // dropped and null is returned.
  const bool held = eventually([&] { return holder->out() == "held\n"; }, std::chrono::seconds(10));
  EXPECT_TRUE(held) << "UDP port " << port << " was not held: " << holder->err();
  return held ? std::move(holder) : nullptr;
}

std::string TunnelNamespaces::ask_host(const std::string& host) {
  // Runs through ip netns exec in the pc namespace, whatever namespace the calling thread is in.
  return in_namespace(pc_, {python.string(), "-c", ask_script, host, std::to_string(site_port)}).out;
}

std::string TunnelNamespaces::ask_site() { return ask_host(site_host); }

std::string TunnelNamespaces::ask_site_until_answered(int tries) {
  std::string answer;
  // Each try is bounded by ask_script's one-second timeout, and the loop stops at the first
  // non-empty answer; the result is empty when every try fails.
  for (int i = 0; i < tries && answer.empty(); ++i) answer = ask_site();
  return answer;
}

std::string TunnelNamespaces::profile_json(const std::string& public_key, const ProfileShape& shape) const {
  std::string sites;
  for (std::size_t i = 0; i < shape.sites.size(); ++i) {
    sites += (i > 0 ? "," : "") + std::string(R"({"site_id":"s)") + std::to_string(i) + R"(","name":)" +
             json_text(shape.sites[i].first) + R"(,"state":"online","networks":[)" + json_text(shape.sites[i].second) +
             "]}";
  }
  // direct and path_api are added only when shape.path_api is non-empty; a profile without them
  // has direct paths off.
  return R"({"client":{"id":"dev-1","address":)" + json_text(pc_tunnel_address) + R"(,"public_key":)" +
         json_text(public_key) + R"(,"server":{"public_key":)" + json_text(server_public_key_) + R"(,"endpoint":)" +
         json_text(server_endpoint) + R"(,"allowed_ips":)" + json_list(shape.allowed_ips) + R"(},"dns":)" +
         json_list(shape.dns) + R"(,"mtu":)" + std::to_string(shape.mtu) + R"(,"sites":[)" + sites + "]" +
         (shape.path_api.empty() ? "" : R"(,"direct":true,"path_api":)" + json_text(shape.path_api)) + "}}";
}

// The login, registration and profile answers are replaced together, and the last two carry the
// same body.
void TunnelNamespaces::serve_profile(const std::string& public_key, const ProfileShape& shape) {
  // In one step: a running service may fetch the profile at any moment.
  control_->reset({{"POST", "/v1/client/login", {.body = login_body("tok-alice", "alice")}},
                   {"POST", "/v1/client/device", {.status = 201, .body = profile_json(public_key, shape)}},
                   {"GET", "/v1/client/profile", {.body = profile_json(public_key, shape)}}});
}

// Takes the first device registration whose body holds a public_key. The 44 characters taken are
// the length of a base64-encoded 32-byte key.
std::string TunnelNamespaces::registered_key() const {
  for (const auto& call : control_->calls()) {
    if (call.method != "POST" || call.path != "/v1/client/device") continue;
    const std::string marker = "\"public_key\":\"";
    const std::size_t at = call.body.find(marker);
    if (at != std::string::npos) return call.body.substr(at + marker.size(), 44);
  }
  return {};
}

void TunnelNamespaces::admit_pc(const std::string& public_key) {
  // The peer is allowed only the pc's tunnel /32. route replace sends return traffic for it into
  // the tunnel, and, unlike add, does not fail when called again.
  const Finished done = in_namespace(server_, {wg_program.string(), "set", server_interface_, "peer", public_key,
                                               "allowed-ips", std::string(pc_tunnel_address) + "/32"});
  EXPECT_EQ(done.status, 0) << done.out << done.err;
  ip({"-n", server_, "route", "replace", std::string(pc_tunnel_address) + "/32", "dev", server_interface_});
}

void TunnelNamespaces::prepare_engine(Engine& engine) const {
  engine.log = open_log(folder_->path() / "log.txt");
  engine.started = MonotonicClock::now();
  engine.exe_folder = exe_path().parent_path();
  // The three bounds are given in CallBounds' member order; short values keep a stalled server
  // call from holding a test for long.
  engine.call_bounds = CallBounds{std::chrono::seconds(5), std::chrono::seconds(10), std::chrono::seconds(5)};
}

// Works in two rounds: the pc's key exists only once sign-in has registered it, so the profile is
// first served under a placeholder. The key is then read back from the device call, admitted on
// the server, and the profile is served again with it.
std::string TunnelNamespaces::sign_in_engine(Engine& engine, const ProfileShape& shape) {
  serve_profile("not-yet-known", shape);
  const Response response = handle_request(
      engine, admin_caller, Request{Request::SignIn{control_->base().substr(8), "alice", Secret(std::string("pw"))}});
  EXPECT_TRUE(std::holds_alternative<Response::Ok>(response.result)) << write_response(response);
  const std::string key = registered_key();
  // Without a registered key nothing is admitted and the placeholder profile stays served.
  if (key.empty()) return key;
  admit_pc(key);
  serve_profile(key, shape);
  return key;
}

std::map<std::string, std::string> TunnelNamespaces::service_environment() const {
  auto environment =
      testing::service_environment(folder_->path() / "run", folder_->path() / "state", control_->ca_file());
  // No resolver answers here: a test never touches the machine's own DNS set-up.
  environment.emplace("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder_->path() / "no-bus").string());
  // SetUp turns empty values into unsetenv, so these proxy settings end up removed.
  environment.emplace("NO_PROXY", "");
  environment.emplace("no_proxy", "");
  return environment;
}

}  // namespace vornik::testing
