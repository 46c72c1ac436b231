/*
 * Builds one fully filled Status that exercises the writer and reader. It uses the largest
 * unsigned 64-bit byte count, a negative handshake age, tabs and quotes in text, escaped high
 * bytes in site names, and several entries in every list and map.
 */
#pragma once

// A status as a busy service gives it: 10 profiles, 20 sites, collisions and a shown message.
// Shared by the tests and the benchmarks.

#include <string>

#include "status.h"

namespace vornik::sample {

inline Status busy_status() {
  Status status;
  status.signed_in = true;
  status.server = "https://acme.vpn.example.com";
  status.username = "ann.lee";
  status.state = "connected";
  status.message = "the network {network} collides with this PC's own network";
  status.message_code = "collision";
  status.message_args = {{"network", "192.0.2.0/24"}, {"site", "Lab \"north\""}};
  status.address = "198.51.100.7/32";
  for (int i = 0; i < 20; ++i) {
    const std::string n = std::to_string(i);
    // Each site is name, id, state, path and two networks. Every third site goes direct and the
    // rest relay. Host numbers reach 19 × 8 = 152, so each address stays valid.
    status.sites.push_back({"Site " + n + " \xc3\xa9t\xc3\xa9", "site-" + n, "online", i % 3 == 0 ? "direct" : "relay",
                            {"203.0.113." + std::to_string(i * 8) + "/29", "198.51.100." + n + "/32"}});
  }
  status.collisions = {"192.0.2.0/24 (Lab)", "198.51.100.0/24 (the VPN server itself)"};
  status.collided = {{"192.0.2.0/24", "Lab"}, {"198.51.100.0/24", "the VPN server itself"}};
  // This is the largest uint64 value, so the round trip shows a full-range integer survives.
  status.rx_bytes = 18446744073709551615ull;
  status.tx_bytes = 1234567890123ull;
  status.handshake_age = -1;
  status.auto_connect = true;
  status.version = "0.9.2 (81bd5a66)";
  for (int i = 0; i < 10; ++i) {
    const std::string n = std::to_string(i);
    // Each profile has the 11 summary fields in order. In this loop every i is below 10, so each
    // id is the prefix, "0" and the digit: profile 0 gets "0a1b2c00", the id that current names
    // below. Sites is i × 2, last connected is 1700000000 + i, even profiles are signed in, and
    // only profile 0 is current.
    status.profiles.push_back({"0a1b2c" + std::string(i < 10 ? "0" : "") + n, "Profile\t" + n, "acme",
                               "https://acme.vpn.example.com", "acme", "user" + n, i == 0 ? "connected" : "idle",
                               static_cast<std::uint32_t>(i * 2), 1700000000ull + static_cast<std::uint64_t>(i),
                               i % 2 == 0, i == 0});
  }
  status.current = "0a1b2c00";
  status.label = "Profile\t0";
  status.other_account = false;
  return status;
}

}  // namespace vornik::sample
