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
# For this script's own test:
# VORNIK_BUILT: an already built folder to install; the set-up, the build and the window are left
#   out.
# VORNIK_SYSTEMCTL: a stand-in for systemctl, which the executable reads too; where no stand-in is
#   at that path, the machine is taken as one without systemd.
# VORNIK_PID_FILE: where the id of the background engine is kept, instead of
#   /run/vornik-vpn-console.pid.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# Links resolved, so that the folders checked below are the ones the files really go into.
prefix=$(realpath -m -- "${VORNIK_PREFIX:-/usr/local}")
# Root runs the installed executable itself, never the link in bin: a bin folder that was there
# before keeps its own mode, and the check below does not look at it, so others might change the
# link.
exe="$prefix/libexec/vornik-vpn/vornik-vpn"
unit=vornik-vpn.service
# Where only root writes: the id of the engine that runs in the background where there is no systemd.
engine_pid_file=${VORNIK_PID_FILE:-/run/vornik-vpn-console.pid}
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

# Why someone other than root could change what root's service would run from the prefix $1,
# printed; nothing when no one could. Each folder from / down to the executable's that is there
# must be root's and writable by root alone. A folder that its group or others may write is
# refused even when it is sticky (/tmp, /var/tmp): the system empties such folders (at boot, or as
# their files age), and then anyone may make the prefix anew, while the service's unit goes on
# naming the executable there. Read as root, who also sees into root's own 0700 folders; fails
# when root could not read them.
unsafe_folder_of() {
  local folders=() folder listing owner mode name
  folder="$1/libexec/vornik-vpn"
  while [ "$folder" != / ]; do
    folders=("$folder" "${folders[@]}")
    folder=$(dirname "$folder")
  done
  # stat names only the folders that are there (the install makes the rest); / always is.
  listing=$("${as_root[@]}" stat -c '%u %a %n' -- / "${folders[@]}" 2>/dev/null) || true
  [ -n "$listing" ] || return 1
  while read -r owner mode name; do
    if [ "$owner" -ne 0 ]; then
      echo "$name belongs to uid $owner, not to root"
      return
    elif (( 8#$mode & 8#022 )); then
      printf '%s may be written by its group or by others (mode %04o)\n' "$name" "$((8#$mode))"
      return
    fi
  done <<<"$listing"
}

# Stops the script, before root installs or runs anything from the prefix, when someone other than
# root could change what root's service runs. The refusal names a prefix that passes the same
# check on this machine, if one of the usual two does: /usr/local, or /opt/vornik-vpn where
# /usr/local is shared with a group (root:staff 2775 on Debians upgraded from older releases).
refuse_unsafe_prefix() {
  local fault candidate candidate_fault advice=
  if ! fault=$(unsafe_folder_of "$prefix"); then
    echo "$0: could not read the folders of $prefix as root" >&2
    exit 1
  fi
  [ -n "$fault" ] || return 0
  # A prefix that passes cannot lie at or below the refused folder, so that is never advised.
  for candidate in /usr/local /opt/vornik-vpn; do
    if candidate_fault=$(unsafe_folder_of "$candidate") && [ -z "$candidate_fault" ]; then
      advice=", as VORNIK_PREFIX=$candidate"
      break
    fi
  done
  echo "$0: refusing the prefix $prefix: $fault, so root's service would run what others can" \
    "change. Choose a prefix whose folders, from / down, are root's and only root may write$advice." >&2
  exit 1
}

# Ends the background engine that an earlier run started, when it still runs, and waits until it
# has gone, so that its socket is free for the new one. Done as root, as root made the id file
# under the person's umask (0600 under 077). The file outlives its engine, and an ended process's
# id goes to another process: the process is ended only while it is root's and runs the engine's
# very command line. Whose it is, is the kernel's word on its real user (the Uid line of its
# status): the owner of /proc/<id> is only its effective user, root for anyone's run of a
# setuid-root program, and a command line is whatever its process chose.
end_background_engine() {
  # shellcheck disable=SC2016 # the inner shell expands these
  "${as_root[@]}" sh -c '
    pid=$(cat "$1" 2>/dev/null) || exit 0
    exe=$2
    is_engine() {
      [ "$(sed -n "s/^Uid:[[:space:]]*\([0-9]*\).*/\1/p" "/proc/$pid/status" 2>/dev/null)" = 0 ] &&
        printf "%s\0--console\0" "$exe" | cmp -s - "/proc/$pid/cmdline"
    }
    is_engine || exit 0
    kill "$pid"
    while is_engine; do sleep 0.1; done' sh "$engine_pid_file" "$exe"
}

refuse_unsafe_prefix

if [ -n "${VORNIK_BUILT:-}" ]; then
  build=$VORNIK_BUILT
else
  bash "$here/scripts/setup.sh"
  bash "$here/scripts/build.sh" build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  build="$here/build"
fi

# Root's service runs only root's files: the product is installed by root into folders only root
# may write (the install rules give every file and folder they make its mode whatever the umask),
# and the service is registered from there, never from the checkout. The install script itself
# is the build folder's, run as root, as with any sudo make install.
"${as_root[@]}" cmake --install "$build" --prefix "$prefix"
# Again, now that every folder down to the executable is there, for a folder whose owner or mode
# changed while the product was built.
refuse_unsafe_prefix

if [ "$#" -gt 0 ]; then
  case "$1" in
    --console | --install-service | --stop-service | --uninstall-service)
      exec "${as_root[@]}" "$exe" "$@" ;;
    *) exec "$exe" "$@" ;;
  esac
fi

systemctl=
if [ -n "${VORNIK_SYSTEMCTL:-}" ]; then
  [ ! -x "$VORNIK_SYSTEMCTL" ] || systemctl=$VORNIK_SYSTEMCTL
elif [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1; then
  systemctl=systemctl
fi
if [ -n "$systemctl" ]; then
  # Where systemd runs, the service is installed (or its unit updated) and started as a systemd
  # unit. A service that already runs is left as it is by that, so it is restarted onto the files
  # just installed. A unit that kept failing until its start limit (four starts an hour) refuses
  # every start until its failed state is cleared, and a restart for a rebuild counts against that
  # limit too: the state is cleared first, whenever systemd knows the unit (it refuses reset-failed
  # for one it does not).
  running=no
  if "$systemctl" is-active --quiet "$unit"; then running=yes; fi
  if [ "$("$systemctl" show --property=LoadState --value "$unit")" != not-found ]; then
    "${as_root[@]}" "$systemctl" reset-failed "$unit"
  fi
  "${as_root[@]}" "$exe" --install-service
  if [ "$running" = yes ]; then
    "${as_root[@]}" "$systemctl" restart "$unit"
  fi
else
  # Without systemd the engine runs in the background as root until it is ended; the one an earlier
  # run started is ended first. The shell that keeps its own id becomes the engine, so the id kept
  # is the engine's. It prints nothing while it runs; service-console.log in the build folder gets
  # only why it did not start, if it did not.
  end_background_engine
  # shellcheck disable=SC2016 # the inner shell expands these
  "${as_root[@]}" nohup sh -c 'echo "$$" >"$1" && exec "$2" --console' sh "$engine_pid_file" "$exe" \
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
exec "$exe"
