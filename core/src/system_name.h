#pragma once

#include <string_view>

// The name of the operating system this build runs on, for the few sentences a person reads that
// name it ("another Linux user", "Linux did not take the route to ..."). One place, so that a port
// to another system changes one line. The macro form lets it join string literals at compile time.
#define VORNIK_SYSTEM_NAME "Linux"

// How a person starts the service on this system, for the sentence that tells the window's user
// the service is not running: it is the systemd unit vornik-vpn, started by root.
#define VORNIK_SERVICE_START_WAY "as root with \"systemctl start vornik-vpn\""

namespace vornik {

inline constexpr std::string_view system_name = VORNIK_SYSTEM_NAME;

}  // namespace vornik
