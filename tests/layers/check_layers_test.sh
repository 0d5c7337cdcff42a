#!/usr/bin/env bash
# The layer check against small trees: one that keeps to the table, one
# where services/ includes mainwindow/, one with a folder the table does not
# name; and the program's own src/, which must keep to it.
# usage: check_layers_test.sh SOURCE_DIR
set -uo pipefail
source_dir="$1"
check="$source_dir/scripts/check-layers.py"
fixtures="$source_dir/tests/layers"
failed=0

expect() {
    local label="$1" want="$2" pattern="$3"
    shift 3
    local output rc
    output="$(python3 "$check" "$@" 2>&1)"
    rc=$?
    if [ "$rc" != "$want" ]; then
        echo "FAILED $label: exit $rc, expected $want"; echo "$output"; failed=1; return
    fi
    if [ -n "$pattern" ] && ! grep -q -- "$pattern" <<<"$output"; then
        echo "FAILED $label: no line matches '$pattern'"; echo "$output"; failed=1; return
    fi
    echo "ok $label"
}

expect "a tree that keeps to the table passes" 0 "" "$fixtures/clean/src"
expect "services/ including mainwindow/ fails, naming the file and line" 1 \
    'upward/src/services/records.cpp:3: services includes "mainwindow/...", which its layer may not' \
    "$fixtures/upward/src"
expect "the upward include is the only fault" 1 "layer check: 1 include(s)" "$fixtures/upward/src"
expect "a folder the table does not name fails" 1 "plugins: a folder the layer table does not name" \
    "$fixtures/unknown/src"
expect "the program keeps to the table" 0 "" "$source_dir/src"

if [ "$failed" != 0 ]; then
    echo "[  FAILED  ] layer check"
    exit 1
fi
echo "[  PASSED  ] layer check"
