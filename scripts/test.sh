#!/usr/bin/env bash
# Builds Kelvane for both targets and runs the whole test suite of every
# target this host can run, headless under Wine and Xvfb (see arch.sh): the
# i686 and the x86_64 suite where the host runs 32-bit code, the x86_64
# suite alone elsewhere. KELVANE_ARCH=i686|x86_64 runs that target's suite
# only. Says which suites ran and how each ended; fails when any failed.
# Installs what it needs first (see setup.sh). Extra arguments go to ctest,
# for example: scripts/test.sh -R services_tests
# KELVANE_BUILD_OTHER=0 skips building a target whose suite does not run.
# KELVANE_BUILD_DIR names the build directory when one suite runs.
# KELVANE_DISPLAY=N makes the virtual display's number start its search at N
# (default 99), so runs side by side on one machine need not race for one.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/arch.sh"
read -r -a suites <<<"$KELVANE_SUITES"
targets=("${suites[@]}")
if [ "${KELVANE_BUILD_OTHER:-1}" != 0 ] && [ "${#suites[@]}" -eq 1 ]; then
    targets+=("$KELVANE_OTHER_ARCH")
fi
echo "test: running the ${suites[*]} suite(s) ($KELVANE_ARCH_REASON);" \
     "building ${targets[*]}"
if [ "${#suites[@]}" -gt 1 ] && [ -n "${KELVANE_BUILD_DIR:-}" ]; then
    echo "test: KELVANE_BUILD_DIR names one tree; set KELVANE_ARCH too" >&2
    exit 2
fi

bash "$here/scripts/setup.sh"
# A clean tree takes about 4 GB once both suites have run (each target's
# Wine prefixes most of it); say so before a full disk fails a run late.
free_kb=$(df -Pk "$here" | awk 'NR == 2 { print $4 }')
if [ "${free_kb:-0}" -lt $((5 * 1024 * 1024)) ]; then
    echo "test: warning: only $((free_kb / 1024)) MB free where the build" \
         "trees go ($here); both suites' trees and Wine prefixes take about 4 GB" >&2
fi
for target in "${targets[@]}"; do
    dir=""
    if [ "$target" = "${suites[0]}" ]; then dir="${KELVANE_BUILD_DIR:-}"; fi
    KELVANE_ARCH="$target" KELVANE_ARCH_REASON="$KELVANE_ARCH_REASON" KELVANE_BUILD_DIR="$dir" \
        bash "$here/scripts/build.sh"
done

# One suite after the other: each has its own build tree, Wine prefix and
# wineserver, and its timing tests want the machine's cores to themselves.
results=()
failed=0
for target in "${suites[@]}"; do
    dir="$here/build/$target"
    if [ "$target" = "${suites[0]}" ] && [ -n "${KELVANE_BUILD_DIR:-}" ]; then
        dir="$KELVANE_BUILD_DIR"
    fi
    echo "test: the $target suite in $dir"
    started=$SECONDS
    if KELVANE_ARCH="$target" KELVANE_ARCH_REASON="$KELVANE_ARCH_REASON" \
        bash "$here/scripts/test-suite.sh" "$dir" "$@"; then
        results+=("$target: passed ($((SECONDS - started)) s)")
    else
        results+=("$target: FAILED ($((SECONDS - started)) s)")
        failed=1
    fi
done
echo "test: suites run on this host:"
for line in "${results[@]}"; do echo "test:   $line"; done
exit "$failed"
