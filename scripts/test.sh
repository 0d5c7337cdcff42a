#!/usr/bin/env bash
# Builds Kelvane and runs the whole test suite headless under Wine and Xvfb
# for the target this host can run (see arch.sh; KELVANE_ARCH overrides),
# and builds the other target's tree too, so both keep compiling and linking.
# Installs what it needs first (see setup.sh). Extra arguments go to ctest,
# for example: scripts/test.sh -R services_tests
# KELVANE_BUILD_OTHER=0 skips the other target's build while iterating.
# KELVANE_DISPLAY=N makes the virtual display's number start its search at N
# (default 99), so runs side by side on one machine need not race for one.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/arch.sh"
if [ "${KELVANE_BUILD_OTHER:-1}" = 0 ]; then
    echo "test: running the $KELVANE_ARCH suite ($KELVANE_ARCH_REASON);" \
         "the $KELVANE_OTHER_ARCH tree is not built (KELVANE_BUILD_OTHER=0)"
else
    echo "test: running the $KELVANE_ARCH suite ($KELVANE_ARCH_REASON);" \
         "building the $KELVANE_OTHER_ARCH tree only"
fi
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"
if [ "${KELVANE_BUILD_OTHER:-1}" != 0 ]; then
    KELVANE_ARCH="$KELVANE_OTHER_ARCH" KELVANE_ARCH_REASON="built only" KELVANE_BUILD_DIR= \
        bash "$here/scripts/build.sh"
fi
build="${KELVANE_BUILD_DIR:-$here/build/$KELVANE_ARCH}"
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
