// A listen port that something else on this machine holds gives way at a bring-up: fresh ports of
// the same range are tried until the driver takes one, which is stored, saved and told in one
// line; a free stored port is used as it is. The driver is the fake library, told which
// configurations to refuse as taken (EADDRINUSE).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fake_driver_connect.h"
#include "tunnel/connect_tunnel.h"

namespace vornik {
namespace {

using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

// How often `text` holds `part`.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Below the range the draws come from, so no fresh port can be the stored one by chance.
constexpr std::uint16_t stored_port = 49151;

::testing::Matcher<std::uint16_t> in_draw_range() { return ::testing::AllOf(::testing::Ge(49152), ::testing::Le(65151)); }

std::string port_line(std::uint16_t taken, std::uint16_t now) {
  return " the listen port " + std::to_string(taken) + " is taken; the tunnel listens on " + std::to_string(now) +
         " now\n";
}

class TakenListenPort : public testing::FakeDriverConnect {
 protected:
  void SetUp() override {
    FakeDriverConnect::SetUp();
    engine_.state.listen_port = stored_port;
  }

  bool state_saved() const { return std::filesystem::exists(folder_.path() / "state" / "state.bin"); }
};

TEST_F(TakenListenPort, TheDriverGetsTheStoredPortOrAFreshOneInItsPlaceWhichIsKept) {
  struct Case {
    const char* what;
    std::size_t taken;  // configurations refused as taken before the driver takes one
  };
  const Case cases[] = {
      {"the stored port is free", 0},
      {"the stored port is taken", 1},
      {"the stored port and five fresh ones are taken", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine_.state.listen_port = stored_port;
    std::filesystem::remove(folder_.path() / "state" / "state.bin");
    const std::size_t logged_before = log().size();
    FakeDriverControl& fake = load_fake();
    fake.set_configuration_errors.assign(c.taken, EADDRINUSE);

    // The bring-up goes on past the configuration, to the step the fake's adapter cannot serve.
    const auto connected = connect_tunnel(engine_);
    ASSERT_FALSE(connected.has_value());
    EXPECT_EQ(connected.error().text, testing::no_tunnel_address);

    // One configuration for each port asked for: the stored one first, a fresh draw after each
    // refusal, none after the driver took one.
    ASSERT_EQ(fake.listen_ports.size(), c.taken + 1);
    EXPECT_EQ(fake.listen_ports.front(), stored_port);
    const std::uint16_t used = fake.listen_ports.back();
    const std::string added = log().substr(logged_before);
    if (c.taken == 0) {
      EXPECT_EQ(engine_.state.listen_port, stored_port);
      EXPECT_FALSE(state_saved()) << "nothing changed, so nothing is saved";
      EXPECT_EQ(occurrences(added, "\n"), 1u) << "only the connect's failure: " << added;
    } else {
      EXPECT_THAT(std::vector<std::uint16_t>(fake.listen_ports.begin() + 1, fake.listen_ports.end()),
                  Each(in_draw_range()));
      EXPECT_EQ(engine_.state.listen_port, used);
      ASSERT_TRUE(state_saved());
      EXPECT_EQ(saved_state().listen_port, used);
      // One line however many draws it took, before the connect's own failure.
      EXPECT_EQ(occurrences(added, "\n"), 2u) << added;
      const std::string first_line = added.substr(0, added.find('\n') + 1);
      EXPECT_TRUE(first_line.ends_with(port_line(stored_port, used))) << added;
      EXPECT_THAT(added, HasSubstr(" connect: " + testing::no_tunnel_address + "\n"));
    }
    // The configuration the driver took holds the private key and the port.
    ASSERT_GE(fake.config.size(), 80u);
    EXPECT_EQ(fake.config[0] & 2u, 2u) << "the private key is set";
    EXPECT_EQ(fake.config[4] | fake.config[5] << 8, used);

    // The next bring-up asks for the port kept, and only for it.
    const std::size_t logged_after = log().size();
    FakeDriverControl& again = load_fake();
    ASSERT_FALSE(connect_tunnel(engine_).has_value());
    EXPECT_EQ(again.listen_ports, std::vector<std::uint16_t>{used});
    EXPECT_THAT(log().substr(logged_after), Not(HasSubstr("the tunnel listens on")));
  }
}

TEST_F(TakenListenPort, WhenEveryPortTriedIsTakenTheConnectFailsSaysSoAndIsTriedAgainLater) {
  FakeDriverControl& fake = load_fake();
  fake.set_configuration_error = EADDRINUSE;
  const auto connected = connect_tunnel(engine_);
  ASSERT_FALSE(connected.has_value());

  // The stored port and 16 fresh ones; a draw may repeat a port, which is counted once.
  ASSERT_EQ(fake.listen_ports.size(), 17u);
  EXPECT_EQ(fake.listen_ports.front(), stored_port);
  EXPECT_THAT(std::vector<std::uint16_t>(fake.listen_ports.begin() + 1, fake.listen_ports.end()),
              Each(in_draw_range()));
  const std::size_t distinct = std::set<std::uint16_t>(fake.listen_ports.begin(), fake.listen_ports.end()).size();
  const std::string sentence =
      "no free port for the tunnel: the " + std::to_string(distinct) + " ports tried were all taken";
  EXPECT_EQ(connected.error().text, sentence);
  expect_failed_with(sentence);

  // Nothing of it is kept: the port stays, the adapter is closed and never went up.
  EXPECT_EQ(engine_.state.listen_port, stored_port);
  EXPECT_FALSE(state_saved());
  EXPECT_THAT(log(), Not(HasSubstr("the tunnel listens on")));
  EXPECT_EQ(fake.closed.size(), 1u);
  EXPECT_TRUE(fake.states.empty());
}

TEST_F(TakenListenPort, AConfigurationRefusedForAnotherReasonFailsTheConnectWithoutAnotherDraw) {
  struct Case {
    const char* what;
    std::deque<int> refusals;
  };
  const Case cases[] = {
      {"the stored port's configuration is invalid", {EINVAL}},
      {"a fresh port's configuration is invalid", {EADDRINUSE, EINVAL}},
      {"the engine is gone after the stored port was taken", {EADDRINUSE, ENODEV}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine_.retry_at.reset();
    const std::size_t logged_before = log().size();
    FakeDriverControl& fake = load_fake();
    fake.set_configuration_errors = c.refusals;
    const auto connected = connect_tunnel(engine_);
    ASSERT_FALSE(connected.has_value());
    const std::string sentence =
        "the driver refused the configuration: " + std::string(std::strerror(c.refusals.back())) + " (os error " +
        std::to_string(c.refusals.back()) + ")";
    EXPECT_EQ(connected.error().text, sentence);
    expect_failed_with(sentence);
    EXPECT_EQ(fake.listen_ports.size(), c.refusals.size());
    EXPECT_EQ(engine_.state.listen_port, stored_port);
    EXPECT_FALSE(state_saved());
    EXPECT_THAT(log().substr(logged_before), Not(HasSubstr("the tunnel listens on")));
  }
}

}  // namespace
}  // namespace vornik
