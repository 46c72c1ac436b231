// The route check of a tunnel with 100,000 networks, on a veth link in a network namespace of this
// process's own (root only; skipped otherwise): the first check, which installs every route as the
// connect does, and the check the loop repeats every 5 seconds, when every route is already there.

#include <benchmark/benchmark.h>

#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tunnel/sync_routes.h"

namespace vornik {
namespace {

constexpr int network_count = 100'000;
constexpr const char* link_name = "vbroutes0";

// 100,000 distinct /30 networks under 10.0.0.0/8; they only ever reach this namespace's table.
std::vector<Ipv4Net> many_networks() {
  std::vector<Ipv4Net> networks;
  networks.reserve(network_count);
  for (unsigned i = 0; i < network_count; ++i) {
    const Ipv4Address address{10, static_cast<std::uint8_t>(i >> 14), static_cast<std::uint8_t>((i >> 6) & 0xFF),
                              static_cast<std::uint8_t>((i & 0x3F) << 2)};
    networks.push_back(Ipv4Net{address, 30});
  }
  return networks;
}

// A fresh link in this namespace (one end of a veth pair), up, with the tunnel's address: its index.
unsigned fresh_link() {
  const std::string name(link_name);
  std::system(("ip link del " + name + " 2>/dev/null").c_str());
  if (std::system(("ip link add " + name + " type veth peer name " + name + "p && ip link set " + name +
                   "p up && ip link set " + name + " up && ip address add 198.51.100.2/32 dev " + name)
                      .c_str()) != 0) {
    return 0;
  }
  return if_nametoindex(link_name);
}

Tunnel tunnel_on(unsigned index) {
  Tunnel tunnel;
  tunnel.luid = index;
  tunnel.plan.networks = many_networks();
  tunnel.plan.endpoint = SocketAddressV4{{192, 0, 2, 2}, 51820};
  tunnel.plan.address = {198, 51, 100, 2};
  return tunnel;
}

void FirstRouteCheck(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Tunnel tunnel = tunnel_on(fresh_link());
    state.ResumeTiming();
    const auto checked = sync_routes(tunnel, nullptr, std::chrono::steady_clock::now());
    if (!checked) {
      state.SkipWithError(checked.error().c_str());
      break;
    }
    state.counters["routes"] = static_cast<double>(tunnel.routes.size());
  }
}
BENCHMARK(FirstRouteCheck)->Unit(benchmark::kMillisecond)->Iterations(3);

void RouteCheck(benchmark::State& state) {
  Tunnel tunnel = tunnel_on(fresh_link());
  if (const auto first = sync_routes(tunnel, nullptr, std::chrono::steady_clock::now()); !first) {
    state.SkipWithError(first.error().c_str());
    return;
  }
  for (auto _ : state) {
    const auto checked = sync_routes(tunnel, nullptr, std::chrono::steady_clock::now());
    if (!checked) {
      state.SkipWithError(checked.error().c_str());
      break;
    }
  }
  state.counters["routes"] = static_cast<double>(tunnel.routes.size());
}
BENCHMARK(RouteCheck)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace vornik

int main(int argc, char** argv) {
  if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) {
    std::puts("route check: skipped (needs root for a network namespace of its own)");
    return 0;
  }
  std::system("ip link set lo up");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
