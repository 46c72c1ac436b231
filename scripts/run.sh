#!/usr/bin/env bash
# Installs what the product needs, builds it, starts the service and opens the window: the whole
# product for a person at a desktop. Run it as that person (it asks sudo for what needs root).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" build -DCMAKE_BUILD_TYPE=RelWithDebInfo
exe="$here/build/app/vornik-vpn"

# Arguments given are passed on to the executable instead (for example --console or
# --uninstall-service).
if [ "$#" -gt 0 ]; then exec "$exe" "$@"; fi

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
if [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1; then
  # Where systemd runs, the service is installed (or updated) and started as a systemd unit.
  "${as_root[@]}" "$exe" --install-service
else
  # Without systemd the service engine runs in the background as root until it is ended. It prints
  # nothing while it runs; build/service-console.log gets only why it did not start, if it did not.
  "${as_root[@]}" nohup "$exe" --console >"$here/build/service-console.log" 2>&1 </dev/null &
fi
# The service writes what it does to log.txt in its state folder (root's alone to read).
echo "The service's log: ${STATE_DIRECTORY:-/var/lib/vornik-vpn}/log.txt" >&2

# The window finds the service's socket in RUNTIME_DIRECTORY, /run/vornik-vpn by default, as the
# service does.
socket="${RUNTIME_DIRECTORY:-/run/vornik-vpn}/vornik-vpn.sock"
for _ in $(seq 1 100); do
  [ -S "$socket" ] && break
  sleep 0.1
done
[ -S "$socket" ] || echo "The service has not opened its socket yet; the window will say so." >&2

# The window runs as the person who started the script.
exec "$exe"
