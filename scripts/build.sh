#!/usr/bin/env bash
# Configures and builds Kelvane and its tests for the target chosen by
# arch.sh into build/<target>/ (or $KELVANE_BUILD_DIR). Extra arguments go
# to `cmake --build`, for example: scripts/build.sh --target kelvane
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/arch.sh"
build="${KELVANE_BUILD_DIR:-$here/build/$KELVANE_ARCH}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVANE_ARCH="$KELVANE_ARCH" >/dev/null
cmake --build "$build" -j"$(nproc)" "$@"
