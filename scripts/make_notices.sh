#!/usr/bin/env bash
# Writes app/ui/THIRD_PARTY_NOTICES.txt from the Debian copyright files of the libraries that the
# executable links and of the WireGuard program it runs, followed by the full texts of the common
# licences those files refer to. Run again when a linked library is added; the result is committed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/app/ui/THIRD_PARTY_NOTICES.txt"
packages=(libgtk-3-0 libwebkit2gtk-4.1-0 libjavascriptcoregtk-4.1-0 libsoup-3.0-0 libglib2.0-0
  libgdk-pixbuf-2.0-0 libdbusmenu-glib4 libsodium23 libcurl4 libssl3 libicu72 libfmt9 libsystemd0
  libnl-3-200 libnl-route-3-200 wireguard-go)
licences=(LGPL-2.1 LGPL-3 GPL-2 GPL-3 Apache-2.0 BSD MPL-2.0)
{
  echo "Vornik VPN: third-party notices"
  echo
  echo "Vornik VPN uses the software listed below. Each section holds the notices and licence terms"
  echo "of one package as its Debian package gives them; the full texts of the common licences they"
  echo "refer to follow at the end."
  for p in "${packages[@]}"; do
    echo
    echo "================================================================================"
    echo "$p"
    echo "================================================================================"
    cat "/usr/share/doc/$p/copyright"
  done
  for l in "${licences[@]}"; do
    [ -f "/usr/share/common-licenses/$l" ] || continue
    echo
    echo "================================================================================"
    echo "Licence text: $l"
    echo "================================================================================"
    cat "/usr/share/common-licenses/$l"
  done
} >"$out"
