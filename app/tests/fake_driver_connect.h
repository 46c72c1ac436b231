#pragma once

// An engine made in memory whose driver is the fake library: one stored, signed-in profile
// ("aaaa0001", alice's) that the person wants connected, the listen port 51000, and a control
// server that serves the profile for the profile's own key. The fake makes an adapter without an
// interface, so every bring-up ends at the tunnel's address.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "accounts_fixture.h"
#include "fake_driver_access.h"
#include "fake_driver_control.h"
#include "keys.h"
#include "tunnel/driver_binding.h"

namespace vornik::testing {

inline const std::filesystem::path fake_drivers = FAKE_DRIVER_DIR;

// The sentence of the step after the configuration, which the fake's adapter always fails.
inline const std::string no_tunnel_address = "setting the tunnel's address: No such device (os error 19)";

class FakeDriverConnect : public AccountsTest {
 protected:
  void SetUp() override {
    AccountsTest::SetUp();
    ProfileState& profile = add_stored("aaaa0001", "alice", alice_caller);
    engine_.state.current = "aaaa0001";
    engine_.state.want_connected = true;
    engine_.state.listen_port = 51000;
    const std::string key = encode_key(public_key_of(*decode_private_key(profile.private_key.view())));
    std::string body = profile_body("dev-aaaa0001");
    const std::string placeholder = "cHVibGljLWtleS1vZi10aGUtZGV2aWNlLTMyYnl0ZXM=";
    body.replace(body.find(placeholder), placeholder.size(), key);
    server_.answer("GET", "/v1/client/profile", {.body = body});
  }

  // Loads the fake as the engine's driver, with a clean control panel.
  FakeDriverControl& load_fake() {
    auto loaded = load_driver(fake_drivers / "full");
    EXPECT_TRUE(loaded.has_value()) << loaded.error();
    engine_.driver = loaded.value_or(nullptr);
    FakeDriverControl& fake = control_of(fake_drivers / "full" / "wireguard.so");
    fake = FakeDriverControl{};
    fake.luid = 0x7ffffff0;  // an interface index that no interface has
    return fake;
  }

  // The connect failed with `sentence` the way every failed connect does: no tunnel, the line
  // "connect: {sentence}", the sentence shown for the profile and a retry 30 seconds ahead.
  void expect_failed_with(const std::string& sentence) {
    EXPECT_FALSE(engine_.tunnel.has_value());
    EXPECT_THAT(log(), ::testing::HasSubstr(" connect: " + sentence + "\n"));
    ASSERT_TRUE(engine_.shown_message.has_value());
    EXPECT_EQ(engine_.shown_message->profile_id, "aaaa0001");
    EXPECT_EQ(engine_.shown_message->said.text, sentence);
    ASSERT_TRUE(engine_.retry_at.has_value());
    EXPECT_GT(*engine_.retry_at, MonotonicClock::now() + std::chrono::seconds(25));
  }
};

}  // namespace vornik::testing
