#!/usr/bin/env bash
# The window's figures: start to first drawn status, and resident memory after a minute idle with
# the page polling (other tray VPN clients' windows sit around tens of MiB). Runs the Release
# build's window benchmark under its own X server and session bus. An argument sets the idle time
# in seconds (default 60).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
bench="$here/build-bench/tests/window/window_bench"
[ -x "$bench" ] || cmake --build "$here/build-bench" --target window_bench
WEBKIT_DISABLE_COMPOSITING_MODE=1 "$bench" "${1:-60}"
