#!/usr/bin/env bash
# The tunnel's figures, as root in network namespaces of its own: the bring-up from the connect
# request to the first handshake beside the same tunnel made by hand with ip and wg, the
# throughput through it (iperf3) beside bare wireguard-go peers, how long one path coordinator's
# poll holds the engine (a coordinator that never answers, one that advises 10,000 probes), and a
# connect with 100,000 networks, the share of wall time a coordinator that holds each answer
# 2.8 s holds the engine, and root's longest status wait over 30 s of a frozen engine (its
# wireguard-go stopped). (route_check_bench times the route check itself.) A mount
# namespace of its own keeps its wireguard-go sockets apart from anything else on the machine.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "tunnel: skipped (needs root for network namespaces)"
  exit 0
fi
exec unshare --mount --propagation private python3 "$here/scripts/bench.d/tunnel_bench.py" \
  "$here/build-bench/app/vornik-vpn" "$here/tests/control_server/control_server.py"
