#!/usr/bin/env bash
# The log's growth under floods, as root in network namespaces of its own: the log bytes the
# service writes in an idle minute with its tunnel up, in a minute of requests refused and failing
# from uid 65534 (nobody) as fast as one connection takes them, in a minute of nobody signing in to
# its own server and deleting the profile again, and in a minute of a path coordinator that refuses
# 256 peers' networks (and 44 more) at every poll, asked every second.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "log_floods: skipped (needs root for network namespaces and to act as nobody)"
  exit 0
fi
exec unshare --mount --propagation private python3 "$here/scripts/bench.d/log_floods_bench.py" \
  "$here/build-bench/app/vornik-vpn" "$here/tests/control_server/control_server.py" "${1:-60}"
