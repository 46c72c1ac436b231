#pragma once

// Shared values for the snapshot and dispatcher tests: callers and stored profiles.

#include <string>

#include "profiles.h"
#include "secret.h"
#include "service/state.h"

namespace vornik::testing {

inline const Caller alice{"S-1-22-1-1001", false};
inline const Caller bob{"S-1-22-1-1002", false};
inline const Caller admin{"S-1-22-1-1003", true};
inline const Caller unidentified{"", false};

// A stored, signed-in profile with the given id and owner (empty: open to every identified user).
inline ProfileState owned_profile(const std::string& id, const std::string& owner, const std::string& token = "tok-" ) {
  ProfileState p;
  p.id = id;
  p.label = "label " + id;
  p.typed = "vpn.example.com";
  p.server = "https://vpn.example.com";
  p.username = "user-" + id;
  p.token = Secret(token.empty() ? std::string() : token + id);
  p.owner_sid = owner;
  p.last_sites = 2;
  return p;
}

}  // namespace vornik::testing
