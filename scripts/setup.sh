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

# The prefixes are created once, before anything runs in them: tests
# running in parallel would otherwise race to create them. The program runs
# in one, the tests in another whose windows the X server does not hand to a
# window manager (without one, Wine waits two seconds for each hidden window).
create_prefix() {
    export WINEPREFIX="$1"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "setup: creating Wine prefix $WINEPREFIX"
        mkdir -p "$(dirname "$WINEPREFIX")"
        wineboot --init >/dev/null 2>&1 || true
        wineserver -w
        # No crash dialog: a crashing program must end, not wait for a click.
        wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
            >/dev/null 2>&1
        if [ "$2" = unmanaged ]; then
            wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
        fi
        wineserver -w
    fi
}

source "$(dirname "$0")/wine-env.sh"
create_prefix "$KELVANE_PROGRAM_PREFIX" managed
create_prefix "$KELVANE_TEST_PREFIX" unmanaged
echo "setup: ready"
