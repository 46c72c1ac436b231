#!/usr/bin/env bash
# The whole product for a person at a desktop: installs what it needs, builds it, installs it
# root-owned, starts the service from the installed executable and opens the window. Run it as that
# person (it asks sudo for what needs root). Run again after a change, it installs the change and
# restarts a running service, so that what serves is what was just built.
#
# Arguments given are passed on to the installed executable instead of starting the service and the
# window: a service switch (--console, --install-service, --stop-service, --uninstall-service) runs
# as root, anything else (the window) as the person.
#
# VORNIK_PREFIX: where the product is installed (default /usr/local); a folder only root may change.
# VORNIK_BUILT (for this script's own test): an already built folder to install; the set-up, the
#   build and the window are left out.
# VORNIK_SYSTEMCTL: a stand-in for systemctl, which the executable reads too (for the tests).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
prefix=${VORNIK_PREFIX:-/usr/local}
installed="$prefix/bin/vornik-vpn"
unit=vornik-vpn.service
# Where only root writes: the id of the engine that runs in the background where there is no systemd.
engine_pid_file=/run/vornik-vpn-console.pid
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

# Whether process $1 is the background engine (an ended process's id goes to another process).
is_background_engine() {
  [ "$(tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null)" = "$installed --console " ]
}

# Ends the background engine that an earlier run started, when it still runs, and waits until it
# has gone, so that its socket is free for the new one.
end_background_engine() {
  local pid
  pid=$(cat "$engine_pid_file" 2>/dev/null) || return 0
  is_background_engine "$pid" || return 0
  "${as_root[@]}" kill "$pid"
  while is_background_engine "$pid"; do sleep 0.1; done
}

if [ -n "${VORNIK_BUILT:-}" ]; then
  build=$VORNIK_BUILT
else
  bash "$here/scripts/setup.sh"
  bash "$here/scripts/build.sh" build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  build="$here/build"
fi

# Root's service runs nothing the person can change: the product is installed by root into folders
# only root may write (the install rules give every file and folder its mode whatever the umask),
# and the service is registered from there, never from the checkout.
"${as_root[@]}" cmake --install "$build" --prefix "$prefix"

if [ "$#" -gt 0 ]; then
  case "$1" in
    --console | --install-service | --stop-service | --uninstall-service)
      exec "${as_root[@]}" "$installed" "$@" ;;
    *) exec "$installed" "$@" ;;
  esac
fi

if [ -n "${VORNIK_SYSTEMCTL:-}" ] || { [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1; }; then
  systemctl=${VORNIK_SYSTEMCTL:-systemctl}
  # Where systemd runs, the service is installed (or its unit updated) and started as a systemd
  # unit. A service that already runs is left as it is by that, so it is restarted onto the files
  # just installed. A restart counts against the unit's start limit (four starts an hour), which is
  # there for a service that keeps failing, not for rebuilds: the count is cleared first.
  running=no
  if "$systemctl" is-active --quiet "$unit"; then running=yes; fi
  "${as_root[@]}" "$installed" --install-service
  if [ "$running" = yes ]; then
    "${as_root[@]}" "$systemctl" reset-failed "$unit"
    "${as_root[@]}" "$systemctl" restart "$unit"
  fi
else
  # Without systemd the engine runs in the background as root until it is ended; the one an earlier
  # run started is ended first. The shell that keeps its own id becomes the engine, so the id kept
  # is the engine's. It prints nothing while it runs; service-console.log in the build folder gets
  # only why it did not start, if it did not.
  end_background_engine
  # shellcheck disable=SC2016 # the inner shell expands these
  "${as_root[@]}" nohup sh -c 'echo "$$" >"$1" && exec "$2" --console' sh "$engine_pid_file" "$installed" \
    >"$build/service-console.log" 2>&1 </dev/null &
fi
# The service writes what it does to log.txt in its state folder (root's alone to read).
echo "The service's log: ${STATE_DIRECTORY:-/var/lib/vornik-vpn}/log.txt" >&2
[ -z "${VORNIK_BUILT:-}" ] || exit 0

# The window finds the service's socket in RUNTIME_DIRECTORY, /run/vornik-vpn by default, as the
# service does.
socket="${RUNTIME_DIRECTORY:-/run/vornik-vpn}/vornik-vpn.sock"
for _ in $(seq 1 100); do
  [ -S "$socket" ] && break
  sleep 0.1
done
[ -S "$socket" ] || echo "The service has not opened its socket yet; the window will say so." >&2

# The window runs as the person who started the script.
exec "$installed"
