#!/usr/bin/env bash
# Installs everything Kelvane needs to build and run on Debian 12 and creates
# the 32-bit Wine prefix. Safe to run again: it only installs what is missing.
set -euo pipefail

PACKAGES=(g++-mingw-w64-i686 mingw-w64-tools wine wine32:i386 xvfb xauth
          x11-utils xdotool imagemagick fonts-wqy-microhei fonts-wine cmake googletest
          python3)

need_sudo() { if [ "$(id -u)" -ne 0 ]; then echo sudo; fi; }
SUDO=$(need_sudo)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $SUDO dpkg --add-architecture i386
    fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -q
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

source "$(dirname "$0")/prefix.sh"
create_prefix "$KELVANE_PROGRAM_PREFIX" managed
echo "setup: ready"
