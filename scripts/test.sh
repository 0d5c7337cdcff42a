#!/usr/bin/env bash
# Builds Kelvane and runs the whole test suite headless under Wine and Xvfb
# for the target this host can run (see arch.sh; KELVANE_ARCH overrides),
# and builds the other target's tree too, so both keep compiling and linking.
# Installs what it needs first (see setup.sh). Extra arguments go to ctest,
# for example: scripts/test.sh -R services_tests
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/arch.sh"
echo "test: running the $KELVANE_ARCH suite ($KELVANE_ARCH_REASON);" \
     "building the $KELVANE_OTHER_ARCH tree only"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"
KELVANE_ARCH="$KELVANE_OTHER_ARCH" KELVANE_ARCH_REASON="built only" KELVANE_BUILD_DIR= \
    bash "$here/scripts/build.sh"
build="${KELVANE_BUILD_DIR:-$here/build/$KELVANE_ARCH}"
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
