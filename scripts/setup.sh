#!/usr/bin/env bash
# Installs everything Kelvane needs to build and run on Debian 12 and creates
# the program's Wine prefix. Safe to run again: it only installs what is
# missing. Both targets are always built, so both cross compilers come in;
# the 32-bit Wine (and the i386 architecture it needs) only where the host
# runs 32-bit code and that target is the one run (see arch.sh).
set -euo pipefail
source "$(dirname "$0")/arch.sh"

PACKAGES=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-tools wine wine64
          xvfb xauth x11-utils xdotool imagemagick fonts-wqy-microhei fonts-wine
          fonts-dejavu-core locales
          cmake googletest python3 nsis zip osslsigncode)
if [ "$KELVANE_ARCH" = i686 ]; then
    PACKAGES+=(wine32:i386)
fi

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
    if [ "$KELVANE_ARCH" = i686 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        $SUDO dpkg --add-architecture i386
    fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -q
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The program and the tests run under zh_CN.UTF-8 (see wine-env.sh). Only a
# generated locale lets Wine create files and folders with Chinese names;
# without it CreateDirectoryW fails for them.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
    echo "setup: generating the zh_CN.UTF-8 locale"
    $SUDO localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi

source "$(dirname "$0")/prefix.sh"
create_prefix "$KELVANE_PROGRAM_PREFIX" managed
echo "setup: ready"
