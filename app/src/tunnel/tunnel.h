#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ipv4.h"
#include "said.h"
#include "service/server_answers.h"
#include "status.h"
#include "tunnel/driver_binding.h"
#include "tunnel/path_state.h"
#include "tunnel/tunnel_plan.h"

namespace vornik {

// An adapter with the driver reference it is closed through. Only moved, never copied: letting go
// of it closes the adapter, then releases the reference (the last one unloads the library).
struct OpenAdapter {
  SharedDriver driver;
  AdapterHandle handle = nullptr;

  OpenAdapter() = default;
  OpenAdapter(SharedDriver owner, AdapterHandle adapter) : driver(std::move(owner)), handle(adapter) {}
  OpenAdapter(OpenAdapter&& other) noexcept;
  OpenAdapter& operator=(OpenAdapter&& other) noexcept;
  ~OpenAdapter();
};

// The running tunnel, owned by the engine; dropping it closes its adapter, and nothing else: the
// interface goes with the adapter, and its address, routes and DNS servers with the interface.
struct Tunnel {
  std::optional<std::uint64_t> server_handshake_age;  // seconds; none before the first handshake
  std::string profile_id;                             // the stored profile it serves
  Profile profile;                                    // the server's profile it was built from
  TunnelPlan plan;
  std::vector<Ipv4Net> routes;          // the routes this tunnel installed
  std::vector<std::string> collisions;  // one sentence per network that collides with the PC's own
  std::vector<Collided> collided;       // the same collisions as records
  std::optional<PathState> path_state;  // only with a path coordinator
  std::chrono::steady_clock::time_point path_poll_due;
  std::chrono::steady_clock::time_point refresh_due;
  std::chrono::steady_clock::time_point route_check_due;
  NetLuid luid = 0;                     // the interface index
  std::uint64_t rx_bytes = 0;           // totals over all peers, from the driver's last report
  std::uint64_t tx_bytes = 0;
  bool coordinator_silenced = false;  // the path coordinator's failure is already logged
  // The driver report's failure already logged in the current run of failures; empty after a
  // report that was read, so the same failure is logged once per run, not every turn.
  std::string report_failure_logged;
  // The failure the route check, and the one the driver's report, last made the shown message:
  // taken back from the status when that check next passes (unless something else has been shown
  // since).
  std::optional<Said> route_failure_shown;
  std::optional<Said> report_failure_shown;
  OpenAdapter adapter;                // last, so that it is closed first
};

}  // namespace vornik
