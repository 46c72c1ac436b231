#!/usr/bin/env bash
# The window's figures: start to first drawn status, and the memory of the window process with
# every process under it after a minute idle with the page polling (other tray VPN clients'
# windows sit around tens of MiB). Runs the Release build's window benchmark, which starts the
# executable as it ships under its own X server, session bus and tray host. Arguments: the idle
# time in seconds (default 60) and, optionally, another executable to measure.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
bench="$here/build-bench/tests/window/window_bench"
[ -x "$bench" ] || cmake --build "$here/build-bench" --target window_bench
"$bench" "${1:-60}" ${2:+"$2"}
