# Sourced by the scripts: creates a Wine prefix of the chosen target once,
# before anything runs in it (tests running in parallel would otherwise race
# to create it).
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"

# create_prefix DIR managed|unmanaged
# An unmanaged prefix keeps its windows away from any window manager:
# without one, Wine waits two seconds for every window it hides.
create_prefix() {
    local prefix="$1"
    if [ -f "$prefix/system.reg" ]; then
        install_wine_fonts "$prefix"
        return
    fi
    echo "setup: creating $WINEARCH Wine prefix $prefix"
    mkdir -p "$(dirname "$prefix")"
    WINEPREFIX="$prefix" "$KELVANE_WINE" wineboot --init >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" wineserver -w
    if [ ! -f "$prefix/system.reg" ]; then
        echo "setup: Wine could not create $prefix" >&2
        return 1
    fi
    # No crash dialog: a crashing program must end, not wait for a click.
    WINEPREFIX="$prefix" "$KELVANE_WINE" reg add 'HKCU\Software\Wine\WineDbg' \
        /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    if [ "$2" = unmanaged ]; then
        WINEPREFIX="$prefix" "$KELVANE_WINE" reg add 'HKCU\Software\Wine\X11 Driver' \
            /v Managed /d N /f >/dev/null 2>&1
    fi
    WINEPREFIX="$prefix" wineserver -w
    install_wine_fonts "$prefix"
}

# Wine's own fonts (Marlett draws the caption buttons, Tahoma the dialogs)
# go into the prefix's Fonts folder, where Wine finds them.
install_wine_fonts() {
    local fonts="$1/drive_c/windows/Fonts"
    if [ -d /usr/share/wine/fonts ] && [ ! -f "$fonts/marlett.ttf" ]; then
        mkdir -p "$fonts"
        cp -n /usr/share/wine/fonts/*.tt[fc] "$fonts/" 2>/dev/null || true
    fi
}
