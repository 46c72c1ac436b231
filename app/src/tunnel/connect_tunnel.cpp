#include "tunnel/connect_tunnel.h"

#include <chrono>
#include <string>

#include "service/engine.h"

namespace vornik {

namespace {

constexpr auto connect_retry_delay = std::chrono::seconds(30);

// The failure path of every connect step after the profile was found.
Said connect_failed(Engine& engine, std::string sentence) {
  log_line(engine, "connect: " + sentence);
  Said said = said_from_english(std::move(sentence));
  engine.shown_message = ShownMessage{engine.state.current, said};
  const ProfileState* current = find_profile(engine.state.profiles, engine.state.current);
  if (current != nullptr && !current->token.empty() && !current->must_change_password &&
      engine.state.want_connected) {
    engine.retry_at = MonotonicClock::now() + connect_retry_delay;
  }
  return said;
}

// Bringing up the WireGuard tunnel itself (driver, adapter, address, routes, DNS) is not part of
// this build yet; until it is, every attempt fails here and goes down the ordinary failure path.
std::expected<void, std::string> bring_up(Engine&) {
  return std::unexpected(std::string("this build of the service cannot bring up a tunnel yet"));
}

}  // namespace

std::expected<void, Said> connect_tunnel(Engine& engine) {
  if (engine.tunnel) return {};
  if (find_profile(engine.state.profiles, engine.state.current) == nullptr) {
    return std::unexpected(said_from_str(english_of("sign_in_first")));
  }
  if (auto up = bring_up(engine); !up) return std::unexpected(connect_failed(engine, up.error()));
  engine.shown_message.reset();
  engine.retry_at.reset();
  return {};
}

}  // namespace vornik
