# Sourced by the scripts: the Wine settings every run uses, for the target
# chosen by arch.sh. The i686 build runs in a 32-bit prefix through the
# `wine` command; the x86_64 build in a 64-bit prefix through Debian's
# 64-bit loader, which is not on the PATH (and `wine` would pick the 32-bit
# loader whenever wine32 is installed).
source "$(dirname "${BASH_SOURCE[0]}")/arch.sh"
if [ "$KELVANE_ARCH" = i686 ]; then
    export WINEARCH=win32
    KELVANE_WINE="$(command -v wine || echo wine)"
    export KELVANE_PROGRAM_PREFIX="${KELVANE_PROGRAM_PREFIX:-$HOME/.kelvane-wine}"
else
    export WINEARCH=win64
    KELVANE_WINE=wine64
    for loader in /usr/lib/wine/wine64 /usr/lib/x86_64-linux-gnu/wine/wine64; do
        if [ -x "$loader" ]; then KELVANE_WINE="$loader"; break; fi
    done
    export KELVANE_PROGRAM_PREFIX="${KELVANE_PROGRAM_PREFIX:-$HOME/.kelvane-wine64}"
fi
export KELVANE_WINE
export WINEPREFIX="${WINEPREFIX:-$KELVANE_PROGRAM_PREFIX}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
# Chinese (PRC) settings: code page 936 and UI language 0804 (setup.sh
# generates the locale, which Chinese file names need).
export LC_ALL=zh_CN.UTF-8
export LANG=zh_CN.UTF-8
