#!/usr/bin/env bash
# Runs the test suite of one built tree (the target KELVANE_ARCH names) in
# its own Wine prefix inside a virtual display. scripts/test.sh calls it for
# each target it runs; extra arguments go to ctest.
# usage: test-suite.sh BUILD_DIR [CTEST ARGUMENTS...]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"
shift
cd "$build"
# Each build directory has its own test prefix, so test runs of different
# build directories never share (or shut down) one another's wineserver.
source "$here/scripts/prefix.sh"
export KELVANE_TEST_PREFIX="$build/wineprefix"
create_prefix "$KELVANE_TEST_PREFIX" unmanaged
export WINEPREFIX="$KELVANE_TEST_PREFIX"
xvfb-run -n "${KELVANE_DISPLAY:-99}" -a -s "-screen 0 1280x1024x24" \
    bash "$here/scripts/in-wine-session.sh" \
    ctest --output-on-failure --timeout 900 "$@"
