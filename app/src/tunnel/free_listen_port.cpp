#include "tunnel/free_listen_port.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "service/engine.h"
#include "service/profile_helpers.h"
#include "service/state_file.h"

namespace vornik {

namespace {

// The port the driver took in place of the stored one is kept: the next bring-up tries it first.
void keep_listen_port(Engine& engine, std::uint16_t taken, std::uint16_t port) {
  engine.state.listen_port = port;
  save_state(engine);
  log_caller_event(engine, "listen port",
                   "the listen port " + std::to_string(taken) + " is taken; the tunnel listens on " +
                       std::to_string(port) + " now");
}

}  // namespace

std::expected<void, std::string> apply_config_on_free_port(Engine& engine, AdapterHandle adapter,
                                                            const PrivateKey& key, const PeerSpec& server) {
  const std::uint16_t stored = engine.state.listen_port;
  std::uint16_t port = stored;
  std::vector<std::uint16_t> taken;  // each port found taken once, for the sentence's count
  for (int draws = 0;; ++draws) {
    // Each try builds the record with the key anew; the binding wipes it after every call.
    auto applied = apply_wireguard_config(*engine.driver, adapter, key.bytes(), port, server);
    if (applied) {
      if (port != stored) keep_listen_port(engine, stored, port);
      return {};
    }
    if (!applied.error().port_taken) return std::unexpected(std::move(applied.error().text));
    if (std::ranges::find(taken, port) == taken.end()) taken.push_back(port);
    if (draws == listen_port_draws) break;
    auto drawn = draw_listen_port();
    if (!drawn) return std::unexpected(std::move(drawn.error()));
    port = *drawn;
  }
  return std::unexpected("no free port for the tunnel: the " + std::to_string(taken.size()) +
                         " ports tried were all taken");
}

}  // namespace vornik
