#!/usr/bin/env bash
# Builds the refresh benchmark and runs it headless under Wine and Xvfb in a
# scratch Wine prefix of its own, which is removed afterwards. Arguments go
# to the benchmark, for example: bench/run.sh --rounds 41
# The build directory is build-bench/ (or $KELVANE_BENCH_BUILD_DIR); the
# scratch prefix lives under $TMPDIR (or /tmp).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${KELVANE_BENCH_BUILD_DIR:-$here/build-bench}"

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target bench_refresh

source "$here/scripts/prefix.sh"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/kelvane-bench.XXXXXX")"
export WINEPREFIX="$scratch/prefix"
cleanup() {
    WINEPREFIX="$scratch/prefix" wineserver -k 2>/dev/null || true
    WINEPREFIX="$scratch/prefix" wineserver -w 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

create_prefix "$WINEPREFIX" unmanaged
cd "$build/bench"
xvfb-run -a -s "-screen 0 1280x1024x24" \
    bash "$here/scripts/in-wine-session.sh" wine ./bench_refresh.exe "$@"
