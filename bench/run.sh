#!/usr/bin/env bash
# Builds the benchmarks for the target this host can run (see
# scripts/arch.sh; KELVANE_ARCH=i686|x86_64 overrides) and runs one headless
# under Wine and Xvfb in a scratch Wine prefix of its own, which is removed
# afterwards: the refresh benchmark, with "host" first the service host's,
# with "bulk" first the bulk start's, with "cli" first the command line's,
# or with "follow" first the live list's catching up with thousands of
# services created and deleted.
# Other arguments go to the benchmark, for example:
# bench/run.sh --rounds 41
# bench/run.sh host --restarts 60
# bench/run.sh bulk --rounds 9
# bench/run.sh cli --rounds 15
# bench/run.sh follow --services 3000
# The build directory is build-bench/<target>/ (or $KELVANE_BENCH_BUILD_DIR);
# the scratch prefix lives under $TMPDIR (or /tmp).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/arch.sh"
echo "bench: the $KELVANE_ARCH build ($KELVANE_ARCH_REASON)"
bash "$here/scripts/setup.sh"
build="${KELVANE_BENCH_BUILD_DIR:-$here/build-bench/$KELVANE_ARCH}"

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVANE_TESTS=OFF \
    -DKELVANE_ARCH="$KELVANE_ARCH" >/dev/null
benchmark=bench_refresh
case "${1:-}" in
host) benchmark=bench_host; shift ;;
bulk) benchmark=bench_bulk; shift ;;
cli) benchmark=bench_cli; shift ;;
follow) benchmark=bench_follow; shift ;;
esac
cmake --build "$build" -j"$(nproc)" --target "$benchmark"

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
    bash "$here/scripts/in-wine-session.sh" "$KELVANE_WINE" "./$benchmark.exe" "$@"
