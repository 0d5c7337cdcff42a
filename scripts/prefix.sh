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
        turn_off_debugger_of_test_prefix "$prefix"
        return
    fi
    echo "setup: creating $WINEARCH Wine prefix $prefix"
    mkdir -p "$(dirname "$prefix")"
    local log="$prefix.wineboot.log"
    WINEPREFIX="$prefix" "$KELVANE_WINE" wineboot --init >"$log" 2>&1 || true
    WINEPREFIX="$prefix" wineserver -w
    if [ ! -f "$prefix/system.reg" ]; then
        # Say why: a full disk is the usual cause (a prefix takes 0.6 GB
        # for i686, 1.3 GB for x86_64), then what Wine itself said.
        echo "setup: Wine could not create $prefix" >&2
        df -h "$(dirname "$prefix")" >&2
        echo "setup: the last lines wineboot wrote ($log):" >&2
        tail -n 20 "$log" >&2
        return 1
    fi
    rm -f "$log"
    # No crash dialog: a crashing program must end, not wait for a click.
    WINEPREFIX="$prefix" "$KELVANE_WINE" reg add 'HKCU\Software\Wine\WineDbg' \
        /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    if [ "$2" = unmanaged ]; then
        WINEPREFIX="$prefix" "$KELVANE_WINE" reg add 'HKCU\Software\Wine\X11 Driver' \
            /v Managed /d N /f >/dev/null 2>&1
    fi
    WINEPREFIX="$prefix" wineserver -w
    install_wine_fonts "$prefix"
    turn_off_debugger_of_test_prefix "$prefix"
}

# The test prefix ($KELVANE_TEST_PREFIX) lets a crashing program end, as it
# ends on a server where no one answers a dialog, so that the tests see the
# service host restart it: Wine starts the debugger the AeDebug key names
# (winedbg --auto, Auto=1) on an unhandled exception, whatever the error
# mode, and it holds the process until it is killed. An empty Debugger
# cannot be started, and the process ends with its exception code. Other
# prefixes (the user's, the benchmarks') keep Wine's debugger.
turn_off_debugger_of_test_prefix() {
    local prefix="$1" key
    if [ "$prefix" != "${KELVANE_TEST_PREFIX:-}" ] ||
        grep -q '^"Debugger"=""' "$prefix/system.reg" 2>/dev/null; then
        return
    fi
    key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
    WINEPREFIX="$prefix" "$KELVANE_WINE" reg add "$key" /v Debugger /d "" /f >/dev/null 2>&1
    WINEPREFIX="$prefix" "$KELVANE_WINE" reg add "$key" /v Auto /d 1 /f >/dev/null 2>&1
    WINEPREFIX="$prefix" wineserver -w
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
