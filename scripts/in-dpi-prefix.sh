#!/usr/bin/env bash
# Runs a test program at another screen DPI, in a Wine prefix beside the test
# prefix (created once and set to the asked DPI before each run), inside the
# current X display. The test prefix itself stays at 96 DPI, so no other test
# ever runs at another DPI, also when this one fails or is killed. The runs
# at 120, 144 and 192 DPI share the one prefix (a win64 prefix takes over a
# gigabyte of disk), one run at a time: a lock beside it keeps two runs
# (ctest -j) from changing its DPI under each other.
# usage: in-dpi-prefix.sh DPI PROGRAM [ARGUMENTS...]
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
dpi="$1"
shift
export WINEPREFIX="${KELVANE_TEST_PREFIX:?in-dpi-prefix.sh runs inside scripts/test.sh}-dpi"
if [ -z "${KELVANE_DPI_PREFIX_LOCKED:-}" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    KELVANE_DPI_PREFIX_LOCKED=1 exec flock "$WINEPREFIX.lock" bash "$0" "$dpi" "$@"
fi
source "$here/scripts/prefix.sh"
create_prefix "$WINEPREFIX" unmanaged || exit 1
# Wine takes the DPI from either key when a process starts.
for key in 'HKCU\Control Panel\Desktop' \
           'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts'; do
    "$KELVANE_WINE" reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
done
wineserver -w
export KELVANE_TEST_DPI="$dpi"
exec bash "$here/scripts/in-wine-session.sh" "$KELVANE_WINE" "$@"
