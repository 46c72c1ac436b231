#include "tunnel/connect_tunnel.h"

#include <chrono>
#include <string>

#include "service/account_calls.h"
#include "service/engine.h"
#include "service/profile_helpers.h"
#include "tunnel/free_listen_port.h"
#include "tunnel/sync_routes.h"
#include "tunnel/tunnel_interface.h"
#include "tunnel/tunnel_plan.h"

namespace vornik {

namespace {

using namespace std::chrono_literals;

constexpr auto connect_retry_delay = 30s;
constexpr auto first_path_poll = 3s;
// The adapter's name, and the tunnel type the driver files it under.
constexpr std::string_view adapter_name = "Vornik VPN";

// The failure path of every connect step after the profile was found.
Said connect_failed(Engine& engine, Said said) {
  log_request_failure(engine, "connect", "connect: " + said.text);
  engine.shown_message = ShownMessage{engine.state.current, said};
  arm_connect_retry(engine, MonotonicClock::now());
  return said;
}

std::unexpected<Said> failed(std::string sentence) { return std::unexpected(said_from_english(std::move(sentence))); }

// The tunnel of the profile, from its key and the server's profile to its routes and DNS. On any
// failure whatever was made so far goes with the local values: the adapter is closed and its
// driver reference released; the key's bytes are wiped on every way out.
std::expected<Tunnel, Said> build_tunnel(Engine& engine, const std::string& profile_id) {
  const auto key = device_key(engine, profile_id);
  if (!key) return failed(key.error());
  auto profile = fetch_server_profile(engine, profile_id);
  if (!profile) return std::unexpected(std::move(profile.error()));
  auto plan = make_tunnel_plan(*profile, encode_key(public_key_of(*key)));
  if (!plan) return failed(std::move(plan.error()));

  if (!engine.driver) {
    auto loaded = load_driver(engine.exe_folder);
    if (!loaded) return failed(std::move(loaded.error()));
    engine.driver = std::move(*loaded);
  }
  const auto made = create_adapter(*engine.driver, adapter_name, adapter_name);
  if (!made) return failed(made.error());
  // This service owns the adapter's name: what an earlier run left under it was in the way.
  if (made->replaced_leftover) log_line(engine, "removed the adapter an earlier run left behind");
  const AdapterHandle handle = made->handle;

  Tunnel tunnel;
  tunnel.adapter = OpenAdapter(engine.driver, handle);
  tunnel.luid = get_adapter_luid(*engine.driver, handle);
  const PeerSpec server{plan->endpoint, plan->server_key, plan->networks, plan->keepalive, false};
  if (auto applied = apply_config_on_free_port(engine, handle, *key, server); !applied) {
    return failed(std::move(applied.error()));
  }
  if (auto set = set_tunnel_address(tunnel.luid, plan->address); !set) return failed(std::move(set.error()));
  if (auto set = set_tunnel_mtu(tunnel.luid, plan->mtu); !set) return failed(std::move(set.error()));
  if (auto up = set_adapter_up(*engine.driver, handle); !up) return failed(std::move(up.error()));

  const auto now = MonotonicClock::now();
  tunnel.profile_id = profile_id;
  tunnel.profile = std::move(*profile);
  tunnel.plan = std::move(*plan);
  if (tunnel.plan.path_api) tunnel.path_state = new_path_state(tunnel.profile.server.public_key, tunnel.plan.networks);
  tunnel.path_poll_due = now + first_path_poll;
  tunnel.refresh_due = now + engine.refresh_period;
  tunnel.route_check_due = now;
  // The lines of a connect are the asking user's own events: a user can connect again and again.
  if (auto routed = sync_routes(tunnel, nullptr, now); !routed) return failed(std::move(routed.error()));
  for (const std::string& collision : tunnel.collisions) log_caller_event(engine, "collision", collision);
  // Names still resolve without the tunnel's servers, so this alone does not fail the connect.
  if (auto dns = set_tunnel_dns(tunnel.luid, tunnel.plan.dns); !dns) {
    log_caller_event(engine, "tunnel dns", dns.error());
  }

  log_caller_event(engine, "connected",
                   "profile " + profile_id + " connected to " + format_socket_address(tunnel.plan.endpoint) + " as " +
                       format_ipv4_address(tunnel.plan.address) + ", " + std::to_string(tunnel.routes.size()) +
                       " routes" + (tunnel.path_state ? ", direct paths on" : ""));
  return tunnel;
}

}  // namespace

void arm_connect_retry(Engine& engine, MonotonicClock::time_point now) {
  const ProfileState* current = find_profile(engine.state.profiles, engine.state.current);
  if (current != nullptr && !current->token.empty() && !current->must_change_password &&
      engine.state.want_connected) {
    engine.retry_at = now + connect_retry_delay;
  }
}

std::expected<void, Said> connect_tunnel(Engine& engine) {
  if (engine.tunnel) return {};
  if (find_profile(engine.state.profiles, engine.state.current) == nullptr) {
    return std::unexpected(said_from_str(english_of("sign_in_first")));
  }
  auto tunnel = build_tunnel(engine, engine.state.current);
  if (!tunnel) return std::unexpected(connect_failed(engine, std::move(tunnel.error())));
  engine.tunnel = std::move(*tunnel);
  engine.shown_message.reset();
  engine.retry_at.reset();
  return {};
}

}  // namespace vornik
