#pragma once

#include <chrono>
#include <expected>

#include "said.h"

namespace vornik {

struct Engine;

// Brings the current profile's tunnel up, with the engine lock held. A tunnel that is already up
// is success; no current profile is "Sign in first." with nothing logged or changed. Any later
// failure is logged as "connect: {}", becomes the shown message for the current profile, and
// arms a retry 30 seconds ahead while the profile is signed in, needs no password change and the
// person wants to be connected.
std::expected<void, Said> connect_tunnel(Engine& engine);

// Arms the loop's connect retry 30 seconds after `now` when the current profile is signed in,
// needs no password change and the person wants to be connected; otherwise leaves it as it is.
void arm_connect_retry(Engine& engine, std::chrono::steady_clock::time_point now);

}  // namespace vornik
