#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "profiles.h"
#include "secret.h"

namespace vornik {

// One stored profile: the 13 members of its record, which the profile rules work on, then what
// only the service holds. "Signed in" means the token is not empty. The token and the private
// key are wiped when released.
struct ProfileState : ProfileRecord {
  Secret token;                      // the control server's bearer token; empty when signed out
  Secret private_key;                // the device's WireGuard private key in Base64; empty until made
  std::vector<std::string> managed;  // Base64 public keys of the direct-path peers held in the tunnel
  std::string owner_sid;             // who signed it in; empty means open to every identified user

  friend bool operator==(const ProfileState&, const ProfileState&) = default;
};

// Everything that outlives the service: the state file's one record, in the order of its JSON
// members. The last eight are the legacy members: a version-1 file kept its single account there;
// every save sets them to a copy of the current profile's members of the same names.
struct State {
  std::uint32_t version = 0;  // 2; below 2 marks an older file, upgraded when loaded
  std::vector<ProfileState> profiles;
  std::string current;  // id of the current profile; empty when there is none
  std::uint16_t listen_port = 0;
  bool auto_connect = false;
  bool want_connected = false;
  std::string server;
  std::string username;
  Secret token;
  bool must_change_password = false;
  Secret private_key;
  std::string peer_id;
  std::vector<std::string> managed;
  std::string owner_sid;

  friend bool operator==(const State&, const State&) = default;
};

// The version this program writes.
inline constexpr std::uint32_t state_version = 2;

}  // namespace vornik
