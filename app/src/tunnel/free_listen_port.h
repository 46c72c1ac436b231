#pragma once

#include <expected>
#include <string>

#include "keys.h"
#include "tunnel/driver_binding.h"
#include "tunnel/driver_records.h"

namespace vornik {

struct Engine;

// How many fresh ports a bring-up draws, after the stored one, before it gives up.
inline constexpr int listen_port_draws = 16;

// Hands the engine's driver the tunnel's configuration (the private key, the listen port and the
// server as the only peer) with the stored listen port. When something else on this machine
// holds that port, ports freshly drawn from the same range take its place, up to
// listen_port_draws of them: the port is this machine's own choice and nothing outside depends on
// it. The first one the driver takes becomes the stored port, saved and told in one log line.
// Errors: the driver's refusal for any other reason, the random source's failure, or "no free
// port for the tunnel: the {n} ports tried were all taken".
std::expected<void, std::string> apply_config_on_free_port(Engine& engine, AdapterHandle adapter,
                                                            const PrivateKey& key, const PeerSpec& server);

}  // namespace vornik
