#!/usr/bin/env bash
# Runs a test program at another screen DPI, in a Wine prefix of its own
# beside the test prefix (created once and kept at that DPI), inside the
# current X display. The test prefix itself stays at 96 DPI, so no other test
# ever runs at this DPI, also when this one fails or is killed.
# usage: in-dpi-prefix.sh DPI PROGRAM [ARGUMENTS...]
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
dpi="$1"
shift
export WINEPREFIX="${KELVANE_TEST_PREFIX:?in-dpi-prefix.sh runs inside scripts/test.sh}-dpi$dpi"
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
