#!/usr/bin/env bash
# Builds Kelvane and runs the whole test suite headless under Wine and Xvfb.
# Installs what it needs first (see setup.sh). Extra arguments go to ctest,
# for example: scripts/test.sh -R services_tests
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"
build="${KELVANE_BUILD_DIR:-$here/build}"
cd "$build"
# Each build directory has its own test prefix, so test runs of different
# build directories never share (or shut down) one another's wineserver.
source "$here/scripts/prefix.sh"
export KELVANE_TEST_PREFIX="$build/wineprefix"
create_prefix "$KELVANE_TEST_PREFIX" unmanaged
export WINEPREFIX="$KELVANE_TEST_PREFIX"
xvfb-run -a -s "-screen 0 1280x1024x24" \
    bash "$here/scripts/in-wine-session.sh" \
    ctest --output-on-failure --timeout 900 "$@"
