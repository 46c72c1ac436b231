// The tunnel's DNS servers go to systemd-resolved's D-Bus API. Here the system bus is a private
// dbus-daemon the test starts, and the resolver is a small object on it that records its calls.

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "socket_test_support.h"
#include "test_support.h"
#include "tunnel/tunnel_interface.h"

namespace vornik {
namespace {

// A bus configuration that lets every user own any name and send or receive anything; @SOCKET@ is
// replaced by the test's socket path before the daemon reads it.
constexpr const char* bus_config = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// The resolver's stand-in: records "SetLinkDNS <ifindex> <family>:<address> ..." and
// "SetLinkDomains <ifindex> <domain>:<route-only> ...", one line a call.
class FakeResolver {
 public:
  // The bus is opened as a bus client so it registers with the daemon. started_ holds only if the
  // connection starts, the resolver's name is taken and the object is added; the serving thread
  // runs only then.
  explicit FakeResolver(const std::string& address) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    started_ = sd_bus_start(bus_) >= 0 && sd_bus_request_name(bus_, "org.freedesktop.resolve1", 0) >= 0 &&
               sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/resolve1", "org.freedesktop.resolve1.Manager",
                                        vtable, this) >= 0;
    if (started_) thread_ = std::thread([this] { serve(); });
  }
  ~FakeResolver() {
    // stop_ is set and the thread joined before the bus is closed, because serve keeps using bus_
    // until it sees stop_.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  bool started() const { return started_; }
  // A copy taken under the lock, since the serving thread appends to calls_ concurrently.
  std::vector<std::string> calls() {
    const std::lock_guard guard(mutex_);
    return calls_;
  }

 private:
  void serve() {
    while (!stop_) {
      // A positive result means a message was handled and more may be waiting; zero means none, so
      // it waits up to 50 ms, which bounds how long a stop takes to be seen. An error ends the
      // thread.
      const int r = sd_bus_process(bus_, nullptr);
      if (r < 0) return;
      if (r == 0) sd_bus_wait(bus_, 50'000);
    }
  }

  void record(std::string line) {
    const std::lock_guard guard(mutex_);
    calls_.push_back(std::move(line));
  }

  static int set_link_dns(sd_bus_message* message, void* self, sd_bus_error*) {
    std::int32_t index = 0;
    sd_bus_message_read(message, "i", &index);
    std::string line = "SetLinkDNS " + std::to_string(index);
    sd_bus_message_enter_container(message, 'a', "(iay)");
    while (sd_bus_message_enter_container(message, 'r', "iay") > 0) {
      std::int32_t family = 0;
      const void* bytes = nullptr;
      std::size_t size = 0;
      sd_bus_message_read(message, "i", &family);
      sd_bus_message_read_array(message, 'y', &bytes, &size);
      line += " " + std::to_string(family) + ":";
      const auto* octets = static_cast<const std::uint8_t*>(bytes);
      for (std::size_t i = 0; i < size; ++i) line += (i > 0 ? "." : "") + std::to_string(octets[i]);
      sd_bus_message_exit_container(message);
    }
    sd_bus_message_exit_container(message);
    static_cast<FakeResolver*>(self)->record(line);
    return sd_bus_reply_method_return(message, "");
  }

  static int set_link_domains(sd_bus_message* message, void* self, sd_bus_error*) {
    std::int32_t index = 0;
    sd_bus_message_read(message, "i", &index);
    std::string line = "SetLinkDomains " + std::to_string(index);
    sd_bus_message_enter_container(message, 'a', "(sb)");
    const char* domain = nullptr;
    int route_only = 0;
    // Reading "(sb)" returns 0 at the end of the array, which ends the loop; a true flag is
    // written as route-only, false as search.
    while (sd_bus_message_read(message, "(sb)", &domain, &route_only) > 0) {
      line += " " + std::string(domain) + ":" + (route_only ? "route-only" : "search");
    }
    sd_bus_message_exit_container(message);
    static_cast<FakeResolver*>(self)->record(line);
    return sd_bus_reply_method_return(message, "");
  }

  static constexpr sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("SetLinkDNS", "ia(iay)", "", set_link_dns, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("SetLinkDomains", "ia(sb)", "", set_link_domains, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };

  sd_bus* bus_ = nullptr;
  bool started_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class TunnelDns : public ::testing::Test {
 protected:
  void SetUp() override {
    // dbus-daemon must exist at this fixed path, otherwise the test is skipped rather than failed.
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "skipped: needs dbus-daemon";
    std::string config = bus_config;
    // 8 is the length of "@SOCKET@".
    config.replace(config.find("@SOCKET@"), 8, socket_.string());
    testing::write_text(folder_.path() / "bus.conf", config);
    // --nofork keeps the daemon as this Child, so destroying bus_ kills it; its output files go
    // into the test folder.
    bus_ = std::make_unique<testing::Child>(
        "/usr/bin/dbus-daemon",
        std::vector<std::string>{"--config-file=" + (folder_.path() / "bus.conf").string(), "--nofork", "--nopidfile"},
        std::map<std::string, std::string>{}, folder_.path());
    ASSERT_TRUE(testing::wait_for_socket(socket_)) << bus_->err();
    // The code under test runs in this process and reaches the system bus through this variable,
    // so it is set only after the socket exists.
    testing::set_env("DBUS_SYSTEM_BUS_ADDRESS", address_);
  }

  // Members initialise in declaration order: socket_ needs folder_ and address_ needs socket_.
  // bus_ is destroyed first, so the daemon is killed before the folder is removed.
  testing::TempFolder folder_{"dns"};
  std::filesystem::path socket_ = folder_.path() / "bus";
  std::string address_ = "unix:path=" + socket_.string();
  std::unique_ptr<testing::Child> bus_;
};

TEST_F(TunnelDns, TheServersGoInOrderForTheTunnelsLinkWithEveryNameRoutedToThem) {
  FakeResolver resolver(address_);
  ASSERT_TRUE(resolver.started());
  // The servers stay in the given order, .54 before .53, and the single routing domain "." is
  // route-only, so every name goes to them.
  const std::vector<Ipv4Address> servers{{192, 0, 2, 54}, {192, 0, 2, 53}};
  const auto set = set_tunnel_dns(4242, servers);
  ASSERT_TRUE(set.has_value()) << set.error();
  EXPECT_EQ(resolver.calls(), (std::vector<std::string>{"SetLinkDNS 4242 2:192.0.2.54 2:192.0.2.53",
                                                         "SetLinkDomains 4242 .:route-only"}));

  // No servers, no call.
  ASSERT_TRUE(set_tunnel_dns(4242, {}).has_value());
  // An empty server list makes no D-Bus call, so the count stays at two.
  EXPECT_EQ(resolver.calls().size(), 2u);
}

TEST_F(TunnelDns, WithoutAResolverOnTheBusTheCallFailsWithItsDescription) {
  const auto set = set_tunnel_dns(4242, std::vector<Ipv4Address>{{192, 0, 2, 53}});
  ASSERT_FALSE(set.has_value());
  // No FakeResolver is on this bus, so the call fails with the error text in the expected message.
  EXPECT_EQ(set.error(), "setting the tunnel's DNS: No route to host (os error 113)");

  // Nor without a bus at all.
  testing::set_env("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder_.path() / "no-bus").string());
  // The socket path does not exist, so connecting fails with ENOENT (os error 2).
  const auto nowhere = set_tunnel_dns(4242, std::vector<Ipv4Address>{{192, 0, 2, 53}});
  ASSERT_FALSE(nowhere.has_value());
  EXPECT_EQ(nowhere.error(), "setting the tunnel's DNS: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vornik
