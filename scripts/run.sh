#!/usr/bin/env bash
# Builds Kelvane for the target this host can run (see arch.sh;
# KELVANE_ARCH=i686|x86_64 overrides) and starts it under Wine. On a machine
# without a display it starts a virtual one (Xvfb :77) and saves a
# screenshot after a few seconds to build/<target>/screenshot.png; look at it
# with any image viewer, or connect a VNC viewer if you run one against that
# display.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/arch.sh"
echo "run: the $KELVANE_ARCH build ($KELVANE_ARCH_REASON)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" --target kelvane
source "$here/scripts/wine-env.sh"
build="${KELVANE_BUILD_DIR:-$here/build/$KELVANE_ARCH}"
exe="$build/kelvane.exe"
if [ -n "${DISPLAY:-}" ]; then
    exec "$KELVANE_WINE" "$exe"
fi
export DISPLAY=:77
Xvfb :77 -screen 0 1280x1024x24 >/dev/null 2>&1 &
xvfb_pid=$!
trap 'wineserver -k 2>/dev/null; kill $xvfb_pid 2>/dev/null' EXIT
sleep 1
"$KELVANE_WINE" "$exe" &
sleep "${KELVANE_SHOT_DELAY:-8}"
import -window root "$build/screenshot.png"
echo "Kelvane runs on the virtual display $DISPLAY; screenshot: $build/screenshot.png"
echo "Press Ctrl+C to end it."
wait
