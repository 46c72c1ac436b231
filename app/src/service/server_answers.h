#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "said.h"
#include "secret.h"

namespace vornik {

// The control server's answer to a successful sign-in.
struct LoginAnswer {
  Secret token;  // the bearer token for the account's later calls
  std::string username;  // as the server spells it
  bool must_change_password = false;
};

// One of the account's sites.
struct Site {
  std::string site_id;
  std::string name;
  std::string state;
  std::string device_id;
  std::vector<std::string> networks;
};

// The VPN server as the tunnel's peer.
struct Server {
  std::string public_key;
  std::string endpoint;
  std::vector<std::string> allowed_ips;
  std::uint16_t persistent_keepalive = 0;
};

// This PC's tunnel profile for the account. Texts are kept as received; their users check them.
struct Profile {
  std::string id;  // the device's id on the server
  std::string address;
  std::string public_key;
  Server server;
  std::string username;
  std::vector<std::string> dns;
  std::string project;
  std::string label;
  std::vector<Site> sites;
  std::uint16_t mtu = 0;
  bool direct = false;
  std::string path_api;
};

// The answer to a successful registration or profile fetch.
struct ProfileAnswer {
  Profile client;
};

const json::Record<LoginAnswer>& json_table(json::tag<LoginAnswer>);
const json::Record<Site>& json_table(json::tag<Site>);
const json::Record<Server>& json_table(json::tag<Server>);
const json::Record<Profile>& json_table(json::tag<Profile>);
const json::Record<ProfileAnswer>& json_table(json::tag<ProfileAnswer>);

// Reads a sign-in answer's body, or gives the reader's description of the fault.
std::expected<LoginAnswer, std::string> parse_login_answer(std::string_view body);
// "the server's answer: {}" with the reader's description; it has no code.
Said login_answer_error(std::string_view error);

// Reads a registration's or profile fetch's body, or gives the reader's description of the fault.
std::expected<ProfileAnswer, std::string> parse_profile_answer(std::string_view body);
// "the server's profile: {}" with the reader's description; it has no code.
Said profile_answer_error(std::string_view error);

}  // namespace vornik
